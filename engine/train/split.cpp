/*
 * Splits chosen splats into two smaller ones and keeps the optimizer's per-row moments in step
 * with the splat rows. split_splats reads the old rows, moves each parent one way, appends its
 * twin on the other side, then applies the same row changes to the moments and finally decays all
 * opacities. keep_param_rows does the matching job when rows are removed. The rule throughout is
 * that row i of a parameter and row i of its moments belong to the same splat.
 */
#include "engine/train/split.h"

#include <algorithm>
#include <cmath>

#include "engine/core/fatal.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::train {

using tensor::Tensor;
namespace t = vrenna::tensor;

namespace {
constexpr float kHalfSqrt2 = 0.70710677f;
constexpr float kMinOpacity = 0.003921569f;  // 1/255
constexpr float kMaxOpacity = 0.99607843f;   // 254/255

// Keeps the column axis, giving [M, 1], so results broadcast against [M, 3] and can be joined
// along axis 1.
Tensor col(const Tensor& a, std::size_t c) { return t::slice(a, 1, c, c + 1); }
// s - x and s / x, elementwise.
Tensor rsub(double s, const Tensor& x) { return t::neg(x) + s; }
Tensor rdiv(double s, const Tensor& x) { return Tensor::full(x.shape(), s, t::DType::F32, x.device()) / x; }

// Moves the state out and erases its entry, so the caller must put it back under the same id, or
// the next lookup is fatal.
ScaledAdamState take_state(OptimizerRecord& record, t::NodeId id) {
  auto it = record.find(id);
  if (it == record.end()) core::fatal("failed to get optimizer record");
  ScaledAdamState state = std::move(it->second);
  record.erase(it);
  return state;
}
}  // namespace

// Finite only strictly between 0 and 1: 0.5 gives 0, while 0 and 1 give minus and plus infinity.
// The callers here clamp first.
Tensor inverse_sigmoid(const Tensor& x) { return t::log(x / rsub(1.0, x)); }

// Does not normalise q: the quaternion (2, 0, 0, 0) returns u times 4. split_splats therefore
// passes a normalised one.
Tensor quaternion_vec_multiply(const Tensor& q, const Tensor& u) {
  const Tensor w = col(q, 0), x = col(q, 1), y = col(q, 2), z = col(q, 3);
  const Tensor ux = col(u, 0), uy = col(u, 1), uz = col(u, 2);
  const Tensor ww = w * w, xx = x * x, yy = y * y, zz = z * z;
  const Tensor ox = (ww + xx - yy - zz) * ux + 2.0 * (x * y * uy + x * z * uz + w * y * uz - w * z * uy);
  const Tensor oy = (ww - xx + yy - zz) * uy + 2.0 * (x * y * ux + y * z * uz + w * z * ux - w * x * uz);
  const Tensor oz = (ww - xx - yy + zz) * uz + 2.0 * (x * z * ux + y * z * uy + w * x * uy - w * y * ux);
  return t::cat({ox, oy, oz}, 1);
}

Tensor reset_and_extend_moment(const Tensor& moment, const Tensor& index) {
  const std::size_t m = index.numel();
  // Zeroes rows by adding their negative, so a repeated index would subtract twice and leave the
  // negated row. For 5 rows and index {1, 3} the result has 7 rows, with rows 1, 3, 5 and 6 zero.
  Tensor out = t::index_add_rows(moment, index, t::neg(t::gather_rows(moment, index)));
  t::Shape zero_shape = moment.shape();
  zero_shape[0] = m;
  return t::cat({out, Tensor::zeros(zero_shape, moment.dtype(), moment.device())}, 0);
}

void keep_param_rows(t::Param& param, OptimizerRecord& record, const Tensor& keep) {
  ScaledAdamState state = take_state(record, param.id());
  // A state may have no moments yet, in which case only the parameter needs gathering.
  if (state.moments) {
    state.moments->m = t::gather_rows(state.moments->m, keep);
    state.moments->v = t::gather_rows(state.moments->v, keep);
  }
  record.emplace(param.id(), std::move(state));
  param.replace(t::gather_rows(param.value(), keep));
}

// Host version of the factor computed with tensors in split_splats; a change to the formula has to
// be made in both.
std::vector<float> split_scale_factors(std::span<const float> log_scales, std::span<const float> screen_extents,
                                       const SplitSettings& settings) {
  const std::size_t m = log_scales.size() / 3;
  std::vector<float> out(m * 3);
  for (std::size_t i = 0; i < m; ++i) {
    float s2[3];
    for (int a = 0; a < 3; ++a) {
      const float s = std::exp(log_scales[i * 3 + a]);
      s2[a] = s * s;
    }
    const float g = std::max({s2[0], s2[1], s2[2]});
    float c = kHalfSqrt2;
    if (settings.split_at_screen_size > 0.0f) {
      // A splat of extent 2 with a limit of 0.5 gets c = 0.25, while one of extent 0.6 would get
      // 0.83 and is capped at 0.7071, so a split always shrinks the longest axis.
      c = std::min(settings.split_at_screen_size / std::max(screen_extents[i], 1e-6f), kHalfSqrt2);
    }
    for (int a = 0; a < 3; ++a) {
      float r = s2[a] / std::max(g, 1e-30f);
      if (settings.structure_aware_refine) r = r * r;
      // The longest axis has r = 1 and shrinks by c; thinner axes shrink less. At half the longest
      // scale, r = 0.25 and c = 0.7071 give about 0.927, or about 0.982 when r is squared.
      out[i * 3 + a] = 1.0f - r * (1.0f - c);
    }
  }
  return out;
}

