/*
 * Checks the GPU splat renderer against CPU results: std::stable_sort for the sort, projectSplat
 * for projection and culling, and SplatReferenceRenderer for whole frames. The tests upload a
 * cloud under a number, pass a signature starting with the same number, and then read back
 * buffers, pixels or a picked position. The signature decides whether the depth sort runs again,
 * so a test that changes the cloud on one renderer also changes that number.
 */
#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLFramebufferObject>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/viewer/reference_renderer.h"
#include "app/viewer/splat_gl_renderer.h"
#include "app/viewer/splat_renderer.h"
#include "app/viewer/splat_renderer_error.h"
#include "app/viewer/tests/gl_fixture.h"
#include "app/viewer/tests/splat_scenes.h"
#include "app/viewer/viewer_math.h"

namespace ot {
namespace {

using GLRendererTest = testing::GLTest;

// Each entry carries its starting index beside the key, so equal keys that swap places show up as
// a difference from the stable order.
std::vector<SortEntry> keys(std::size_t n, int pattern, std::mt19937& rng) {
  std::vector<SortEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t key = 0;
    switch (pattern) {
      case 0: key = static_cast<std::uint32_t>(rng()); break;
      case 1: key = 0x12345678u; break;
      case 2: key = 0xFFFFFFFFu; break;
      // For n = 3 the keys are 3, 2, 1, so a correct sort reverses the entries.
      default: key = static_cast<std::uint32_t>(n - i); break;
    }
    entries[i] = {key, static_cast<std::uint32_t>(i)};
  }
  return entries;
}

// One renderer sorts every size in turn, from one entry to three million, so what an earlier sort
// left behind must not disturb the next. A failed ASSERT_TRUE returns from this helper only, which
// is enough because the callers do nothing after it.
void expectSortMatches(int pattern) {
  SplatGLRenderer renderer;
  ASSERT_TRUE(renderer.hasPrograms());
  // The fixed seed repeats the same keys on each run; only pattern 0 draws from it.
  std::mt19937 rng(42 + pattern);
  for (std::size_t n : {std::size_t{1}, std::size_t{2047}, std::size_t{2048}, std::size_t{2049}, std::size_t{5000},
                        std::size_t{1'048'577}, std::size_t{3'000'000}}) {
    const auto entries = keys(n, pattern, rng);
    auto expected = entries;
    // Only keys are compared, so the order of ties comes from stability alone. Plain std::sort
    // could reorder ties and make the expected result ambiguous.
    std::stable_sort(expected.begin(), expected.end(), [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });
    const auto sorted = renderer.sortEntries(entries);
    EXPECT_TRUE(sorted == expected) << "pattern " << pattern << ", " << n << " entries";
    EXPECT_EQ(renderer.sizing(), sortSizing(std::int64_t(n)));
  }
}

// A shader library without one of the sort's compute functions: the renderer draws nothing and
// says which function is missing, in the words the viewer shows; a later renderer tries again.
TEST_F(GLRendererTest, AMissingComputeFunctionIsTheRenderersFailure) {
  // The setting is static and not tied to one renderer, so it has to be in place before the
  // constructor below runs.
  SplatGLRenderer::hideShaderFileForTesting("sort_scatter.comp");
  {
    SplatGLRenderer renderer;
    EXPECT_FALSE(renderer.hasPrograms());
    EXPECT_EQ(renderer.failure(), "Missing compute function sort_scatter.");
  }
  // Must be undone before the next renderer is built; otherwise the hidden function would stay
  // hidden for it and for later tests in this process.
  SplatGLRenderer::hideShaderFileForTesting("");
  SplatGLRenderer renderer;
  EXPECT_TRUE(renderer.hasPrograms());
  EXPECT_EQ(renderer.failure(), "");
  const auto error = GaussianSplatRendererError::missingComputeFunction("sort_count");
  EXPECT_EQ(error.errorCase(), GaussianSplatRendererError::Case::missingComputeFunction);
  EXPECT_EQ(error.functionName(), "sort_count");
  EXPECT_EQ(error.description(), "Missing compute function sort_count.");
}

TEST_F(GLRendererTest, SortOfRandomKeysEqualsStableSort) { expectSortMatches(0); }
TEST_F(GLRendererTest, SortOfEqualKeysKeepsIndexOrder) { expectSortMatches(1); }
TEST_F(GLRendererTest, SortOfCulledKeysKeepsIndexOrder) { expectSortMatches(2); }
TEST_F(GLRendererTest, SortOfDescendingKeys) { expectSortMatches(3); }

// A fixed view for tests that upload their own small clouds: the camera sits at (0, 0, 4) and
// looks at the origin, so a smaller z is farther away. The cloud built here only gives the camera
// its bounds. uniforms and forward are copies taken after lookAt, so moving the camera later would
// not update them.
struct SingleSplatScene {
  GaussianSplatRenderer camera{[] { return 0.0; }};
  Uniforms uniforms;
  Float3 forward;
  SingleSplatScene() {
    GaussianSplatCloud bounds;
    bounds.sourceURL = "/s/bounds.ply";
    bounds.splatCount = 1;
    bounds.splats.resize(1);
    bounds.bounds = {{-1, -1, -1}, {1, 1, 1}};
    camera.setCloud(std::make_shared<GaussianSplatCloud>(bounds), std::nullopt);
    camera.lookAt({0, 0, 4}, {0, 0, 0}, {0, 1, 0});
    uniforms = camera.makeUniforms(320, 240);
    forward = camera.cameraBasis().forward;
  }
};

// Sends one splat at a time through the GPU and through projectSplat, so a mismatch belongs to one
// named case. With the camera at z = 4, the splat at z = 6 is 2 units behind it, z = 3.9999 is
// 0.0001 in front, and z = -1000 is 1004 away.
TEST_F(GLRendererTest, ProjectionKernelMatchesTheReferenceForSingleSplats) {
  SingleSplatScene scene;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    GaussianSplatGPU splat;
  };
  using testing::splatAt;
  GaussianSplatGPU elongated = splatAt({0.3f, -0.2f, 0}, 0.05f, {0.2f, 0.1f, -0.3f}, 0.8f);
  elongated.scale = {floatToHalf(0.4f), floatToHalf(0.02f), floatToHalf(0.05f), 0};
  // The squares sum to 0.04 + 0.09 + 0.01 + 0.859, about 1, so this is close to a unit quaternion.
  elongated.rotation = {floatToHalf(0.2f), floatToHalf(0.3f), floatToHalf(0.1f), floatToHalf(0.927f)};
  GaussianSplatGPU nanColour = splatAt({0, 0, 0}, 0.1f, {1, 1, 1}, 0.9f);
  // EXPECT_NEAR fails when either value is NaN, so both sides must turn this channel into an
  // ordinary number, and into the same one.
  nanColour.color[0] = floatToHalf(nan);
  const std::vector<Case> cases = {
      {"centre", splatAt({0, 0, 0}, 0.1f, {0.5f, -0.5f, 1}, 0.9f)},
      {"behind", splatAt({0, 0, 6}, 0.1f, {}, 0.9f)},
      {"nearer than near", splatAt({0, 0, 3.9999f}, 0.1f, {}, 0.9f)},
      {"beyond far", splatAt({0, 0, -1000}, 0.1f, {}, 0.9f)},
      {"off screen by more than the margin", splatAt({40, 0, 0}, 0.01f, {}, 0.9f)},
      {"off screen by less than the margin", splatAt({2.3f, 0, 0}, 0.3f, {}, 0.9f)},
      {"tiny", splatAt({0, 0, 0}, 0.001f, {}, 0.9f)},
      {"radius 192", splatAt({0, 0, 0}, 30, {}, 0.9f)},
      {"no off-diagonal term", splatAt({0, 0, 0}, 0.1f, {}, 0.9f)},
      {"elongated", elongated},
      {"NaN colour", nanColour},
      {"camera at the centre", splatAt({0, 0, 4}, 0.1f, {}, 0.9f)},
  };
  SplatGLRenderer gl;
  ASSERT_TRUE(gl.hasPrograms());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    GaussianSplatCloud cloud;
    cloud.sourceURL = "/s/one.ply";
    cloud.splats = {cases[i].splat};
    cloud.splatCount = 1;
    // The number changes with each case, so the signature does too. With a repeated signature the
    // sort could be skipped and the reads below would return the previous case.
    gl.uploadCloud(cloud, i + 1);
    ASSERT_TRUE(gl.encodeDepthSort(scene.uniforms, scene.forward, {i + 1, 1, 320, 240}));
    const auto gpu = gl.readProjectedSplats().at(0);
    const auto sort = makeSortUniforms(scene.uniforms, 0, scene.forward, 1, sortSizing(1));
    const auto cpu = projectSplat(cases[i].splat, {}, 0, scene.uniforms, sort);
    // A key with all bits set marks a culled splat, so it must appear exactly when the CPU says
    // the splat is not visible.
    EXPECT_EQ(gl.readSortedEntries().at(0).key == 0xFFFFFFFFu, !cpu.visible);
    EXPECT_EQ(gl.readDrawArguments().instanceCount, cpu.visible ? 1u : 0u);
    for (int k = 0; k < 4; ++k) {
      // The tolerance is absolute up to 1 and relative above it: a value of 192 may differ by
      // 0.384. Half floats between 128 and 256 are 0.125 apart, so a flat 0.002 would demand
      // identical values there.
      EXPECT_NEAR(halfToFloat(gpu.ellipse[k]), halfToFloat(cpu.projected.ellipse[k]), 2e-3 * std::max(1.0f, std::fabs(halfToFloat(cpu.projected.ellipse[k])))) << "ellipse " << k;
      EXPECT_NEAR(halfToFloat(gpu.color[k]), halfToFloat(cpu.projected.color[k]), 2e-3) << "colour " << k;
    }
    EXPECT_NEAR(gpu.centerClip.w, cpu.projected.centerClip.w, 1e-4);
  }
}

