#pragma once
// Refinement: prune faint, huge, far-away and broken splats, replace them by copies of likely
// ones, split splats that are oversized on screen, and grow where the image gradient is high.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/render/gaussian_splats.h"
#include "engine/tensor/tensor.h"
#include "engine/train/stats.h"
#include "engine/train/trainer.h"

namespace vrenna::train {

// One refine pass at 0-based iteration `iteration`. Fatal without refine statistics or optimizer.
std::pair<render::Splats, RefineStats> refine_splats(SplatTrainer& trainer, render::Splats splats,
                                                     std::uint32_t iteration);

// True where a value is neither NaN nor infinite.
tensor::Tensor finite_mask(const tensor::Tensor& x);
// True for rows (axis 0) with any true entry.
tensor::Tensor any_in_row(const tensor::Tensor& mask);
// The true entries of a mask; 0 without detailed counts (nothing is read back then).
std::uint32_t count_refine_mask(const tensor::Tensor& mask, std::string_view label, bool detailed);
// Ascending indices of the true entries.
std::vector<std::uint32_t> argwhere(const tensor::Tensor& mask);

struct PruneMasks {
  tensor::Tensor alpha, scale, bounds, non_finite;  // [N] bool
};
// The four prune masks against the threshold b = 100 x the largest scene half extent.
PruneMasks prune_masks(const render::Splats& splats, const SceneBounds& bounds);

// Scene bounds of the splat means' central fraction.
SceneBounds splat_set_bounds(const render::Splats& splats, float central_fraction);

// Per splat the smallest distance-to-camera over focal length, times sqrt(factor); none without
// cameras or with factor <= 0.
std::optional<tensor::Tensor> compute_3d_filter(const tensor::Tensor& means,
                                                std::span<const TrainingCameraRecord> cameras, float factor);

// Structure-aware weights (host lists, one value per splat).
std::vector<float> structure_score(std::span<const float> max_refine_weight, std::span<const float> visibility_sum,
                                   std::span<const float> max_screen_extent, float threshold);
// The extra prune picks of the structure-aware variant at the splat cap: candidates and the
// selected indices, lowest score first.
struct StructurePrune {
  std::size_t candidates = 0;
  std::vector<std::uint32_t> selected;
};
StructurePrune structure_prune_selection(std::span<const float> opacities, std::span<const float> max_refine_weight,
                                         std::span<const float> visibility_sum,
                                         std::span<const float> max_screen_extent, float threshold);
// min(max(round(0.005 N), 32), N / 20, 4096), 0 below 32 splats.
std::size_t structure_prune_budget(std::size_t n);

}  // namespace vrenna::train
