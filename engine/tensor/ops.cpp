/*
 * Implements the element-wise, reduction and data-movement operations on tensors by launching GPU
 * kernels, and gives the differentiable ones a backward function for the tape. A public operation
 * checks its inputs, runs a raw helper that allocates the output and dispatches a kernel, then
 * hands the output to record1, record2 or record_op with a closure that turns the output's
 * gradient g into one gradient per input. Broadcasting ties both directions together: the forward
 * pass stretches operands to a common shape, and sum_to_shape brings gradients back to each
 * operand's own shape. Backward closures are mostly written with the same public operations, so a
 * change to one can alter the gradients of others.
 */
#include "engine/tensor/ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/tensor/autodiff.h"
#include "engine/tensor/launch.h"

namespace vrenna::tensor {
namespace {

using detail::Layout;
using Grads = std::vector<std::optional<Tensor>>;

// Operation codes of kernels/elementwise.cl.
enum BinaryOp : std::uint32_t {
  // The values go to the kernel as the OP define and also index kBinaryNames, so a new code needs
  // a matching kernel branch and a name at the same position. The order matters too: arithmetic()
  // tests op <= kMul to mean add, sub or mul.
  kAdd = 0, kSub = 1, kMul = 2, kDiv = 3, kMax = 4, kMin = 5, kEq = 6, kNe = 7, kLt = 8,
  kLe = 9, kGt = 10, kGe = 11, kAnd = 12, kOr = 13, kSigmoidGrad = 14,
};
// These go to the kernel as UNARY_OP, a separate number space from OP: 4 is kMax there and
// kSigmoid here.
enum UnaryOp : std::uint32_t {
  kNeg = 0, kExp = 1, kLog = 2, kSqrt = 3, kSigmoid = 4, kAbs = 5, kClamp = 6, kCast = 7,
  kSign = 8, kNot = 9, kSquare = 10,
};

// Indexed directly by BinaryOp without a bounds check, so the entries must stay in the order of
// the enum, one for each code.
constexpr const char* kBinaryNames[] = {"add", "sub", "mul", "div", "maximum", "minimum", "equal",
                                        "not_equal", "less", "less_equal", "greater",
                                        "greater_equal", "logical_and", "logical_or", "sigmoid_grad"};

std::uint32_t code(DType d) { return static_cast<std::uint32_t>(d); }

bool is_numeric(DType d) { return d == DType::F32 || d == DType::I32 || d == DType::U32; }

// Callers go straight on after this, so the checks count on core::fatal not returning. The message
// names the element type of t and adds `what` as the reason.
void require(bool ok, std::string_view op, const Tensor& t, std::string_view what) {
  if (!ok)
    core::fatal(fmt::format("{}: {} tensors are not supported ({})", op, dtype_name(t.dtype()), what));
}

void same_device(const Tensor& a, const Tensor& b, std::string_view op) {
  if (a.device() != b.device()) core::fatal(fmt::format("{}: the tensors are on different devices", op));
}

// A host number as a kernel scalar of element type T, converted as a cast would.
template <class T>
T to_scalar(double v) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else {
    // Converting NaN, or a value outside the range of T, to an integer is undefined in C++, so NaN
    // becomes 0 and the rest is truncated and then clamped before the cast. For uint8_t, 300.7
    // becomes 300 and then 255, and -1 becomes 0; infinities end at the limits of the type.
    if (std::isnan(v)) return T{0};
    double t = std::clamp(std::trunc(v), static_cast<double>(std::numeric_limits<T>::lowest()),
                          static_cast<double>(std::numeric_limits<T>::max()));
    return static_cast<T>(t);
  }
}

// Calls f with a value of the host type of `dtype` (bool as a 0/1 byte).
template <class F>
void with_scalar(DType dtype, double value, F&& f) {
  // The callback is generic and is instantiated once per host type, so the scalar it passes to the
  // kernel has the width of the tensor's elements. U8 and Bool share std::uint8_t but convert
  // differently: 0.5 gives 0 for U8 and 1 for Bool.
  switch (dtype) {
    case DType::F32: f(to_scalar<float>(value)); break;
    case DType::I32: f(to_scalar<std::int32_t>(value)); break;
    case DType::U32: f(to_scalar<std::uint32_t>(value)); break;
    case DType::U8: f(to_scalar<std::uint8_t>(value)); break;
    case DType::Bool: f(static_cast<std::uint8_t>(value != 0.0)); break;
  }
}

// MODE tells the kernel where the operands come from: 0 for buffers of one shape, 1 for a scalar
// second operand, 2 for broadcasting through the strides in Layout. The callers must pass
// arguments that fit the mode.
gpu::Defines elementwise_defines(DType a, DType out, std::uint32_t mode) {
  gpu::Defines d;
  d.set("DTYPE_A", code(a)).set("DTYPE_O", code(out)).set("MODE", mode);
  return d;
}

gpu::Defines binary_defines(BinaryOp op, DType a, DType out, std::uint32_t mode) {
  gpu::Defines d = elementwise_defines(a, out, mode);
  d.set("OP", static_cast<std::uint32_t>(op));
  return d;
}

// out = op(a, b) with broadcasting, without recording.
Tensor binary_raw(BinaryOp op, const Tensor& a, const Tensor& b, DType out_dtype) {
  const char* name = kBinaryNames[op];
  detail::check_defined(a, name);
  detail::check_defined(b, name);
  same_device(a, b, name);
  // There is no implicit promotion: mixed element types are fatal, and callers convert with cast()
  // first. Public operations rely on this when they check the type of `a` alone.
  if (a.dtype() != b.dtype())
    core::fatal(fmt::format("{}: element types differ ({} and {})", name, dtype_name(a.dtype()),
                            dtype_name(b.dtype())));
  Shape shape = broadcast_shapes(a.shape(), b.shape());
  Tensor out = Tensor::empty(shape, out_dtype, a.device());
  std::size_t n = out.numel();
  std::uint32_t count = detail::kernel_count(n);
  // When both operands already have the output shape, the kernel can index them linearly, so the
  // layout stays at its default and mode 0 is chosen. If either one is stretched, both get
  // strides, since mode 2 reads both through the layout.
  bool same = a.shape() == shape && b.shape() == shape;
  Layout layout;
  if (!same) {
    detail::fill_layout_shape(layout, shape);
    detail::fill_strides(layout.a, detail::broadcast_strides(a.shape(), shape));
    detail::fill_strides(layout.b, detail::broadcast_strides(b.shape(), shape));
  }
  // The kernel takes the same argument list in each mode, so the tensor-tensor case still has to
  // fill the scalar slot; it passes a zero of the operand type to keep the argument size right.
  gpu::Kernel k = detail::tensor_kernel(a.device(), "kernels/elementwise.cl", "binary",
                                        binary_defines(op, a.dtype(), out_dtype, same ? 0 : 2));
  with_scalar(a.dtype(), 0.0, [&](auto zero) {
    k.launch(detail::elementwise_groups(n), a.buffer(), b.buffer(), zero, out.buffer(), count, layout);
  });
  return out;
}

// The scalar is converted to the element type of `a`, not of the output, before the kernel sees
// it. Adding 0.7 to an i32 tensor therefore adds 0, and less_scalar on i32 with 2.5 compares
// against 2.
Tensor binary_scalar_raw(BinaryOp op, const Tensor& a, double s, DType out_dtype) {
  detail::check_defined(a, kBinaryNames[op]);
  Tensor out = Tensor::empty(a.shape(), out_dtype, a.device());
  std::size_t n = out.numel();
  std::uint32_t count = detail::kernel_count(n);
  gpu::Kernel k = detail::tensor_kernel(a.device(), "kernels/elementwise.cl", "binary",
                                        binary_defines(op, a.dtype(), out_dtype, 1));
  // The second buffer slot has no operand in mode 1, so the buffer of `a` is bound again as a
  // filler.
  with_scalar(a.dtype(), s, [&](auto scalar) {
    k.launch(detail::elementwise_groups(n), a.buffer(), a.buffer(), scalar, out.buffer(), count, Layout{});
  });
  return out;
}

// The parameters p0 and p1 are the bounds of kClamp; the other operations leave them at zero, but
// the kernel's argument list still has room for them. Both are converted to the input type, while
// out_dtype differs from it only for kCast.
Tensor unary_raw(UnaryOp op, const Tensor& a, DType out_dtype, double p0 = 0, double p1 = 0) {
  detail::check_defined(a, "unary operation");
  Tensor out = Tensor::empty(a.shape(), out_dtype, a.device());
  std::size_t n = out.numel();
  std::uint32_t count = detail::kernel_count(n);
  gpu::Defines defines = elementwise_defines(a.dtype(), out_dtype, 0);
  defines.set("UNARY_OP", static_cast<std::uint32_t>(op));
  gpu::Kernel k = detail::tensor_kernel(a.device(), "kernels/elementwise.cl", "unary_op", defines);
  with_scalar(a.dtype(), p0, [&](auto lo) {
    using T = decltype(lo);
    // T is std::uint8_t for Bool and U8 alike, so the type alone can't tell them apart; the
    // run-time test gives p1 the same 0/1 conversion that with_scalar gave p0.
    T hi = a.dtype() == DType::Bool ? static_cast<T>(p1 != 0.0) : to_scalar<T>(p1);
    k.launch(detail::elementwise_groups(n), a.buffer(), out.buffer(), count, lo, hi);
  });
  return out;
}

// Adapts a backward function with a single result to the list that record_op expects, with one
// entry per input.
Tensor record1(std::string_view name, const Tensor& a, Tensor out,
               std::function<std::optional<Tensor>(const Tensor& g)> backward) {
  Tensor inputs[] = {a};
  return record_op(name, inputs, std::move(out), [backward = std::move(backward)](const Tensor& g) {
    return Grads{backward(g)};
  });
}

// The backward function must return its gradients in the order a, b, because they are matched to
// the inputs by position.
Tensor record2(std::string_view name, const Tensor& a, const Tensor& b, Tensor out,
               std::function<Grads(const Tensor& g)> backward) {
  Tensor inputs[] = {a, b};
  return record_op(name, inputs, std::move(out), std::move(backward));
}

Tensor arithmetic(BinaryOp op, const Tensor& a, const Tensor& b) {
  detail::check_defined(a, kBinaryNames[op]);
  detail::check_defined(b, kBinaryNames[op]);
  // U8 is allowed for add, sub and mul but not for division, and Bool is refused for all of them.
  // Checking `a` is enough, as binary_raw stops when b has another type.
  bool ok = is_numeric(a.dtype()) || (a.dtype() == DType::U8 && op <= kMul);
  require(ok, kBinaryNames[op], a, "arithmetic needs f32, i32 or u32");
  return binary_raw(op, a, b, a.dtype());
}

Tensor zeros_like(const Tensor& t) { return Tensor::zeros(t.shape(), t.dtype(), t.device()); }

// Copies a region: dst[dst_offset + idx . dst_strides] = src[src_offset + idx . src_strides].
void strided_copy(const Tensor& src, const Tensor& dst, const Shape& region, const Shape& src_strides,
                  const Shape& dst_strides, std::size_t src_offset, std::size_t dst_offset) {
  // The copy is specialised by element size alone, so one kernel serves all types of the same
  // width. Strides and offsets count elements, not bytes, and dst must have elements as wide as
  // those of src. An empty region returns before any launch.
  std::size_t n = shape_numel(region);
  if (n == 0) return;
  Layout layout;
  detail::fill_layout_shape(layout, region);
  detail::fill_strides(layout.a, src_strides);
  detail::fill_strides(layout.b, dst_strides);
  gpu::Defines defines;
  defines.set("ELEM_BYTES", static_cast<std::uint32_t>(dtype_size(src.dtype())));
  gpu::Kernel k = detail::tensor_kernel(src.device(), "kernels/copy.cl", "strided_copy", defines);
  k.launch(detail::elementwise_groups(n), src.buffer(), dst.buffer(), detail::kernel_count(n),
           detail::kernel_count(src_offset), detail::kernel_count(dst_offset), layout);
}

Tensor sum_all_raw(const Tensor& a) {
  require(is_numeric(a.dtype()), "sum", a, "sums need f32, i32 or u32");
  std::size_t n = a.numel();
  // The result is dropped on purpose: the call stands here for its check of the count, because the
  // loop narrows n to 32 bits with a plain cast.
  detail::kernel_count(n);
  if (n == 0) return Tensor::zeros({1}, a.dtype(), a.device());
  // kItems is the fan-in of a pass and kGroup the number of partial sums per work-group. 100000
  // values shrink to 391, then 2, then 1 in three passes; the first needs ceil(391 / 64) = 7
  // work-groups.
  constexpr std::uint32_t kItems = 256, kGroup = 64;
  gpu::Defines defines;
  defines.set("DTYPE", code(a.dtype())).set("SUM_ITEMS", kItems);
  gpu::Kernel k = detail::tensor_kernel(a.device(), "kernels/reduce.cl", "sum_partial", defines, kGroup);
  // Each pass sums runs of kItems values, until one value is left.
  Tensor current = a;
  // The body runs at least once, so even a one-element input is summed into a new {1} tensor and
  // the result never shares the buffer of `a`. Each pass writes to a fresh tensor and reads the
  // one before, so no pass overwrites its own input.
  do {
    std::size_t partials = (n + kItems - 1) / kItems;
    Tensor next = Tensor::empty({partials}, a.dtype(), a.device());
    gpu::Groups groups = gpu::fold_workgroup_count(static_cast<std::uint32_t>((partials + kGroup - 1) / kGroup));
    k.launch(groups, current.buffer(), static_cast<std::uint32_t>(n), next.buffer());
    current = next;
    n = partials;
  } while (n > 1);
  return current;
}

Tensor sum_dim_raw(const Tensor& a, std::size_t axis) {
  require(is_numeric(a.dtype()), "sum_dim", a, "sums need f32, i32 or u32");
  if (axis >= a.rank())
    core::fatal(fmt::format("sum_dim: axis {} is out of range for shape {}", axis, shape_text(a.shape())));
  Shape shape = a.shape();
  // The tensor is seen as [outer, len, inner] around the summed axis. Shape [2, 3, 4] with axis 1
  // gives outer 2, len 3 and inner 4, hence 8 sums in an output of shape [2, 1, 4]. The axis stays
  // with extent 1, which lets the backward pass broadcast the gradient without a reshape.
  std::size_t outer = 1, inner = 1, len = shape[axis];
  for (std::size_t i = 0; i < axis; ++i) outer *= shape[i];
  for (std::size_t i = axis + 1; i < shape.size(); ++i) inner *= shape[i];
  shape[axis] = 1;
  std::size_t count = outer * inner;
  detail::kernel_count(a.numel());
  if (count == 0) return Tensor::empty(shape, a.dtype(), a.device());
  Tensor out = Tensor::empty(shape, a.dtype(), a.device());
  gpu::Defines defines;
  defines.set("DTYPE", code(a.dtype()));
  auto o = static_cast<std::uint32_t>(outer), l = static_cast<std::uint32_t>(len),
       in = static_cast<std::uint32_t>(inner);
  // Few outputs over a long axis: a work-group per output; otherwise an invocation per output.
  if (count < 4096 && len >= 1024) {
    // For example, [8, 100000] summed over axis 1 has 8 outputs and comes here, where a group can
    // share the work on one long run. Summing [100000, 8] over axis 1 has too many outputs and too
    // short an axis, and takes the other kernel.
    detail::tensor_kernel(a.device(), "kernels/reduce.cl", "sum_axis_group", defines)
        .launch(gpu::fold_workgroup_count(static_cast<std::uint32_t>(count)), a.buffer(), out.buffer(), o, l, in);
  } else {
    detail::tensor_kernel(a.device(), "kernels/reduce.cl", "sum_axis", defines)
        .launch(detail::elementwise_groups(count), a.buffer(), out.buffer(), o, l, in);
  }
  return out;
}

void check_axis(const Tensor& a, std::size_t axis, std::string_view op) {
  if (axis >= a.rank())
    core::fatal(fmt::format("{}: axis {} is out of range for shape {}", op, axis, shape_text(a.shape())));
}

}  // namespace

