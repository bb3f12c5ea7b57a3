// The render kernels one at a time, on hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "engine/gpu/kernel.h"
#include "engine/render/camera.h"
#include "engine/render/render.h"
#include "engine/render/render_kernels.h"

namespace vrenna::render {
namespace {

const std::shared_ptr<gpu::Device>& device() {
  static const std::shared_ptr<gpu::Device> d = gpu::Device::shared();
  return d;
}

gpu::Kernel kernel(const gpu::KernelSpec& spec) { return device()->kernels().get(spec); }

TEST(BoundedIndirectArgsTest, WorkedExamples) {
  struct Case {
    uint32_t actual, capacity;
    std::vector<uint32_t> expected;  // clamped, then the three dispatch triples
  };
  const Case cases[] = {
      {5'000'000, 4'000'000, {4'000'000, 3907, 1, 1, 64, 1, 1, 1954, 1, 1}},
      {0, 4'000'000, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {3000, 4'000'000, {3000, 3, 1, 1, 16, 1, 1, 2, 1, 1}},
  };
  for (const auto& c : cases) {
    auto actual = gpu::Buffer::from(device(), std::vector<uint32_t>{c.actual});
    auto clamped = gpu::Buffer::of<uint32_t>(device(), 1);
    auto count = gpu::Buffer::of<uint32_t>(device(), 3);
    auto reduce = gpu::Buffer::of<uint32_t>(device(), 3);
    auto tiles = gpu::Buffer::of<uint32_t>(device(), 3);
    kernel(prepare_bounded_indirect_args_spec())
        .launch(gpu::Groups{1, 1, 1}, actual, clamped, count, reduce, tiles, c.capacity, 1024u, 16u, 2048u);
    std::vector<uint32_t> got = clamped.download<uint32_t>(1);
    for (auto* b : {&count, &reduce, &tiles}) {
      const auto v = b->download<uint32_t>(3);
      got.insert(got.end(), v.begin(), v.end());
    }
    EXPECT_EQ(got, c.expected) << c.actual;
  }
}

// The intersections the visible-splat projection writes, one invocation per visible splat, given
// the footprints of the records (their first six floats) and the prefix sum of the reserved slot
// counts.
struct MapResult {
  std::vector<uint32_t> tiles, cids;
};
MapResult map_gaussians(const std::vector<float>& projected, const std::vector<uint32_t>& cum, uint32_t tile_bw,
                        uint32_t tile_bh, uint32_t max_isect) {
  const auto nv = static_cast<uint32_t>(cum.size());
  std::vector<float> footprints;
  for (uint32_t i = 0; i < nv; ++i)
    footprints.insert(footprints.end(), projected.begin() + 9 * i, projected.begin() + 9 * i + 6);
  std::vector<uint32_t> order(nv);
  for (uint32_t i = 0; i < nv; ++i) order[i] = i;
  auto f = gpu::Buffer::from(device(), footprints);
  auto g = gpu::Buffer::from(device(), order);
  auto t = gpu::Buffer::from(device(), std::vector<float>(10 * size_t{nv}, 0.0f));
  auto sh = gpu::Buffer::from(device(), std::vector<float>(3 * size_t{nv}, 0.0f));
  auto p = gpu::Buffer::of<float>(device(), 9 * size_t{nv});
  auto c = gpu::Buffer::from(device(), cum);
  const uint32_t m = std::max<uint32_t>(cum.back(), 1);
  auto tiles = gpu::Buffer::of<uint32_t>(device(), m);
  auto cids = gpu::Buffer::of<uint32_t>(device(), m);
  tiles.fill<uint32_t>(0xdeadbeef, 0, m);
  auto u = ProjectUniforms::make(Camera{.fov_x = 1.0, .fov_y = 1.0}, {16 * tile_bw, 16 * tile_bh}, nv, 0);
  u.num_visible = nv;
  kernel(project_visible_spec(0))
      .launch(gpu::fold_workgroup_count((nv + 255) / 256), t, sh, f, g, p, c, tiles, cids, max_isect, u.kernel_args());
  return {tiles.download<uint32_t>(m), cids.download<uint32_t>(m)};
}

TEST(MapGaussiansTest, WritesCoveredTilesThenSentinels) {
  // A round splat at the corner shared by tiles (2, 1), (3, 1), (2, 2) and (3, 2) of an 8 x 4
  // grid, and a small one inside tile (0, 0).
  const std::vector<float> records = {8, 8, 1, 0, 1, 0.5f, 0, 0, 0,  //
                                      48, 32, 0.1f, 0, 0.1f, 0.9f, 0, 0, 0};
  const uint32_t sentinel = 8 * 4;
  {
    const auto r = map_gaussians(records, {1, 5}, 8, 4, 100);
    EXPECT_EQ(r.tiles, (std::vector<uint32_t>{0, 10, 11, 18, 19}));
    EXPECT_EQ(r.cids, (std::vector<uint32_t>{0, 1, 1, 1, 1}));
  }
  {
    // More slots than hits: the rest of the range holds the sentinel.
    const auto r = map_gaussians(records, {1, 7}, 8, 4, 100);
    EXPECT_EQ(r.tiles, (std::vector<uint32_t>{0, 10, 11, 18, 19, sentinel, sentinel}));
    EXPECT_EQ(r.cids[6], 1u);
  }
  {
    // Fewer slots than hits: the first ones in row-major order stay.
    const auto r = map_gaussians(records, {1, 3}, 8, 4, 100);
    EXPECT_EQ(r.tiles, (std::vector<uint32_t>{0, 10, 11}));
  }
  {
    // A capacity inside the second range: nothing is written at or past it.
    const auto r = map_gaussians(records, {1, 5}, 8, 4, 3);
    EXPECT_EQ(r.tiles, (std::vector<uint32_t>{0, 10, 11, 0xdeadbeef, 0xdeadbeef}));
  }
  {
    // A splat that reserved nothing writes nothing.
    const auto r = map_gaussians(records, {1, 1}, 8, 4, 100);
    EXPECT_EQ(r.tiles, (std::vector<uint32_t>{0}));
  }
}

struct Raster {
  std::vector<uint32_t> packed;
  std::vector<float> f32;
  std::vector<float> visible;
  std::vector<uint32_t> offsets;
};

// Rasterizes records over a w x h image from the tile-sorted intersection list: the tile id and
// the record of each entry; `listed` entries count (all when absent), and the rest of the list
// may hold anything. The tile ranges the rasterizer found come back with the image.
Raster rasterize(const std::vector<float>& projected, const std::vector<uint32_t>& isect_cids,
                 const std::vector<uint32_t>& isect_tiles, uint32_t w, uint32_t h, RasterizeUniforms u, bool bwd,
                 bool smooth, uint32_t num_splats = 4, std::optional<uint32_t> listed = std::nullopt) {
  const auto tb = tile_bounds(w, h);
  auto cids = gpu::Buffer::from(device(), isect_cids.empty() ? std::vector<uint32_t>{0} : isect_cids);
  auto tiles = gpu::Buffer::from(device(), isect_tiles.empty() ? std::vector<uint32_t>{0} : isect_tiles);
  auto count = gpu::Buffer::from(device(), std::vector<uint32_t>{listed.value_or(static_cast<uint32_t>(isect_tiles.size()))});
  auto off = gpu::Buffer::of<uint32_t>(device(), 2 * size_t{tb[0]} * tb[1] + 1);
  off.fill<uint32_t>(0xdeadbeef, 0, 2 * size_t{tb[0]} * tb[1]);
  off.fill<uint32_t>(0, 2 * size_t{tb[0]} * tb[1], 1);  // the tile-claim counter
  auto proj = gpu::Buffer::from(device(), projected);
  auto packed = gpu::Buffer::of<uint32_t>(device(), size_t{w} * h);
  auto f32 = gpu::Buffer::of<float>(device(), 4 * size_t{w} * h);
  std::vector<uint32_t> gids(projected.size() / 9);
  for (uint32_t i = 0; i < gids.size(); ++i) gids[i] = i;
  auto g = gpu::Buffer::from(device(), gids);
  auto vis = gpu::Buffer::from(device(), std::vector<float>(num_splats, 0.0f));
  u.tile_bw = tb[0];
  u.img_w = w;
  u.img_h = h;
  kernel(rasterize_spec(bwd, smooth))
      .launch(gpu::fold_workgroup_count(tb[0] * tb[1]), cids, tiles, count,
              static_cast<uint32_t>(std::max<std::size_t>(isect_tiles.size(), 1)), off, proj, packed, f32, g, vis, u);
  Raster r;
  if (bwd) {
    r.f32 = f32.download<float>(4 * size_t{w} * h);
  } else {
    r.packed = packed.download<uint32_t>(size_t{w} * h);
  }
  r.visible = vis.download<float>(num_splats);
  r.offsets = off.download<uint32_t>(2 * size_t{tb[0]} * tb[1]);
  return r;
}

TEST(RasterizeTest, EmptyTilesShowTheBackground) {
  // A 17 x 3 image (partial tiles) without intersections; 0.999 truncates to 254.
  const RasterizeUniforms u{.bg_r = 0.999f, .bg_g = 1.0f, .bg_b = 0.5f};
  const auto r = rasterize({0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}, 17, 3, u, false, false);
  ASSERT_EQ(r.packed.size(), 51u);
  for (uint32_t p : r.packed) EXPECT_EQ(p, 254u | (255u << 8) | (127u << 16));
  const auto f = rasterize({0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}, 17, 3, u, true, false);
  for (size_t p = 0; p < 51; ++p) {
    EXPECT_EQ(f.f32[4 * p], 0.999f);
    EXPECT_EQ(f.f32[4 * p + 3], 0.0f);
  }
  // Both tiles find an empty range.
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(f.offsets, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(RasterizeTest, BlendsFrontToBack) {
  // Two wide splats over one 16 x 16 tile: red in front (opacity 0.5), green behind (0.5), a
  // negative-colour splat that adds nothing, and one too faint to count.
  const std::vector<float> rec = {8, 8, 1e-6f, 0, 1e-6f, 0.5f,   1,  0, 0,  //
                                  8, 8, 1e-6f, 0, 1e-6f, 0.5f,   0,  1, 0,  //
                                  8, 8, 1e-6f, 0, 1e-6f, 0.5f,   -1, -1, -1,  //
                                  8, 8, 1e-6f, 0, 1e-6f, 0.003f, 0,  0, 1};
  const RasterizeUniforms u{.bg_b = 1.0f};
  const auto r = rasterize(rec, {0, 1, 3, 2}, {0, 0, 0, 0}, 16, 16, u, true, false);
  // red 0.5, green 0.25, then the negative splat takes 0.5 of the rest and the faint one is cut.
  EXPECT_NEAR(r.f32[0], 0.5f, 1e-4f);
  EXPECT_NEAR(r.f32[1], 0.25f, 1e-4f);
  EXPECT_NEAR(r.f32[2], 0.125f, 1e-4f);  // background through T = 0.125
  EXPECT_NEAR(r.f32[3], 0.875f, 1e-4f);
  EXPECT_EQ(r.visible, (std::vector<float>{1, 1, 1, 0}));
  // The range ends after the last blended slot (slot 3 holds the negative splat).
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 4}));
  const auto faint_last = rasterize(rec, {0, 1, 2, 3}, {0, 0, 0, 0}, 16, 16, u, true, false);
  EXPECT_EQ(faint_last.offsets, (std::vector<uint32_t>{0, 3}));

  // With the smooth cut-off the faint splat (alpha 0.003, below c0) still adds nothing, while
  // alpha 0.0039 lies inside the band and is blended with a reduced weight.
  std::vector<float> band = rec;
  band[9 * 3 + 5] = 0.0039f;
  const auto smooth = rasterize(band, {0, 1, 2, 3}, {0, 0, 0, 0}, 16, 16, u, true, true);
  EXPECT_EQ(smooth.visible[3], 1.0f);
  EXPECT_EQ(smooth.offsets[1], 4u);
}

TEST(RasterizeTest, TilesFindTheirRunsInTheSortedList) {
  // Runs of tile ids as a tile sort leaves them, sentinels (the tile count) last; entries past the
  // listed count are not the sort's and may hold anything. Records of opacity 0 blend nothing, so
  // the forward pass keeps whole runs.
  struct Case {
    std::vector<uint32_t> ids;
    uint32_t listed;
    std::vector<uint32_t> expected;  // start, end of tiles 0..5 (a 48 x 32 image)
  };
  // Tiles without intersections hold (0, 0).
  const Case cases[] = {
      {{0, 0, 2, 2, 2, 5}, 6, {0, 2, 0, 0, 2, 5, 0, 0, 0, 0, 5, 6}},
      {{1, 1, 3, 6, 6}, 5, {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 0, 0}},
      {{4}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {{0, 3, 9, 0, 1}, 2, {0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0}},
      {{6}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> cids(c.ids.size(), 0u);
    const auto r = rasterize({0, 0, 0, 0, 0, 0, 0, 0, 0}, cids, c.ids, 48, 32, {}, false, false, 1, c.listed);
    EXPECT_EQ(r.offsets, c.expected);
  }
  // A long list over 1,000 tiles (a 640 x 400 image), with a tail of sentinels, against the runs
  // the host finds.
  std::vector<uint32_t> ids;
  for (uint32_t t = 0; t < 1000; t += 3)
    for (uint32_t k = 0; k < 1 + t % 7; ++k) ids.push_back(t);
  while (ids.size() < 30'000) ids.push_back(1000);
  const auto r = rasterize({0, 0, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint32_t>(ids.size(), 0u), ids, 640, 400, {},
                           false, false, 1);
  EXPECT_EQ(r.offsets, tile_ranges(ids, 1000));
}

TEST(RasterizeTest, StopsBeforeTransmittanceReachesTheFloor) {
  // Twenty opaque splats: each alpha is 0.999, so the second would take T to 1e-6 and stops the pixel.
  std::vector<float> rec;
  std::vector<uint32_t> cids;
  for (uint32_t i = 0; i < 20; ++i) {
    rec.insert(rec.end(), {8, 8, 1e-6f, 0, 1e-6f, 1.0f, 1, 1, 1});
    cids.push_back(i);
  }
  const auto r = rasterize(rec, cids, std::vector<uint32_t>(20, 0u), 16, 16, {}, true, false, 20);
  EXPECT_NEAR(r.f32[3], 0.999f, 1e-6f);
  EXPECT_LT(r.f32[3], 0.9999f);
  EXPECT_EQ(r.visible[0], 1.0f);
  EXPECT_EQ(r.visible[1], 0.0f);
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 1}));
}

}  // namespace
}  // namespace vrenna::render

namespace vrenna::render {
namespace {

struct ForwardResult {
  uint32_t num_visible = 0, num_intersections = 0;
  std::vector<uint32_t> gids, counts;
  std::vector<float> depths, radius;
};

// One splat per row: mean, quaternion (w, x, y, z), log-scale, raw opacity.
ForwardResult project_forward(const std::vector<std::array<float, 11>>& splats, const Camera& cam, uint32_t w,
                              uint32_t h) {
  std::vector<float> transforms, raw;
  for (const auto& s : splats) {
    transforms.insert(transforms.end(), s.begin(), s.begin() + 10);
    raw.push_back(s[10]);
  }
  const auto n = static_cast<uint32_t>(splats.size());
  auto t = gpu::Buffer::from(device(), transforms);
  auto r = gpu::Buffer::from(device(), raw);
  auto gids = gpu::Buffer::from(device(), std::vector<uint32_t>(n, 0xdeadbeef));
  auto depths = gpu::Buffer::of<float>(device(), n);
  auto nv = gpu::Buffer::from(device(), std::vector<uint32_t>{0});
  auto ni = gpu::Buffer::from(device(), std::vector<uint32_t>{0});
  auto counts = gpu::Buffer::from(device(), std::vector<uint32_t>(n, 0));
  auto radius = gpu::Buffer::from(device(), std::vector<float>(n, 0.0f));
  auto footprints = gpu::Buffer::of<float>(device(), 6 * uint64_t{n});
  const auto u = ProjectUniforms::make(cam, {w, h}, n, 0);
  kernel(project_forward_spec(false, cam.model))
      .launch(gpu::fold_workgroup_count((n + 255) / 256), t, r, gids, depths, nv, counts, ni, radius, footprints,
              u.kernel_args());
  ForwardResult out;
  out.num_visible = nv.download<uint32_t>(1)[0];
  out.num_intersections = ni.download<uint32_t>(1)[0];
  out.gids = gids.download<uint32_t>(n);
  out.depths = depths.download<float>(n);
  out.counts = counts.download<uint32_t>(n);
  out.radius = radius.download<float>(n);
  return out;
}

TEST(ProjectForwardTest, CullingBoundaries) {
  const float small = std::log(1e-4f), nan = std::numeric_limits<float>::quiet_NaN();
  const auto splat = [&](float x, float y, float z, float qw = 1.0f, float ls = -9.2f, float raw = 5.0f) {
    return std::array<float, 11>{x, y, z, qw, 0, 0, 0, ls, ls, ls, raw};
  };
  struct Case {
    const char* name;
    std::array<float, 11> splat;
    bool visible;
  };
  const Case cases[] = {
      {"depth 0.01", splat(0, 0, 0.01f, 1, small), true},
      {"depth below 0.01", splat(0, 0, std::nextafter(0.01f, 0.0f), 1, small), false},
      {"depth 1e10", splat(0, 0, 1e10f), true},
      {"depth above 1e10", splat(0, 0, std::nextafter(1e10f, 2e10f)), false},
      {"short quaternion", splat(0, 0, 2, 0.001f), true},
      {"too short quaternion", splat(0, 0, 2, 0.0009f), false},
      {"faint", splat(0, 0, 2, 1, -3, -6.0f), false},
      {"NaN opacity", splat(0, 0, 2, 1, -3, nan), false},
      {"NaN mean", splat(nan, 0, 2), false},
      {"huge scale", splat(0, 0, 2, 1, 100.0f), false},
      {"far outside the image", splat(50, 0, 2), false},
      {"plain", splat(0.2f, -0.1f, 3, 1, -3), true},
  };
  std::vector<std::array<float, 11>> splats;
  for (const auto& c : cases) splats.push_back(c.splat);
  const Camera cam{.fov_x = std::numbers::pi / 2, .fov_y = std::numbers::pi / 2};
  const auto r = project_forward(splats, cam, 64, 64);
  uint32_t expected_visible = 0, total_hits = 0;
  std::vector<bool> listed(splats.size(), false);
  for (uint32_t i = 0; i < r.num_visible; ++i) listed[r.gids[i]] = true;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(listed[i], cases[i].visible) << cases[i].name;
    if (cases[i].visible) {
      ++expected_visible;
      EXPECT_GT(r.radius[i], 0.0f) << cases[i].name;
    } else {
      // Culled splats keep the caller's zeros.
      EXPECT_EQ(r.counts[i], 0u) << cases[i].name;
      EXPECT_EQ(r.radius[i], 0.0f) << cases[i].name;
    }
    total_hits += r.counts[i];
  }
  EXPECT_EQ(r.num_visible, expected_visible);
  EXPECT_EQ(r.num_intersections, total_hits);
  // Compact entries past the visible count are never written.
  for (size_t i = r.num_visible; i < splats.size(); ++i) EXPECT_EQ(r.gids[i], 0xdeadbeefu);
  // Depths follow their compact entries.
  for (uint32_t i = 0; i < r.num_visible; ++i) EXPECT_EQ(r.depths[i], splats[r.gids[i]][2]);
}

TEST(ProjectForwardTest, FisheyeKeepsSplatsBehindTheImagePlane) {
  // 100 degrees off the axis, inside a 4-radian field of view: visible, with a negative depth.
  const Camera cam{.fov_x = 4.0, .fov_y = 4.0, .model = KannalaBrandt4Params{}};
  const std::array<float, 11> behind{1.0f, 0, -0.18f, 1, 0, 0, 0, -3, -3, -3, 5};
  const std::array<float, 11> too_far_back{0.1f, 0, -1.0f, 1, 0, 0, 0, -3, -3, -3, 5};
  const auto r = project_forward({behind, too_far_back}, cam, 64, 64);
  ASSERT_EQ(r.num_visible, 1u);
  EXPECT_EQ(r.gids[0], 0u);
  EXPECT_LT(r.depths[0], 0.0f);
}

}  // namespace
}  // namespace vrenna::render

