/*
 * Builds the launch descriptions of the render kernels: each function picks a source file and
 * entry point through the shared spec helper, then adds the compile-time defines that its
 * arguments select. Camera coefficients enter through add_camera_model_defines, which
 * project_forward_spec calls on its own defines. Nothing is compiled or launched here, and no
 * state is kept between calls.
 */
#include "engine/render/render_kernels.h"

#include "vrenna_render_embedded.h"

namespace vrenna::render {
namespace {

gpu::KernelSpec spec(std::string_view file, std::string_view entry, uint32_t workgroup = kRenderWorkgroupSize) {
  return gpu::KernelSpec{.sources = &kernels::embedded_file, .file = file, .entry = entry,
                         .work_group_size = {workgroup, 1, 1}};
}

}  // namespace

gpu::SourceLookup render_kernel_sources() { return &kernels::embedded_file; }

// CAMERA_MODEL is set for every model, the CAM_* values only for the model in use; a pinhole
// camera adds none. The coefficient accessors are dereferenced without a check, so each must stay
// under the case of its own tag.
void add_camera_model_defines(gpu::Defines& d, const CameraModel& model) {
  d.set("CAMERA_MODEL", static_cast<uint32_t>(model.tag()));
  const auto kb4 = [&d](const KannalaBrandt4Params& k) {
    d.set("CAM_K1", k.k1);
    d.set("CAM_K2", k.k2);
    d.set("CAM_K3", k.k3);
    d.set("CAM_K4", k.k4);
    // Folded here in f32, so the forward and backward programs share the exact constants.
    d.set("CAM_K1_3", 3.0f * k.k1);
    // The factors 3, 5, 7 and 9 come from differentiating the odd powers of the Kannala-Brandt
    // polynomial: k2 * t^5 gives 5 * k2 * t^4.
    d.set("CAM_K2_5", 5.0f * k.k2);
    d.set("CAM_K3_7", 7.0f * k.k3);
    d.set("CAM_K4_9", 9.0f * k.k4);
  };
  switch (model.tag()) {
    case CameraModel::Pinhole:
      break;
    case CameraModel::KannalaBrandt4:
      kb4(*model.kannala_brandt4());
      break;
    case CameraModel::RadialTangential8: {
      const auto& k = *model.radial_tangential8();
      d.set("CAM_K1", k.k1);
      d.set("CAM_K2", k.k2);
      d.set("CAM_K3", k.k3);
      d.set("CAM_K4", k.k4);
      d.set("CAM_K5", k.k5);
      d.set("CAM_K6", k.k6);
      d.set("CAM_P1", k.p1);
      d.set("CAM_P2", k.p2);
      d.set("CAM_P1_2", 2.0f * k.p1);
      d.set("CAM_P2_2", 2.0f * k.p2);
      d.set("CAM_K2_2", 2.0f * k.k2);
      d.set("CAM_K3_3", 3.0f * k.k3);
      d.set("CAM_K5_2", 2.0f * k.k5);
      d.set("CAM_K6_3", 3.0f * k.k6);
      d.set("CAM_P1_6", 6.0f * k.p1);
      d.set("CAM_P2_6", 6.0f * k.p2);
      break;
    }
    case CameraModel::ThinPrismFisheye: {
      const auto& k = *model.thin_prism_fisheye();
      // Shares the four fisheye terms with KannalaBrandt4, so both models define the same CAM_K*
      // names.
      kb4(k.kb4);
      d.set("CAM_P1", k.p1);
      d.set("CAM_P2", k.p2);
      d.set("CAM_SX1", k.sx1);
      d.set("CAM_SY1", k.sy1);
      d.set("CAM_P1_2", 2.0f * k.p1);
      d.set("CAM_P2_2", 2.0f * k.p2);
      // Sums that collect the tangential and prism terms per squared coordinate: with p2 = 0.01
      // and sx1 = 0.002 this is 0.032 and CAM_P2_SX1 is 0.012.
      d.set("CAM_P2_3_SX1", 3.0f * k.p2 + k.sx1);
      d.set("CAM_P2_SX1", k.p2 + k.sx1);
      d.set("CAM_P1_SY1", k.p1 + k.sy1);
      d.set("CAM_P1_3_SY1", 3.0f * k.p1 + k.sy1);
      break;
    }
  }
}

gpu::KernelSpec project_forward_spec(bool mip_splatting, const CameraModel& model) {
  auto s = spec("kernels/project_forward.cl", "project_forward_kernel");
  s.defines.set("MIP_SPLATTING", mip_splatting);
  add_camera_model_defines(s.defines, model);
  return s;
}

gpu::KernelSpec project_visible_spec(uint32_t sh_degree) {
  auto s = spec("kernels/project_visible.cl", "project_visible_kernel");
  s.defines.set("SH_DEGREE", sh_degree);
  return s;
}

gpu::KernelSpec prepare_bounded_indirect_args_spec() {
  return spec("kernels/bounded_render.cl", "prepare_bounded_indirect_args_kernel", 1);
}

// All three switches are always defined, on or off, so each of their eight combinations is a
// program of its own.
gpu::KernelSpec rasterize_spec(bool bwd_info, bool smooth_cutoff, bool claim_tiles) {
  auto s = spec("kernels/rasterize.cl", "rasterize_kernel", kRasterizeWorkgroupSize);
  s.defines.set("BWD_INFO", bwd_info);
  s.defines.set("CLAIM_TILES", claim_tiles);
  s.defines.set("SMOOTH_CUTOFF", smooth_cutoff);
  return s;
}

}  // namespace vrenna::render