// ---- broadcasting --------------------------------------------------------------------------------

Shape broadcast_shapes(const Shape& a, const Shape& b) {
  // Shapes are aligned at their last axis, and axes absent on the left count as 1: [3, 1] with [2,
  // 1, 4] gives [2, 3, 4]. An extent of 1 yields to the other side, even when that is 0, so 1
  // against 0 gives 0 and an empty result.
  std::size_t rank = std::max(a.size(), b.size());
  Shape out(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    std::size_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    std::size_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1)
      core::fatal(fmt::format("Shapes {} and {} cannot be broadcast together", shape_text(a), shape_text(b)));
    out[i] = da == 1 ? db : da;
  }
  return out;
}

Tensor broadcast_to(const Tensor& a, const Shape& shape) {
  detail::check_defined(a, "broadcast_to");
  // With nothing to stretch, the tensor itself comes back, without a copy or a new tape entry.
  if (a.shape() == shape) return a;
  // Two shapes can be compatible and still not be a stretch of `a` to `shape`: [3] and [1]
  // broadcast to [3], which differs from the requested [1], so that request is fatal.
  if (broadcast_shapes(a.shape(), shape) != shape)
    core::fatal(fmt::format("Cannot broadcast {} to {}", shape_text(a.shape()), shape_text(shape)));
  Tensor out = Tensor::empty(shape, a.dtype(), a.device());
  strided_copy(a, out, shape, detail::broadcast_strides(a.shape(), shape), detail::contiguous_strides(shape), 0, 0);
  Shape from = a.shape();
  return record1("broadcast_to", a, out, [from](const Tensor& g) { return sum_to_shape(g, from); });
}

