#pragma once
// The splat optimizer: Adam with bias correction, extended per parameter by an element-wise
// learning-rate factor and offset (so one tensor can carry parameters of different kinds) and an
// optional second moment kept per row (per splat) instead of per element. Also the decaying
// learning-rate schedule of the splat means.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "engine/tensor/autodiff.h"
#include "engine/tensor/tensor.h"

namespace vrenna::train {

// lr_k = lr_start * gamma^(k - 1) for step k = 1, 2, ...
class ExponentialLrSchedule {
 public:
  // Fails with "Initial learning rate must be greater than 0 and at most 1" or
  // "Gamma must be greater than 0 and at most 1".
  static std::expected<ExponentialLrSchedule, std::string> create(double lr_start, double lr_end,
                                                                  std::uint32_t total_steps);
  // Advances one step and returns that step's rate.
  double step() {
    last_lr_ *= gamma_;
    return last_lr_;
  }
  double last_lr() const { return last_lr_; }
  double gamma() const { return gamma_; }

 private:
  ExponentialLrSchedule(double last_lr, double gamma) : last_lr_(last_lr), gamma_(gamma) {}
  double last_lr_;
  double gamma_;
};

struct ScaledAdamMoments {
  tensor::Tensor m;
  tensor::Tensor v;  // the parameter's shape, or [N, 1, ...] when the second moment is reduced
  std::int32_t t = 0;
};

struct ScaledAdamState {
  std::optional<ScaledAdamMoments> moments;  // absent until the first update
  std::optional<tensor::Tensor> lr_factor;   // broadcast to the parameter, times the rate
  std::optional<tensor::Tensor> lr_offset;   // broadcast to the parameter, added afterwards
  bool reduce_second_moment = false;
};

// Host image of the kernels' AdamArgs: the constants of one group's step.
struct AdamKernelArgs {
  float b1, one_minus_b1, b2, one_minus_b2;
  float c1, c2, eps, lr;
  std::uint32_t has_moments;
};

// One group's step made ready for a dispatch: the buffers it reads, the tensors it writes (the
// new moments are already the record's) and its constants.
struct AdamStepPlan {
  tensor::Tensor value, grad;  // detached
  gpu::Buffer m_in, v_in;      // the moments before, or stand-ins that are never read
  std::optional<tensor::Tensor> lr_factor, lr_offset;  // the record's rate tables
  bool reduce = false;                                 // the second moment is kept per row
  tensor::Tensor updated, m_out, v_out;
  AdamKernelArgs args{};
};

class ScaledAdam {
 public:
  static constexpr float kBeta1 = 0.9f;
  static constexpr float kBeta2 = 0.999f;
  static constexpr float kEpsilon = 1e-15f;

  // One Adam step of `param` against `grad` at rate `lr`; creates or replaces its record.
  // The parameter keeps its identity.
  void step(tensor::Param& param, const tensor::Tensor& grad, double lr);
  // The same on a bare tensor under a record id; returns the new value.
  tensor::Tensor step(tensor::NodeId id, const tensor::Tensor& value, const tensor::Tensor& grad, double lr);

  // The bookkeeping of a step without its dispatch, for a caller that updates several groups in
  // one dispatch of its own: advances the record as `step` does.
  AdamStepPlan plan_step(tensor::NodeId id, const tensor::Tensor& value, const tensor::Tensor& grad, double lr);

  std::map<tensor::NodeId, ScaledAdamState>& records() { return records_; }
  const std::map<tensor::NodeId, ScaledAdamState>& records() const { return records_; }
  ScaledAdamState* record(tensor::NodeId id);
  void set_record(tensor::NodeId id, ScaledAdamState state) { records_[id] = std::move(state); }

 private:
  std::map<tensor::NodeId, ScaledAdamState> records_;
};

// base^t by repeated multiplication in f32 (the bias-correction powers).
float powi_f32(float base, std::int32_t t);

}  // namespace vrenna::train