TEST_F(GLRendererTest, TheDrawCountsExactlyTheVisibleSplatsOfAMixedCloud) {
  SingleSplatScene scene;
  GaussianSplatCloud cloud;
  cloud.sourceURL = "/s/mixed.ply";
  // Over several entry groups: every third splat behind the camera, every seventh off screen.
  for (int i = 0; i < 5000; ++i) {
    // The other splats get x from -0.2 to just under 0.2, well inside the view. The two conditions
    // overlap: i = 21 is both off screen and behind the camera, and must still be culled once.
    const float x = i % 7 == 0 ? 40.0f : 0.0004f * float(i % 1000) - 0.2f;
    const float z = i % 3 == 0 ? 6.0f : -0.0001f * float(i);
    cloud.splats.push_back(testing::splatAt({x, 0.1f, z}, 0.05f, {0.2f, 0.1f, 0.3f}, 0.8f));
  }
  cloud.splatCount = 5000;
  SplatGLRenderer gl;
  ASSERT_TRUE(gl.hasPrograms());
  gl.uploadCloud(cloud, 1);
  ASSERT_TRUE(gl.encodeDepthSort(scene.uniforms, scene.forward, {1, 1, 320, 240}));
  const auto sort = makeSortUniforms(scene.uniforms, 0, scene.forward, 5000, sortSizing(5000));
  std::uint32_t visible = 0;
  for (const auto& splat : cloud.splats) visible += projectSplat(splat, {}, 0, scene.uniforms, sort).visible ? 1 : 0;
  // Guards the comparison: with all or none visible, a broken cull could still give matching
  // counts.
  ASSERT_GT(visible, 0u);
  ASSERT_LT(visible, 5000u);
  const auto entries = gl.readSortedEntries();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const SortEntry& e) { return e.key != 0xFFFFFFFFu; }), visible);
  const auto arguments = gl.readDrawArguments();
  EXPECT_EQ(arguments.count, 4u);
  // Culled keys are the largest 32-bit value, so an ascending sort puts them last. Starting at
  // instance 0 and drawing this many leaves them out.
  EXPECT_EQ(arguments.instanceCount, visible);
  EXPECT_EQ(arguments.first, 0u);
  EXPECT_EQ(arguments.baseInstance, 0u);
}

