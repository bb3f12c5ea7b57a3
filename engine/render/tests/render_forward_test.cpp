// The whole forward render against the double-precision reference renderer, for every camera
// model, both variants and both image formats, plus the render's fixed failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include "engine/core/environment.h"
#include "engine/gpu/kernel.h"
#include "engine/render/render.h"
#include "engine/render/tests/reference_renderer.h"
#include "engine/tensor/tensor.h"

namespace vrenna::render {
namespace {

using tensor::Tensor;
using testing::ReferenceScene;

// Device-side copies of one ReferenceScene, in the order render_forward takes them: transforms [n,
// 10], SH coefficients [n, k, 3] and raw opacities [n].
struct SceneTensors {
  Tensor transforms, sh, raw;
};

// The splat count comes from the opacity vector, so the other two vectors must hold 10 and 3 * k
// floats per splat to fill their shapes. Degree d has (d + 1) squared coefficients per channel, so
// degree 3 gives k = 16.
SceneTensors upload(const ReferenceScene& s) {
  const size_t n = s.count(), k = (s.sh_degree + 1) * (s.sh_degree + 1);
  return {Tensor::from_data(s.transforms, {n, 10}), Tensor::from_data(s.sh_coeffs, {n, k, 3}),
          Tensor::from_data(s.raw_opacities, {n})};
}

// Uploads the scene afresh for each call, so renders in one test share no input tensors. A test
// that wants a bounded variant must have its ScopedEnvSnapshot alive before calling this.
RenderOutput render_scene(const ReferenceScene& s, const Camera& cam, uint32_t w, uint32_t h, SplatRenderPass pass,
                          std::array<float, 3> bg = {0.1f, 0.2f, 0.3f}, SplatRenderMode mode = SplatRenderMode::Default) {
  const auto t = upload(s);
  return render_forward(t.transforms, t.sh, t.raw, cam, {w, h}, bg, mode, pass);
}

// The name only labels failure messages; the distortion model inside the camera is what separates
// one case from another.
struct CameraCase {
  const char* name;
  Camera camera;
};

std::vector<CameraCase> camera_cases() {
  // A quaternion holds the sine and cosine of half the angle, so 0.05 here means a turn of 0.1
  // radians. The camera stores w last, whereas a splat's transform row stores its quaternion w
  // first.
  const float h = std::sin(0.05f), c = std::cos(0.05f);
  const std::array<float, 4> tilt{h, 0.0f, 0.0f, c};  // a small turn about x
  return {
      {"pinhole", Camera{.rotation = tilt, .position = {0.1f, -0.05f, 0.0f}, .fov_x = 1.3, .fov_y = 1.0,
                         .center_uv = {0.52f, 0.47f}}},
      {"kannala-brandt", Camera{.rotation = tilt, .fov_x = 1.6, .fov_y = 1.3,
                                .model = KannalaBrandt4Params{.k1 = 0.05f, .k2 = -0.01f, .k3 = 0.002f}}},
      {"radial-tangential",
       Camera{.rotation = tilt, .fov_x = 1.3, .fov_y = 1.0,
              .model = RadialTangential8Params{.k1 = 0.08f, .k2 = -0.02f, .k4 = 0.01f, .p1 = 0.002f, .p2 = -0.003f}}},
      {"thin-prism fisheye",
       Camera{.rotation = tilt, .fov_x = 1.6, .fov_y = 1.3,
              .model = ThinPrismFisheyeParams{.kb4 = {.k1 = 0.04f}, .p1 = 0.002f, .p2 = -0.001f, .sx1 = 0.003f,
                                              .sy1 = -0.002f}}},
  };
}

// An empty env marks the default path, and the tests branch on that to choose which counts to
// expect. reference_capacity must equal the intersection limit set in env, or the reference would
// drop different splats; 0 means no limit.
struct Variant {
  const char* name;
  core::EnvSnapshot::Variables env;
  uint64_t reference_capacity;
};

// The switches are deliberately spelled in several ways ("1", "on", "yes"), so the list also
// exercises how they are parsed.
std::vector<Variant> variants() {
  return {
      {"default", {}, 0},
      {"bounded", {{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}}, 0},
      {"bounded gpu-sized", {{"ORVALE_VRENNA_BOUNDED_RENDER", "on"}, {"ORVALE_VRENNA_BOUNDED_RENDER_GPU_SIZED_TILE_SORT", "1"}}, 0},
      // A capacity below the need: the farthest splats' intersections are dropped.
      {"bounded, capacity cut",
       {{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "600"}}, 600},
      {"bounded gpu-sized, capacity cut",
       {{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "600"},
        {"ORVALE_VRENNA_BOUNDED_RENDER_GPU_SIZED_TILE_SORT", "yes"}},
       600},
  };
}

// Compares one render with the reference in the format its pass produces. The packed image is
// compared byte by byte and then the function returns, because the Forward pass has no per-splat
// visibility to check; the float passes compare both the image and the visible flags.
void expect_matches(const RenderOutput& out, const testing::ReferenceImage& ref, SplatRenderPass pass,
                    const std::string& what) {
  const size_t pixels = size_t{ref.width} * ref.height;
  if (pass == SplatRenderPass::Forward) {
    const auto got = out.image.to_vector<uint32_t>();
    const auto want = ref.packed();
    ASSERT_EQ(got.size(), pixels) << what;
    // Channel c sits in bits 8 * c to 8 * c + 7. A difference of one step has to be allowed
    // because packing truncates: 127.9999 becomes 127 and 128.0001 becomes 128, though the blended
    // values almost agree.
    int worst = 0;
    for (size_t p = 0; p < pixels; ++p)
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(int((got[p] >> (8 * c)) & 255) - int((want[p] >> (8 * c)) & 255)));
    EXPECT_LE(worst, 1) << what;
    return;
  }
  const auto got = out.image.to_vector<float>();
  ASSERT_EQ(got.size(), 4 * pixels) << what;
  double worst = 0;
  size_t worst_at = 0;
  // Only the largest error is kept, with its flat index, so a failure prints one line. Index 4 * p
  // + c turns back into pixel p and channel c in the message.
  for (size_t i = 0; i < got.size(); ++i) {
    const double d = std::fabs(got[i] - ref.rgba[i]);
    if (d > worst) {
      worst = d;
      worst_at = i;
    }
  }
  EXPECT_LE(worst, 1e-4) << what << " at pixel " << worst_at / 4 << " channel " << worst_at % 4;
  // The flags are indexed by the scene's own splat number, not by depth order, so they line up
  // with ref.visible directly.
  const auto vis = out.aux.visible.to_vector<float>();
  size_t mismatched = 0;
  for (size_t g = 0; g < vis.size(); ++g) mismatched += (vis[g] == 1.0f) != ref.visible[g];
  EXPECT_EQ(mismatched, 0u) << what;
}

TEST(RenderForwardTest, MatchesReferenceForEveryCameraAndVariant) {
  const auto scene = testing::make_test_scene(300, 3, 11);
  // Neither side is a multiple of the 16-pixel tile: 83 x 61 needs 6 x 4 tiles, the last column 3
  // pixels wide and the last row 13 high. This brings partial tiles into every comparison.
  const uint32_t w = 83, h = 61;
  for (const auto& cc : camera_cases()) {
    for (const auto& v : variants()) {
      // The snapshot must outlive both renders below. The reference does not depend on it and gets
      // the same limit through its options.
      core::ScopedEnvSnapshot env{core::EnvSnapshot(v.env)};
      const auto ref = testing::reference_render(scene, cc.camera, w, h, {0.1f, 0.2f, 0.3f},
                                                 {.capacity = v.reference_capacity});
      // Guards against a hollow pass: with few splats in view, both images would be mostly
      // background and agree whatever the kernels did.
      ASSERT_GT(ref.num_visible, 100u) << cc.name;
      for (auto pass : {SplatRenderPass::Backward, SplatRenderPass::Forward}) {
        const std::string what = std::string(cc.name) + " / " + v.name + (pass == SplatRenderPass::Forward ? " / packed" : " / float");
        const auto out = render_scene(scene, cc.camera, w, h, pass);
        expect_matches(out, ref, pass, what);
        out.aux.validate();
        // Exact counts are expected only on the default path. A bounded render reports upper
        // limits instead: every splat as visible and the whole capacity as intersections, with the
        // actual visible count left unset.
        if (v.env.empty()) {
          EXPECT_EQ(out.aux.num_visible, ref.num_visible) << what;
          EXPECT_EQ(out.aux.num_intersections, ref.num_intersections) << what;
          EXPECT_FALSE(out.aux.bounded_render);
        } else {
          EXPECT_TRUE(out.aux.bounded_render) << what;
          EXPECT_EQ(out.aux.num_visible, scene.count()) << what;
          EXPECT_EQ(out.aux.num_intersections, out.aux.bounded_capacity) << what;
          EXPECT_FALSE(out.aux.actual_num_visible.has_value());
        }
      }
    }
  }
}

TEST(RenderForwardTest, MipModeAndSmoothCutoff) {
  const auto scene = testing::make_test_scene(200, 1, 5);
  const Camera cam{.fov_x = 1.2, .fov_y = 1.0};
  const auto ref_mip = testing::reference_render(scene, cam, 48, 40, {0, 0, 0}, {.mip = true});
  expect_matches(render_scene(scene, cam, 48, 40, SplatRenderPass::Backward, {0, 0, 0}, SplatRenderMode::Mip), ref_mip,
                 SplatRenderPass::Backward, "mip");
  // The smooth cut-off is chosen through the pass, while mip is chosen through the mode, so the
  // two calls differ in different arguments.
  const auto ref_smooth = testing::reference_render(scene, cam, 48, 40, {0, 0, 0}, {.smooth_cutoff = true});
  expect_matches(render_scene(scene, cam, 48, 40, SplatRenderPass::BackwardSmoothCutoff, {0, 0, 0}), ref_smooth,
                 SplatRenderPass::BackwardSmoothCutoff, "smooth cut-off");
}

TEST(RenderForwardTest, FisheyeSeesBehindTheImagePlane) {
  // A wide Kannala-Brandt view: splats beside and slightly behind the camera are visible and
  // sort after every splat in front.
  auto scene = testing::make_test_scene(40, 0, 3);
  // Overwrites x and z of the first six splats, alternating left and right. Splat 0 lands at x =
  // -1, z = -0.2 and splat 5 at x = 1.5, z = -0.45. Leaving y aside, these are about 101 and 107
  // degrees off the axis, inside the half field of 2 radians, about 115 degrees.
  for (uint32_t i = 0; i < 6; ++i) {
    float* t = &scene.transforms[10 * i];
    t[0] = (i % 2 ? 1.0f : -1.0f) * (1.0f + 0.1f * i);
    t[2] = -0.2f - 0.05f * i;
  }
  const Camera cam{.fov_x = 4.0, .fov_y = 3.6, .model = KannalaBrandt4Params{}};
  const auto ref = testing::reference_render(scene, cam, 64, 64, {0, 0, 0});
  const auto out = render_scene(scene, cam, 64, 64, SplatRenderPass::Backward, {0, 0, 0});
  expect_matches(out, ref, SplatRenderPass::Backward, "fisheye");
  // The compact list is in depth order, nearest first, and each entry is the splat's index in the
  // scene. Negative depths must therefore not sort ahead of positive ones, as they would if a
  // descending or absolute order were used.
  const auto order = out.aux.global_from_compact_gid.to_vector<uint32_t>();
  ASSERT_EQ(order.size(), ref.num_visible);
  // The behind-camera splats (indices 0-5) that are visible come last.
  bool seen_behind = false;
  for (uint32_t g : order) {
    if (g < 6) {
      seen_behind = true;
    } else {
      EXPECT_FALSE(seen_behind) << "splat in front after one behind";
    }
  }
  // Without this, the order check above would also pass if all six moved splats had been culled.
  EXPECT_TRUE(seen_behind);
}

TEST(RenderForwardTest, NothingVisibleRendersTheBackground) {
  auto scene = testing::make_test_scene(50, 2, 9);
  // Element 2 of each ten-float row is the z of the mean; the camera is at the origin looking
  // along +z.
  for (uint32_t i = 0; i < scene.count(); ++i) scene.transforms[10 * i + 2] = -5.0f;  // all behind
  const Camera cam{.fov_x = 1.0, .fov_y = 1.0};
  for (const auto& v : variants()) {
    core::ScopedEnvSnapshot env{core::EnvSnapshot(v.env)};
    const auto out = render_scene(scene, cam, 20, 18, SplatRenderPass::Backward, {0.25f, 0.5f, 0.75f});
    const auto img = out.image.to_vector<float>();
    // Exact equality is meant: an untouched pixel carries the background value itself. Alpha stays
    // 0 because it counts only what splats cover, not the background.
    for (size_t p = 0; p < 20 * 18; ++p) {
      EXPECT_EQ(img[4 * p], 0.25f) << v.name;
      EXPECT_EQ(img[4 * p + 3], 0.0f) << v.name;
    }
    for (float f : out.aux.visible.to_vector<float>()) EXPECT_EQ(f, 0.0f);
    // The bounded variants report the splat total here even though nothing was drawn, so zero is
    // expected only on the default path.
    if (v.env.empty()) {
      EXPECT_EQ(out.aux.num_visible, 0u);
    }
    out.aux.validate();
  }
}

TEST(RenderForwardTest, EmptySplatSetRendersTheBackground) {
  for (auto pass : {SplatRenderPass::Forward, SplatRenderPass::Backward}) {
    // The SH tensor keeps one coefficient per splat even with no rows, so its middle dimension is
    // still a valid basis count.
    const auto out = render_forward(Tensor::zeros({0, 10}), Tensor::zeros({0, 1, 3}), Tensor::zeros({0}),
                                    Camera{}, {17, 17}, {1.0f, 0.0f, 0.0f}, SplatRenderMode::Default, pass);
    EXPECT_EQ(out.aux.total_splats, 0u);
    // Comparing an optional with 0 also demands that it holds a value: with no splats, the actual
    // counts are set.
    EXPECT_EQ(out.aux.actual_num_visible, 0u);
    EXPECT_EQ(out.aux.actual_num_intersections, 0u);
    // 17 pixels need two tiles each way, and each tile stores a start and an end, hence {2, 2, 2}.
    EXPECT_EQ(out.aux.tile_offsets.shape(), (tensor::Shape{2, 2, 2}));
    EXPECT_EQ(out.aux.num_tiles, 4u);
    if (pass == SplatRenderPass::Forward) {
      EXPECT_EQ(out.image.shape(), (tensor::Shape{17, 17, 1}));
      // Red 1.0 fills the low byte with 255; green, blue and alpha are 0.
      for (uint32_t p : out.image.to_vector<uint32_t>()) EXPECT_EQ(p, 255u);
    } else {
      EXPECT_EQ(out.image.shape(), (tensor::Shape{17, 17, 4}));
      EXPECT_EQ(out.image.to_vector<float>()[0], 1.0f);
    }
  }
}

TEST(RenderForwardTest, OutputShapesFollowThePass) {
  const auto scene = testing::make_test_scene(20, 0, 2);
  const Camera cam{.fov_x = 1.0, .fov_y = 1.0};
  const auto fwd = render_scene(scene, cam, 33, 20, SplatRenderPass::Forward);
  EXPECT_EQ(fwd.image.shape(), (tensor::Shape{20, 33, 1}));
  // The Forward pass returns a single placeholder element here, not one flag per splat.
  EXPECT_EQ(fwd.aux.visible.shape(), (tensor::Shape{1}));
  // Rows come before columns: 20 pixels of height take 2 tiles and 33 of width take 3.
  EXPECT_EQ(fwd.aux.tile_offsets.shape(), (tensor::Shape{2, 3, 2}));
  const auto bwd = render_scene(scene, cam, 33, 20, SplatRenderPass::Backward);
  EXPECT_EQ(bwd.image.shape(), (tensor::Shape{20, 33, 4}));
  EXPECT_EQ(bwd.aux.visible.shape(), (tensor::Shape{20}));
  EXPECT_EQ(bwd.aux.max_radius.shape(), (tensor::Shape{20}));
  // Nine floats per record: centre (2), conic (3), opacity (1) and colour (3). This array follows
  // the visible splats, while visible and max_radius above cover all 20.
  EXPECT_EQ(bwd.aux.projected_splats.shape(), (tensor::Shape{bwd.aux.num_visible, 9}));
  EXPECT_EQ(bwd.aux.global_from_compact_gid.shape(), (tensor::Shape{bwd.aux.num_visible}));
  EXPECT_EQ(bwd.aux.compact_gid_from_isect.shape(), (tensor::Shape{bwd.aux.num_intersections}));
  EXPECT_EQ(bwd.aux.project_uniforms.num_visible, bwd.aux.num_visible);
}

TEST(RenderForwardTest, CompilesOncePerCameraModel) {
  const auto scene = testing::make_test_scene(30, 1, 4);
  // The cache belongs to the shared device and its counter keeps growing, so only differences
  // between readings mean anything here.
  auto& cache = gpu::Device::shared()->kernels();
  // Warm every kernel once, then different poses, sizes and counts compile nothing.
  render_scene(scene, Camera{.fov_x = 1.0, .fov_y = 1.0}, 32, 32, SplatRenderPass::Backward);
  const auto before = cache.stats().compiles;
  // The SH degree stays at 1 on purpose, because the degree selects its own projection kernel;
  // pose, size and splat count are passed as launch arguments.
  render_scene(testing::make_test_scene(77, 1, 5), Camera{.position = {0.1f, 0, 0}, .fov_x = 0.8, .fov_y = 0.7}, 50,
               21, SplatRenderPass::Backward);
  EXPECT_EQ(cache.stats().compiles, before);
  // A NaN coefficient compiles once, not at every render.
  const Camera nan_cam{.fov_x = 1.0, .fov_y = 1.0,
                       .model = KannalaBrandt4Params{.k4 = std::numeric_limits<float>::quiet_NaN()}};
  render_scene(scene, nan_cam, 32, 32, SplatRenderPass::Backward);
  const auto after_first = cache.stats().compiles;
  EXPECT_GT(after_first, before);
  // NaN is not equal to itself, so a cache that compared coefficients as floats would miss on this
  // second render and compile again.
  render_scene(scene, nan_cam, 32, 32, SplatRenderPass::Backward);
  EXPECT_EQ(cache.stats().compiles, after_first);
  // One changed coefficient is a new program.
  Camera other = nan_cam;
  other.model = KannalaBrandt4Params{.k4 = 0.001f};
  render_scene(scene, other, 32, 32, SplatRenderPass::Backward);
  EXPECT_GT(cache.stats().compiles, after_first);
}

TEST(RenderForwardTest, ProfilingTimingsAndStatistics) {
  const auto scene = testing::make_test_scene(100, 0, 8);
  const Camera cam{.fov_x = 1.0, .fov_y = 1.0};
  // The second flag asks for GPU times but does nothing unless the first turns profiling on, so
  // the list stays empty.
  set_render_profiling(false, true);
  EXPECT_TRUE(render_scene(scene, cam, 40, 40, SplatRenderPass::Backward).aux.timings.empty());

  set_render_profiling(true, false);
  auto out = render_scene(scene, cam, 40, 40, SplatRenderPass::Backward);
  std::vector<std::string_view> names;
  for (const auto& t : out.aux.timings) names.push_back(t.name);
  // The order matters as well as the names. The bounded_indirect_args stage is listed even though
  // this render is not bounded.
  const std::vector<std::string_view> host = {
      "render.setup", "render.project_forward", "render.count_readback", "render.depth_sort", "render.prefix_sum",
      "render.project_visible", "render.map_gaussians", "render.bounded_indirect_args", "render.tile_sort",
      "render.tile_offsets", "render.tile_occupancy_readback", "render.output_setup", "render.rasterize",
      "render.total"};
  EXPECT_EQ(names, host);

  set_render_profiling(true, true);
  out = render_scene(scene, cam, 40, 40, SplatRenderPass::Backward);
  size_t gpu_entries = 0;
  for (size_t i = 0; i < out.aux.timings.size(); ++i) {
    if (out.aux.timings[i].name.starts_with("gpu.")) {
      ++gpu_entries;
      // Each GPU entry directly precedes its stage's host entry.
      ASSERT_LT(i + 1, out.aux.timings.size());
      EXPECT_EQ(out.aux.timings[i + 1].name.substr(0, 7), "render.");
      // Dropping the four characters of "gpu." must leave the host entry's exact name.
      EXPECT_EQ(out.aux.timings[i].name.substr(4), out.aux.timings[i + 1].name);
    }
  }
  EXPECT_EQ(gpu_entries, 7u);
  std::vector<std::string_view> host_names;
  std::map<std::string_view, std::chrono::nanoseconds> gpu_time;
  for (const auto& t : out.aux.timings) {
    if (t.name.starts_with("gpu.")) gpu_time[t.name] = t.duration;
    else host_names.push_back(t.name);
  }
  EXPECT_EQ(host_names, host);
  // The intersections are written by the visible-splat projection and the tile ranges found by
  // the rasterizer: their entries carry the time of the dispatch that does their work.
  EXPECT_EQ(gpu_time["gpu.render.map_gaussians"], gpu_time["gpu.render.project_visible"]);
  EXPECT_EQ(gpu_time["gpu.render.tile_offsets"], gpu_time["gpu.render.rasterize"]);
  EXPECT_GT(gpu_time["gpu.render.rasterize"].count(), 0);
  {
    core::ScopedEnvSnapshot env{core::EnvSnapshot({{"ORVALE_VRENNA_BOUNDED_RENDER", "1"},
                                                   {"ORVALE_VRENNA_BOUNDED_RENDER_GPU_SIZED_TILE_SORT", "1"},
                                                   {"ORVALE_VRENNA_PROFILE_BOUNDED_ACTUAL_COUNTS", "1"},
                                                   {"ORVALE_VRENNA_PROFILE_TILE_OCCUPANCY", "true"}})};
    out = render_scene(scene, cam, 40, 40, SplatRenderPass::Backward);
    // One GPU entry more than the 7 of the default path, as this render is bounded with a
    // GPU-sized tile sort.
    gpu_entries = std::count_if(out.aux.timings.begin(), out.aux.timings.end(),
                                [](const auto& t) { return t.name.starts_with("gpu."); });
    EXPECT_EQ(gpu_entries, 8u);
    const auto plain = render_scene(scene, cam, 40, 40, SplatRenderPass::Backward);
    ASSERT_TRUE(out.aux.actual_num_visible.has_value());
    ASSERT_TRUE(out.aux.tile_occupancy.has_value());
    EXPECT_GT(*out.aux.actual_num_visible, 0u);
    EXPECT_LE(*out.aux.actual_num_visible, 100u);
    EXPECT_GT(out.aux.tile_occupancy->active_tiles, 0u);
  }
  // Profiling is process-wide state, so it is switched off again for the tests that follow.
  set_render_profiling(false, false);
}

TEST(RenderForwardTest, OccupancyStatistics) {
  // The input is a flat list of start, end pairs. These four tiles hold 0, 3, 1 and 0 entries;
  // empty tiles are left out, so the statistics run over {1, 3}.
  const auto a = tile_occupancy_stats({0, 0, 0, 3, 3, 4, 4, 4});
  EXPECT_EQ(a.active_tiles, 2u);
  EXPECT_EQ(a.p50, 3u);
  EXPECT_EQ(a.p90, 3u);
  EXPECT_EQ(a.p99, 3u);
  EXPECT_EQ(a.max, 3u);
  std::vector<uint32_t> ten;
  // Builds ranges of length 1 to 10 laid end to end: (0, 1), (1, 3), (3, 6) and so on. The
  // expected values fit a sorted index of p * (n - 1) rounded to nearest: 4.5 goes to 5 for the
  // value 6, 8.1 to 8 for 9, and 8.91 to 9 for 10.
  for (uint32_t i = 1, pos = 0; i <= 10; ++i) {
    ten.push_back(pos);
    pos += i;
    ten.push_back(pos);
  }
  const auto b = tile_occupancy_stats(ten);
  EXPECT_EQ(b.p50, 6u);
  EXPECT_EQ(b.p90, 9u);
  EXPECT_EQ(b.p99, 10u);
  EXPECT_EQ(b.max, 10u);
  // A range is empty when its ends are equal, wherever it lies, so (5, 5) is not active and the
  // percentiles have no value.
  const auto none = tile_occupancy_stats({0, 0, 5, 5});
  EXPECT_EQ(none.active_tiles, 0u);
  EXPECT_FALSE(none.p50.has_value());
  EXPECT_FALSE(none.max.has_value());
}

using RenderForwardDeathTest = ::testing::Test;

TEST(RenderForwardDeathTest, FixedFailures) {
  // This style starts the test program again for each death check instead of continuing in a
  // forked copy, which matters once a GPU runtime may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto t = upload(testing::make_test_scene(4, 1, 1));
  const Camera cam{};
  // Each call below spoils one argument and keeps the others valid, so the message can come only
  // from that check. The expected texts are regular expressions, hence the escaped dots and
  // brackets.
  const auto run = [&](const Tensor& tr, const Tensor& sh, const Tensor& raw, std::array<uint32_t, 2> size) {
    render_forward(tr, sh, raw, cam, size, {0, 0, 0}, SplatRenderMode::Default, SplatRenderPass::Backward);
  };
  EXPECT_DEATH(run(t.transforms, t.sh, t.raw, {0, 480}), "Can't render images with 0 size\\.");
  // Ten is not a square, so it matches no SH degree.
  EXPECT_DEATH(run(t.transforms, Tensor::zeros({4, 10, 3}), t.raw, {8, 8}), "Invalid nr\\. of sh bases 10");
  EXPECT_DEATH(run(t.transforms, Tensor::zeros({5, 4, 3}), t.raw, {8, 8}), "Dimension mismatch in sh_coeffs :: 5 != 4");
  // The element count is right here, four, and only the extra dimension is wrong.
  EXPECT_DEATH(run(t.transforms, t.sh, Tensor::zeros({4, 1}), {8, 8}), "Dimension mismatch in raw_opacities");
  EXPECT_DEATH(run(Tensor::zeros({4, 10}, tensor::DType::U32), t.sh, t.raw, {8, 8}), "Should be float, got u32");

  // The widest row sets the limit: ten transform floats, or 75 SH floats at degree 4, where the
  // kernels' 32-bit offsets end just above 57 M splats.
  check_render_offsets(57'266'230, 25);
  // With one coefficient the ten transform floats are the widest row: 429,496,729 * 10 =
  // 4,294,967,290 still fits in 32 bits, and one more splat does not. At 25 coefficients,
  // 57,266,230 * 75 = 4,294,967,250 fits and the next count gives 4,294,967,325.
  check_render_offsets(429'496'729, 1);
  EXPECT_DEATH(check_render_offsets(57'266'231, 25), "Too many splats to render: 57266231");
  EXPECT_DEATH(check_render_offsets(429'496'730, 1), "Too many splats to render: 429496730");

  RenderAux aux;
  aux.total_splats = 2;
  aux.num_visible = 3;
  EXPECT_DEATH(aux.validate(), "num_visible \\(3\\) > total_splats \\(2\\)");
  // Raising the total to 3 lets the visible-count check pass, so that validate goes on to the
  // intersection check.
  aux.total_splats = 3;
  // Each splat can touch each tile at most once, so 2 * 2 tiles and 3 splats allow 12
  // intersections, and 13 is the first impossible count.
  aux.project_uniforms.tile_bounds = {2, 2};
  aux.num_intersections = 13;
  EXPECT_DEATH(aux.validate(), "num_intersections \\(13\\) > max possible 12");
}

}  // namespace
}  // namespace vrenna::render