// The inverse direction of broadcasting: values that came from one repeated element are added up.
// From [2, 3, 4] to [3, 1], axis 0 is summed and dropped to give [3, 4], then axis 1 is summed to
// give [3, 1].
Tensor sum_to_shape(const Tensor& a, const Shape& shape) {
  detail::check_defined(a, "sum_to_shape");
  if (a.shape() == shape) return a;
  if (broadcast_shapes(shape, a.shape()) != a.shape())
    core::fatal(fmt::format("Cannot sum {} down to {}", shape_text(a.shape()), shape_text(shape)));
  Tensor t = a;
  std::size_t lead = a.rank() - shape.size();
  for (std::size_t i = 0; i < lead; ++i) {
    // The axis is 0 in each round because the reshape below removes the axis just summed, which
    // moves the next leading one to the front.
    t = sum_dim(t, 0);
    Shape rest(t.shape().begin() + 1, t.shape().end());
    t = t.reshape(rest);
  }
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 1 && t.shape()[i] != 1) t = sum_dim(t, i);
  return t.reshape(shape);
}

// ---- arithmetic ------------------------------------------------------------------------------------

Tensor add(const Tensor& a, const Tensor& b) {
  Tensor out = arithmetic(kAdd, a, b);
  // Only the shapes are captured, because the gradient of a sum or difference does not depend on
  // the operands' values. For a of shape [3] and b of shape [2, 3], g has shape [2, 3] and is
  // summed over axis 0 for a.
  Shape sa = a.shape(), sb = b.shape();
  return record2("add", a, b, out, [sa, sb](const Tensor& g) {
    return Grads{sum_to_shape(g, sa), sum_to_shape(g, sb)};
  });
}

