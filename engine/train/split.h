#pragma once
// Splitting splats in two, the per-pass opacity decay, and the rules by which the optimizer
// record follows the splat rows when refinement removes or appends splats.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "engine/render/gaussian_splats.h"
#include "engine/tensor/tensor.h"
#include "engine/train/optimizer.h"

namespace vrenna::train {

using OptimizerRecord = std::map<tensor::NodeId, ScaledAdamState>;

// ln(x / (1 - x)), elementwise.
tensor::Tensor inverse_sigmoid(const tensor::Tensor& x);
// Rotates each row of u [M, 3] by its quaternion q [M, 4] (w, x, y, z), scaled by |q|^2.
tensor::Tensor quaternion_vec_multiply(const tensor::Tensor& q, const tensor::Tensor& u);
// The moment with the rows at `index` (u32 [M], distinct) zeroed and M zero rows appended.
tensor::Tensor reset_and_extend_moment(const tensor::Tensor& moment, const tensor::Tensor& index);
// Gathers a parameter and its record's moments to the rows at `keep` (u32). Fatal "failed to get
// optimizer record" when the parameter has no record.
void keep_param_rows(tensor::Param& param, OptimizerRecord& record, const tensor::Tensor& keep);

// The largest f32 below 1: the upper clamp before `inverse_sigmoid` (a value that rounds to 1
// would make the logit infinite).
constexpr float kOpacityCeiling = 0.99999994f;

struct SplitSettings {
  float split_at_screen_size = 0.5f;
  bool structure_aware_refine = false;
  float opac_decay = 0.004f;
  std::uint32_t total_train_iters = 30000;
};

// Per-axis scale factors of a split for log-scales [M, 3] and screen extents [M] (host maths,
// one row per splat; also used by the device path's tests).
std::vector<float> split_scale_factors(std::span<const float> log_scales, std::span<const float> screen_extents,
                                       const SplitSettings& settings);

// Splits every splat of `split_index` in two (the parent moves and shrinks in place, its twin is
// appended), decays every opacity by the training progress, and builds a fresh optimizer around
// the updated record. `screen_extents` [N] is read when split_at_screen_size > 0.
std::pair<render::Splats, ScaledAdam> split_splats(const SplitSettings& settings, OptimizerRecord record,
                                                   render::Splats splats,
                                                   const std::vector<std::uint32_t>& split_index,
                                                   const tensor::Tensor& screen_extents, std::uint32_t iteration);

// raw = inverse_sigmoid(clamp(sigmoid(raw) - decay, 1e-12, largest f32 below 1)).
tensor::Tensor decay_raw_opacities(const tensor::Tensor& raw_opacities, float decay);

}  // namespace vrenna::train
