#include "engine/render/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

#include "engine/core/environment.h"
#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/gpu/timing.h"
#include "engine/render/bounded_render.h"
#include "engine/render/render_kernels.h"
#include "engine/render/sh.h"
#include "engine/sort/radix_sort.h"
#include "engine/tensor/clear.h"
#include "engine/tensor/ops.h"

namespace vrenna::render {
namespace {

using tensor::DType;
using tensor::Tensor;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_render_profiling{false};
std::atomic<bool> g_render_gpu_timestamps{false};

constexpr std::string_view kProfileBoundedActualCounts = "ORVALE_VRENNA_PROFILE_BOUNDED_ACTUAL_COUNTS";
constexpr std::string_view kProfileTileOccupancy = "ORVALE_VRENNA_PROFILE_TILE_OCCUPANCY";

// Host and GPU phase timings of one render, listed in the order of the render's stages. Where
// the host queues a stage ahead of an earlier stage's wait, or one dispatch does the work of two
// stages, the entries still take their stage's place (`insert_host`, `gpu_entry`, `set_gpu`).
class PhaseLog {
 public:
  PhaseLog(bool profiling, bool gpu_timestamps, std::shared_ptr<gpu::Device> device)
      : profiling_(profiling), gpu_(profiling && gpu_timestamps), device_(std::move(device)) {
    if (profiling_) timings_.reserve(gpu_ ? 20 : 12);
  }

  Clock::time_point now() const { return profiling_ ? Clock::now() : Clock::time_point{}; }
  // The time since `start`, zero when the clock went backwards.
  Clock::duration since(Clock::time_point start) const {
    if (!profiling_) return Clock::duration::zero();
    const auto end = Clock::now();
    return end > start ? end - start : Clock::duration::zero();
  }
  std::size_t size() const { return timings_.size(); }

  // Appends the host phase that started at `start`; returns the start of the next one.
  Clock::time_point host(std::string_view name, Clock::time_point start) {
    if (!profiling_) return start;
    const auto end = Clock::now();
    timings_.push_back({name, end > start ? end - start : Clock::duration::zero()});
    return end;
  }
  // Lists a host phase of `took` at position `at`, before the entries of the stages that the
  // host queued while this phase waited.
  void insert_host(std::size_t at, std::string_view name, Clock::duration took) {
    if (profiling_) timings_.insert(timings_.begin() + static_cast<std::ptrdiff_t>(at), RenderPhaseTiming{name, took});
  }

  // Queues the phase's GPU work; with GPU timestamps on, waits for it and appends its GPU time,
  // which it also returns (zero otherwise).
  template <class F>
  std::chrono::nanoseconds gpu(std::string_view name, F&& work) {
    if (!gpu_) {
      work();
      return {};
    }
    gpu::GpuTimer timer(*device_);
    work();
    const auto took = timer.stop();
    timings_.push_back({name, took});
    return took;
  }
  // With GPU timestamps on, appends the GPU entry of a stage whose work another stage's dispatch
  // does, and returns its position, so that the time can be set once that dispatch is measured.
  std::optional<std::size_t> gpu_entry(std::string_view name, std::chrono::nanoseconds took = {}) {
    if (!gpu_) return std::nullopt;
    timings_.push_back({name, took});
    return timings_.size() - 1;
  }
  void set_gpu(std::optional<std::size_t> entry, std::chrono::nanoseconds took) {
    if (entry) timings_[*entry].duration = took;
  }

  std::vector<RenderPhaseTiming> take() { return std::move(timings_); }