namespace vrenna::render {
namespace {

std::vector<float> project_visible(const std::vector<float>& transforms, const std::vector<float>& sh,
                                   const std::vector<float>& raw, const std::vector<uint32_t>& order,
                                   uint32_t degree, const Camera& cam) {
  const auto n = static_cast<uint32_t>(raw.size());
  auto t = gpu::Buffer::from(device(), transforms);
  auto c = gpu::Buffer::from(device(), sh);
  auto r = gpu::Buffer::from(device(), raw);
  auto g = gpu::Buffer::from(device(), order);
  auto p = gpu::Buffer::from(device(), std::vector<float>(9 * order.size(), -7.0f));
  auto u = ProjectUniforms::make(cam, {64, 64}, n, degree);
  // The footprints come from the culling pass, as in a render (rows of culled splats stay zero).
  auto footprints = gpu::Buffer::from(device(), std::vector<float>(6 * size_t{n}, 0.0f));
  auto compact = gpu::Buffer::of<uint32_t>(device(), n);
  auto depths = gpu::Buffer::of<float>(device(), n);
  auto nv = gpu::Buffer::from(device(), std::vector<uint32_t>{0});
  auto ni = gpu::Buffer::from(device(), std::vector<uint32_t>{0});
  auto counts = gpu::Buffer::of<uint32_t>(device(), n);
  auto radius = gpu::Buffer::of<float>(device(), n);
  kernel(project_forward_spec(false, cam.model))
      .launch(gpu::Groups{1, 1, 1}, t, r, compact, depths, nv, counts, ni, radius, footprints, u.kernel_args());
  u.num_visible = static_cast<uint32_t>(order.size());
  // No hit counts reserved: the intersections are the map test's business.
  auto cum = gpu::Buffer::from(device(), std::vector<uint32_t>(order.size(), 0u));
  auto tiles = gpu::Buffer::of<uint32_t>(device(), 1);
  auto cids = gpu::Buffer::of<uint32_t>(device(), 1);
  kernel(project_visible_spec(degree))
      .launch(gpu::Groups{1, 1, 1}, t, c, footprints, g, p, cum, tiles, cids, 0u, u.kernel_args());
  return p.download<float>(9 * order.size());
}

TEST(ProjectVisibleTest, RecordsInCompactOrderWithClampedColours) {
  // Degree 0: colour = 0.2820948 * c + 0.5; c = 530 gives about 150, clamped to 100.
  const std::vector<float> transforms = {0, 0, 2, 1, 0, 0, 0, -3, -3, -3,  //
                                         0.1f, 0, 3, 1, 0, 0, 0, -3, -3, -3,  //
                                         0, 0.1f, 4, 1, 0, 0, 0, -3, -3, -3};
  const std::vector<float> sh = {530, -530, 0, 1, 1, 1, 0.5f, 0.25f, 0};
  const std::vector<float> raw = {0, 1, 2};
  const Camera cam{.fov_x = 1.0, .fov_y = 1.0};
  // Compact order 2, 0, 1, then a sentinel slot (the splat count) that must stay untouched.
  const auto p = project_visible(transforms, sh, raw, {2, 0, 1, 3}, 0, cam);
  EXPECT_FLOAT_EQ(p[6], 0.2820948f * 0.5f + 0.5f);   // record 0 is splat 2
  // Each record carries its own splat's footprint: opacity without mip = sigmoid, and splat 1 sits
  // right of the principal point.
  for (const auto& [record, raw_opacity] : {std::pair{0, 2.0f}, {1, 0.0f}, {2, 1.0f}})
    EXPECT_FLOAT_EQ(p[9 * record + 5], 1.0f / (1.0f + std::exp(-raw_opacity))) << record;
  EXPECT_GT(p[18 + 0], 32.0f);
  EXPECT_FLOAT_EQ(p[18 + 1], 32.0f);
  // The conic of a round splat: equal diagonal, no cross term.
  EXPECT_GT(p[9 + 2], 0.0f);
  EXPECT_FLOAT_EQ(p[9 + 4], p[9 + 2]);
  EXPECT_EQ(p[9 + 3], 0.0f);
  EXPECT_EQ(p[9 + 6], 100.0f);                         // splat 0: red clamped
  EXPECT_EQ(p[9 + 7], -100.0f);                        // green clamped below
  EXPECT_FLOAT_EQ(p[18 + 6], 0.2820948f + 0.5f);       // splat 1
  for (int k = 0; k < 9; ++k) EXPECT_EQ(p[27 + k], -7.0f);
  // A centre on the optical axis projects to the principal point.
  EXPECT_FLOAT_EQ(p[9 + 0], 32.0f);
  EXPECT_FLOAT_EQ(p[9 + 1], 32.0f);

  // Degree 1 with the mean at the camera position: the direction is not finite, the colour is 0.
  std::vector<float> sh1(12, 0.0f);
  sh1[6] = sh1[7] = sh1[8] = 1.0f;
  const Camera at_splat{.position = {0, 0, 2}, .fov_x = 1.0, .fov_y = 1.0};
  const auto q = project_visible({0, 0, 2, 1, 0, 0, 0, -3, -3, -3}, sh1, {0}, {0}, 1, at_splat);
  EXPECT_EQ(q[6], 0.0f);
  // Seen along +z, coefficient 2 contributes 0.4886025.
  const auto z = project_visible({0, 0, 2, 1, 0, 0, 0, -3, -3, -3}, sh1, {0}, {0}, 1, cam);
  EXPECT_FLOAT_EQ(z[6], 0.4886025f + 0.5f);
}

}  // namespace
}  // namespace vrenna::render
