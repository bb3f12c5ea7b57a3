#include "engine/train/optimizer.h"

#include <cmath>

#include "engine/core/fatal.h"
#include "engine/tensor/ops.h"

namespace vrenna::train {

using tensor::Tensor;

std::expected<ExponentialLrSchedule, std::string> ExponentialLrSchedule::create(double lr_start, double lr_end,
                                                                                std::uint32_t total_steps) {
  // total_steps 0 makes the exponent infinite: gamma becomes 0 (or 1 for equal rates).
  const double gamma = std::pow(lr_end / lr_start, 1.0 / static_cast<double>(total_steps));
  if (!(lr_start > 0.0) || lr_start > 1.0) {
    return std::unexpected(std::string("Initial learning rate must be greater than 0 and at most 1"));
  }
  if (!(gamma > 0.0) || gamma > 1.0) {
    return std::unexpected(std::string("Gamma must be greater than 0 and at most 1"));
  }
  return ExponentialLrSchedule(lr_start / gamma, gamma);
}

float powi_f32(float base, std::int32_t t) {
  float result = 1.0f;
  float b = base;
  auto n = static_cast<std::uint32_t>(t < 0 ? -t : t);
  while (n != 0) {
    if (n & 1u) result *= b;
    b *= b;
    n >>= 1;
  }
  return t < 0 ? 1.0f / result : result;
}

ScaledAdamState* ScaledAdam::record(tensor::NodeId id) {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

void ScaledAdam::step(tensor::Param& param, const Tensor& grad, double lr) {
  param.replace(step(param.id(), param.value(), grad, lr));
}

Tensor ScaledAdam::step(tensor::NodeId id, const Tensor& value, const Tensor& grad, double lr) {
  tensor::NoGradGuard no_grad;
  core::check(grad.shape() == value.shape(), "Adam gradient shape does not match its parameter");
  ScaledAdamState& state = records_[id];
  const Tensor g = grad.detach();

  Tensor g2 = tensor::square(g);
  if (state.reduce_second_moment && g2.rank() > 1) {
    // The mean of each row's squared gradients, kept as [N, 1, ..., 1].
    const std::size_t rows = g2.dim(0);
    tensor::Shape reduced(g2.rank(), 1);
    reduced[0] = rows;
    g2 = tensor::mean_dim(g2.reshape({rows, tensor::Tensor::kInferred}), 1).reshape(reduced);
  }

  const float b1 = kBeta1;
  const float b2 = kBeta2;
  ScaledAdamMoments next;
  if (state.moments && state.moments->m.shape() == g.shape() && state.moments->v.shape() == g2.shape()) {
    next.m = state.moments->m * static_cast<double>(b1) + g * static_cast<double>(1.0f - b1);
    next.v = state.moments->v * static_cast<double>(b2) + g2 * static_cast<double>(1.0f - b2);
    next.t = state.moments->t + 1;
  } else {
    next.m = g * static_cast<double>(1.0f - b1);
    next.v = g2 * static_cast<double>(1.0f - b2);
    next.t = 1;
  }
  const float c1 = 1.0f - powi_f32(b1, next.t);
  const float c2 = 1.0f - powi_f32(b2, next.t);
  const Tensor m_hat = next.m / static_cast<double>(c1);
  const Tensor v_hat = next.v / static_cast<double>(c2);
  const Tensor u = m_hat / (tensor::sqrt(v_hat) + static_cast<double>(kEpsilon));

  Tensor step_tensor;
  if (state.lr_factor && state.lr_offset) {
    step_tensor = u * (*state.lr_factor * lr + *state.lr_offset);
  } else if (state.lr_factor) {
    step_tensor = u * (*state.lr_factor * lr);
  } else if (state.lr_offset) {
    step_tensor = u * *state.lr_offset;
  } else {
    step_tensor = u * lr;
  }
  Tensor updated = value.detach() - step_tensor;
  state.moments = std::move(next);
  return updated;
}

}  // namespace vrenna::train
