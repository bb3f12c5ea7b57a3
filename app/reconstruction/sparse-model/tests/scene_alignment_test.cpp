#include "app/reconstruction/sparse-model/scene_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ot {
namespace {

// Cameras on a ring around the origin looking inwards, held level: right is horizontal, up is
// near +y with a small tilt of `tiltDegrees` about the viewing axis.
std::vector<GaussianSplatAlignmentCamera> ring(int count, double tiltDegrees = 0) {
  std::vector<GaussianSplatAlignmentCamera> cameras;
  for (int i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * i / count;
    const double t = tiltDegrees * std::numbers::pi / 180 * ((i % 2) ? 1 : -1);
    const Float3 right{static_cast<float>(std::cos(a) * std::cos(t)), static_cast<float>(std::sin(t)),
                       static_cast<float>(std::sin(a) * std::cos(t))};
    const Float3 up{static_cast<float>(-std::cos(a) * std::sin(t)), static_cast<float>(std::cos(t)),
                    static_cast<float>(-std::sin(a) * std::sin(t))};
    cameras.push_back({up, right});
  }
  return cameras;
}

TEST(SceneAlignment, LevelRingGivesUpAlongY) {
  const auto alignment = estimateSceneAlignment(ring(12, 3));
  ASSERT_TRUE(alignment.upAxis);
  EXPECT_NEAR(alignment.upAxis->y, 1, 1e-3);
  EXPECT_EQ(alignment.source, GaussianSplatSceneAlignment::Source::cameraVertical);
  EXPECT_FALSE(alignment.groundPlaneHeight);
  EXPECT_GT(alignment.confidence, 0.9f);
  EXPECT_LE(alignment.confidence, 1.0f);
}

TEST(SceneAlignment, ReversedUpsReverseTheAxis) {
  auto cameras = ring(12);
  for (auto& c : cameras)
    c.up = {-c.up.x, -c.up.y, -c.up.z};
  const auto alignment = estimateSceneAlignment(cameras);
  ASSERT_TRUE(alignment.upAxis);
  EXPECT_NEAR(alignment.upAxis->y, -1, 1e-3);
}

TEST(SceneAlignment, UnknownCases) {
  const auto unknown = GaussianSplatSceneAlignment::unknownAlignment();
  EXPECT_EQ(estimateSceneAlignment(ring(5)), unknown);
  auto withZero = ring(6);
  withZero[2].right = Float3{0, 0, 0};
  EXPECT_EQ(estimateSceneAlignment(withZero), unknown);
  auto withNaN = ring(6);
  withNaN[0].up.y = std::nanf("");
  EXPECT_EQ(estimateSceneAlignment(withNaN), unknown);
  // One straight pass: every right vector parallel leaves the vertical undetermined.
  std::vector<GaussianSplatAlignmentCamera> pass(10, {Float3{0, 1, 0}, Float3{1, 0, 0}});
  EXPECT_EQ(estimateSceneAlignment(pass), unknown);
  // Right vectors scattered over every direction agree with no plane.
  std::vector<GaussianSplatAlignmentCamera> scattered;
  for (int i = 0; i < 30; ++i) {
    const double a = i * 2.399963, z = 1 - 2.0 * (i + 0.5) / 30, r = std::sqrt(1 - z * z);
    scattered.push_back({Float3{0, 1, 0}, Float3{float(r * std::cos(a)), float(z), float(r * std::sin(a))}});
  }
  EXPECT_EQ(estimateSceneAlignment(scattered), unknown);
}

}  // namespace
}  // namespace ot
