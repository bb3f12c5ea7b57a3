#pragma once
// The differentiable splat render and its backward pass.
//
// `render_splats` runs the forward render on the raw tensors under the tracked splat parameters
// and records the render on the tape as one operation with four inputs, in this order: the
// transforms, the refine-weight holder, the SH coefficients and the raw opacities (the transforms
// and raw opacities after the 3D filter when the set has one). Its backward turns the image
// gradient into parameter gradients in two kernels: the rasterize backward (image gradient to one
// 10-float row per projected splat: 2D mean, conic, colour, opacity, refine statistic) and the
// projection backward (rows to transforms, SH coefficients, raw opacities and the refine weight).
//
// The refine weight reaches the caller as the gradient [N] of `refine_weight_holder`, a tracked
// one-element zero that exists only to receive it: it is not the gradient of any splat parameter.
// Nothing is read back from the device in the backward pass.

#include <array>
#include <cstdint>

#include "engine/gpu/kernel.h"
#include "engine/render/camera.h"
#include "engine/render/gaussian_splats.h"
#include "engine/render/render.h"
#include "engine/tensor/tensor.h"

namespace vrenna::render_bwd {

using render::SplatRenderPass;

struct DiffRenderOutput {
  tensor::Tensor img;  // [H, W, 4] f32, tracked
  // The forward's auxiliary values; `visible` and `max_radius` are plain tensors.
  render::RenderAux aux;
  tensor::Tensor refine_weight_holder;  // [1] zero, tracked; its gradient is the refine weight [N]
};

// The render of a splat set with its parameters tracked under their parameter ids, so that a
// backward pass yields their gradients by id.
DiffRenderOutput render_splats(const render::Splats& splats, const render::Camera& camera,
                               std::array<uint32_t, 2> img_size, std::array<float, 3> background);
// The same with a chosen backward pass (`Backward` or `BackwardSmoothCutoff`; `Forward` is fatal).
DiffRenderOutput render_splats_with_pass(const render::Splats& splats, const render::Camera& camera,
                                         std::array<uint32_t, 2> img_size, std::array<float, 3> background,
                                         SplatRenderPass pass);
// The render of given parameter tensors, tracked or not (the operation is tracked in any case,
// through the refine-weight holder). `filter_3d` is the optional per-splat 3D filter.
DiffRenderOutput render_tensors(const tensor::Tensor& transforms, const tensor::Tensor& sh_coeffs,
                                const tensor::Tensor& raw_opacities, const std::optional<tensor::Tensor>& filter_3d,
                                render::SplatRenderMode render_mode, const render::Camera& camera,
                                std::array<uint32_t, 2> img_size, std::array<float, 3> background,
                                SplatRenderPass pass);

// The grid for one-dimensional work in groups of 256: ceil(n / 256) groups, folded to two
// dimensions above 65,535 (y = ceil(sqrt(x)), x = ceil(x / y)).
gpu::Groups dispatch_count_1d(uint64_t n);

struct ProjectGradients {
  tensor::Tensor v_transforms;     // [N, 10]
  tensor::Tensor v_coeffs;         // [N, K, 3]
  tensor::Tensor v_raw_opac;       // [N]
  tensor::Tensor v_refine_weight;  // [N]
};

// How the rasterize backward adds its rows into the shared gradients: the device's choice (its
// float atomic add where it has one, else compare-and-swap on pairs of elements), or one of
// the two forced, so that they can be checked against each other on any device.
enum class GradientAdd { DeviceChoice, FloatAtomics, CompareAndSwap };

// Image gradient [H, W, 4] to the rows [max(P, 1), 10] of the P projected splats. Given the
// projection's gradient tensors, it clears them too, in the same dispatch as its own rows (for
// `launch_project_backwards_into`, which adds into them).
tensor::Tensor launch_rasterize_backwards(const tensor::Tensor& out_img, const tensor::Tensor& projected_splats,
                                          const tensor::Tensor& compact_gid_from_isect,
                                          const tensor::Tensor& tile_offsets, std::array<float, 3> background,
                                          uint32_t img_w, uint32_t img_h, const tensor::Tensor& v_output,
                                          bool smooth_cutoff, const ProjectGradients* project_gradients = nullptr,
                                          GradientAdd add = GradientAdd::DeviceChoice);

// Rows of the `uniforms.num_visible` visible splats to the parameter gradients.
ProjectGradients launch_project_backwards(const tensor::Tensor& transforms, const tensor::Tensor& sh_coeffs,
                                          const tensor::Tensor& raw_opac,
                                          const tensor::Tensor& global_from_compact_gid,
                                          const render::ProjectUniforms& uniforms, bool mip_splatting,
                                          const tensor::Tensor& v_rasterize_grads);
// The projection's gradient tensors for `transforms` [N, 10] at an SH degree, uncleared.
ProjectGradients project_gradient_tensors(const tensor::Tensor& transforms, uint32_t sh_degree);
// The same pass into tensors that are already cleared (splats not visible keep their zeros).
void launch_project_backwards_into(const ProjectGradients& gradients, const tensor::Tensor& transforms,
                                   const tensor::Tensor& sh_coeffs, const tensor::Tensor& raw_opac,
                                   const tensor::Tensor& global_from_compact_gid,
                                   const render::ProjectUniforms& uniforms, bool mip_splatting,
                                   const tensor::Tensor& v_rasterize_grads);

// The kernel programs (exposed for tests of the kernel cache and of both atomic variants).
gpu::KernelSpec rasterize_backwards_spec(bool smooth_cutoff, bool hardware_atomics);
gpu::KernelSpec project_backwards_spec(bool mip_splatting, uint32_t sh_degree, const render::CameraModel& model);

}  // namespace vrenna::render_bwd
