#pragma once
// Per-splat statistics gathered by the training steps between two refine passes, and the
// summary one refine pass reports.

#include <cstdint>
#include <memory>

#include "engine/gpu/device.h"
#include "engine/tensor/tensor.h"

namespace vrenna::train {

struct RefineAccumulator {
  tensor::Tensor max_refine_weight;  // [N] largest refine weight since the last pass
  tensor::Tensor visibility_sum;     // [N] summed visibility values
  tensor::Tensor max_screen_extent;  // [N] largest screen extent, fraction of the image dimension

  static RefineAccumulator zeros(std::size_t n, const std::shared_ptr<gpu::Device>& device);
  // Folds one step in. The maxima keep the stored value unless it is less than the new one, so a
  // NaN in the step leaves it and a stored NaN stays.
  void gather(const tensor::Tensor& refine_weight, const tensor::Tensor& visibility,
              const tensor::Tensor& screen_extent);
  tensor::Tensor seen_mask() const;                            // visibility_sum > 0
  tensor::Tensor above_growth_threshold(float threshold) const;  // weight > threshold and seen
  tensor::Tensor oversized(float screen_fraction) const;         // extent > fraction and seen
  // The rows at `index` (u32 [M]), in index order.
  RefineAccumulator keep_rows(const tensor::Tensor& index) const;
};

// max(a, b) that keeps a unless a < b.
tensor::Tensor keep_max(const tensor::Tensor& a, const tensor::Tensor& b);

namespace refine_flags {
constexpr std::uint32_t kDetailedCountsAvailable = 1u << 0;
constexpr std::uint32_t kGrowthActive = 1u << 1;
constexpr std::uint32_t kMaxSplatsSaturated = 1u << 2;
constexpr std::uint32_t kScreenSplitEnabled = 1u << 3;
constexpr std::uint32_t kStructureAwareRefine = 1u << 4;
}  // namespace refine_flags

// The summary of one refine pass (21 counts).
struct RefineStats {
  std::uint32_t num_added = 0;
  std::uint32_t num_split_oversized = 0;
  std::uint32_t num_split_high_grad = 0;
  std::uint32_t num_pruned = 0;
  std::uint32_t num_pruned_non_finite = 0;
  std::uint32_t total_splats = 0;
  std::uint32_t flags = 0;
  std::uint32_t start_splats = 0;
  std::uint32_t max_splats = 0;
  std::uint32_t prune_alpha_candidates = 0;
  std::uint32_t prune_scale_candidates = 0;
  std::uint32_t prune_bound_candidates = 0;
  std::uint32_t prune_non_finite_candidates = 0;
  std::uint32_t prune_total_candidates = 0;
  std::uint32_t replacement_selected = 0;
  std::uint32_t oversized_candidates = 0;
  std::uint32_t oversized_budget = 0;
  std::uint32_t high_grad_candidates = 0;
  std::uint32_t high_grad_requested = 0;
  std::uint32_t high_grad_after_prune = 0;
  std::uint32_t high_grad_headroom = 0;

  bool has_flag(std::uint32_t bit) const { return (flags & bit) != 0; }
  bool operator==(const RefineStats&) const = default;
};

}  // namespace vrenna::train
