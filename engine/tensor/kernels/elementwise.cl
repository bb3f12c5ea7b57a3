#pragma OPENCL FP_CONTRACT OFF
// Element-wise operations, one element per invocation. The operation (OP), the element types
// (DTYPE_A, DTYPE_O) and the operand layout (MODE) are compile-time values: a branch on the
// operation at run time keeps CPU compilers from vectorising the work-group loop (a third of the
// bandwidth on PoCL).
//
// MODE 0: operands have the output's shape; 1: b is the scalar argument; 2: broadcast through
// the layout's strides.
#include "types.clh"

#if DTYPE_A == VR_DTYPE_F32
#define TA float
#elif DTYPE_A == VR_DTYPE_I32
#define TA int
#elif DTYPE_A == VR_DTYPE_U32
#define TA uint
#else
#define TA uchar
#endif

#if DTYPE_O == VR_DTYPE_F32
#define TO float
#elif DTYPE_O == VR_DTYPE_I32
#define TO int
#elif DTYPE_O == VR_DTYPE_U32
#define TO uint
#else
#define TO uchar
#endif

#define A_IS_FLOAT (DTYPE_A == VR_DTYPE_F32)

// ---- binary: out = f(a, b), a and b of type TA ------------------------------------------
#define OP_ADD 0
#define OP_SUB 1
#define OP_MUL 2
#define OP_DIV 3
#define OP_MAX 4
#define OP_MIN 5
#define OP_EQ 6
#define OP_NE 7
#define OP_LT 8
#define OP_LE 9
#define OP_GT 10
#define OP_GE 11
#define OP_AND 12
#define OP_OR 13
#define OP_SIGMOID_GRAD 14

inline TA vr_div(TA a, TA b) {
#if A_IS_FLOAT
  return a / b;
#elif DTYPE_A == VR_DTYPE_I32
  // Integer division by zero traps on CPUs, and INT_MIN / -1 overflows: both give defined values.
  return b == 0 ? 0 : (b == -1 ? (int)(0u - (uint)a) : a / b);
#else
  return b == 0 ? (TA)0 : (TA)(a / b);
#endif
}

inline TA vr_max(TA a, TA b) {
#if A_IS_FLOAT
  return isnan(a) ? a : (isnan(b) ? b : (a > b ? a : b));  // NaN propagates
#else
  return a > b ? a : b;
#endif
}

inline TA vr_min(TA a, TA b) {
#if A_IS_FLOAT
  return isnan(a) ? a : (isnan(b) ? b : (a < b ? a : b));
#else
  return a < b ? a : b;
#endif
}

#if MODE == 0
#define LOAD_AB(i) TA x = a[i]; TA y = b[i];
#elif MODE == 1
#define LOAD_AB(i) TA x = a[i]; TA y = b_scalar;
#else
#define LOAD_AB(i)                                  \
  uint ia, ib, ic;                                  \
  vr_layout_index(&layout, i, &ia, &ib, &ic);       \
  TA x = a[ia];                                     \
  TA y = b[ib];
#endif

#ifdef OP
#if OP == OP_ADD
#define BINARY_EXPR(x, y) ((x) + (y))
#elif OP == OP_SUB
#define BINARY_EXPR(x, y) ((x) - (y))
#elif OP == OP_MUL
#define BINARY_EXPR(x, y) ((x) * (y))
#elif OP == OP_DIV
#define BINARY_EXPR(x, y) vr_div(x, y)
#elif OP == OP_MAX
#define BINARY_EXPR(x, y) vr_max(x, y)
#elif OP == OP_MIN
#define BINARY_EXPR(x, y) vr_min(x, y)
#elif OP == OP_EQ
#define BINARY_EXPR(x, y) ((x) == (y) ? 1 : 0)
#elif OP == OP_NE
#define BINARY_EXPR(x, y) ((x) != (y) ? 1 : 0)
#elif OP == OP_LT
#define BINARY_EXPR(x, y) ((x) < (y) ? 1 : 0)
#elif OP == OP_LE
#define BINARY_EXPR(x, y) ((x) <= (y) ? 1 : 0)
#elif OP == OP_GT
#define BINARY_EXPR(x, y) ((x) > (y) ? 1 : 0)
#elif OP == OP_GE
#define BINARY_EXPR(x, y) ((x) >= (y) ? 1 : 0)
#elif OP == OP_AND
#define BINARY_EXPR(x, y) (((x) != 0 && (y) != 0) ? 1 : 0)
#elif OP == OP_OR
#define BINARY_EXPR(x, y) (((x) != 0 || (y) != 0) ? 1 : 0)
#elif OP == OP_SIGMOID_GRAD
// The sigmoid's backward in one pass: x the output gradient, y the sigmoid's output.
#define BINARY_EXPR(x, y) ((x) * ((y) * ((-(y)) + (TA)1)))
#endif
#endif

