/*
 * Pins down the numbers that turn a point cloud or a set of cameras into starting splats: robust
 * bounds, scales from neighbour distances, and random placement inside camera views. Expected
 * values are worked out by hand or recomputed by brute force from the same points, so a change to
 * a fraction, cap or floor shows up here.
 */
#include "engine/train/splat_init.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vrenna::train {
namespace {

TEST(BoundsFromPointsTest, CentralFractionIndices) {
  // 8 values per axis: c = 0.75 picks indices 1 and 7, c = 0.8 picks 0 and 7.
  std::vector<float> pts;
  for (int i = 0; i < 8; ++i) {
    const float v = float(i * i);
    pts.insert(pts.end(), {v, -v, 2 * v});
  }
  // On x the sorted values run 0, 1, 4 ... 49, so indices 1 and 7 give centre 25 and half-width
  // 24.
  auto b = bounds_from_points(pts, 0.75f);
  EXPECT_FLOAT_EQ(b.center[0], (1 + 49) / 2.0f);
  EXPECT_FLOAT_EQ(b.extent[0], (49 - 1) / 2.0f);
  EXPECT_FLOAT_EQ(b.center[1], (-36 - 0) / 2.0f);  // sorted -49..0: indices 1 and 7
  auto c = bounds_from_points(pts, 0.8f);
  EXPECT_FLOAT_EQ(c.center[0], 49 / 2.0f);
  EXPECT_FLOAT_EQ(c.extent[2], 49.0f);
  // The scene scale is twice the largest half-width: 2 * 49 from z, where x and y would give 49.
  EXPECT_FLOAT_EQ(c.scene_scale(), 98.0f);
}

TEST(BoundsFromPointsTest, AnAxisWithoutFiniteValuesGivesTheFallback) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The y values are NaN in all three points; x and z are finite, yet the whole box falls back.
  auto b = bounds_from_points(std::vector<float>{1, nan, 3, 2, nan, 4, 5, nan, 1}, 0.8f);
  EXPECT_EQ(b.center, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(b.extent, (std::array<float, 3>{1, 1, 1}));
  auto e = bounds_from_points(std::vector<float>{}, 0.8f);
  EXPECT_EQ(e.extent, (std::array<float, 3>{1, 1, 1}));
}

TEST(KnnScalesTest, IdenticalPointsAndCaps) {
  // Distances are zero here, and the 0.001 floor keeps the logarithm finite.
  auto same = compute_knn_scales(std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2, 3});
  for (float v : same) EXPECT_FLOAT_EQ(v, std::log(0.001f));

  // A line of points 1 apart plus one far away: the far one is capped at 0.1 x cloud size.
  std::vector<float> pts;
  for (int i = 0; i < 16; ++i) pts.insert(pts.end(), {float(i), float(i % 4), float(i % 2)});
  pts.insert(pts.end(), {1000, 1000, 1000});
  auto s = compute_knn_scales(pts);
  ASSERT_EQ(s.size(), 17u);
  const auto b = bounds_from_points(pts, 0.75f);
  // The cap comes from the median half-width, e[1] after sorting, so one stretched axis doesn't
  // raise it.
  std::array<float, 3> e = b.extent;
  std::sort(e.begin(), e.end());
  EXPECT_FLOAT_EQ(s[16], std::log(0.1f * std::max(2 * e[1], 0.01f)));
  // Point 0 at (0,0,0): neighbours (1,1,1) at sqrt 3 and (2,2,0) at sqrt 8... nearest two.
  std::vector<float> d;
  // The far point is left out because it can't be among the nearest two. Half the mean of sqrt 3
  // and sqrt 8 is about 1.14 before the cap.
  for (int j = 1; j < 16; ++j) {
    const float dx = pts[j * 3], dy = pts[j * 3 + 1], dz = pts[j * 3 + 2];
    d.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  std::sort(d.begin(), d.end());
  EXPECT_NEAR(s[0], std::log(std::min(0.25f * (d[0] + d[1]), 0.1f * std::max(2 * e[1], 0.01f))), 1e-5);
}

TEST(KnnScalesTest, TinyCloudGetsTheLowerBound) {
  // The origin's nearest two are 0.001 away, which gives 0.0005; the result is raised to 0.001,
  // whose logarithm is -6.9077554.
  auto s = compute_knn_scales(std::vector<float>{0, 0, 0, 0.001f, 0, 0, 0, 0.001f, 0, 0, 0, 0.002f});
  for (float v : s) EXPECT_FLOAT_EQ(v, -6.9077554f);
}

// The quaternion is ordered x, y, z, w, so {0, 0, 0, 1} means no turn.
render::Camera camera_at(std::array<float, 3> pos, std::array<float, 4> rot) {
  render::Camera c;
  c.position = pos;
  c.rotation = rot;
  c.fov_x = 1.0;
  c.fov_y = 0.8;
  return c;
}

TEST(RandomInitTest, SceneScaleFromCameraSpacing) {
  std::vector<render::Camera> one{camera_at({0, 0, 0}, {0, 0, 0, 1})};
  EXPECT_FLOAT_EQ(random_init_scene_scale(one), 1.0f);
  std::vector<render::Camera> two{camera_at({0, 0, 0}, {0, 0, 0, 1}), camera_at({2, 0, 0}, {0, 0, 0, 1})};
  // Cameras 2 apart give 6, three times their spacing.
  EXPECT_FLOAT_EQ(random_init_scene_scale(two), 6.0f);
}

TEST(RandomInitTest, SplatsLieInFrontOfTheirCameras) {
  // A turned camera (90 degrees about y) and a plain one; every mean must project in front of
  // one of them, inside its field of view, at a depth within [0.05 S, S).
  const float h = std::sqrt(0.5f);
  std::vector<render::Camera> cams{camera_at({0, 0, 0}, {0, 0, 0, 1}), camera_at({5, 1, 0}, {0, h, 0, h})};
  const float scale = 2.0f;
  auto s = random_initial_host_splats(cams, scale, seeded_random(9), 2000);
  ASSERT_EQ(s.means.size(), 6000u);
  for (std::size_t i = 0; i < 2000; ++i) {
    bool inside = false;
    for (const auto& cam : cams) {
      // The matrix is indexed column first: view[3] holds the translation, and the loop adds the
      // rotated mean to it.
      const auto view = cam.view_matrix();
      float p[3];
      for (int r = 0; r < 3; ++r) {
        p[r] = view[3][r];
        for (int c = 0; c < 3; ++c) p[r] += view[c][r] * s.means[i * 3 + c];
      }
      const float z = p[2];
      // The limits are tangents of half the fields of view, 1.0 / 2 and 0.8 / 2, with a little
      // slack for rounding.
      if (z >= 0.05f * scale * 0.999f && z < scale * 1.001f && std::abs(p[0] / z) <= std::tan(0.5f) + 1e-4f &&
          std::abs(p[1] / z) <= std::tan(0.4f) + 1e-4f) {
        inside = true;
      }
    }
    ASSERT_TRUE(inside) << "splat " << i;
    const float* q = &s.rotations[i * 4];
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-4);
    // These are the logits of 0.1 and 0.25, so starting opacities lie in that range.
    EXPECT_GE(s.raw_opacities[i], -2.1972246f);
    EXPECT_LT(s.raw_opacities[i], -1.0986123f);
  }
  EXPECT_FLOAT_EQ(s.log_scales[0], std::log(scale / 21.5443469f));
  auto again = random_initial_host_splats(cams, scale, seeded_random(9), 2000);
  EXPECT_EQ(again.means, s.means);
}

}  // namespace
}  // namespace vrenna::train
