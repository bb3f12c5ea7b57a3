#include "engine/train/optimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/tensor/ops.h"
#include "engine/train/kernel_sources.h"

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

namespace {

std::uint32_t as_u32(std::size_t v) {
  core::check(v <= std::numeric_limits<std::uint32_t>::max(), "Adam parameter too large for 32-bit indexing");
  return static_cast<std::uint32_t>(v);
}

// A rate table ready for the kernels: element i of the parameter takes entry (i / div) % mod, or
// entry i when mod is 0.
// A table that varies along one run of consecutive dimensions is used as it is; any other
// broadcast is expanded to the parameter's shape first.
struct RateTable {
  Tensor table;
  std::uint32_t div = 1, mod = 1;
};

RateTable rate_table(const Tensor& t, const tensor::Shape& shape) {
  const tensor::Shape full = tensor::broadcast_shapes(t.shape(), shape);
  core::check(full == shape, "Adam rate table does not broadcast to its parameter");
  const std::size_t lead = shape.size() - t.rank();
  std::size_t first = shape.size(), last = 0;  // the dimensions where the table varies
  for (std::size_t d = 0; d < t.rank(); ++d) {
    if (t.dim(d) != 1) {
      first = std::min(first, lead + d);
      last = lead + d + 1;
    }
  }
  Tensor f = t.dtype() == tensor::DType::F32 ? t : tensor::cast(t, tensor::DType::F32);
  if (first >= last) return {f, 1, 1};
  bool run = true;
  for (std::size_t d = first; d < last; ++d) run = run && t.dim(d - lead) == shape[d];
  if (!run) return {tensor::broadcast_to(f, shape), 1, 0};  // modulus 0: indexed by element
  std::size_t div = 1, mod = 1;
  for (std::size_t d = last; d < shape.size(); ++d) div *= shape[d];
  for (std::size_t d = first; d < last; ++d) mod *= shape[d];
  return {f, as_u32(div), as_u32(mod)};
}

// Whether a table gives every row of `row_cols` elements the same rates column by column: it
// repeats a whole number of times within a row. Rows of at most this many elements keep their
// rates in the work-group's memory.
constexpr std::uint32_t kMaxRowRates = 1024;
bool same_rates_every_row(const std::optional<RateTable>& table, std::uint32_t row_cols) {
  return !table || (table->mod != 0 && row_cols % (table->div * table->mod) == 0);
}

// The kernel for one parameter group's layout: its rate tables and row length are compiled in.
gpu::Kernel adam_kernel(const Tensor& value, std::string_view entry, std::uint32_t wg,
                        const std::optional<RateTable>& factor, const std::optional<RateTable>& offset,
                        std::uint32_t row_cols) {
  const bool row_rates = row_cols > 0 && row_cols <= kMaxRowRates && same_rates_every_row(factor, row_cols) &&
                         same_rates_every_row(offset, row_cols);
  gpu::KernelSpec spec{.sources = train_kernel_sources(),
                       .file = "kernels/scaled_adam.cl",
                       .entry = entry,
                       .work_group_size = {wg, 1, 1}};
  spec.defines.set("HAS_FACTOR", factor.has_value())
      .set("HAS_OFFSET", offset.has_value())
      .set("FACTOR_DIV", factor ? factor->div : 1u)
      .set("FACTOR_MOD", factor ? factor->mod : 1u)
      .set("OFFSET_DIV", offset ? offset->div : 1u)
      .set("OFFSET_MOD", offset ? offset->mod : 1u)
      .set("ROW_COLS", row_cols)
      .set("ROW_RATES", row_rates);
  return value.device()->kernels().get(spec);
}

}  // namespace

