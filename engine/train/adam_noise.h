#pragma once
// The end of a training step in one dispatch: the Adam steps of the splats' parameters, the mean
// noise on the new rows and the step's refine statistics. On a CPU device every dispatch wakes all
// the worker threads and waits for the slowest, so five passes over the same splats cost more in
// their starts and ends than in their work.

#include <cstdint>
#include <optional>

#include "engine/tensor/tensor.h"
#include "engine/train/optimizer.h"
#include "engine/train/stats.h"

namespace vrenna::train {

// One parameter group of the step: its record in the optimizer, value, gradient and rate.
struct AdamGroup {
  tensor::NodeId id;
  const tensor::Tensor* value = nullptr;
  const tensor::Tensor* grad = nullptr;
  double lr = 0.0;
};

// The mean noise of a step, as apply_mean_noise takes it for raw opacities.
struct MeanNoiseSettings {
  const tensor::Tensor* max_radius = nullptr;  // [N]
  float factor = 0.0f;
  float limit = 0.0f;
  std::uint64_t seed = 0;
  const tensor::Tensor* filter_3d = nullptr;  // [N], folded into the opacities when present
};

// A step's contribution to the refine statistics, as RefineAccumulator::gather takes it; the
// screen extent is the mean noise's max_radius.
struct RefineStatsStep {
  RefineAccumulator* accumulator = nullptr;       // replaced by the folded statistics
  const tensor::Tensor* refine_weight = nullptr;  // [N]
  const tensor::Tensor* visibility = nullptr;     // [N]
};

struct MovedSplats {
  tensor::Tensor transforms;     // [N, 10], the new rows with their means moved
  tensor::Tensor raw_opacities;  // [N], the new values
  std::optional<tensor::Tensor> sh_coeffs;  // [N, K, 3], the new values when the step took them
};

// The values of ScaledAdam::step on the transforms [N, 10], the raw opacities [N] and, when given,
// the SH coefficients [N, K, 3], followed by apply_mean_noise (raw opacities) of the new rows with
// the new opacities; given `refine`, the step is also folded into the refine statistics.
// Nothing happens, and nothing is returned, unless every record has the layout the dispatch
// knows: the transforms' rates by column from tables of ten entries, the opacities' the plain
// rate, both with second moments per element; the SH coefficients' second moment per splat and a
// rate factor per coefficient ([1, K, 1]) or none. The caller then takes the steps one by one.
// Whether the dispatch's 32-bit element offsets reach every float of N splats' widest row: the
// transforms' ten, or the K x 3 SH coefficients' (75 at degree 4, where 57 M splats already
// pass 2^32). Beyond it the caller's steps one by one refuse the parameter with their message.
bool fused_step_offsets_fit(std::size_t n, std::size_t sh_coeffs);

std::optional<MovedSplats> adam_step_with_mean_noise(ScaledAdam& adam, const AdamGroup& transforms,
                                                     const AdamGroup& raw_opacities, const AdamGroup* sh_coeffs,
                                                     const MeanNoiseSettings& noise,
                                                     const RefineStatsStep& refine = {});

}  // namespace vrenna::train