Tensor decay_raw_opacities(const Tensor& raw_opacities, float decay) {
  // The lower clamp catches opacities smaller than the decay, whose difference would be negative
  // and have no logarithm. For example, raw 0 with decay 0.004 goes from 0.5 to 0.496, which is
  // raw -0.016.
  return inverse_sigmoid(t::clamp(t::sigmoid(raw_opacities) - static_cast<double>(decay), 1e-12, kOpacityCeiling));
}

std::pair<render::Splats, ScaledAdam> split_splats(const SplitSettings& settings, OptimizerRecord record,
                                                   render::Splats splats, const std::vector<std::uint32_t>& split_index,
                                                   const Tensor& screen_extents, std::uint32_t iteration) {
  t::NoGradGuard no_grad;
  const std::size_t m = split_index.size();
  const auto device = splats.transforms.value().device();
  // With nothing to split, rows and records stay as they are, but the opacity decay below still
  // runs.
  if (m > 0) {
    const Tensor idx = Tensor::from_vector(split_index, device);
    const Tensor rows = t::gather_rows(splats.transforms.value(), idx);  // [M, 10]
    const Tensor coeffs = t::gather_rows(splats.sh_coeffs.value(), idx);
    const Tensor raw = t::gather_rows(splats.raw_opacities.value(), idx);

    const Tensor mean = t::slice(rows, 1, 0, 3);
    const Tensor quat = t::slice(rows, 1, 3, 7);
    const Tensor log_scale = t::slice(rows, 1, 7, 10);
    const Tensor qnorm = t::clamp_min(t::sqrt(t::sum_dim(t::square(quat), 1)), 1e-32);
    const Tensor qhat = quat / qnorm;
    const Tensor scale = t::exp(log_scale);
    const Tensor alpha = t::sigmoid(raw);

    // Each half keeps the parent's look: 1 - (1 - a)^(1/sqrt 2) composites twice to about a.
    const Tensor new_alpha =
        t::clamp(rsub(1.0, t::exp(t::log(rsub(1.0, alpha)) * static_cast<double>(kHalfSqrt2))), kMinOpacity, kMaxOpacity);
    // An opacity of 0.5 becomes about 0.388 in each half. A parent at exactly 1 would stay at 1,
    // so the clamp to 254/255 is what keeps this logit finite.
    const Tensor new_raw = inverse_sigmoid(new_alpha);

    const Tensor s2 = t::square(scale);
    const Tensor g = t::maximum(t::maximum(col(s2, 0), col(s2, 1)), col(s2, 2));
    Tensor h = s2 / t::clamp_min(g, 1e-30);
    if (settings.structure_aware_refine) h = h * h;
    Tensor c;
    if (settings.split_at_screen_size > 0.0f) {
      const Tensor extent = t::gather_rows(screen_extents, idx).reshape({m, 1});
      c = t::clamp_max(rdiv(settings.split_at_screen_size, t::clamp_min(extent, 1e-6)), kHalfSqrt2);
    } else {
      c = Tensor::full({m, 1}, kHalfSqrt2, t::DType::F32, device);
    }
    const Tensor f = rsub(1.0, h * rsub(1.0, c));
    // The shift along each local axis is s * sqrt(1 - f * f), so f squared plus the squared
    // relative shift is 1 and the pair keeps the parent's variance along that axis. An axis with f
    // near 1 hardly moves.
    const Tensor offset = quaternion_vec_multiply(qhat, scale * t::sqrt(t::clamp_min(rsub(1.0, f * f), 0.0)));
    const Tensor log_f = t::log(f);
    const Tensor new_log_scale = log_scale + log_f;

    // Column layout is mean, quaternion, log-scale. The zeros leave the parent's stored quaternion
    // untouched, while the twin receives the normalised one. Indices must be distinct, as a
    // repeated one would add its delta twice.
    const Tensor delta = t::cat({t::neg(offset), Tensor::zeros({m, 4}, t::DType::F32, device), log_f}, 1);
    const Tensor parents = t::index_add_rows(splats.transforms.value(), idx, delta);
    const Tensor twins = t::cat({mean + offset, qhat, new_log_scale}, 1);
    splats.transforms.replace(t::cat({parents, twins}, 0));

    const Tensor raw_parents = t::index_add_rows(splats.raw_opacities.value(), idx, new_raw - raw);
    splats.sh_coeffs.replace(t::cat({splats.sh_coeffs.value(), coeffs}, 0));
    splats.raw_opacities.replace(t::cat({raw_parents, new_raw}, 0));

    // Both halves start with zero moments, since the old ones describe the unsplit parent. The
    // lookup comes after replace, so it relies on a parameter keeping its id when its value is
    // replaced.
    for (const t::Param* p : {&splats.transforms, &splats.sh_coeffs, &splats.raw_opacities}) {
      ScaledAdamState state = take_state(record, p->id());
      if (state.moments) {
        state.moments->m = reset_and_extend_moment(state.moments->m, idx);
        state.moments->v = reset_and_extend_moment(state.moments->v, idx);
      }
      record.emplace(p->id(), std::move(state));
    }
  }

  // A run of 0 iterations counts as finished (0 / 0 would make every opacity NaN).
  const float total = static_cast<float>(settings.total_train_iters);
  const float progress = total > 0.0f ? std::min(static_cast<float>(iteration) / total, 1.0f) : 1.0f;
  // Fades linearly to 0: at iteration 15000 of 30000 a decay of 0.004 becomes 0.002. It is applied
  // after the append, so twins decay too.
  const float decay = settings.opac_decay * (1.0f - progress);
  splats.raw_opacities.replace(decay_raw_opacities(splats.raw_opacities.value(), decay));

  ScaledAdam optimizer;
  optimizer.records() = std::move(record);
  return {std::move(splats), std::move(optimizer)};
}

}  // namespace vrenna::train
