/*
 * Accumulates per-splat statistics between refinements: the largest refine weight, the summed
 * visibility and the largest screen extent. gather folds in one step's values, and the mask
 * methods then turn the totals into choices about which splats to grow or split. A visibility sum
 * of 0 marks a splat as unseen, which excludes it from those choices.
 */
#include "engine/train/stats.h"

#include <limits>

#include "engine/gpu/kernel.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"
#include "engine/train/kernel_sources.h"

namespace vrenna::train {

using tensor::Tensor;

// Keeps a wherever a < b does not hold, ties included.
Tensor keep_max(const Tensor& a, const Tensor& b) { return tensor::where(tensor::less(a, b), b, a); }

RefineAccumulator RefineAccumulator::zeros(std::size_t n, const std::shared_ptr<gpu::Device>& device) {
  return {Tensor::zeros({n}, tensor::DType::F32, device), Tensor::zeros({n}, tensor::DType::F32, device),
          Tensor::zeros({n}, tensor::DType::F32, device)};
}

// Takes one value per splat, in the same row order as the accumulator. Only element counts are
// compared, so the inputs' shapes may differ from the stored ones.
void RefineAccumulator::gather(const Tensor& refine_weight, const Tensor& visibility, const Tensor& screen_extent) {
  tensor::NoGradGuard no_grad;
  const std::size_t n = max_refine_weight.numel();
  const auto f32 = [n](const Tensor& t) { return t.dtype() == tensor::DType::F32 && t.numel() == n; };
  if (n > 0 && n <= std::numeric_limits<std::uint32_t>::max() && f32(refine_weight) && f32(visibility) &&
      f32(screen_extent) && f32(max_refine_weight) && f32(visibility_sum) && f32(max_screen_extent)) {
    // One pass over the splats instead of five element-wise operations.
    const auto& device = max_refine_weight.device();
    const auto count = static_cast<std::uint32_t>(n);
    // Results go to new tensors because the kernel still reads the old totals; the members are
    // replaced after the launch.
    RefineAccumulator next{Tensor::empty(max_refine_weight.shape(), tensor::DType::F32, device),
                           Tensor::empty(visibility_sum.shape(), tensor::DType::F32, device),
                           Tensor::empty(max_screen_extent.shape(), tensor::DType::F32, device)};
    device->kernels()
        .get(gpu::KernelSpec{.sources = train_kernel_sources(),
                             .file = "kernels/train_step.cl",
                             .entry = "refine_stats_gather",
                             .work_group_size = {256, 1, 1}})
        .launch(gpu::fold_workgroup_count(count / 256 + (count % 256 != 0)), max_refine_weight.buffer(),
                visibility_sum.buffer(), max_screen_extent.buffer(), refine_weight.buffer(), visibility.buffer(),
                screen_extent.buffer(), next.max_refine_weight.buffer(), next.visibility_sum.buffer(),
                next.max_screen_extent.buffer(), count);
    *this = std::move(next);
    return;
  }
  // General path for an empty set, other element types or more rows than 32 bits can count.
  max_refine_weight = keep_max(max_refine_weight, refine_weight.detach());
  visibility_sum = visibility_sum + visibility.detach();
  max_screen_extent = keep_max(max_screen_extent, screen_extent.detach());
}

Tensor RefineAccumulator::seen_mask() const { return tensor::greater_scalar(visibility_sum, 0.0); }

// The comparison is strict, so a weight equal to the threshold does not count. Requiring
// visibility keeps unseen splats, whose weight is still 0, out even under a negative threshold.
Tensor RefineAccumulator::above_growth_threshold(float threshold) const {
  return tensor::logical_and(tensor::greater_scalar(max_refine_weight, threshold), seen_mask());
}

Tensor RefineAccumulator::oversized(float screen_fraction) const {
  return tensor::logical_and(tensor::greater_scalar(max_screen_extent, screen_fraction), seen_mask());
}

// Must be given the same index as the splat parameters, or the statistics would describe other
// splats.
RefineAccumulator RefineAccumulator::keep_rows(const Tensor& index) const {
  return {tensor::gather_rows(max_refine_weight, index), tensor::gather_rows(visibility_sum, index),
          tensor::gather_rows(max_screen_extent, index)};
}

}  // namespace vrenna::train
