/*
 * Renders splats to an image that can be differentiated, and computes the gradients with two GPU
 * passes. Every render ends in `render_tensors`, which runs the forward renderer on detached
 * tensors and records the result as a single autodiff operation. When an image gradient arrives,
 * the rasterize pass turns it into ten floats per projected splat, and the project pass turns
 * those rows into gradients of transforms, coefficients and raw opacities plus a refine weight per
 * splat. The passes must run in that order, and the gradient buffers must be cleared before either
 * kernel starts.
 */
#include "engine/render-bwd/render_bwd.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "engine/core/fatal.h"
#include "engine/render/render_kernels.h"
#include "engine/render/sh.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/clear.h"
#include "vrenna_render_bwd_embedded.h"

namespace vrenna::render_bwd {
namespace {

using tensor::DType;
using tensor::Tensor;

// This module's kernels include the renderer's shared maths header, so sources are looked up
// here first and then among the renderer's.
std::optional<std::string_view> kernel_source(std::string_view name) {
  if (auto text = kernel_sources::embedded_file(name)) return text;
  return render::render_kernel_sources()(name);
}

// Stops with a fatal error naming `what`. `defined` is tested first, so the type is not asked of
// an undefined tensor.
void check_f32(const Tensor& t, std::string_view what) {
  if (!t.defined() || t.dtype() != DType::F32)
    core::fatal(fmt::format("{} must be an f32 tensor", what));
}

}  // namespace

// Groups of 256 items needed for n items; 256 has to match the work group size in
// `project_backwards_spec`. 1000 items give 4 groups and 0 items give none. Counts above 65535 are
// folded into two dimensions: 20,000,000 items need 78125 groups, so y = 280 and x = 280. That
// grid holds 78400 groups, so it can cover more than n items.
gpu::Groups dispatch_count_1d(uint64_t n) {
  const uint64_t x = n / 256 + (n % 256 != 0);
  if (x <= 65535) return gpu::Groups{static_cast<uint32_t>(x), 1, 1};
  const auto y = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(x))));
  return gpu::Groups{static_cast<uint32_t>((x + y - 1) / y), static_cast<uint32_t>(y), 1};
}

// Both flags are compile-time defines, so each pairing is its own kernel variant. The work group
// is one item, as the launch starts one group per image tile.
gpu::KernelSpec rasterize_backwards_spec(bool smooth_cutoff, bool hardware_atomics) {
  gpu::KernelSpec s{.sources = &kernel_source, .file = "kernels/rasterize_backwards.cl",
                    .entry = "rasterize_backwards_kernel", .work_group_size = {1, 1, 1}};
  s.defines.set("SMOOTH_CUTOFF", smooth_cutoff);
  s.defines.set("RASTER_HW_ATOMICS", hardware_atomics);
  return s;
}

