#pragma once
// The forward render: one image of a splat set from one camera, and the record of the buffers
// that the backward pass and the training statistics reuse.
//
// Stages, in queue order on the splat tensors' device: project and cull every splat, read back
// the visible and intersection counts (default variant only), sort the visible splats by depth,
// prefix-sum their tile hits, project the visible splats with their colour, write the splat-tile
// intersections, sort them by tile, find each tile's range and blend every tile front to back.
// The bounded variant (bounded_render.h) sizes its buffers from a host budget and never waits.
// A broken precondition (zero image size, mismatched shapes, a bad SH coefficient count) is
// fatal with a fixed message.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/render/camera.h"
#include "engine/tensor/tensor.h"

namespace vrenna::render {

enum class SplatRenderMode : uint8_t { Default = 0, Mip = 1 };

// The pass a render serves: `Forward` gives the packed 8-bit image only; the backward passes
// give the float image and the buffers the gradient needs, `BackwardSmoothCutoff` with the
// smooth alpha cut-off.
enum class SplatRenderPass : uint8_t { Forward = 0, Backward = 1, BackwardSmoothCutoff = 2 };

struct RenderPhaseTiming {
  std::string_view name;
  std::chrono::nanoseconds duration{0};
};

struct TileOccupancyStats {
  uint32_t active_tiles = 0;
  std::optional<uint32_t> p50, p90, p99, max;
};

struct RenderAux {
  tensor::Tensor visible;                  // f32 [N] (backward passes) or [1]
  tensor::Tensor max_radius;               // f32 [N]
  tensor::Tensor tile_offsets;             // u32 [tile_bh, tile_bw, 2]
  tensor::Tensor projected_splats;         // f32 [n, 9], depth order
  tensor::Tensor compact_gid_from_isect;   // u32 [m], tile-sorted
  tensor::Tensor global_from_compact_gid;  // u32 [n], depth-sorted
  ProjectUniforms project_uniforms;        // with num_visible = the count used
  std::array<uint32_t, 2> img_size{0, 0};
  uint32_t total_splats = 0;
  uint32_t num_visible = 0;
  uint32_t num_intersections = 0;
  uint32_t isect_capacity = 0;
  uint32_t num_tiles = 0;
  std::optional<uint32_t> actual_num_visible;
  std::optional<uint32_t> actual_num_intersections;
  bool bounded_render = false;
  uint32_t bounded_capacity = 0;
  std::optional<TileOccupancyStats> tile_occupancy;
  std::vector<RenderPhaseTiming> timings;  // empty unless render profiling is on

  // Fatal unless num_visible <= total_splats and num_intersections <= num_visible * tiles.
  void validate() const;
};

struct RenderOutput {
  // [H, W, 4] f32 RGBA for the backward passes; [H, W, 1] u32 of packed RGBA8 (red in the low
  // byte) for `Forward`.
  tensor::Tensor image;
  RenderAux aux;
};

RenderOutput render_forward(const tensor::Tensor& transforms, const tensor::Tensor& sh_coeffs,
                            const tensor::Tensor& raw_opacities, const Camera& camera,
                            std::array<uint32_t, 2> img_size, std::array<float, 3> background,
                            SplatRenderMode render_mode, SplatRenderPass pass);

// The process-wide profiling switches, read by every render at its start: host phase timings,
// and GPU phase timings (which count only while profiling is on).
void set_render_profiling(bool profiling, bool gpu_timestamps);

// Ends the process with "Too many splats to render: {N}" unless the kernels' 32-bit offsets reach
// every float of N splats' rows: ten of the transforms and K x 3 of the SH coefficients.
void check_render_offsets(uint64_t n_splats, uint64_t sh_coeffs);

// The [start, end) run of every tile in a tile-sorted intersection list, as tile_offsets holds
// them (zero for a tile without intersections).
std::vector<uint32_t> tile_ranges(const std::vector<uint32_t>& sorted_tile_ids, uint32_t num_tiles);
// Per tile (in tile_offsets order) the number of intersections of its non-empty range.
std::vector<uint32_t> tile_intersection_counts(const std::vector<uint32_t>& tile_offsets);
TileOccupancyStats tile_occupancy_stats(const std::vector<uint32_t>& tile_offsets);

// Shape check of the render inputs: dimension names must agree across tensors, and all tensors
// must live on one device.
class DimCheck {
 public:
  // A bound is an exact extent or a dimension name.
  struct Bound {
    Bound(std::size_t extent) : extent(extent) {}
    Bound(const char* name) : name(name) {}
    std::size_t extent = 0;
    const char* name = nullptr;
  };
  DimCheck& check_dims(std::string_view name, const tensor::Tensor& tensor, std::initializer_list<Bound> bounds);
  std::size_t size_of(std::string_view dim) const;

 private:
  const gpu::Device* device_ = nullptr;
  std::vector<std::pair<std::string, std::size_t>> sizes_;
};

}  // namespace vrenna::render
