#pragma once
// The end of a training step in one dispatch: the Adam steps of the splats' transforms and raw
// opacities, then the mean noise on the new rows. On a CPU device every dispatch wakes all the
// worker threads and waits for the slowest, so the three passes over the same splats cost more
// in their starts and ends than in their work.

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/tensor/tensor.h"
#include "engine/train/optimizer.h"
#include "engine/train/stats.h"

namespace vrenna::train {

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
  RefineAccumulator* accumulator = nullptr;  // replaced by the folded statistics
  const tensor::Tensor* refine_weight = nullptr;  // [N]
  const tensor::Tensor* visibility = nullptr;     // [N]
};

struct MovedSplats {
  tensor::Tensor transforms;     // [N, 10], the new rows with their means moved
  tensor::Tensor raw_opacities;  // [N], the new values
};

// The values of ScaledAdam::step on transforms [N, 10] and then on raw opacities [N], followed by
// apply_mean_noise (raw opacities) of the new rows with the new opacities. Nothing happens, and
// nothing is returned, unless both records have the layout the dispatch knows: the transforms'
// rates by column from tables of ten entries, the opacities' the plain rate, and second moments
// per element; the caller then takes the three steps one by one. Given `refine`, the same
// dispatch also folds the step into the refine statistics (and without the layout it does not).
std::optional<MovedSplats> adam_step_with_mean_noise(ScaledAdam& adam, tensor::NodeId transforms_id,
                                                     const tensor::Tensor& transforms,
                                                     const tensor::Tensor& transforms_grad, double transforms_lr,
                                                     tensor::NodeId opacities_id, const tensor::Tensor& raw_opacities,
                                                     const tensor::Tensor& opacities_grad, double opacities_lr,
                                                     const MeanNoiseSettings& noise,
                                                     const RefineStatsStep& refine = {});

}  // namespace vrenna::train