// The spherical harmonics degree and the camera model are compiled in. The degree must be the one
// that `project_gradient_tensors` sized the coefficient gradient for; callers here take both from
// the same uniforms.
gpu::KernelSpec project_backwards_spec(bool mip_splatting, uint32_t sh_degree, const render::CameraModel& model) {
  gpu::KernelSpec s{.sources = &kernel_source, .file = "kernels/project_backwards.cl",
                    .entry = "project_backwards_kernel", .work_group_size = {256, 1, 1}};
  s.defines.set("MIP_SPLATTING", mip_splatting);
  s.defines.set("SH_DEGREE", sh_degree);
  render::add_camera_model_defines(s.defines, model);
  // The further coefficient multiples of the second derivatives, folded here in f32.
  if (const auto* k = model.kannala_brandt4() ? model.kannala_brandt4()
                      : model.thin_prism_fisheye() ? &model.thin_prism_fisheye()->kb4
                                                   : nullptr) {
    // The distorted angle is t + k1 t^3 + k2 t^5 + k3 t^7 + k4 t^9. Differentiating twice gives
    // the factors 3*2, 5*4, 7*6 and 9*8, so k1 = 0.1 is passed as 0.6.
    s.defines.set("BWD_K1_6", 6.0f * k->k1);
    s.defines.set("BWD_K2_20", 20.0f * k->k2);
    s.defines.set("BWD_K3_42", 42.0f * k->k3);
    s.defines.set("BWD_K4_72", 72.0f * k->k4);
  }
  if (const auto* k = model.thin_prism_fisheye()) {
    // Second derivatives of the tangential and thin prism offsets along x and y. The x offset
    // holds p2 (r^2 + 2x^2) + sx1 r^2, which gives 6 p2 + 2 sx1 along x but 2 p2 + 2 sx1 along y.
    // With p2 = 0.01 and sx1 = 0.002 these are 0.064 and 0.024.
    s.defines.set("BWD_TP_DU_XX", 6.0f * k->p2 + 2.0f * k->sx1);
    s.defines.set("BWD_TP_DU_YY", 2.0f * k->p2 + 2.0f * k->sx1);
    s.defines.set("BWD_TP_DV_XX", 2.0f * k->p1 + 2.0f * k->sy1);
    s.defines.set("BWD_TP_DV_YY", 6.0f * k->p1 + 2.0f * k->sy1);
  }
  if (const auto* k = model.radial_tangential8()) {
    // With s = r^2, the cubic terms k3 s^3 and k6 s^3 of the rational model's numerator and
    // denominator have the second derivatives 6 k3 s and 6 k6 s.
    s.defines.set("BWD_K3_6", 6.0f * k->k3);
    s.defines.set("BWD_K6_6", 6.0f * k->k6);
  }
  return s;
}

// Returns one row of ten gradient values per projected splat. `project_gradients` is only cleared
// here, not filled, so a caller passing it must still run the project pass afterwards.
Tensor launch_rasterize_backwards(const Tensor& out_img, const Tensor& projected_splats,
                                  const Tensor& compact_gid_from_isect, const Tensor& tile_offsets,
                                  std::array<float, 3> background, uint32_t img_w, uint32_t img_h,
                                  const Tensor& v_output, bool smooth_cutoff,
                                  const ProjectGradients* project_gradients, GradientAdd add) {
  const auto& device = out_img.device();
  const std::size_t p = projected_splats.rank() > 0 ? projected_splats.dim(0) : 0;
  // At least one row is allocated, so the kernel has a non-empty buffer to bind even when no splat
  // was projected.
  Tensor v_splats = Tensor::empty({std::max<std::size_t>(p, 1), 10}, DType::F32, device);
  const gpu::Buffer claim_counter = gpu::Buffer::of<uint32_t>(device, 1);
  // The tile-claim counter and the gradient rows, with the projection's gradients when the caller
  // runs both passes, are cleared in one dispatch.
  if (project_gradients)
    tensor::clear_buffers({v_splats.buffer(), claim_counter, project_gradients->v_transforms.buffer(),
                           project_gradients->v_coeffs.buffer(), project_gradients->v_raw_opac.buffer(),
                           project_gradients->v_refine_weight.buffer()});
  else
    tensor::clear_buffers({v_splats.buffer(), claim_counter});
  // Tiles are 16 pixels wide and high, and a partial tile at the edge counts as a whole one: 1920
  // by 1080 gives 120 by 68.
  const uint32_t tiles_x = img_w / 16 + (img_w % 16 != 0), tiles_y = img_h / 16 + (img_h % 16 != 0);
  const render::RasterizeUniforms u{.tile_bw = tiles_x, .img_w = img_w, .img_h = img_h, .bg_r = background[0],
                                    .bg_g = background[1], .bg_b = background[2]};
  device->kernels()
      .get(rasterize_backwards_spec(smooth_cutoff, add == GradientAdd::DeviceChoice
                                                       ? device->uses_hardware_float_atomics()
                                                       : add == GradientAdd::FloatAtomics))
      .launch(gpu::Groups{tiles_x, tiles_y, 1}, compact_gid_from_isect.buffer(), tile_offsets.buffer(),
              projected_splats.buffer(), out_img.buffer(), v_output.buffer(), v_splats.buffer(), claim_counter, u);
  return v_splats;
}

