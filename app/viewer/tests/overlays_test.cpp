/*
 * Checks the overlay geometry as plain vertex lists, with no GL context. The inputs are small
 * enough to work out by hand, and the indexed checks rely on the order in which the builders emit
 * vertices.
 */
#include <gtest/gtest.h>

#include "app/viewer/overlays.h"

namespace ot {
namespace {

TEST(Overlays, GroundHeightIsTheSixthPercentile) {
  std::vector<GaussianSplatGPU> splats(100);
  // Heights are stored from 99 down to 0, so taking the sixth element unsorted would give 94
  // instead of 5.
  for (int i = 0; i < 100; ++i) splats[std::size_t(99 - i)].position = {0, float(i), 0, 1};
  EXPECT_EQ(estimateGroundHeight(splats, {0, 1, 0}), 5.0f);
  EXPECT_FALSE(estimateGroundHeight({}, {0, 1, 0}));
}

TEST(Overlays, GridSpacingAndAxes) {
  struct Case {
    float halfDiagonal, spacing;
  };
  for (const Case c : {Case{50, 5}, Case{0.3f, 0.02f}, Case{0.0005f, 0.0001f}, Case{0.001f, 0.0001f}})
    EXPECT_NEAR(groundGridSpacing(c.halfDiagonal), c.spacing, c.spacing * 1e-5) << c.halfDiagonal;
  const GaussianSplatBounds bounds{{-40, -1, -29}, {40, 1, 29}};  // half-diagonal ~ 49.4
  const auto grid = buildGroundGrid(-1.0f, {0, 1, 0}, bounds);
  // k runs from -10 to 10, with two lines of two vertices each: 21 x 4 = 84. Vertex 40 therefore
  // starts k = 0, the stronger centre lines.
  ASSERT_EQ(grid.size(), 84u);
  // up y: A = (0, 0, 1), B = (1, 0, 0); k = -10 runs along x at z = -10 s.
  EXPECT_EQ(grid[0].position, (Float4{-50, -1, -50, 1}));
  EXPECT_EQ(grid[1].position, (Float4{50, -1, -50, 1}));
  EXPECT_EQ(grid[0].color.w, 0.18f);
  EXPECT_EQ(grid[40].color.w, 0.42f);
  EXPECT_TRUE(buildGroundGrid(std::nullopt, {0, 1, 0}, bounds).empty());

  const auto tiny = buildTransformAxes(0.1f);
  ASSERT_EQ(tiny.size(), 60u);
  // 0.28 x 0.1 would be 0.028, so the length has a lower limit of 0.05.
  EXPECT_EQ(tiny[1].position.x, 0.05f);
  EXPECT_NEAR(buildTransformAxes(10)[1].position.x, 2.8f, 1e-6);
}

TEST(Overlays, CameraLinesInNaturalOrder) {
  EXPECT_TRUE(buildCameraLines(std::nullopt, {}).empty());
  GaussianSplatSceneContext context;
  auto camera = [](std::string name, float x) {
    GaussianSplatRegisteredCamera c;
    c.imageName = std::move(name);
    c.position = {x, 0, 0};
    c.forward = {0, 0, 1};
    c.up = {0, 1, 0};
    c.right = {1, 0, 0};
    return c;
  };
  context.cameras = {camera("img10.jpg", 10)};
  EXPECT_EQ(buildCameraLines(context, {{-1, -1, -1}, {1, 1, 1}}).size(), 22u);
  context.cameras = {camera("img10.jpg", 10), camera("img2.jpg", 2), camera("img1.jpg", 1)};
  const auto lines = buildCameraLines(context, {{-1, -1, -1}, {1, 1, 1}});
  // Three cameras give two path segments of two vertices, then 22 vertices each: 4 + 66 = 70.
  // Plain text order would put img10 before img2.
  ASSERT_EQ(lines.size(), 2u * 2 + 22 * 3);
  EXPECT_EQ(lines[0].position.x, 1);
  EXPECT_EQ(lines[1].position.x, 2);
  EXPECT_EQ(lines[3].position.x, 10);
}

}  // namespace
}  // namespace ot
