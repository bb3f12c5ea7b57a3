#include <gtest/gtest.h>

#include "app/viewer/reference_renderer.h"
#include "app/viewer/splat_renderer.h"
#include "app/viewer/tests/splat_scenes.h"
#include "app/viewer/viewer_math.h"

namespace ot {
namespace {

using testing::splatAt;

struct Scene {
  GaussianSplatRenderer renderer{[] { return 0.0; }};
  Uniforms uniforms;
  SortUniforms sort;
  GaussianSplatCloud cloud;
  Scene() {
    cloud.sourceURL = "/s/a.ply";
    cloud.splats = {splatAt({0, 0, 0}, 0.1f, {1, -2, -2}, 0.9f)};
    cloud.splatCount = 1;
    cloud.bounds = {{-1, -1, -1}, {1, 1, 1}};
    renderer.setCloud(std::make_shared<GaussianSplatCloud>(cloud), std::nullopt);
    renderer.lookAt({0, 0, 4}, {0, 0, 0}, {0, 1, 0});
    uniforms = renderer.makeUniforms(320, 240);
    sort = makeSortUniforms(uniforms, 0, renderer.cameraBasis().forward, 1, sortSizing(1));
  }
  SplatProjection project(const GaussianSplatGPU& s) { return projectSplat(s, {}, 0, uniforms, sort); }
};

TEST(ReferenceRenderer, ProjectionCullsAndClampsAsTheKernel) {
  Scene scene;
  const auto centre = scene.project(scene.cloud.splats[0]);
  ASSERT_TRUE(centre.visible);
  EXPECT_LT(centre.entry.key, 0x80000000u);
  EXPECT_NEAR(halfToFloat(centre.projected.color[0]), 0.5f + 0.2820948f, 1e-3);
  struct Case {
    const char* name;
    GaussianSplatGPU splat;
    bool visible;
  };
  const Case cases[] = {
      {"behind", splatAt({0, 0, 6}, 0.1f, {}, 0.9f), false},
      {"far off screen", splatAt({30, 0, 0}, 0.01f, {}, 0.9f), false},
      {"faint", splatAt({0, 0, 0}, 0.1f, {}, 0.003f), false},
      {"tiny and faint", splatAt({0, 0, 0}, 0.00001f, {}, 0.9f), false},
      {"tiny", splatAt({0, 0, 0}, 0.001f, {}, 0.9f), true},
  };
  for (const auto& c : cases) {
    const auto p = scene.project(c.splat);
    EXPECT_EQ(p.visible, c.visible) << c.name;
    if (!c.visible) {
      EXPECT_EQ(p.entry.key, 0xFFFFFFFFu) << c.name;
      EXPECT_EQ(p.projected.color, (std::array<std::uint16_t, 4>{})) << c.name;
    }
  }
  // A tiny splat is widened by the blur to at least 2 sqrt(0.6) pixels and loses alpha.
  const auto tiny = scene.project(splatAt({0, 0, 0}, 0.001f, {}, 0.9f));
  EXPECT_NEAR(halfToFloat(tiny.projected.ellipse[2]), 2 * std::sqrt(0.6f), 1e-2);
  EXPECT_LT(halfToFloat(tiny.projected.color[3]), 0.05f);
  // A huge splat is limited to 192 pixels.
  EXPECT_EQ(halfToFloat(scene.project(splatAt({0, 0, 0}, 50, {}, 0.9f)).projected.ellipse[2]), 192);
}

TEST(ReferenceRenderer, DrawsTheSplatOverBlack) {
  Scene scene;
  const auto image = SplatReferenceRenderer::render(scene.cloud, scene.uniforms, scene.renderer.cameraBasis().forward, 320, 240);
  auto px = [&](int x, int y) { return &image.pixels[(std::size_t(y) * 320 + std::size_t(x)) * 4]; };
  EXPECT_GT(px(160, 120)[0], 150);  // red at the centre
  EXPECT_EQ(px(160, 120)[1], 0);
  EXPECT_EQ(px(5, 5)[0], 0);
  EXPECT_EQ(px(5, 5)[3], 255);
}

TEST(SortSizing, Rows) {
  EXPECT_EQ(sortSizing(0), (SortSizing{2048, 0, 1}));
  EXPECT_EQ(sortSizing(1), (SortSizing{2048, 1, 1}));
  EXPECT_EQ(sortSizing(5000), (SortSizing{2048, 3, 4}));
  EXPECT_EQ(sortSizing(3'000'000), (SortSizing{2930, 1024, 1024}));
  EXPECT_LT(orderedFloatKey(-1.0f), orderedFloatKey(0.0f));
  EXPECT_LT(orderedFloatKey(1.0f), orderedFloatKey(2.0f));
}

}  // namespace
}  // namespace ot