Tensor sub(const Tensor& a, const Tensor& b) {
  Tensor out = arithmetic(kSub, a, b);
  Shape sa = a.shape(), sb = b.shape();
  return record2("sub", a, b, out, [sa, sb](const Tensor& g) {
    return Grads{sum_to_shape(g, sa), sum_to_shape(neg(g), sb)};
  });
}

namespace {
// Both gradients of a * b (or a / b) in one dispatch when g, a and b are f32 of one shape, which
// most products in a training step are; nullopt otherwise.
std::optional<Grads> fused_product_grads(const Tensor& g, const Tensor& a, const Tensor& b, bool quotient) {
  // Equal shapes are what allow the caller to return the result as it is: no operand was
  // broadcast, so nothing has to be summed back. Any other combination falls back to the separate
  // operations.
  if (g.dtype() != DType::F32 || a.dtype() != DType::F32 || b.dtype() != DType::F32 || a.shape() != g.shape() ||
      b.shape() != g.shape())
    return std::nullopt;
  Tensor ga = Tensor::empty(g.shape(), DType::F32, g.device());
  Tensor gb = Tensor::empty(g.shape(), DType::F32, g.device());
  const std::size_t n = g.numel();
  gpu::Defines defines = elementwise_defines(DType::F32, DType::F32, 0);
  defines.set("PRODUCT_GRADS", true);
  detail::tensor_kernel(g.device(), "kernels/elementwise.cl", "product_grads", defines)
      .launch(detail::elementwise_groups(n), g.buffer(), a.buffer(), b.buffer(), ga.buffer(), gb.buffer(),
              detail::kernel_count(n), quotient ? 1u : 0u);
  return Grads{std::move(ga), std::move(gb)};
}
}  // namespace

Tensor mul(const Tensor& a, const Tensor& b) {
  Tensor out = arithmetic(kMul, a, b);
  // The values are needed again in the backward pass, so both operands are kept, detached so that
  // the arithmetic done there is not recorded through them.
  Tensor ad = a.detach(), bd = b.detach();
  return record2("mul", a, b, out, [ad, bd](const Tensor& g) {
    if (auto fused = fused_product_grads(g, ad, bd, false)) return std::move(*fused);
    return Grads{sum_to_shape(mul(g, bd), ad.shape()), sum_to_shape(mul(g, ad), bd.shape())};
  });
}

Tensor div(const Tensor& a, const Tensor& b) {
  Tensor out = arithmetic(kDiv, a, b);
  Tensor ad = a.detach(), bd = b.detach();
  return record2("div", a, b, out, [ad, bd](const Tensor& g) {
    if (auto fused = fused_product_grads(g, ad, bd, true)) return std::move(*fused);
    // From d(a / b)/db = -a / (b * b). With a = 6, b = 2 and g = 1, b receives -6 / 4 = -1.5 and a
    // receives 1 / 2 = 0.5.
    Tensor gb = neg(div(mul(g, ad), mul(bd, bd)));
    return Grads{sum_to_shape(div(g, bd), ad.shape()), sum_to_shape(gb, bd.shape())};
  });
}

Tensor add_scalar(const Tensor& a, double s) {
  detail::check_defined(a, "add");
  require(is_numeric(a.dtype()) || a.dtype() == DType::U8, "add", a, "arithmetic");
  return record1("add_scalar", a, binary_scalar_raw(kAdd, a, s, a.dtype()), [](const Tensor& g) { return g; });
}

Tensor sub_scalar(const Tensor& a, double s) {
  detail::check_defined(a, "sub");
  require(is_numeric(a.dtype()) || a.dtype() == DType::U8, "sub", a, "arithmetic");
  return record1("sub_scalar", a, binary_scalar_raw(kSub, a, s, a.dtype()), [](const Tensor& g) { return g; });
}

Tensor mul_scalar(const Tensor& a, double s) {
  detail::check_defined(a, "mul");
  require(is_numeric(a.dtype()) || a.dtype() == DType::U8, "mul", a, "arithmetic");
  // The same factor is applied to the gradient by a recursive call on g, which needs only s and
  // not the input.
  return record1("mul_scalar", a, binary_scalar_raw(kMul, a, s, a.dtype()),
                 [s](const Tensor& g) { return mul_scalar(g, s); });
}

Tensor div_scalar(const Tensor& a, double s) {
  detail::check_defined(a, "div");
  require(is_numeric(a.dtype()), "div", a, "arithmetic");
  return record1("div_scalar", a, binary_scalar_raw(kDiv, a, s, a.dtype()),
                 [s](const Tensor& g) { return div_scalar(g, s); });
}

