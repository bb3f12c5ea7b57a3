/*
 * Runs one Adam step for splat transforms, opacities and optional SH coefficients in a single
 * kernel launch, which also takes the mean-noise settings and can fold refinement statistics. The
 * small predicates check dtype, shape and the optimizer's per-parameter records, and
 * adam_step_with_mean_noise returns nullopt as soon as one of them says the inputs don't fit. All
 * refusals come before the first plan_step, so a refused call launches nothing and leaves the
 * accumulator as it was. After that, the plans supply the moment buffers and arguments, and the
 * results come back as new tensors.
 */
#include "engine/train/adam_noise.h"

#include <initializer_list>
#include <limits>

#include "engine/gpu/kernel.h"
#include "engine/train/kernel_sources.h"

namespace vrenna::train {
namespace {

using tensor::DType;
using tensor::Tensor;

bool is_f32(const Tensor& t) { return t.dtype() == DType::F32; }

// A rate table that gives column c of a [N, 10] parameter its entry c: ten f32 entries, laid out
// as [10] or [1, 10].
bool is_column_table(const std::optional<Tensor>& table) {
  // An absent table is acceptable, because the kernel is then built without that factor or offset.
  if (!table) return true;
  const Tensor& t = *table;
  if (!is_f32(t) || t.numel() != 10) return false;
  // Ten entries alone are not enough: [2, 5] and [10, 1] also hold ten but are refused here.
  return (t.rank() == 1) || (t.rank() == 2 && t.dim(0) == 1 && t.dim(1) == 10);
}

// Returns a pointer into the optimizer's own map, or null if the parameter has no record yet.
// Callers must handle null: the transform and opacity checks accept it, while sh_fits refuses it.
const ScaledAdamState* record_of(const ScaledAdam& adam, tensor::NodeId id) {
  const auto it = adam.records().find(id);
  return it == adam.records().end() ? nullptr : &it->second;
}

bool transforms_fit(const ScaledAdamState* s) {
  return !s || (!s->reduce_second_moment && is_column_table(s->lr_factor) && is_column_table(s->lr_offset));
}

bool opacities_fit(const ScaledAdamState* s) { return !s || (!s->lr_factor && !s->lr_offset); }

// The SH coefficients [N, K, 3]: second moment per splat, rates from a [1, K, 1] factor or none.
bool sh_fits(const ScaledAdamState* s, std::size_t k) {
  // A missing record is refused because the per-splat second moment has to be switched on
  // explicitly in it.
  if (!s || !s->reduce_second_moment || s->lr_offset) return false;
  if (!s->lr_factor) return true;
  const Tensor& f = *s->lr_factor;
  return is_f32(f) && f.rank() == 3 && f.dim(0) == 1 && f.dim(1) == k && f.dim(2) == 1;
}

// Null pointers are tested first, so the later dereferences are reached only when both tensors
// exist.
bool group_is(const AdamGroup& g, const tensor::Shape& shape) {
  return g.value && g.grad && is_f32(*g.value) && is_f32(*g.grad) && g.value->shape() == shape &&
         g.grad->shape() == shape;
}

}  // namespace

bool fused_step_offsets_fit(std::size_t n, std::size_t sh_coeffs) {
  // The widest row sets the limit: 10 transform columns or 3K SH values. With K = 16 a row is 48
  // wide, so n may reach 4294967295 / 48 = 89478485. Dividing the maximum avoids overflow in n *
  // widest_row.
  const std::size_t widest_row = std::max<std::size_t>(10, 3 * sh_coeffs);
  return n <= std::numeric_limits<std::uint32_t>::max() / widest_row;
}

std::optional<MovedSplats> adam_step_with_mean_noise(ScaledAdam& adam, const AdamGroup& transforms,
                                                     const AdamGroup& raw_opacities, const AdamGroup* sh_coeffs,
                                                     const MeanNoiseSettings& noise, const RefineStatsStep& refine) {
  tensor::NoGradGuard no_grad;
  if (!transforms.value || transforms.value->rank() != 2) return std::nullopt;
  const std::size_t n = transforms.value->dim(0);
  // k stays 0 both when SH is not requested and when its tensor is missing or not rank 3; the SH
  // check below tells the two apart and refuses the second.
  const std::size_t k = sh_coeffs && sh_coeffs->value && sh_coeffs->value->rank() == 3 ? sh_coeffs->value->dim(1) : 0;
  if (n == 0 || !fused_step_offsets_fit(n, k) || !group_is(transforms, {n, 10}) ||
      !group_is(raw_opacities, {n}) || !transforms_fit(record_of(adam, transforms.id)) ||
      !opacities_fit(record_of(adam, raw_opacities.id)))
    return std::nullopt;
  if (sh_coeffs && (k == 0 || k > 64 || !group_is(*sh_coeffs, {n, k, 3}) || !sh_fits(record_of(adam, sh_coeffs->id), k)))
    return std::nullopt;
  for (const Tensor* t : {noise.max_radius, noise.filter_3d})
    if (t && (!is_f32(*t) || t->numel() != n)) return std::nullopt;
  // The loop above lets null through for both tensors, but only filter_3d may really be absent.
  if (!noise.max_radius) return std::nullopt;
  RefineAccumulator* stats = refine.accumulator;
  if (stats) {
    // Unlike the noise tensors, none of these five may be null once an accumulator is given.
    for (const Tensor* t : std::initializer_list<const Tensor*>{&stats->max_refine_weight, &stats->visibility_sum,
                                                                 &stats->max_screen_extent, refine.refine_weight,
                                                                 refine.visibility})
      if (!t || !is_f32(*t) || t->numel() != n) return std::nullopt;
  }

  const AdamStepPlan t = adam.plan_step(transforms.id, *transforms.value, *transforms.grad, transforms.lr);
  const AdamStepPlan o = adam.plan_step(raw_opacities.id, *raw_opacities.value, *raw_opacities.grad, raw_opacities.lr);
  std::optional<AdamStepPlan> s;
  if (sh_coeffs) s = adam.plan_step(sh_coeffs->id, *sh_coeffs->value, *sh_coeffs->grad, sh_coeffs->lr);
  const auto device = transforms.value->device();
  // The transforms come back in this tensor, not in their plan's updated tensor, which is what the
  // opacities and SH use.
  Tensor moved = Tensor::empty(transforms.value->shape(), DType::F32, device);
  std::optional<RefineAccumulator> folded;
  if (stats)
    folded = RefineAccumulator{Tensor::empty({n}, DType::F32, device), Tensor::empty({n}, DType::F32, device),
                               Tensor::empty({n}, DType::F32, device)};

  gpu::KernelSpec spec{.sources = train_kernel_sources(),
                       .file = "kernels/train_step.cl",
                       .entry = "adam_step_with_mean_noise",
                       .work_group_size = {16, 1, 1}};
  // An SH factor table [1, K, 1] gives coefficient c of a splat's 3K its entry (c / 3) % K.
  const bool sh_table = s && s->lr_factor.has_value();
  // These defines must agree with the buffers bound below. K = 16 gives SH_COLS 48, and no SH
  // gives 0. The modulus falls back to 1 without a table, since k may then be 0.
  spec.defines.set("HAS_FACTOR", t.lr_factor.has_value())
      .set("HAS_OFFSET", t.lr_offset.has_value())
      .set("REFINE_STATS", stats != nullptr)
      .set("SH_COLS", static_cast<std::uint32_t>(3 * k * (s ? 1 : 0)))
      .set("SH_HAS_FACTOR", sh_table)
      .set("SH_FACTOR_MOD", sh_table ? static_cast<std::uint32_t>(k) : 1u);
  // Arguments of absent parts are never read: any buffer stands in.
  const gpu::Buffer& stand_in = t.grad.buffer();
  // The argument list has a fixed length, so a null tensor still needs a buffer in its slot.
  const auto buf = [&](const Tensor* x) -> const gpu::Buffer& { return x ? x->buffer() : stand_in; };
  // The narrowing is lossless because fused_step_offsets_fit has bounded n. The group count below
  // rounds up: 257 splats give 1 + 1 = 2 groups.
  const auto count = static_cast<std::uint32_t>(n);
  // 256 splats a work-group: 16 invocations of 16 splats in vector lanes.
  device->kernels().get(spec).launch(
      gpu::fold_workgroup_count(count / 256 + (count % 256 != 0)), t.value.buffer(), t.grad.buffer(), t.m_in, t.v_in,
      buf(t.lr_factor ? &*t.lr_factor : nullptr), buf(t.lr_offset ? &*t.lr_offset : nullptr), t.m_out.buffer(),
      t.v_out.buffer(), o.value.buffer(), o.grad.buffer(), o.m_in, o.v_in, o.updated.buffer(), o.m_out.buffer(),
      o.v_out.buffer(), buf(noise.filter_3d), noise.max_radius->buffer(), moved.buffer(), count,
      noise.filter_3d ? 2u : 1u, noise.factor, noise.limit, static_cast<std::uint32_t>(noise.seed),
      static_cast<std::uint32_t>(noise.seed >> 32), t.args, o.args,
      buf(stats ? &stats->max_refine_weight : nullptr), buf(stats ? &stats->visibility_sum : nullptr),
      buf(stats ? &stats->max_screen_extent : nullptr), buf(refine.refine_weight), buf(refine.visibility),
      buf(folded ? &folded->max_refine_weight : nullptr), buf(folded ? &folded->visibility_sum : nullptr),
      buf(folded ? &folded->max_screen_extent : nullptr), buf(s ? &s->value : nullptr), buf(s ? &s->grad : nullptr),
      s ? s->m_in : stand_in, s ? s->v_in : stand_in, buf(sh_table ? &*s->lr_factor : nullptr),
      buf(s ? &s->updated : nullptr), buf(s ? &s->m_out : nullptr), buf(s ? &s->v_out : nullptr),
      s ? s->args : t.args);
  // Replaced only after the launch, which takes the old statistics as inputs and the new tensors
  // as separate outputs.
  if (stats) *stats = std::move(*folded);
  MovedSplats result{.transforms = moved, .raw_opacities = o.updated};
  if (s) result.sh_coeffs = s->updated;
  return result;
}

}  // namespace vrenna::train