// The project pass on its own: it allocates and clears its outputs itself. `render_tensors`
// instead leaves the clearing to the rasterize pass, which saves a dispatch.
ProjectGradients launch_project_backwards(const Tensor& transforms, const Tensor& sh_coeffs, const Tensor& raw_opac,
                                          const Tensor& global_from_compact_gid,
                                          const render::ProjectUniforms& uniforms, bool mip_splatting,
                                          const Tensor& v_rasterize_grads) {
  ProjectGradients g = project_gradient_tensors(transforms, uniforms.sh_degree);
  tensor::clear_buffers({g.v_transforms.buffer(), g.v_coeffs.buffer(), g.v_raw_opac.buffer(), g.v_refine_weight.buffer()});
  launch_project_backwards_into(g, transforms, sh_coeffs, raw_opac, global_from_compact_gid, uniforms, mip_splatting,
                                v_rasterize_grads);
  return g;
}

// Sized by all n splats, not just the visible ones, and returned uncleared. The project pass is
// dispatched over visible splats only, so clearing is what gives the other rows a zero gradient.
ProjectGradients project_gradient_tensors(const Tensor& transforms, uint32_t sh_degree) {
  const auto& device = transforms.device();
  const std::size_t n = transforms.dim(0);
  const std::size_t k = render::sh_coeffs_for_degree(sh_degree);
  return ProjectGradients{Tensor::empty({n, 10}, DType::F32, device), Tensor::empty({n, k, 3}, DType::F32, device),
                          Tensor::empty({n}, DType::F32, device), Tensor::empty({n}, DType::F32, device)};
}

// Expects `g` to be cleared already and `v_rasterize_grads` to come from the rasterize pass of the
// same render. The dispatch covers `num_visible` compact indices, and `global_from_compact_gid`
// leads from these to the rows of the full tensors.
void launch_project_backwards_into(const ProjectGradients& g, const Tensor& transforms, const Tensor& sh_coeffs,
                                   const Tensor& raw_opac, const Tensor& global_from_compact_gid,
                                   const render::ProjectUniforms& uniforms, bool mip_splatting,
                                   const Tensor& v_rasterize_grads) {
  const auto& device = transforms.device();
  device->kernels()
      .get(project_backwards_spec(mip_splatting, uniforms.sh_degree, uniforms.camera_model))
      .launch(dispatch_count_1d(uniforms.num_visible), transforms.buffer(), sh_coeffs.buffer(), raw_opac.buffer(),
              global_from_compact_gid.buffer(), v_rasterize_grads.buffer(), g.v_transforms.buffer(),
              g.v_coeffs.buffer(), g.v_raw_opac.buffer(), g.v_refine_weight.buffer(), uniforms.kernel_args());
}