Tensor neg(const Tensor& a) {
  detail::check_defined(a, "neg");
  // Unsigned types have no negative values, so u32 is refused along with U8 and Bool. The backward
  // passes of sub and div also call neg, so their gradients must meet this rule.
  require(a.dtype() == DType::F32 || a.dtype() == DType::I32, "neg", a, "f32 or i32");
  return record1("neg", a, unary_raw(kNeg, a, a.dtype()), [](const Tensor& g) { return neg(g); });
}

Tensor operator+(const Tensor& a, const Tensor& b) { return add(a, b); }
Tensor operator-(const Tensor& a, const Tensor& b) { return sub(a, b); }
Tensor operator*(const Tensor& a, const Tensor& b) { return mul(a, b); }
Tensor operator/(const Tensor& a, const Tensor& b) { return div(a, b); }
Tensor operator+(const Tensor& a, double s) { return add_scalar(a, s); }
Tensor operator-(const Tensor& a, double s) { return sub_scalar(a, s); }
Tensor operator*(const Tensor& a, double s) { return mul_scalar(a, s); }
Tensor operator/(const Tensor& a, double s) { return div_scalar(a, s); }
Tensor operator*(double s, const Tensor& a) { return mul_scalar(a, s); }
Tensor operator-(const Tensor& a) { return neg(a); }

// ---- math ------------------------------------------------------------------------------------------

namespace {
Tensor float_unary(UnaryOp op, const Tensor& a, std::string_view name) {
  detail::check_defined(a, name);
  require(a.dtype() == DType::F32, name, a, "f32 only");
  return unary_raw(op, a, DType::F32);
}
}  // namespace

Tensor exp(const Tensor& a) {
  Tensor out = float_unary(kExp, a, "exp");
  // The derivative of exp is its own result, so the output is kept for the backward pass and
  // neither the input nor a second exponential is needed.
  Tensor od = out;
  return record1("exp", a, out, [od](const Tensor& g) { return mul(g, od); });
}

Tensor log(const Tensor& a) {
  Tensor out = float_unary(kLog, a, "log");
  Tensor ad = a.detach();
  return record1("log", a, out, [ad](const Tensor& g) { return div(g, ad); });
}

Tensor sqrt(const Tensor& a) {
  Tensor out = float_unary(kSqrt, a, "sqrt");
  // The derivative 0.5 / sqrt(a) is computed from the saved output: for a = 4 and g = 1 it is 0.5
  // / 2 = 0.25. At a = 0 this divides by zero, so the gradient is not finite there.
  Tensor od = out;
  return record1("sqrt", a, out, [od](const Tensor& g) { return div(mul_scalar(g, 0.5), od); });
}

Tensor sigmoid(const Tensor& a) {
  Tensor out = float_unary(kSigmoid, a, "sigmoid");
  Tensor od = out;
  // g * (s * (1 - s)) in one dispatch, with the same rounding as the separate operations.
  return record1("sigmoid", a, out, [od](const Tensor& g) { return binary_raw(kSigmoidGrad, g, od, DType::F32); });
}

Tensor abs(const Tensor& a) {
  detail::check_defined(a, "abs");
  require(a.dtype() == DType::F32 || a.dtype() == DType::I32 || a.dtype() == DType::U32, "abs", a, "numeric");
  Tensor ad = a.detach();
  return record1("abs", a, unary_raw(kAbs, a, a.dtype()), [ad](const Tensor& g) { return mul(g, sign(ad)); });
}

Tensor square(const Tensor& a) {
  detail::check_defined(a, "square");
  require(is_numeric(a.dtype()), "square", a, "numeric");
  // The factor 2 * a is computed only when the backward pass runs; for a = 3 and g = 1 the
  // gradient is 6.
  Tensor ad = a.detach();
  return record1("square", a, unary_raw(kSquare, a, a.dtype()),
                 [ad](const Tensor& g) { return mul(g, mul_scalar(ad, 2.0)); });
}

Tensor sign(const Tensor& a) {
  detail::check_defined(a, "sign");
  require(a.dtype() == DType::F32 || a.dtype() == DType::I32, "sign", a, "f32 or i32");
  // The result is not recorded, so no gradient flows back through sign(); abs() uses it as a plain
  // factor in its backward pass.
  return unary_raw(kSign, a, a.dtype());
}

Tensor clamp(const Tensor& a, double lo, double hi) {
  detail::check_defined(a, "clamp");
  require(is_numeric(a.dtype()), "clamp", a, "numeric");
  Tensor out = unary_raw(kClamp, a, a.dtype(), lo, hi);
  // Both sides of the clamp are kept because the backward pass finds the unclamped elements by
  // comparing them, not by testing the bounds again. An input exactly at a bound therefore still
  // passes its gradient.
  Tensor ad = a.detach(), od = out.detach();
  return record1("clamp", a, out, [ad, od](const Tensor& g) {
    // An input passes its gradient where the clamp left it as it was, i.e. inside [lo, hi]; a
    // NaN input is unequal to its NaN output and passes none.
    return where(equal(od, ad), g, Tensor::zeros({1}, g.dtype(), g.device()));
  });
}

Tensor clamp_min(const Tensor& a, double lo) {
  // The open side must not limit anything. For f32 it is infinity; for integer types the largest
  // double is brought down by to_scalar to the type's own maximum, such as 2147483647 for i32.
  return clamp(a, lo, a.dtype() == DType::F32 ? std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::max());
}

Tensor clamp_max(const Tensor& a, double hi) {
  return clamp(a, a.dtype() == DType::F32 ? -std::numeric_limits<double>::infinity()
                                          : std::numeric_limits<double>::lowest(),
               hi);
}