AdamStepPlan ScaledAdam::plan_step(tensor::NodeId id, const Tensor& value, const Tensor& grad, double lr) {
  core::check(grad.shape() == value.shape(), "Adam gradient shape does not match its parameter");
  core::check(value.dtype() == tensor::DType::F32 && grad.dtype() == tensor::DType::F32,
              "Adam updates f32 parameters");
  ScaledAdamState& state = records_[id];
  AdamStepPlan plan;
  plan.grad = grad.detach();
  plan.value = value.detach();
  const tensor::Shape& shape = plan.grad.shape();

  // The second moment: the parameter's shape, or [N, 1, ..., 1] when reduced per row.
  plan.reduce = state.reduce_second_moment && plan.grad.rank() > 1;
  tensor::Shape v_shape = shape;
  if (plan.reduce) {
    v_shape.assign(shape.size(), 1);
    v_shape[0] = shape[0];
  }

  const float b1 = kBeta1;
  const float b2 = kBeta2;
  const bool has_moments =
      state.moments && state.moments->m.shape() == shape && state.moments->v.shape() == v_shape;
  ScaledAdamMoments next;
  next.t = has_moments ? state.moments->t + 1 : 1;
  next.m = Tensor::empty(shape, tensor::DType::F32, plan.grad.device());
  next.v = Tensor::empty(v_shape, tensor::DType::F32, plan.grad.device());
  plan.updated = Tensor::empty(shape, tensor::DType::F32, plan.grad.device());
  plan.args = AdamKernelArgs{
      .b1 = b1,
      .one_minus_b1 = 1.0f - b1,
      .b2 = b2,
      .one_minus_b2 = 1.0f - b2,
      .c1 = 1.0f - powi_f32(b1, next.t),
      .c2 = 1.0f - powi_f32(b2, next.t),
      .eps = kEpsilon,
      .lr = static_cast<float>(lr),
      .has_moments = has_moments ? 1u : 0u,
  };
  // Absent inputs are never read; any valid buffer stands in for them.
  plan.m_in = has_moments ? state.moments->m.buffer() : plan.grad.buffer();
  plan.v_in = has_moments ? state.moments->v.buffer() : plan.grad.buffer();
  plan.lr_factor = state.lr_factor;
  plan.lr_offset = state.lr_offset;
  plan.m_out = next.m;
  plan.v_out = next.v;
  state.moments = std::move(next);
  return plan;
}

Tensor ScaledAdam::step(tensor::NodeId id, const Tensor& value, const Tensor& grad, double lr) {
  tensor::NoGradGuard no_grad;
  const AdamStepPlan plan = plan_step(id, value, grad, lr);
  const Tensor& g = plan.grad;
  const tensor::Shape& shape = g.shape();
  std::optional<RateTable> factor, offset;
  if (plan.lr_factor) factor = rate_table(*plan.lr_factor, shape);
  if (plan.lr_offset) offset = rate_table(*plan.lr_offset, shape);
  const gpu::Buffer& f_buf = factor ? factor->table.buffer() : g.buffer();
  const gpu::Buffer& o_buf = offset ? offset->table.buffer() : g.buffer();
  const std::size_t n = g.numel();
  if (n > 0) {
    const std::uint32_t count = as_u32(n);
    if (plan.reduce) {
      const std::uint32_t rows = as_u32(shape[0]);
      adam_kernel(g, "scaled_adam_rows", 64, factor, offset, as_u32(n / shape[0]))
          .launch(gpu::fold_workgroup_count(rows / 64 + (rows % 64 != 0)), plan.value.buffer(), g.buffer(), plan.m_in,
                  plan.v_in, f_buf, o_buf, plan.updated.buffer(), plan.m_out.buffer(), plan.v_out.buffer(), rows,
                  plan.args);
    } else {
      adam_kernel(g, "scaled_adam_elements", 256, factor, offset, 0)
          .launch(gpu::fold_workgroup_count(count / 256 + (count % 256 != 0)), plan.value.buffer(), g.buffer(),
                  plan.m_in, plan.v_in, f_buf, o_buf, plan.updated.buffer(), plan.m_out.buffer(), plan.v_out.buffer(),
                  count, plan.args);
    }
  }
  return plan.updated;
}

}  // namespace vrenna::train