#ifdef BINARY_EXPR
VRENNA_KERNEL void binary(__global const TA* a, __global const TA* b, TA b_scalar,
                          __global TO* out, uint n, VrLayout layout) {
  const uint i = vrenna_global_linear_id();
  if (i >= n) return;
  LOAD_AB(i)
  out[i] = (TO)(BINARY_EXPR(x, y));
}
#endif

// ---- unary: out = f(a, p0, p1) ----------------------------------------------------------
#define OP_NEG 0
#define OP_EXP 1
#define OP_LOG 2
#define OP_SQRT 3
#define OP_SIGMOID 4
#define OP_ABS 5
#define OP_CLAMP 6
#define OP_CAST 7
#define OP_SIGN 8
#define OP_NOT 9
#define OP_SQUARE 10

inline TO vr_cast(TA x) {
#if DTYPE_O == VR_DTYPE_BOOL
  return x != 0 ? 1 : 0;
#elif A_IS_FLOAT && DTYPE_O == VR_DTYPE_I32
  return convert_int_sat_rtz(x);  // saturating; NaN gives 0
#elif A_IS_FLOAT && DTYPE_O == VR_DTYPE_U32
  return convert_uint_sat_rtz(x);
#elif A_IS_FLOAT && DTYPE_O == VR_DTYPE_U8
  return convert_uchar_sat_rtz(x);
#else
  return (TO)x;  // integers wrap as in C; integers to float round to nearest
#endif
}

inline TA vr_abs(TA x) {
#if A_IS_FLOAT
  return fabs(x);
#elif DTYPE_A == VR_DTYPE_I32
  return x < 0 ? (int)(0u - (uint)x) : x;
#else
  return x;
#endif
}

inline TA vr_sign(TA x) {
#if A_IS_FLOAT
  return isnan(x) ? x : (x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f));
#else
  return x > 0 ? (TA)1 : (x < 0 ? (TA)-1 : (TA)0);
#endif
}

#ifdef UNARY_OP
#if UNARY_OP == OP_NEG
#if A_IS_FLOAT
#define UNARY_EXPR(x) (-(x))
#else
#define UNARY_EXPR(x) ((TA)(0u - (uint)(x)))
#endif
#elif UNARY_OP == OP_EXP && A_IS_FLOAT
#define UNARY_EXPR(x) exp(x)
#elif UNARY_OP == OP_LOG && A_IS_FLOAT
#define UNARY_EXPR(x) log(x)
#elif UNARY_OP == OP_SQRT && A_IS_FLOAT
#define UNARY_EXPR(x) sqrt(x)
#elif UNARY_OP == OP_SIGMOID && A_IS_FLOAT
#define UNARY_EXPR(x) (1.0f / (1.0f + exp(-(x))))
#elif UNARY_OP == OP_ABS
#define UNARY_EXPR(x) vr_abs(x)
#elif UNARY_OP == OP_CLAMP
#define UNARY_EXPR(x) ((x) < p0 ? p0 : ((x) > p1 ? p1 : (x)))
#elif UNARY_OP == OP_CAST
#define UNARY_EXPR(x) vr_cast(x)
#elif UNARY_OP == OP_SIGN
#define UNARY_EXPR(x) vr_sign(x)
#elif UNARY_OP == OP_NOT
#define UNARY_EXPR(x) ((x) == 0 ? 1 : 0)
#elif UNARY_OP == OP_SQUARE
#define UNARY_EXPR(x) ((x) * (x))
#endif
#endif

#ifdef UNARY_EXPR
VRENNA_KERNEL void unary_op(__global const TA* a, __global TO* out, uint n, TA p0, TA p1) {
  const uint i = vrenna_global_linear_id();
  if (i >= n) return;
  const TA x = a[i];
  out[i] = (TO)(UNARY_EXPR(x));
}
#endif

// ---- where: out = cond ? a : b (cond is bool, a and b of type TA), broadcast layout --------
#ifdef WHERE
VRENNA_KERNEL void where_select(__global const uchar* cond, __global const TA* a,
                                __global const TA* b, __global TA* out, uint n, VrLayout layout) {
  const uint i = vrenna_global_linear_id();
  if (i >= n) return;
  uint ia, ib, ic;
  vr_layout_index(&layout, i, &ia, &ib, &ic);
  out[i] = cond[ic] != 0 ? a[ia] : b[ib];
}
#endif

// ---- the backward of a * b or a / b for operands of one shape, both gradients in one pass ----
#ifdef PRODUCT_GRADS
// g the output gradient. Product: ga = g * b, gb = g * a. Quotient (`quotient` 1): ga = g / b,
// gb = -((g * a) / (b * b)), rounded as the separate operations would.
VRENNA_KERNEL void product_grads(__global const float* g, __global const float* a, __global const float* b,
                                 __global float* ga, __global float* gb, uint n, uint quotient) {
  const uint i = vrenna_global_linear_id();
  if (i >= n) return;
  const float gv = g[i], av = a[i], bv = b[i];
  if (quotient) {
    ga[i] = gv / bv;
    gb[i] = -((gv * av) / (bv * bv));
  } else {
    ga[i] = gv * bv;
    gb[i] = gv * av;
  }
}
#endif