TEST_F(GLRendererTest, AnUnchangedSignatureEncodesNothing) {
  SingleSplatScene scene;
  SplatGLRenderer gl;
  const auto cloud = testing::seededScene(300, 3, 7);
  gl.uploadCloud(cloud, 1);
  bool encoded = false;
  ASSERT_TRUE(gl.encodeDepthSort(scene.uniforms, scene.forward, {1, 1, 320, 240}, &encoded));
  EXPECT_TRUE(encoded);
  // The call returns true even when it has nothing to do, so only the out parameter tells a
  // skipped sort from a new one.
  ASSERT_TRUE(gl.encodeDepthSort(scene.uniforms, scene.forward, {1, 1, 320, 240}, &encoded));
  EXPECT_FALSE(encoded);
  // The signature holds the drawable size rounded to whole pixels: under half a pixel keeps it.
  ASSERT_TRUE(gl.encodeDepthSort(scene.uniforms, scene.forward, {1, 1, std::llround(320.4), std::llround(239.6)}, &encoded));
  EXPECT_FALSE(encoded);
  // Changing the second field alone is enough to sort again, although the cloud, camera and size
  // are the same.
  ASSERT_TRUE(gl.encodeDepthSort(scene.uniforms, scene.forward, {1, 2, 320, 240}, &encoded));
  EXPECT_TRUE(encoded);
}

