#pragma once
// Weighted sampling without replacement (exponential keys): refinement draws splats to copy
// in proportion to a per-splat weight.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/train/random.h"

namespace vrenna::train {

// Up to k distinct indices, each drawn in proportion to its weight among those not yet drawn.
// NaN, infinite and negative weights count as 0; indices of weight 0 are never drawn, so the
// result may be shorter than k. Order unspecified.
std::vector<std::uint32_t> multinomial_sample(std::span<const float> weights, std::uint32_t k,
                                              const RandomU32& rng = thread_random());

}  // namespace vrenna::train
