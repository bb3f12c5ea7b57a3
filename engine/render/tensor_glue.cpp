/*
 * Checks tensors on their way into and out of the renderer and passes them on without converting
 * their elements. A splat set goes from render_splats through render to render_forward, while
 * training lifts the same parameters onto the tape with splats_to_autodiff. A failed check ends in
 * core::fatal, so code after a conversion can rely on what it tested.
 */
#include "engine/render/tensor_glue.h"

#include <fmt/format.h>

#include "engine/core/fatal.h"
#include "engine/tensor/autodiff.h"

namespace vrenna::render {
namespace {

using tensor::DType;
using tensor::Tensor;

// Tracking is tested before the element type, so a tracked f32 tensor reads "autodiff", not
// "float"; callers that want the element kind detach first.
std::string_view kind_of(const Tensor& t) {
  if (t.is_tracked()) return "autodiff";
  switch (t.dtype()) {
    case DType::F32: return "float";
    case DType::Bool: return "bool";
    default: return "int";
  }
}

std::string describe(const Tensor& t) {
  return fmt::format("Tensor {{ shape: {}, dtype: {}, tracked: {} }}", tensor::shape_text(t.shape()),
                     tensor::dtype_name(t.dtype()), t.is_tracked());
}

// Bool is not counted as an integer, so a mask is refused with "Should be int, got bool".
bool is_int(DType d) { return d == DType::I32 || d == DType::U32 || d == DType::U8; }

}  // namespace

RenderOutput render(const Tensor& transforms, const Tensor& sh_coeffs, const Tensor& raw_opacities,
                    const Camera& camera, std::array<uint32_t, 2> img_size, std::array<float, 3> background,
                    SplatRenderMode render_mode, SplatRenderPass pass) {
  // Runs before the conversions below, which also refuse tracked tensors but with a different
  // message.
  for (const Tensor* t : {&transforms, &sh_coeffs, &raw_opacities})
    if (t->is_tracked()) core::fatal("not implemented: Backend not supported for custom op `render`");
  return render_forward(tensor_glue::float_into_gpu(transforms), tensor_glue::float_into_gpu(sh_coeffs),
                        tensor_glue::float_into_gpu(raw_opacities), camera, img_size, background, render_mode, pass);
}

RenderOutput render_splats(const Splats& splats, const Camera& camera, std::array<uint32_t, 2> img_size,
                           std::array<float, 3> background, SplatRenderPass pass) {
  Tensor transforms = splats.transforms.value();
  Tensor raw_opacities = splats.raw_opacities.value();
  // The filter yields transforms and opacities as a pair, and its call finishes before either
  // local is assigned, so it reads both unfiltered. The SH coefficients go through unchanged.
  if (splats.filter_3d) std::tie(transforms, raw_opacities) = Splats::apply_3d_filter(transforms, raw_opacities, *splats.filter_3d);
  return render(transforms, splats.sh_coeffs.value(), raw_opacities, camera, img_size, background, splats.render_mode,
                pass);
}

// Callers pick outputs by position, and this order differs from the field order of RenderAux:
// projected_splats comes before tile_offsets.
std::array<Tensor, 7> render_outputs(const RenderOutput& o) {
  return {o.image,
          o.aux.visible,
          o.aux.max_radius,
          o.aux.projected_splats,
          o.aux.tile_offsets,
          o.aux.compact_gid_from_isect,
          o.aux.global_from_compact_gid};
}

namespace tensor_glue {

Tensor int_into_gpu(Tensor t) {
  if (t.is_tracked()) core::fatal(fmt::format("expected a plain GPU int tensor; got: {}", describe(t)));
  if (!is_int(t.dtype())) core::fatal(fmt::format("Should be int, got {}", kind_of(t)));
  return t;
}

Tensor float_into_gpu(Tensor t) {
  if (t.is_tracked()) core::fatal(fmt::format("expected a plain GPU float tensor; got: {}", describe(t)));
  if (t.dtype() != DType::F32) core::fatal(fmt::format("Should be float, got {}", kind_of(t)));
  return t;
}

Tensor autodiff_int_into_gpu(Tensor t) {
  // Detached only for the message, so that a tracked f32 tensor is reported as "float" rather than
  // "autodiff".
  if (!is_int(t.dtype())) core::fatal(fmt::format("Should be int, got {}", kind_of(t.detach())));
  return t;
}

// The result is still tracked; handing it to render or float_into_gpu as it is would be fatal.
Tensor autodiff_inner_gpu(Tensor t) {
  if (!t.is_tracked()) core::fatal(fmt::format("expected autodiff-enabled tensor; got: {}", describe(t)));
  return t;
}

Tensor float_from_gpu(Tensor t) {
  if (t.dtype() != DType::F32)
    core::fatal(fmt::format("Expected kind float, got dtype {}", tensor::dtype_name(t.dtype())));
  return t;
}

// float_into_gpu refuses a tensor that is already tracked, so a leaf is never made from one that
// is on the tape.
Tensor lift_to_autodiff(Tensor t) { return tensor::track(float_into_gpu(std::move(t))); }

// Unlike render_splats, this does not fold in filter_3d: the leaves hold the stored parameters.
std::array<Tensor, 3> splats_to_autodiff(const Splats& splats) {
  return {lift_to_autodiff(splats.transforms.value()), lift_to_autodiff(splats.sh_coeffs.value()),
          lift_to_autodiff(splats.raw_opacities.value())};
}

}  // namespace tensor_glue
}  // namespace vrenna::render