 private:
  bool profiling_;
  bool gpu_;
  std::shared_ptr<gpu::Device> device_;
  std::vector<RenderPhaseTiming> timings_;
};

// The entries a work-group of a one-pass tile-range dispatch covers (256 invocations of eight
// entries), for the bounded render's dispatch arguments.
constexpr uint32_t kTileOffsetsItemsPerWorkgroup = 2048;

uint32_t groups_of(uint64_t items, uint32_t per_group) {
  return static_cast<uint32_t>((items + per_group - 1) / per_group);
}

gpu::Groups folded(uint64_t items, uint32_t per_group) {
  return gpu::fold_workgroup_count(groups_of(items, per_group));
}

uint32_t read_u32(const gpu::Buffer& b) { return b.download<uint32_t>(1)[0]; }

void check_float(const Tensor& t) {
  if (t.dtype() != DType::F32) core::fatal(fmt::format("Should be float, got {}", tensor::dtype_name(t.dtype())));
}

}  // namespace

void set_render_profiling(bool profiling, bool gpu_timestamps) {
  g_render_profiling.store(profiling);
  g_render_gpu_timestamps.store(gpu_timestamps);
}

DimCheck& DimCheck::check_dims(std::string_view name, const Tensor& t, std::initializer_list<Bound> bounds) {
  if (device_ == nullptr) {
    device_ = t.device().get();
  } else if (device_ != t.device().get()) {
    core::fatal(fmt::format("Tensors {} should be on same device to start with.", name));
  }
  // The kernels index by the expected layout, so a tensor of another rank is refused outright
  // rather than read past its end.
  if (t.rank() != bounds.size())
    core::fatal(fmt::format("Dimension mismatch in {} :: rank {} != {}", name, t.rank(), bounds.size()));
  size_t i = 0;
  for (const Bound& b : bounds) {
    const size_t got = t.dim(i++);
    size_t expected = b.extent;
    if (b.name != nullptr) {
      auto it = std::find_if(sizes_.begin(), sizes_.end(), [&](const auto& e) { return e.first == b.name; });
      if (it == sizes_.end()) {
        sizes_.emplace_back(b.name, got);
        continue;
      }
      expected = it->second;
    }
    if (got != expected) core::fatal(fmt::format("Dimension mismatch in {} :: {} != {}", name, got, expected));
  }
  return *this;
}

std::size_t DimCheck::size_of(std::string_view dim) const {
  for (const auto& [name, size] : sizes_)
    if (name == dim) return size;
  return 0;
}

void RenderAux::validate() const {
  if (num_visible > total_splats)
    core::fatal(fmt::format("num_visible ({}) > total_splats ({})", num_visible, total_splats));
  const uint64_t max_possible = uint64_t{num_visible} * project_uniforms.tile_bounds[0] * project_uniforms.tile_bounds[1];
  if (num_intersections > max_possible)
    core::fatal(fmt::format("num_intersections ({}) > max possible {}", num_intersections, max_possible));
}

void check_render_offsets(uint64_t n_splats, uint64_t sh_coeffs) {
  const uint64_t widest_row = std::max<uint64_t>(10, 3 * sh_coeffs);
  if (n_splats > std::numeric_limits<uint32_t>::max() / widest_row)
    core::fatal(fmt::format("Too many splats to render: {}", n_splats));
}

std::vector<uint32_t> tile_ranges(const std::vector<uint32_t>& sorted_tile_ids, uint32_t num_tiles) {
  std::vector<uint32_t> offsets(2 * std::size_t{num_tiles}, 0u);
  for (std::size_t i = 0; i < sorted_tile_ids.size(); ++i) {
    const uint32_t tile = sorted_tile_ids[i];
    if (tile >= num_tiles) break;  // the sentinels sort last
    if (i == 0 || sorted_tile_ids[i - 1] != tile) offsets[2 * std::size_t{tile}] = static_cast<uint32_t>(i);
    offsets[2 * std::size_t{tile} + 1] = static_cast<uint32_t>(i + 1);
  }
  return offsets;
}

std::vector<uint32_t> tile_intersection_counts(const std::vector<uint32_t>& offsets) {
  std::vector<uint32_t> counts;
  for (size_t t = 0; t + 1 < offsets.size(); t += 2)
    if (offsets[t] < offsets[t + 1]) counts.push_back(offsets[t + 1] - offsets[t]);
  return counts;
}

TileOccupancyStats tile_occupancy_stats(const std::vector<uint32_t>& offsets) {
  auto c = tile_intersection_counts(offsets);
  std::sort(c.begin(), c.end());
  TileOccupancyStats s;
  const uint64_t k = c.size();
  s.active_tiles = static_cast<uint32_t>(k);
  if (k > 0) {
    const auto at = [&](uint64_t pct) { return c[((k - 1) * pct + 50) / 100]; };
    s.p50 = at(50);
    s.p90 = at(90);
    s.p99 = at(99);
    s.max = c[k - 1];
  }
  return s;
}

RenderOutput render_forward(const Tensor& transforms, const Tensor& sh_coeffs, const Tensor& raw_opacities,
                            const Camera& camera, std::array<uint32_t, 2> img_size, std::array<float, 3> background,
                            SplatRenderMode render_mode, SplatRenderPass pass) {
  const auto device = transforms.device();
  PhaseLog log(g_render_profiling.load(), g_render_gpu_timestamps.load(), device);
  const auto total_start = log.now();
  auto t = total_start;

  // ---- inputs and setup ----
  if (img_size[0] == 0 || img_size[1] == 0) core::fatal("Can't render images with 0 size.");
  DimCheck()
      .check_dims("transforms", transforms, {"D", 10})
      .check_dims("sh_coeffs", sh_coeffs, {"D", "C", 3})
      .check_dims("raw_opacities", raw_opacities, {"D"});
  check_float(transforms);
  check_float(sh_coeffs);
  check_float(raw_opacities);
  check_render_offsets(transforms.dim(0), sh_coeffs.dim(1));
  const auto n_splats = static_cast<uint32_t>(transforms.dim(0));
  const uint32_t sh_degree = sh_degree_from_coeffs(static_cast<uint32_t>(sh_coeffs.dim(1)));

  ProjectUniforms uniforms = ProjectUniforms::make(camera, img_size, n_splats, sh_degree);
  const uint32_t tile_bw = uniforms.tile_bounds[0], tile_bh = uniforms.tile_bounds[1];
  const uint64_t num_tiles64 = uint64_t{tile_bw} * tile_bh;
  if (num_tiles64 >= (uint64_t{1} << 24)) core::fatal(fmt::format("Image too large to render: {} tiles", num_tiles64));
  const auto num_tiles = static_cast<uint32_t>(num_tiles64);
  const BoundedRenderSettings settings = BoundedRenderSettings::from_environment();
  const BoundedBudget budget = bounded_intersection_budget(n_splats, num_tiles, settings);
  const bool bounded = budget.bounded_render;
  const bool mip = render_mode == SplatRenderMode::Mip;
  const bool bwd_info = pass != SplatRenderPass::Forward;
  auto& kernels = device->kernels();
  t = log.host("render.setup", t);

  // ---- projection of all splats ----
  auto num_visible_buf = gpu::Buffer::of<uint32_t>(device, 1);
  auto num_isect_buf = gpu::Buffer::of<uint32_t>(device, 1);
  // The tile ranges, with one more word after them: the rasterizer's tile-claim counter.
  auto tile_offsets = gpu::Buffer::of<uint32_t>(device, 2 * uint64_t{num_tiles} + 1);
  const uint64_t visible_len = bwd_info ? n_splats : 1;
  auto visible = gpu::Buffer::of<float>(device, visible_len);
  // The two counters, the tile ranges and the visibility start at zero: cleared together.
  tensor::clear_buffers({num_visible_buf, num_isect_buf, tile_offsets, visible});
  // Bounded renders sort all N slots; the extra zero count at index N belongs to the unfilled ones.
  const uint64_t counts_len = bounded ? uint64_t{n_splats} + 1 : n_splats;
  // The projection writes both for every splat; only the bounded render's extra count is cleared.
  auto intersect_counts = gpu::Buffer::of<uint32_t>(device, counts_len);
  auto max_radius = gpu::Buffer::of<float>(device, n_splats);
  if (n_splats == 0) {
    intersect_counts.fill_zero();
    max_radius.fill_zero();
  } else if (bounded) {
    intersect_counts.fill<uint32_t>(0, n_splats, 1);
  }
  auto global_from_compact_gid = gpu::Buffer::of<uint32_t>(device, n_splats);
  auto depths = gpu::Buffer::of<float>(device, n_splats);
  if (bounded) {
    global_from_compact_gid.fill<uint32_t>(n_splats, 0, n_splats);
    depths.fill(std::numeric_limits<float>::infinity(), 0, n_splats);
  }
  // Each visible splat's 2D mean, conic and opacity, kept for the record pass.
  auto footprints = gpu::Buffer::of<float>(device, 6 * uint64_t{std::max(n_splats, 1u)});
  kernels.get(project_forward_spec(mip, camera.model))
      .launch(folded(n_splats, kRenderWorkgroupSize), transforms.buffer(), raw_opacities.buffer(),
              global_from_compact_gid, depths, num_visible_buf, intersect_counts, num_isect_buf, max_radius,
              footprints, uniforms.kernel_args());
  t = log.host("render.project_forward", t);

  // ---- counts, with the depth sort and the hit-count prefix sum queued before the wait ----
  // The host's wait for the counts ends, on a busy or virtual machine, well after the device has
  // read them; the sort and the sum need no count on the host (the sort reads the projection's
  // count on the device, and the sum runs over every slot, of which the first `count` matter), so
  // they are queued first and the device runs them while the host wakes. The count read keeps its
  // place before them in the timings and is timed without their queueing.
  const std::size_t count_readback_entry = log.size();
  auto count_readback = Clock::duration::zero();
  uint32_t nv = 0, ni = 0;
  std::optional<uint32_t> actual_nv, actual_ni;
  gpu::Buffer cum_hits;
  const auto queue_depth_order = [&](uint32_t slots) {
    count_readback += log.since(t);
    t = log.now();
    log.gpu("gpu.render.depth_sort", [&] {
      // The f32 bit patterns of the depths sort as u32: nearest first, negative depths last. The
      // projection's count on the device is the number to sort, except in the bounded render,
      // which sorts all slots.
      auto sorted = bounded ? sort::radix_argsort({depths, slots}, {global_from_compact_gid, slots}, 32)
                            : sort::radix_argsort_counted({depths, slots}, {global_from_compact_gid, slots}, 32,
                                                          num_visible_buf);
      global_from_compact_gid = std::move(sorted.values.buffer);
    });
    depths = {};
    t = log.host("render.depth_sort", t);
    // Each sorted splat's hit count is read through the depth order inside the sum itself.
    log.gpu("gpu.render.prefix_sum", [&] {
      cum_hits = sort::prefix_sum_gathered({intersect_counts, counts_len}, {global_from_compact_gid, slots}).buffer;
    });
    t = log.host("render.prefix_sum", t);
  };
  // Both counters in one request: the queue runs in order, so awaiting the second read awaits both.
  const auto queue_count_read = [&](uint32_t& visible_count, uint32_t& intersection_count) {
    num_visible_buf.download_bytes_queued(&visible_count, sizeof visible_count);
    return num_isect_buf.download_bytes_awaitable(&intersection_count, sizeof intersection_count);
  };
  if (n_splats == 0) {
    // Nothing to sort or sum: the two phases only keep their places.
    actual_nv = actual_ni = 0;
    t = log.host("render.depth_sort", t);
    t = log.host("render.prefix_sum", t);
  } else if (!bounded) {
    gpu::Completion counts_read = queue_count_read(nv, ni);
    queue_depth_order(n_splats);
    if (!counts_read.wait_succeeded()) core::fatal("Failed to read counts");
    actual_nv = nv;
    actual_ni = ni;
  } else {
    nv = n_splats;
    ni = budget.bounded_capacity;
    if (core::env_flag(kProfileBoundedActualCounts)) {
      uint32_t visible_count = 0, intersection_count = 0;
      if (!queue_count_read(visible_count, intersection_count).wait_succeeded())
        core::fatal("Failed to read bounded render counts");
      actual_nv = visible_count;
      actual_ni = intersection_count;
    }
    queue_depth_order(n_splats);
  }
  uniforms.num_visible = nv;
  const uint32_t n = std::max(nv, 1u);
  const uint32_t m = std::max(ni, 1u);
  // Without a visible splat there is nothing to gather or intersect: the stages below are skipped
  // (their buffers filled instead) and every tile shows the background.
  const bool empty = nv == 0;
  if (empty) {
    global_from_compact_gid = gpu::Buffer::of<uint32_t>(device, 1);
    global_from_compact_gid.fill<uint32_t>(n_splats, 0, 1);
  }
  count_readback += log.since(t);
  log.insert_host(count_readback_entry, "render.count_readback", count_readback);
  t = log.now();

  intersect_counts = {};

  // ---- projection of the visible splats and their splat-tile intersections ----
  auto projected = gpu::Buffer::of<float>(device, 9 * uint64_t{n});
  auto tile_ids = gpu::Buffer::of<uint32_t>(device, m);
  auto compact_gid_from_isect = gpu::Buffer::of<uint32_t>(device, m);
  if (bounded) tile_ids.fill<uint32_t>(num_tiles, 0, m);
  std::chrono::nanoseconds project_visible_gpu{0};
  if (empty) {
    projected.fill_zero();
    compact_gid_from_isect.fill_zero();
  } else {
    project_visible_gpu = log.gpu("gpu.render.project_visible", [&] {
      kernels.get(project_visible_spec(sh_degree))
          .launch(folded(nv, kRenderWorkgroupSize), transforms.buffer(), sh_coeffs.buffer(), footprints,
                  global_from_compact_gid, projected, cum_hits, tile_ids, compact_gid_from_isect, ni,
                  uniforms.kernel_args());
    });
  }
  footprints = {};
  cum_hits = {};
  t = log.host("render.project_visible", t);
  // The intersections are written by the projection above: their GPU entry is that dispatch's
  // time, and their host phase only keeps its place.
  if (!empty) log.gpu_entry("gpu.render.map_gaussians", project_visible_gpu);
  t = log.host("render.map_gaussians", t);

  // ---- indirect arguments of the bounded variant ----
  const bool gpu_sized = bounded && budget.bounded_capacity <= kGpuSizedTileSortMaxCapacity &&
                         settings.gpu_sized_tile_sort;
  gpu::Buffer clamped, sort_count_dispatch, sort_reduce_dispatch, tile_offsets_dispatch;
  if (gpu_sized) {
    clamped = gpu::Buffer::of<uint32_t>(device, 1);
    sort_count_dispatch = gpu::Buffer::of<uint32_t>(device, 3);
    sort_reduce_dispatch = gpu::Buffer::of<uint32_t>(device, 3);
    tile_offsets_dispatch = gpu::Buffer::of<uint32_t>(device, 3);
    log.gpu("gpu.render.bounded_indirect_args", [&] {
      kernels.get(prepare_bounded_indirect_args_spec())
          .launch(gpu::Groups{1, 1, 1}, num_isect_buf, clamped, sort_count_dispatch, sort_reduce_dispatch,
                  tile_offsets_dispatch, ni, 1024u, 16u, kTileOffsetsItemsPerWorkgroup);
    });
  }
  t = log.host("render.bounded_indirect_args", t);

  // ---- tile sort ----
  // Enough bits for every tile id and the sentinel T; stable, so each tile keeps depth order.
  const uint32_t bits = 32 - static_cast<uint32_t>(std::countl_zero(num_tiles));
  gpu::Buffer sorted_tile_ids = tile_ids;
  if (!empty) {
    log.gpu("gpu.render.tile_sort", [&] {
      sort::SortedPairs sorted =
          gpu_sized ? sort::radix_argsort_dynamic({tile_ids, m}, {compact_gid_from_isect, m}, bits, {clamped, 1},
                                                  {sort_count_dispatch, 3}, {sort_reduce_dispatch, 3})
                    : bounded ? sort::radix_argsort({tile_ids, m}, {compact_gid_from_isect, m}, bits)
                              : sort::radix_argsort_counted({tile_ids, m}, {compact_gid_from_isect, m}, bits,
                                                            num_isect_buf);
      sorted_tile_ids = std::move(sorted.keys.buffer);
      compact_gid_from_isect = std::move(sorted.values.buffer);
    });
  }
  tile_ids = {};
  t = log.host("render.tile_sort", t);

  // ---- tile ranges ----
  // The rasterizer finds each tile's run in the sorted list itself: the GPU entry is the
  // rasterizer's time, set once it is measured, and the host phase only keeps its place. The sort
  // wrote its first `count` entries: the counted list's, the clamped count of the device-sized
  // bounded sort; the plain bounded sort sorted all its slots, sentinels last.
  const gpu::Buffer& sorted_count = gpu_sized ? clamped : num_isect_buf;
  const std::optional<std::size_t> tile_offsets_gpu = log.gpu_entry("gpu.render.tile_offsets");
  t = log.host("render.tile_offsets", t);

  std::optional<TileOccupancyStats> occupancy;
  if (core::env_flag(kProfileTileOccupancy)) {
    const uint32_t listed = empty ? 0u : std::min(read_u32(sorted_count), m);
    occupancy = tile_occupancy_stats(tile_ranges(sorted_tile_ids.download<uint32_t>(listed), num_tiles));
  }
  t = log.host("render.tile_occupancy_readback", t);

  // ---- output buffers ----
  const uint64_t pixels = uint64_t{img_size[0]} * img_size[1];
  gpu::Buffer out_img = bwd_info ? gpu::Buffer::of<float>(device, 4 * pixels) : gpu::Buffer::of<uint32_t>(device, pixels);
  gpu::Buffer placeholder = bwd_info ? gpu::Buffer::of<uint32_t>(device, 1) : gpu::Buffer::of<float>(device, 1);
  const RasterizeUniforms raster{.tile_bw = tile_bw, .img_w = img_size[0], .img_h = img_size[1],
                                 .bg_r = background[0], .bg_g = background[1], .bg_b = background[2]};
  t = log.host("render.output_setup", t);

  // ---- rasterization ----
  const auto rasterize_gpu = log.gpu("gpu.render.rasterize", [&] {
    kernels.get(rasterize_spec(bwd_info, pass == SplatRenderPass::BackwardSmoothCutoff, /*claim_tiles=*/true))
        .launch(gpu::fold_workgroup_count(num_tiles), compact_gid_from_isect, sorted_tile_ids, sorted_count, m,
                tile_offsets, projected,
                bwd_info ? placeholder : out_img, bwd_info ? out_img : placeholder, global_from_compact_gid, visible,
                raster);
  });
  log.set_gpu(tile_offsets_gpu, rasterize_gpu);
  t = log.host("render.rasterize", t);
  log.host("render.total", total_start);

  RenderOutput out;
  const tensor::Shape image_shape{img_size[1], img_size[0], bwd_info ? 4u : 1u};
  out.image = Tensor::from_buffer(out_img, image_shape, bwd_info ? DType::F32 : DType::U32);
  RenderAux& aux = out.aux;
  aux.visible = Tensor::from_buffer(visible, {visible_len}, DType::F32);
  aux.max_radius = Tensor::from_buffer(max_radius, {n_splats}, DType::F32);
  aux.tile_offsets = Tensor::from_buffer(tile_offsets, {tile_bh, tile_bw, 2}, DType::U32);
  aux.projected_splats = Tensor::from_buffer(projected, {n, 9}, DType::F32);
  aux.compact_gid_from_isect = Tensor::from_buffer(compact_gid_from_isect, {m}, DType::U32);
  aux.global_from_compact_gid = Tensor::from_buffer(global_from_compact_gid, {n}, DType::U32);
  aux.project_uniforms = uniforms;
  aux.img_size = img_size;
  aux.total_splats = n_splats;
  aux.num_visible = nv;
  aux.num_intersections = ni;
  aux.isect_capacity = m;
  aux.num_tiles = num_tiles;
  aux.actual_num_visible = actual_nv;
  aux.actual_num_intersections = actual_ni;
  aux.bounded_render = bounded;
  aux.bounded_capacity = budget.bounded_capacity;
  aux.tile_occupancy = occupancy;
  aux.timings = log.take();
  return out;
}

}  // namespace vrenna::render