namespace {
// Gradients of cond ? a : b (also of maximum/minimum): g goes to a where cond holds, else to b.
Grads select_grads(const Tensor& cond, const Tensor& g, const Shape& sa, const Shape& sb) {
  // Both selections run at the shape of g, with zeros on the side not chosen, and only then is
  // each result summed to its operand's shape. Summing first would mix elements that belong to
  // different sides.
  Tensor z = zeros_like(g);
  return Grads{sum_to_shape(where(cond, g, z), sa), sum_to_shape(where(cond, z, g), sb)};
}

// maximum (op kMax, a wins where a >= b) or minimum (kMin, a wins where a <= b).
Tensor extremum(BinaryOp op, const Tensor& a, const Tensor& b) {
  const char* name = kBinaryNames[op];
  detail::check_defined(a, name);
  require(is_numeric(a.dtype()), name, a, "numeric");
  Tensor out = binary_raw(op, a, b, a.dtype());
  Tensor ad = a.detach(), bd = b.detach();
  return record2(name, a, b, out, [ad, bd, op](const Tensor& g) {
    // The choice is made again from the operands when the backward pass runs. Ties go wholly to a:
    // with a = b = 5, a receives g and b receives 0, so the gradient is neither split nor counted
    // twice.
    Tensor pick_a = op == kMax ? greater_equal(ad, bd) : less_equal(ad, bd);
    return select_grads(pick_a, g, ad.shape(), bd.shape());
  });
}
}  // namespace

Tensor maximum(const Tensor& a, const Tensor& b) { return extremum(kMax, a, b); }
Tensor minimum(const Tensor& a, const Tensor& b) { return extremum(kMin, a, b); }

// ---- comparison and selection ----------------------------------------------------------------

Tensor equal(const Tensor& a, const Tensor& b) { return binary_raw(kEq, a, b, DType::Bool); }
Tensor not_equal(const Tensor& a, const Tensor& b) { return binary_raw(kNe, a, b, DType::Bool); }
Tensor less(const Tensor& a, const Tensor& b) { return binary_raw(kLt, a, b, DType::Bool); }
Tensor less_equal(const Tensor& a, const Tensor& b) { return binary_raw(kLe, a, b, DType::Bool); }
Tensor greater(const Tensor& a, const Tensor& b) { return binary_raw(kGt, a, b, DType::Bool); }
Tensor greater_equal(const Tensor& a, const Tensor& b) { return binary_raw(kGe, a, b, DType::Bool); }
Tensor less_scalar(const Tensor& a, double s) { return binary_scalar_raw(kLt, a, s, DType::Bool); }
Tensor greater_scalar(const Tensor& a, double s) { return binary_scalar_raw(kGt, a, s, DType::Bool); }

Tensor logical_and(const Tensor& a, const Tensor& b) {
  detail::check_defined(a, "logical_and");
  // Only `a` is tested here; binary_raw rejects a b of another type, so both end up as Bool.
  require(a.dtype() == DType::Bool, "logical_and", a, "bool only");
  return binary_raw(kAnd, a, b, DType::Bool);
}

Tensor logical_or(const Tensor& a, const Tensor& b) {
  detail::check_defined(a, "logical_or");
  require(a.dtype() == DType::Bool, "logical_or", a, "bool only");
  return binary_raw(kOr, a, b, DType::Bool);
}

Tensor logical_not(const Tensor& a) {
  detail::check_defined(a, "logical_not");
  require(a.dtype() == DType::Bool, "logical_not", a, "bool only");
  return unary_raw(kNot, a, DType::Bool);
}

Tensor where(const Tensor& cond, const Tensor& a, const Tensor& b) {
  for (const Tensor* t : {&cond, &a, &b}) detail::check_defined(*t, "where");
  require(cond.dtype() == DType::Bool, "where", cond, "the condition must be bool");
  same_device(cond, a, "where");
  same_device(a, b, "where");
  if (a.dtype() != b.dtype())
    core::fatal(fmt::format("where: element types differ ({} and {})", dtype_name(a.dtype()), dtype_name(b.dtype())));
  // All three tensors take part in broadcasting, so a one-element branch, such as the zero that
  // clamp passes, need not be expanded by the caller.
  Shape shape = broadcast_shapes(broadcast_shapes(cond.shape(), a.shape()), b.shape());
  Tensor out = Tensor::empty(shape, a.dtype(), a.device());
  std::size_t n = out.numel();
  Layout layout;
  detail::fill_layout_shape(layout, shape);
  detail::fill_strides(layout.a, detail::broadcast_strides(a.shape(), shape));
  detail::fill_strides(layout.b, detail::broadcast_strides(b.shape(), shape));
  // Slots a and b hold the strides of the two branches and slot c those of the condition, although
  // the condition comes first in the buffer arguments below.
  detail::fill_strides(layout.c, detail::broadcast_strides(cond.shape(), shape));
  gpu::Defines defines = elementwise_defines(a.dtype(), a.dtype(), 2);
  defines.set("WHERE", true);
  detail::tensor_kernel(a.device(), "kernels/elementwise.cl", "where_select", defines)
      .launch(detail::elementwise_groups(n), cond.buffer(), a.buffer(), b.buffer(), out.buffer(),
              detail::kernel_count(n), layout);
  Tensor cd = cond.detach();
  Shape sa = a.shape(), sb = b.shape();
  // The condition is not an input on the tape, since a selection has no gradient with respect to
  // it; the closure only reads it to route g.
  return record2("where", a, b, out, [cd, sa, sb](const Tensor& g) { return select_grads(cd, g, sa, sb); });
}

Tensor cast(const Tensor& a, DType dtype) {
  detail::check_defined(a, "cast");
  // The same type returns the tensor itself, which keeps its place on the tape. A real conversion
  // is not recorded, so gradients stop there.
  if (a.dtype() == dtype) return a;
  return unary_raw(kCast, a, dtype);
}

// ---- reductions -----------------------------------------------------------------------------------

Tensor sum(const Tensor& a) {
  detail::check_defined(a, "sum");
  Tensor out = sum_all_raw(a);
  Shape sa = a.shape();
  // The total has shape [1], so g is first given as many axes of extent 1 as the input has: for
  // [2, 3] it goes from [1] to [1, 1] and is then broadcast to [2, 3]. The round brackets matter,
  // as Shape(2, 1) is two ones while braces would list the extents 2 and 1.
  return record1("sum", a, out, [sa](const Tensor& g) { return broadcast_to(g.reshape(Shape(sa.size(), 1)), sa); });
}

