#include "engine/process/random_init.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace vrenna::process {
namespace {

dataset::Camera camera_at(float x, float y, float z, std::array<float, 4> rotation = {0, 0, 0, 1}) {
  dataset::Camera c;
  c.position = {x, y, z};
  c.rotation = rotation;
  c.fov_x = 1.2;
  c.fov_y = 0.9;
  return c;
}

// World point into the camera's frame: R^T (p - position), R from the (x, y, z, w) quaternion.
std::array<float, 3> to_camera(const dataset::Camera& c, const float* p) {
  const float x = c.rotation[0], y = c.rotation[1], z = c.rotation[2], w = c.rotation[3];
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                         {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                         {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  const float d[3] = {p[0] - c.position[0], p[1] - c.position[1], p[2] - c.position[2]};
  return {r[0][0] * d[0] + r[1][0] * d[1] + r[2][0] * d[2], r[0][1] * d[0] + r[1][1] * d[1] + r[2][1] * d[2],
          r[0][2] * d[0] + r[1][2] * d[1] + r[2][2] * d[2]};
}

TEST(RandomInitTest, SceneScale) {
  const std::vector<dataset::Camera> one = {camera_at(0, 0, 0)};
  const std::vector<dataset::Camera> same = {camera_at(1, 1, 1), camera_at(1, 1, 1)};
  const std::vector<dataset::Camera> two = {camera_at(0, 0, 0), camera_at(2, 0, 0)};
  EXPECT_EQ(random_init_scene_scale(one, std::nullopt), 1.0f);
  EXPECT_EQ(random_init_scene_scale(same, std::nullopt), 1.0f);
  EXPECT_FLOAT_EQ(random_init_scene_scale(two, std::nullopt), 6.0f);
  EXPECT_EQ(random_init_scene_scale(two, 10.0f), 10.0f);
}

TEST(RandomInitTest, SplatsLieInsideTheirCamerasViews) {
  // A turned camera too, so the rotation's direction matters.
  const float s = std::sqrt(0.5f);
  const std::vector<dataset::Camera> single = {camera_at(0, 0, 0, {0, s, 0, s})};
  const auto data = random_initial_splats(single, std::nullopt, 42, 2000);
  ASSERT_EQ(data.num_splats(), 2000u);
  for (std::size_t i = 0; i < data.num_splats(); ++i) {
    const auto p = to_camera(single[0], &data.means[i * 3]);
    // Depth between 0.05 x and x (x = 1 here), along +z, inside both fields of view.
    EXPECT_GE(p[2], 0.05f * 0.9999f);
    EXPECT_LE(p[2], 1.0f * 1.0001f);
    EXPECT_LE(std::abs(p[0] / p[2]), std::tan(0.6f) * 1.0001f);
    EXPECT_LE(std::abs(p[1] / p[2]), std::tan(0.45f) * 1.0001f);
  }
  ASSERT_TRUE(data.log_scales && data.rotations && data.sh_coeffs && data.raw_opacities);
  for (float v : *data.log_scales) EXPECT_NEAR(v, -3.0701f, 1e-3f);
  for (std::size_t i = 0; i < data.num_splats(); ++i) {
    float norm2 = 0;
    for (int k = 0; k < 4; ++k) norm2 += (*data.rotations)[i * 4 + k] * (*data.rotations)[i * 4 + k];
    EXPECT_NEAR(norm2, 1.0f, 1e-4f);
    const float opacity = 1.0f / (1.0f + std::exp(-(*data.raw_opacities)[i]));
    EXPECT_GE(opacity, 0.1f - 1e-5f);
    EXPECT_LT(opacity, 0.25f + 1e-5f);
  }
  for (float c : *data.sh_coeffs) {
    EXPECT_GE(c, 0.0f);
    EXPECT_LT(c, 1.0f);
  }
  EXPECT_EQ(data.sh_coeffs->size(), 2000u * 3);  // degree 0
}

TEST(RandomInitTest, TwoCamerasTwoApartGiveDepthsUpToSix) {
  const std::vector<dataset::Camera> cameras = {camera_at(0, 0, 0), camera_at(2, 0, 0)};
  const auto data = random_initial_splats(cameras, std::nullopt, 7, 500);
  for (float v : *data.log_scales) EXPECT_NEAR(v, std::log(6.0f / std::cbrt(10000.0f)), 1e-5f);
  bool any_far = false;
  for (std::size_t i = 0; i < data.num_splats(); ++i) {
    // Both cameras look along +z: the depth is the z coordinate.
    const float z = data.means[i * 3 + 2];
    EXPECT_GE(z, 0.3f * 0.9999f);
    EXPECT_LE(z, 6.0f * 1.0001f);
    any_far = any_far || z > 3.0f;
  }
  EXPECT_TRUE(any_far);
}

TEST(RandomInitTest, OnlyTheLowByteOfTheSeedKeysTheGenerator) {
  const std::vector<dataset::Camera> cameras = {camera_at(0, 0, 0), camera_at(1, 0, 0)};
  EXPECT_EQ(random_initial_splats(cameras, std::nullopt, 42, 100), random_initial_splats(cameras, std::nullopt, 298, 100));
  EXPECT_NE(random_initial_splats(cameras, std::nullopt, 42, 100), random_initial_splats(cameras, std::nullopt, 43, 100));
  EXPECT_EQ(random_initial_splats(cameras, std::nullopt, 42).num_splats(), kRandomInitSplats);
}

TEST(RandomInitTest, KeyAndBlockOrder) {
  // Zero key: the first outputs are those of the 12-round ChaCha block with counter 0, and the
  // 65th output starts the fifth block (a fresh refill of four blocks).
  InitRng a(0), b(256);
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 130; ++i) {
    const auto x = a.next_u32();
    EXPECT_EQ(x, b.next_u32());
    first.push_back(x);
  }
  EXPECT_NE(first[0], first[16]);
  EXPECT_NE(first[64], first[0]);
  InitRng c(1);
  EXPECT_NE(c.next_u32(), first[0]);
}

TEST(RandomInitTest, RefusesWhatCannotBeSampled) {
  EXPECT_THROW(random_initial_splats({}, std::nullopt, 1), std::invalid_argument);
  auto flat = camera_at(0, 0, 0);
  flat.fov_x = 0;
  EXPECT_THROW(random_initial_splats(std::vector{flat}, std::nullopt, 1), std::invalid_argument);
  EXPECT_THROW(random_initial_splats(std::vector{camera_at(0, 0, 0)}, -1.0f, 1), std::invalid_argument);
}

}  // namespace
}  // namespace vrenna::process
