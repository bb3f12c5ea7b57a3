#pragma once
// The render kernels as programs of the compute layer: what each is built from and with which
// compile-time values. What changes per render (pose, intrinsics, image size, counts, background)
// travels as launch arguments; what changes the generated code (camera model with its
// coefficients, mip mode, SH degree, rasterize settings) is a define and so part of the identity
// under which the compiled program is cached.

#include <cstdint>

#include "engine/gpu/kernel.h"
#include "engine/render/camera.h"

namespace vrenna::render {

constexpr uint32_t kRenderWorkgroupSize = 256;
// The rasterizer runs one invocation per tile: the tile's pixels are vector lanes, not invocations.
constexpr uint32_t kRasterizeWorkgroupSize = 1;

// The embedded kernel sources of this module ("kernels/<file>"), for programs of other modules
// that include the shared render header.
gpu::SourceLookup render_kernel_sources();

// CAMERA_MODEL and the CAM_* constants of render_math.clh. Coefficients and the products folded
// from them are defines of their exact f32 bits, so equal bits share one compiled program (a NaN
// coefficient included) and any changed bit compiles anew.
void add_camera_model_defines(gpu::Defines& defines, const CameraModel& model);

gpu::KernelSpec project_forward_spec(bool mip_splatting, const CameraModel& model);
gpu::KernelSpec project_visible_spec(uint32_t sh_degree);
gpu::KernelSpec prepare_bounded_indirect_args_spec();
// With `claim_tiles` each invocation blends the next tile nobody has claimed yet instead of the
// tile of its own index (see rasterize.cl): `tile_offsets` then holds one more u32 after its
// 2 x tiles offsets, the claim counter, zero at launch.
gpu::KernelSpec rasterize_spec(bool bwd_info, bool smooth_cutoff, bool claim_tiles = false);

}  // namespace vrenna::render