// The signature always starts with 1, 1, so the caller must have uploaded its cloud under number
// 1.
QImage renderToImage(SplatGLRenderer& gl, const Uniforms& uniforms, Float3 forward, int w, int h) {
  QOpenGLFramebufferObject fbo(w, h);
  fbo.bind();
  // Binding the framebuffer object does not change the viewport, so it is set to the image size
  // here.
  QOpenGLContext::currentContext()->functions()->glViewport(0, 0, w, h);
  gl.renderFrame(uniforms, forward, {1, 1, w, h}, {});
  // GL rows start at the bottom; the flip puts the top row first, as the comparison expects.
  QImage image = fbo.toImage(true);
  fbo.release();
  return image.convertToFormat(QImage::Format_RGBA8888);
}

// Renders the same cloud, uniforms and forward on both sides and compares red, green and blue, but
// not alpha. The mean covers 320 x 240 x 3 = 230,400 values, so a limit of 0.1 allows a total
// difference of 23,040.
void compareWithReference(int count) {
  const auto cloud = testing::seededScene(count, 3, 11);
  GaussianSplatRenderer camera{[] { return 0.0; }};
  camera.setCloud(std::make_shared<GaussianSplatCloud>(cloud), std::nullopt);
  const Uniforms uniforms = camera.makeUniforms(320, 240);
  const Float3 forward = camera.cameraBasis().forward;
  SplatGLRenderer gl;
  gl.uploadCloud(cloud, 1);
  const QImage image = renderToImage(gl, uniforms, forward, 320, 240);
  const auto reference = SplatReferenceRenderer::render(cloud, uniforms, forward, 320, 240);
  int maxDifference = 0;
  double sum = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) {
        const int a = image.constScanLine(y)[x * 4 + c];
        const int b = reference.pixels[(std::size_t(y) * 320 + std::size_t(x)) * 4 + std::size_t(c)];
        maxDifference = std::max(maxDifference, std::abs(a - b));
        sum += std::abs(a - b);
      }
  const double mean = sum / (320.0 * 240 * 3);
  EXPECT_LE(maxDifference, 4) << count << " splats";
  EXPECT_LE(mean, 0.1) << count << " splats";
  std::cout << count << " splats: max difference " << maxDifference << "/255, mean " << mean << "/255\n";
}

TEST_F(GLRendererTest, FramesMatchTheReferenceRenderer) {
  compareWithReference(300);
  compareWithReference(3000);
}

TEST_F(GLRendererTest, PickFindsTheNearestCentreAndIgnoresFaintEdges) {
  SingleSplatScene scene;
  using testing::splatAt;
  GaussianSplatCloud cloud;
  cloud.sourceURL = "/s/pick.ply";
  // Two overlapping splats at the centre: the nearer (z = 0.5) is drawn first in file order.
  cloud.splats = {splatAt({0, 0, -0.5f}, 0.2f, {1, 0, 0}, 0.9f), splatAt({0.05f, 0, 0.5f}, 0.2f, {0, 1, 0}, 0.9f),
                  splatAt({1.2f, 0.8f, 0}, 0.05f, {0, 0, 1}, 0.9f)};
  cloud.splatCount = 3;
  SplatGLRenderer gl;
  const GaussianSplatSortSignature signature{1, 1, 320, 240};
  EXPECT_FALSE(gl.pickWorldPosition(scene.uniforms, scene.forward, signature, 0.5f, 0.5f));  // empty: no GL work
  gl.uploadCloud(cloud, 1);
  // The two centre splats lie 4.5 and 3.5 units from the camera, so the second wins. The expected
  // x of 0.05 shows that a pick returns the splat's centre, not the point under the cursor.
  auto hit = gl.pickWorldPosition(scene.uniforms, scene.forward, signature, 0.5f, 0.5f);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->z, 0.5f, 1e-5);
  EXPECT_NEAR(hit->x, 0.05f, 1e-5);
  // The centre of the small splat gives its world position.
  const Float4 clip = scene.uniforms.viewProjectionMatrix * Float4{1.2f, 0.8f, 0, 1};
  // Dividing by w gives -1 to 1, and adding 1 and halving maps that to the 0 to 1 range that
  // picking takes.
  hit = gl.pickWorldPosition(scene.uniforms, scene.forward, signature, (clip.x / clip.w + 1) / 2, (clip.y / clip.w + 1) / 2);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->x, 1.2f, 1e-5);
  EXPECT_FALSE(gl.pickWorldPosition(scene.uniforms, scene.forward, signature, 0.02f, 0.02f));  // background
  // The small splat's faint rim (opacity x falloff below 0.03) gives none.
  const float rimPixels = 0.92f * 2 * std::sqrt(2.0f) * 0.05f * scene.uniforms.projectionScale[0] / 4;
  hit = gl.pickWorldPosition(scene.uniforms, scene.forward, signature,
                             (clip.x / clip.w + 1) / 2 + rimPixels / 320, (clip.y / clip.w + 1) / 2);
  EXPECT_FALSE(hit);
}

}  // namespace
}  // namespace ot