Tensor mean(const Tensor& a) {
  detail::check_defined(a, "mean");
  require(a.dtype() == DType::F32, "mean", a, "f32 only");
  // The mean needs no backward function of its own, since sum and div_scalar each record
  // themselves.
  return div_scalar(sum(a), static_cast<double>(a.numel()));
}

Tensor sum_dim(const Tensor& a, std::size_t axis) {
  detail::check_defined(a, "sum_dim");
  Tensor out = sum_dim_raw(a, axis);
  Shape sa = a.shape();
  return record1("sum_dim", a, out, [sa](const Tensor& g) { return broadcast_to(g, sa); });
}

Tensor mean_dim(const Tensor& a, std::size_t axis) {
  detail::check_defined(a, "mean_dim");
  require(a.dtype() == DType::F32, "mean_dim", a, "f32 only");
  // This has to come before a.dim(axis) is read below, and it makes the message name mean_dim
  // rather than sum_dim.
  check_axis(a, axis, "mean_dim");
  return div_scalar(sum_dim(a, axis), static_cast<double>(a.dim(axis)));
}

// ---- data movement ----------------------------------------------------------------------------------

Tensor slice(const Tensor& a, std::size_t axis, std::size_t start, std::size_t end) {
  detail::check_defined(a, "slice");
  check_axis(a, axis, "slice");
  // The range is half-open, and start equal to end is valid and gives an empty slice. Testing the
  // order first also keeps end - start from wrapping around below.
  if (start > end || end > a.dim(axis))
    core::fatal(fmt::format("slice: [{}, {}) is out of range for extent {} of shape {}", start, end, a.dim(axis),
                            shape_text(a.shape())));
  Shape shape = a.shape();
  shape[axis] = end - start;
  Tensor out = Tensor::empty(shape, a.dtype(), a.device());
  Shape strides = detail::contiguous_strides(a.shape());
  // The region has the slice's shape but walks the source with the source's strides. Rows 1 to 2
  // of a [4, 5] tensor (start 1, end 3) copy a [2, 5] region with strides [5, 1] from element
  // offset 1 * 5 = 5. The result is a copy, not a view.
  strided_copy(a, out, shape, strides, detail::contiguous_strides(shape), start * strides[axis], 0);
  Shape sa = a.shape();
  return record1("slice", a, out, [sa, axis, start](const Tensor& g) {
    // One pass writes the slice's gradient and the zeros around it.
    if (g.numel() == 0) return Tensor::zeros(sa, g.dtype(), g.device());
    Tensor full = Tensor::empty(sa, g.dtype(), g.device());
    const std::size_t n = full.numel();
    std::size_t inner = 1;
    // The elements covered by one step along the axis: 5 for axis 0 of [4, 5]. With the extent,
    // start and length it lets the kernel tell for each output position whether it lies inside the
    // slice.
    for (std::size_t d = axis + 1; d < sa.size(); ++d) inner *= sa[d];
    gpu::Defines defines;
    defines.set("ELEM_BYTES", static_cast<std::uint32_t>(dtype_size(g.dtype())));
    detail::tensor_kernel(g.device(), "kernels/copy.cl", "pad_axis", defines)
        .launch(detail::elementwise_groups(n), g.buffer(), full.buffer(), detail::kernel_count(n),
                detail::kernel_count(sa[axis]), detail::kernel_count(inner), detail::kernel_count(start),
                detail::kernel_count(g.dim(axis)));
    return full;
  });
}

Tensor cat(std::span<const Tensor> tensors, std::size_t axis) {
  if (tensors.empty()) core::fatal("cat: no tensors to join");
  for (const Tensor& t : tensors) detail::check_defined(t, "cat");
  const Tensor& first = tensors.front();
  check_axis(first, axis, "cat");
  Shape shape = first.shape();
  // The joined extent starts at zero and grows by each tensor, the first one included, as the loop
  // checks them.
  shape[axis] = 0;
  for (const Tensor& t : tensors) {
    bool fits = t.rank() == first.rank() && t.dtype() == first.dtype() && t.device() == first.device();
    // The `fits &&` in the condition stops the loop before any extent is read when the rank
    // differs, which keeps first.dim(i) within range. The joined axis is the only one whose
    // extents may differ.
    for (std::size_t i = 0; fits && i < t.rank(); ++i) fits = i == axis || t.dim(i) == first.dim(i);
    if (!fits)
      core::fatal(fmt::format("cat: a {} tensor of shape {} does not join a {} tensor of shape {} along axis {}",
                              dtype_name(t.dtype()), shape_text(t.shape()), dtype_name(first.dtype()),
                              shape_text(first.shape()), axis));
    shape[axis] += t.dim(axis);
  }
  Tensor out = Tensor::empty(shape, first.dtype(), first.device());
  Shape out_strides = detail::contiguous_strides(shape);
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (const Tensor& t : tensors) {
    // Each tensor is copied into its own band of the output. Joining [2, 3] and [1, 3] along axis
    // 0 gives [3, 3] with strides [3, 1], so the second starts at element 2 * 3 = 6. A tensor with
    // no elements is skipped by strided_copy.
    strided_copy(t, out, t.shape(), detail::contiguous_strides(t.shape()), out_strides, 0, offset * out_strides[axis]);
    offsets.push_back(offset);
    offset += t.dim(axis);
  }
  // The closure keeps offsets and extents by value, because the span may refer to storage that is
  // gone when the backward pass runs. Each input's gradient is the band of the output's gradient
  // at its offset.
  std::vector<std::size_t> extents;
  for (const Tensor& t : tensors) extents.push_back(t.dim(axis));
  return record_op("cat", tensors, std::vector<Tensor>{out},
                   [axis, offsets, extents](const std::vector<std::optional<Tensor>>& grads) {
                     Grads in;
                     for (std::size_t i = 0; i < offsets.size(); ++i)
                       in.push_back(slice(*grads[0], axis, offsets[i], offsets[i] + extents[i]));
                     return in;
                   })[0];
}

