// The render kernels one at a time, on hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/gpu/kernel.h"
#include "engine/render/camera.h"
#include "engine/render/render_kernels.h"

namespace vrenna::render {
namespace {

const std::shared_ptr<gpu::Device>& device() {
  static const std::shared_ptr<gpu::Device> d = gpu::Device::shared();
  return d;
}

gpu::Kernel kernel(const gpu::KernelSpec& spec) { return device()->kernels().get(spec); }

std::vector<uint32_t> tile_offsets(const std::vector<uint32_t>& sorted_ids, uint32_t num_tiles, bool dynamic) {
  auto ids = gpu::Buffer::from(device(), sorted_ids);
  auto offsets = gpu::Buffer::of<uint32_t>(device(), 2 * num_tiles);
  offsets.fill_zero();
  const auto n = static_cast<uint32_t>(sorted_ids.size());
  const auto groups = gpu::fold_workgroup_count((n + 2047) / 2048);
  if (dynamic) {
    auto count = gpu::Buffer::from(device(), std::vector<uint32_t>{n});
    kernel(get_tile_offsets_dynamic_spec()).launch(gpu::Groups{std::max(groups.x, 1u), 1, 1}, count, num_tiles, ids,
                                                   offsets);
  } else {
    kernel(get_tile_offsets_spec()).launch(groups, n, num_tiles, ids, offsets);
  }
  return offsets.download<uint32_t>(2 * num_tiles);
}

TEST(TileOffsetsTest, WorkedExamples) {
  struct Case {
    std::vector<uint32_t> ids;
    uint32_t num_tiles;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {{0, 0, 2, 2, 2, 5}, 6, {0, 2, 0, 0, 2, 5, 0, 0, 0, 0, 5, 6}},
      {{1, 1, 3, 6, 6}, 6, {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 0, 0}},
      {{4}, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {{}, 3, {0, 0, 0, 0, 0, 0}},
  };
  for (bool dynamic : {false, true}) {
    for (const auto& c : cases) EXPECT_EQ(tile_offsets(c.ids, c.num_tiles, dynamic), c.expected) << dynamic;
  }
}

TEST(TileOffsetsTest, LongListAcrossManyWorkgroups) {
  // 300,000 entries over 1,000 tiles (147 workgroups), with a tail of sentinels.
  std::vector<uint32_t> ids;
  for (uint32_t t = 0; t < 1000; t += 3)
    for (uint32_t k = 0; k < 1 + t % 7; ++k) ids.push_back(t);
  while (ids.size() < 300'000) ids.push_back(1000);
  for (bool dynamic : {false, true}) {
    const auto o = tile_offsets(ids, 1000, dynamic);
    uint32_t pos = 0;
    for (uint32_t t = 0; t < 1000; ++t) {
      const uint32_t len = (t % 3 == 0) ? 1 + t % 7 : 0;
      if (len == 0) {
        EXPECT_EQ(o[2 * t], 0u);
        EXPECT_EQ(o[2 * t + 1], 0u);
      } else {
        EXPECT_EQ(o[2 * t], pos) << t;
        EXPECT_EQ(o[2 * t + 1], pos + len) << t;
      }
      pos += len;
    }
  }
}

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

// One invocation per visible splat, given projected records and the prefix sum of the reserved
// slot counts.
struct MapResult {
  std::vector<uint32_t> tiles, cids;
};
MapResult map_gaussians(const std::vector<float>& projected, const std::vector<uint32_t>& cum, uint32_t tile_bw,
                        uint32_t tile_bh, uint32_t max_isect) {
  auto p = gpu::Buffer::from(device(), projected);
  auto c = gpu::Buffer::from(device(), cum);
  const uint32_t m = std::max<uint32_t>(cum.back(), 1);
  auto tiles = gpu::Buffer::of<uint32_t>(device(), m);
  auto cids = gpu::Buffer::of<uint32_t>(device(), m);
  tiles.fill<uint32_t>(0xdeadbeef, 0, m);
  const auto nv = static_cast<uint32_t>(cum.size());
  kernel(map_gaussians_spec())
      .launch(gpu::fold_workgroup_count((nv + 255) / 256), p, c, tiles, cids, tile_bw, tile_bh, nv, max_isect);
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

// Rasterizes records over a w x h image whose tiles all share one intersection list.
Raster rasterize(const std::vector<float>& projected, const std::vector<uint32_t>& isect_cids,
                 std::vector<uint32_t> offsets, uint32_t w, uint32_t h, RasterizeUniforms u, bool bwd, bool smooth,
                 uint32_t num_splats = 4) {
  const auto tb = tile_bounds(w, h);
  auto cids = gpu::Buffer::from(device(), isect_cids);
  auto off = gpu::Buffer::from(device(), offsets);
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
  kernel(rasterize_spec(bwd, smooth)).launch(gpu::fold_workgroup_count(tb[0] * tb[1]), cids, off, proj, packed, f32, g,
                                             vis, u);
  Raster r;
  if (bwd) {
    r.f32 = f32.download<float>(4 * size_t{w} * h);
  } else {
    r.packed = packed.download<uint32_t>(size_t{w} * h);
  }
  r.visible = vis.download<float>(num_splats);
  r.offsets = off.download<uint32_t>(offsets.size());
  return r;
}

TEST(RasterizeTest, EmptyTilesShowTheBackground) {
  // A 17 x 3 image (partial tiles) without intersections; 0.999 truncates to 254.
  const RasterizeUniforms u{.bg_r = 0.999f, .bg_g = 1.0f, .bg_b = 0.5f};
  const auto r = rasterize({0, 0, 0, 0, 0, 0, 0, 0, 0}, {0}, {0, 0, 0, 0}, 17, 3, u, false, false);
  ASSERT_EQ(r.packed.size(), 51u);
  for (uint32_t p : r.packed) EXPECT_EQ(p, 254u | (255u << 8) | (127u << 16));
  const auto f = rasterize({0, 0, 0, 0, 0, 0, 0, 0, 0}, {0}, {3, 3, 0, 0}, 17, 3, u, true, false);
  for (size_t p = 0; p < 51; ++p) {
    EXPECT_EQ(f.f32[4 * p], 0.999f);
    EXPECT_EQ(f.f32[4 * p + 3], 0.0f);
  }
  // The backward info rewrites the end of an empty range to its start.
  EXPECT_EQ(f.offsets, (std::vector<uint32_t>{3, 3, 0, 0}));
}

TEST(RasterizeTest, BlendsFrontToBack) {
  // Two wide splats over one 16 x 16 tile: red in front (opacity 0.5), green behind (0.5), a
  // negative-colour splat that adds nothing, and one too faint to count.
  const std::vector<float> rec = {8, 8, 1e-6f, 0, 1e-6f, 0.5f,   1,  0, 0,  //
                                  8, 8, 1e-6f, 0, 1e-6f, 0.5f,   0,  1, 0,  //
                                  8, 8, 1e-6f, 0, 1e-6f, 0.5f,   -1, -1, -1,  //
                                  8, 8, 1e-6f, 0, 1e-6f, 0.003f, 0,  0, 1};
  const RasterizeUniforms u{.bg_b = 1.0f};
  const auto r = rasterize(rec, {0, 1, 3, 2}, {0, 4}, 16, 16, u, true, false);
  // red 0.5, green 0.25, then the negative splat takes 0.5 of the rest and the faint one is cut.
  EXPECT_NEAR(r.f32[0], 0.5f, 1e-4f);
  EXPECT_NEAR(r.f32[1], 0.25f, 1e-4f);
  EXPECT_NEAR(r.f32[2], 0.125f, 1e-4f);  // background through T = 0.125
  EXPECT_NEAR(r.f32[3], 0.875f, 1e-4f);
  EXPECT_EQ(r.visible, (std::vector<float>{1, 1, 1, 0}));
  // The range ends after the last blended slot (slot 3 holds the negative splat).
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 4}));
  const auto faint_last = rasterize(rec, {0, 1, 2, 3}, {0, 4}, 16, 16, u, true, false);
  EXPECT_EQ(faint_last.offsets, (std::vector<uint32_t>{0, 3}));

  // With the smooth cut-off the faint splat (alpha 0.003, below c0) still adds nothing, while
  // alpha 0.0039 lies inside the band and is blended with a reduced weight.
  std::vector<float> band = rec;
  band[9 * 3 + 5] = 0.0039f;
  const auto smooth = rasterize(band, {0, 1, 2, 3}, {0, 4}, 16, 16, u, true, true);
  EXPECT_EQ(smooth.visible[3], 1.0f);
  EXPECT_EQ(smooth.offsets[1], 4u);
}

TEST(RasterizeTest, StopsBeforeTransmittanceReachesTheFloor) {
  // Twenty opaque splats: each alpha is 0.999, so the second would take T to 1e-6 and stops the pixel.
  std::vector<float> rec;
  std::vector<uint32_t> cids;
  for (uint32_t i = 0; i < 20; ++i) {
    rec.insert(rec.end(), {8, 8, 1e-6f, 0, 1e-6f, 1.0f, 1, 1, 1});
    cids.push_back(i);
  }
  const auto r = rasterize(rec, cids, {0, 20}, 16, 16, {}, true, false, 20);
  EXPECT_NEAR(r.f32[3], 0.999f, 1e-6f);
  EXPECT_LT(r.f32[3], 0.9999f);
  EXPECT_EQ(r.visible[0], 1.0f);
  EXPECT_EQ(r.visible[1], 0.0f);
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 1}));
}

}  // namespace
}  // namespace vrenna::render
