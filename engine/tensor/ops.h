#pragma once
// Tensor operations. Each runs on the device of its inputs, queued in order; each records itself
// on the tape (engine/tensor/autodiff.h) when an input is tracked.
//
// Element-wise binary operations broadcast as NumPy does: shapes are aligned at their last
// dimension and an extent of 1 (or a missing leading dimension) stretches to the other's. Both
// operands must have one element type; integer division by zero gives 0. Float max/min
// propagate NaN; comparisons with NaN are false (except ne). Comparisons give bool tensors.
//
// Reductions keep the reduced axis with extent 1 (`sum_dim` of [4, 3] over axis 0 is [1, 3]);
// `sum`/`mean` over everything give shape [1]. The sum of no elements is 0, their mean NaN.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/tensor/tensor.h"

namespace vrenna::tensor {

// ---- element-wise arithmetic (f32, i32, u32; add/sub/mul also u8) --------------------------------
Tensor add(const Tensor& a, const Tensor& b);
Tensor sub(const Tensor& a, const Tensor& b);
Tensor mul(const Tensor& a, const Tensor& b);
Tensor div(const Tensor& a, const Tensor& b);
// With a scalar of the tensor's element type (converted as a cast would).
Tensor add_scalar(const Tensor& a, double s);
Tensor sub_scalar(const Tensor& a, double s);
Tensor mul_scalar(const Tensor& a, double s);
Tensor div_scalar(const Tensor& a, double s);
Tensor neg(const Tensor& a);

Tensor operator+(const Tensor& a, const Tensor& b);
Tensor operator-(const Tensor& a, const Tensor& b);
Tensor operator*(const Tensor& a, const Tensor& b);
Tensor operator/(const Tensor& a, const Tensor& b);
Tensor operator+(const Tensor& a, double s);
Tensor operator-(const Tensor& a, double s);
Tensor operator*(const Tensor& a, double s);
Tensor operator/(const Tensor& a, double s);
Tensor operator*(double s, const Tensor& a);
Tensor operator-(const Tensor& a);

// ---- math (f32; abs, clamp, max, min also integers) ----------------------------------------------
Tensor exp(const Tensor& a);
Tensor log(const Tensor& a);  // natural logarithm
Tensor sqrt(const Tensor& a);
Tensor sigmoid(const Tensor& a);
Tensor abs(const Tensor& a);
Tensor square(const Tensor& a);
Tensor sign(const Tensor& a);  // -1, 0, 1 (NaN stays NaN); no gradient
// Limits every element to [lo, hi]; NaN stays NaN. Gradient flows where lo <= a <= hi.
Tensor clamp(const Tensor& a, double lo, double hi);
Tensor clamp_min(const Tensor& a, double lo);
Tensor clamp_max(const Tensor& a, double hi);
// Element-wise maximum/minimum. The gradient goes to a where a >= b (max) / a <= b (min).
Tensor maximum(const Tensor& a, const Tensor& b);
Tensor minimum(const Tensor& a, const Tensor& b);

// ---- comparison and selection (result bool) ------------------------------------------------------
Tensor equal(const Tensor& a, const Tensor& b);
Tensor not_equal(const Tensor& a, const Tensor& b);
Tensor less(const Tensor& a, const Tensor& b);
Tensor less_equal(const Tensor& a, const Tensor& b);
Tensor greater(const Tensor& a, const Tensor& b);
Tensor greater_equal(const Tensor& a, const Tensor& b);
// Against a scalar of a's element type.
Tensor less_scalar(const Tensor& a, double s);
Tensor greater_scalar(const Tensor& a, double s);
Tensor logical_and(const Tensor& a, const Tensor& b);  // bool
Tensor logical_or(const Tensor& a, const Tensor& b);   // bool
Tensor logical_not(const Tensor& a);                   // bool
// cond ? a : b, broadcasting all three (cond bool, a and b one element type).
Tensor where(const Tensor& cond, const Tensor& a, const Tensor& b);
// Converts element types: floats to integers truncate toward zero and saturate (NaN gives 0),
// anything to bool is "!= 0", integers wrap. f32 to f32 keeps the gradient.
Tensor cast(const Tensor& a, DType dtype);

// ---- reductions (f32, i32, u32) -------------------------------------------------------------------
Tensor sum(const Tensor& a);                     // [1]
Tensor mean(const Tensor& a);                    // [1], f32
Tensor sum_dim(const Tensor& a, std::size_t axis);   // axis kept with extent 1
Tensor mean_dim(const Tensor& a, std::size_t axis);  // f32

// ---- data movement (any element type) ----------------------------------------------------------
// Elements [start, end) along `axis`.
Tensor slice(const Tensor& a, std::size_t axis, std::size_t start, std::size_t end);
// Joins tensors along `axis`; every other extent must agree. Empty tensors take part normally.
Tensor cat(std::span<const Tensor> tensors, std::size_t axis);
Tensor cat(std::initializer_list<Tensor> tensors, std::size_t axis);
// out has dimension i = a's dimension axes[i] (a copy).
Tensor permute(const Tensor& a, std::span<const std::size_t> axes);
Tensor permute(const Tensor& a, std::initializer_list<std::size_t> axes);
// Rows along axis 0: out[i, ...] = a[index[i], ...] (index u32, 1-D). An index past the rows
// gives a row of zeros. The gradient is added back into the selected rows.
Tensor gather_rows(const Tensor& a, const Tensor& index);
// target[index[i], ...] += rows[i, ...] (f32), returning a new tensor; repeated indices add up.
Tensor index_add_rows(const Tensor& target, const Tensor& index, const Tensor& rows);
// The tensor stretched to `shape` under the broadcasting rules (a copy).
Tensor broadcast_to(const Tensor& a, const Shape& shape);
// Sums a broadcast result back to `shape` (the inverse of broadcast_to for gradients).
Tensor sum_to_shape(const Tensor& a, const Shape& shape);

// The shape two operands broadcast to; aborts when they cannot.
Shape broadcast_shapes(const Shape& a, const Shape& b);

}  // namespace vrenna::tensor