DiffRenderOutput render_tensors(const Tensor& transforms_in, const Tensor& sh_coeffs, const Tensor& raw_in,
                                const std::optional<Tensor>& filter_3d, render::SplatRenderMode render_mode,
                                const render::Camera& camera, std::array<uint32_t, 2> img_size,
                                std::array<float, 3> background, SplatRenderPass pass) {
  if (pass == SplatRenderPass::Forward) core::fatal("render_splats_with_pass requires a Backward variant");
  check_f32(transforms_in, "transforms");
  check_f32(sh_coeffs, "sh_coeffs");
  check_f32(raw_in, "raw_opacities");
  Tensor transforms = transforms_in, raw = raw_in;
  // The filter runs before the recorded operation, whose inputs are the filtered tensors. The
  // backward passes therefore yield gradients for the filtered values, not for the arguments.
  if (filter_3d) std::tie(transforms, raw) = render::Splats::apply_3d_filter(transforms, raw, *filter_3d);

  // The forward render sees detached tensors, so the operation recorded below is the image's only
  // link to the inputs.
  render::RenderOutput fwd = render::render_forward(transforms.detach(), sh_coeffs.detach(), raw.detach(), camera,
                                                    img_size, background, render_mode, pass);
  fwd.aux.validate();
  // One zero whatever the splat count: the holder is only there to receive the per-splat refine
  // weight as its gradient.
  Tensor holder = tensor::track_receiver(Tensor::zeros({1}, DType::F32, transforms.device()));

  // What the backward passes need from the forward render, kept alive by the closure until the
  // recorded operation is released.
  struct State {
    Tensor transforms, sh_coeffs, raw, projected, global_from_compact_gid, out_img, compact_gid_from_isect,
        tile_offsets;
    render::ProjectUniforms uniforms;
    render::SplatRenderMode mode;
    SplatRenderPass pass;
    std::array<float, 3> background;
    std::array<uint32_t, 2> img_size;
  };
  // Initialised by position. The first eight fields are all tensors, so a swapped pair would still
  // compile and bind the wrong buffers.
  State state{transforms.detach(),
              sh_coeffs.detach(),
              raw.detach(),
              fwd.aux.projected_splats,
              fwd.aux.global_from_compact_gid,
              fwd.image,
              fwd.aux.compact_gid_from_isect,
              fwd.aux.tile_offsets,
              fwd.aux.project_uniforms,
              render_mode,
              pass,
              background,
              img_size};
  // The gradients returned by the closure are matched to these by position: transforms, holder,
  // coefficients, raw opacities. Change both lists together.
  const Tensor inputs[] = {transforms, holder, sh_coeffs, raw};
  Tensor img = tensor::record_op(
      "render_gaussians", inputs, fwd.image, [state = std::move(state)](const Tensor& v_output) {
        const bool smooth = state.pass == SplatRenderPass::BackwardSmoothCutoff;
        // Allocated before the rasterize pass, because that pass clears these buffers along with
        // its own.
        ProjectGradients g = project_gradient_tensors(state.transforms, state.uniforms.sh_degree);
        const Tensor v_splats = launch_rasterize_backwards(
            state.out_img, state.projected, state.compact_gid_from_isect, state.tile_offsets, state.background,
            state.img_size[0], state.img_size[1], v_output, smooth, &g);
        launch_project_backwards_into(g, state.transforms, state.sh_coeffs, state.raw, state.global_from_compact_gid,
                                      state.uniforms, state.mode == render::SplatRenderMode::Mip, v_splats);
        return std::vector<std::optional<Tensor>>{std::move(g.v_transforms), std::move(g.v_refine_weight),
                                                  std::move(g.v_coeffs), std::move(g.v_raw_opac)};
      });
  return DiffRenderOutput{std::move(img), std::move(fwd.aux), std::move(holder)};
}

// Takes tracked versions of the splats' tensors, so that gradients can be collected for them.
// `pass` must be one of the backward variants, as `Forward` is fatal.
DiffRenderOutput render_splats_with_pass(const render::Splats& splats, const render::Camera& camera,
                                         std::array<uint32_t, 2> img_size, std::array<float, 3> background,
                                         SplatRenderPass pass) {
  return render_tensors(splats.transforms.tracked(), splats.sh_coeffs.tracked(), splats.raw_opacities.tracked(),
                        splats.filter_3d, splats.render_mode, camera, img_size, background, pass);
}

DiffRenderOutput render_splats(const render::Splats& splats, const render::Camera& camera,
                               std::array<uint32_t, 2> img_size, std::array<float, 3> background) {
  return render_splats_with_pass(splats, camera, img_size, background, SplatRenderPass::Backward);
}

}  // namespace vrenna::render_bwd
