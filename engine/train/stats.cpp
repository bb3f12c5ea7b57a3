#include "engine/train/stats.h"

#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::train {

using tensor::Tensor;

Tensor keep_max(const Tensor& a, const Tensor& b) { return tensor::where(tensor::less(a, b), b, a); }

RefineAccumulator RefineAccumulator::zeros(std::size_t n, const std::shared_ptr<gpu::Device>& device) {
  return {Tensor::zeros({n}, tensor::DType::F32, device), Tensor::zeros({n}, tensor::DType::F32, device),
          Tensor::zeros({n}, tensor::DType::F32, device)};
}

void RefineAccumulator::gather(const Tensor& refine_weight, const Tensor& visibility, const Tensor& screen_extent) {
  tensor::NoGradGuard no_grad;
  max_refine_weight = keep_max(max_refine_weight, refine_weight.detach());
  visibility_sum = visibility_sum + visibility.detach();
  max_screen_extent = keep_max(max_screen_extent, screen_extent.detach());
}

Tensor RefineAccumulator::seen_mask() const { return tensor::greater_scalar(visibility_sum, 0.0); }

Tensor RefineAccumulator::above_growth_threshold(float threshold) const {
  return tensor::logical_and(tensor::greater_scalar(max_refine_weight, threshold), seen_mask());
}

Tensor RefineAccumulator::oversized(float screen_fraction) const {
  return tensor::logical_and(tensor::greater_scalar(max_screen_extent, screen_fraction), seen_mask());
}

RefineAccumulator RefineAccumulator::keep_rows(const Tensor& index) const {
  return {tensor::gather_rows(max_refine_weight, index), tensor::gather_rows(visibility_sum, index),
          tensor::gather_rows(max_screen_extent, index)};
}

}  // namespace vrenna::train
