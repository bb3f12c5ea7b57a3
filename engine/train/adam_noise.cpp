#include "engine/train/adam_noise.h"

#include <limits>

#include "engine/gpu/kernel.h"
#include "engine/train/kernel_sources.h"

namespace vrenna::train {
namespace {

using tensor::DType;
using tensor::Tensor;

// A rate table that gives column c of a [N, 10] parameter its entry c: ten f32 entries, laid out
// as [10] or [1, 10].
bool is_column_table(const std::optional<Tensor>& table) {
  if (!table) return true;
  const Tensor& t = *table;
  if (t.dtype() != DType::F32 || t.numel() != 10) return false;
  return (t.rank() == 1) || (t.rank() == 2 && t.dim(0) == 1 && t.dim(1) == 10);
}

bool fits(const ScaledAdam& adam, tensor::NodeId transforms_id, tensor::NodeId opacities_id) {
  const auto& records = adam.records();
  if (const auto it = records.find(transforms_id); it != records.end()) {
    const ScaledAdamState& s = it->second;
    if (s.reduce_second_moment || !is_column_table(s.lr_factor) || !is_column_table(s.lr_offset)) return false;
  }
  if (const auto it = records.find(opacities_id); it != records.end()) {
    const ScaledAdamState& s = it->second;
    if (s.lr_factor || s.lr_offset) return false;
  }
  return true;
}

bool is_f32(const Tensor& t) { return t.dtype() == DType::F32; }

}  // namespace

std::optional<MovedSplats> adam_step_with_mean_noise(ScaledAdam& adam, tensor::NodeId transforms_id,
                                                     const Tensor& transforms, const Tensor& transforms_grad,
                                                     double transforms_lr, tensor::NodeId opacities_id,
                                                     const Tensor& raw_opacities, const Tensor& opacities_grad,
                                                     double opacities_lr, const MeanNoiseSettings& noise,
                                                     const RefineStatsStep& refine) {
  tensor::NoGradGuard no_grad;
  const std::size_t n = transforms.rank() == 2 ? transforms.dim(0) : 0;
  const bool shapes = n > 0 && n <= std::numeric_limits<std::uint32_t>::max() / 16 && transforms.dim(1) == 10 &&
                      transforms_grad.shape() == transforms.shape() && raw_opacities.rank() == 1 &&
                      raw_opacities.numel() == n && opacities_grad.shape() == raw_opacities.shape() &&
                      noise.max_radius && noise.max_radius->numel() == n &&
                      (!noise.filter_3d || noise.filter_3d->numel() == n);
  if (!shapes || !fits(adam, transforms_id, opacities_id)) return std::nullopt;
  for (const Tensor* t : {&transforms, &transforms_grad, &raw_opacities, &opacities_grad, noise.max_radius, noise.filter_3d})
    if (t && !is_f32(*t)) return std::nullopt;
  RefineAccumulator* stats = refine.accumulator;
  if (stats) {
    for (const Tensor* t : std::initializer_list<const Tensor*>{&stats->max_refine_weight, &stats->visibility_sum, &stats->max_screen_extent,
                            refine.refine_weight, refine.visibility})
      if (!t || !is_f32(*t) || t->numel() != n) return std::nullopt;
  }

  const AdamStepPlan t = adam.plan_step(transforms_id, transforms, transforms_grad, transforms_lr);
  const AdamStepPlan o = adam.plan_step(opacities_id, raw_opacities, opacities_grad, opacities_lr);
  Tensor moved = Tensor::empty(transforms.shape(), DType::F32, transforms.device());
  gpu::KernelSpec spec{.sources = train_kernel_sources(),
                       .file = "kernels/train_step.cl",
                       .entry = "adam_step_with_mean_noise",
                       .work_group_size = {16, 1, 1}};
  spec.defines.set("HAS_FACTOR", t.lr_factor.has_value())
      .set("HAS_OFFSET", t.lr_offset.has_value())
      .set("REFINE_STATS", stats != nullptr);
  const gpu::Buffer& stand_in = t.grad.buffer();
  const auto device = transforms.device();
  std::optional<RefineAccumulator> folded;
  if (stats)
    folded = RefineAccumulator{Tensor::empty({n}, DType::F32, device), Tensor::empty({n}, DType::F32, device),
                               Tensor::empty({n}, DType::F32, device)};
  // Without statistics their arguments are never read: any buffer stands in.
  const auto stat = [&](const Tensor* t) -> const gpu::Buffer& { return t ? t->buffer() : stand_in; };
  const auto count = static_cast<std::uint32_t>(n);
  // 256 splats a work-group: 16 invocations of 16 splats in vector lanes.
  device->kernels()
      .get(spec)
      .launch(gpu::fold_workgroup_count(count / 256 + (count % 256 != 0)), t.value.buffer(), t.grad.buffer(), t.m_in,
              t.v_in, t.lr_factor ? t.lr_factor->buffer() : stand_in, t.lr_offset ? t.lr_offset->buffer() : stand_in,
              t.m_out.buffer(), t.v_out.buffer(), o.value.buffer(), o.grad.buffer(), o.m_in, o.v_in, o.updated.buffer(),
              o.m_out.buffer(), o.v_out.buffer(), noise.filter_3d ? noise.filter_3d->buffer() : stand_in,
              noise.max_radius->buffer(), moved.buffer(), count, noise.filter_3d ? 2u : 1u, noise.factor, noise.limit,
              static_cast<std::uint32_t>(noise.seed), static_cast<std::uint32_t>(noise.seed >> 32), t.args, o.args,
              stat(stats ? &stats->max_refine_weight : nullptr), stat(stats ? &stats->visibility_sum : nullptr),
              stat(stats ? &stats->max_screen_extent : nullptr), stat(refine.refine_weight), stat(refine.visibility),
              stat(folded ? &folded->max_refine_weight : nullptr), stat(folded ? &folded->visibility_sum : nullptr),
              stat(folded ? &folded->max_screen_extent : nullptr));
  if (stats) *stats = std::move(*folded);
  return MovedSplats{.transforms = moved, .raw_opacities = o.updated};
}

}  // namespace vrenna::train