Tensor cat(std::initializer_list<Tensor> tensors, std::size_t axis) {
  return cat(std::span<const Tensor>(tensors.begin(), tensors.size()), axis);
}

Tensor permute(const Tensor& a, std::span<const std::size_t> axes) {
  detail::check_defined(a, "permute");
  std::vector<bool> used(a.rank(), false);
  bool ok = axes.size() == a.rank();
  for (std::size_t i = 0; ok && i < axes.size(); ++i) {
    // The range test must come first, since axes[i] then indexes `used`. With the length equal to
    // the rank, in-range axes without repeats are a full permutation.
    ok = axes[i] < a.rank() && !used[axes[i]];
    if (ok) used[axes[i]] = true;
  }
  if (!ok) core::fatal(fmt::format("permute: ({}) is not a permutation of the axes of {}",
                                   fmt::join(axes, ", "), shape_text(a.shape())));
  Shape shape(a.rank()), src_strides(a.rank());
  Shape strides = detail::contiguous_strides(a.shape());
  for (std::size_t i = 0; i < axes.size(); ++i) {
    // Output axis i walks source axis axes[i]. For [2, 3, 4] with axes (2, 0, 1) the output is [4,
    // 2, 3], and the source strides [12, 4, 1] are reordered to [1, 12, 4].
    shape[i] = a.dim(axes[i]);
    src_strides[i] = strides[axes[i]];
  }
  Tensor out = Tensor::empty(shape, a.dtype(), a.device());
  strided_copy(a, out, shape, src_strides, detail::contiguous_strides(shape), 0, 0);
  std::vector<std::size_t> inverse(axes.size());
  // The gradient is moved back by the inverse order: for axes (2, 0, 1) it is (1, 2, 0), which
  // turns [4, 2, 3] into [2, 3, 4] again.
  for (std::size_t i = 0; i < axes.size(); ++i) inverse[axes[i]] = i;
  return record1("permute", a, out, [inverse](const Tensor& g) { return permute(g, inverse); });
}

Tensor permute(const Tensor& a, std::initializer_list<std::size_t> axes) {
  return permute(a, std::span<const std::size_t>(axes.begin(), axes.size()));
}

Tensor gather_rows(const Tensor& a, const Tensor& index) {
  detail::check_defined(a, "gather_rows");
  detail::check_defined(index, "gather_rows");
  // A rank of 0 must stop here, because the code below writes shape[0] and skips the first extent
  // of the shape.
  if (a.rank() == 0) core::fatal("gather_rows: the tensor has no rows");
  if (index.dtype() != DType::U32 || index.rank() != 1)
    core::fatal(fmt::format("gather_rows: the index must be a 1-D u32 tensor, not {} {}",
                            dtype_name(index.dtype()), shape_text(index.shape())));
  same_device(a, index, "gather_rows");
  Shape shape = a.shape();
  // One output row per index entry, in index order, with repeats allowed: [5, 3] indexed by [4, 0,
  // 4] gives [3, 3]. The backward pass adds rows into zeros instead of copying them, because
  // source row 4 then owes its gradient to two output rows.
  shape[0] = index.numel();
  std::size_t row_len = shape_numel(Shape(a.shape().begin() + 1, a.shape().end()));
  Tensor out = Tensor::empty(shape, a.dtype(), a.device());
  std::size_t n = out.numel();
  if (n > 0) {
    gpu::Defines defines;
    defines.set("ELEM_BYTES", static_cast<std::uint32_t>(dtype_size(a.dtype())));
    detail::tensor_kernel(a.device(), "kernels/copy.cl", "gather_rows", defines)
        .launch(detail::elementwise_groups(n), a.buffer(), index.buffer(), out.buffer(),
                detail::kernel_count(index.numel()), detail::kernel_count(row_len), detail::kernel_count(a.dim(0)));
  }
  Shape sa = a.shape();
  Tensor id = index;
  return record1("gather_rows", a, out, [sa, id](const Tensor& g) {
    return index_add_rows(Tensor::zeros(sa, DType::F32, g.device()), id, g);
  });
}

Tensor index_add_rows(const Tensor& target, const Tensor& index, const Tensor& rows) {
  for (const Tensor* t : {&target, &index, &rows}) detail::check_defined(*t, "index_add_rows");
  require(target.dtype() == DType::F32 && rows.dtype() == DType::F32, "index_add_rows", target, "f32 only");
  if (index.dtype() != DType::U32 || index.rank() != 1)
    core::fatal("index_add_rows: the index must be a 1-D u32 tensor");
  Shape expected = target.shape();
  if (expected.empty()) core::fatal("index_add_rows: the target has no rows");
  // The rows must look like the target except for the first extent, which is the number of index
  // entries.
  expected[0] = index.numel();
  if (rows.shape() != expected)
    core::fatal(fmt::format("index_add_rows: rows of shape {} do not fit index {} and target {}",
                            shape_text(rows.shape()), shape_text(index.shape()), shape_text(target.shape())));
  // The kernel updates its output in place, so it works on a clone and the caller's target keeps
  // its values. Detaching first keeps the clone itself off the tape; record2 records the whole
  // operation below.
  Tensor out = target.detach().clone();
  std::size_t n = rows.numel();
  if (n > 0) {
    // Dividing is fine only inside this branch: a non-zero n means that the index has at least one
    // entry.
    std::size_t row_len = n / index.numel();
    detail::tensor_kernel(target.device(), "kernels/copy.cl", "index_add_rows", gpu::Defines{}.set("ELEM_BYTES", 4u))
        .launch(detail::elementwise_groups(n), out.buffer(), index.buffer(), rows.buffer(),
                detail::kernel_count(index.numel()), detail::kernel_count(row_len), detail::kernel_count(target.dim(0)));
  }
  Tensor id = index;
  // The target is passed through unchanged, so it receives g whole, while each added row receives
  // the gradient of the target row it went to. This and gather_rows are each other's backward
  // pass.
  return record2("index_add_rows", target, rows, out, [id](const Tensor& g) {
    return Grads{g, gather_rows(g, id)};
  });
}

}  // namespace vrenna::tensor
