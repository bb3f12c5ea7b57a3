#pragma OPENCL FP_CONTRACT OFF
// Element-wise operations. The element types (DTYPE_A, DTYPE_B, DTYPE_O) and the operand
// layout (MODE) are compile-time values; the operation is a launch argument, so one program
// serves every operation of a type combination. Every kernel loops over its elements with the
// grid's stride, so a bounded number of work-groups covers any count.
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

#define BINARY_LOOP(EXPR)                                                   \
  for (uint i = vrenna_global_linear_id(); i < n; i += stride) {            \
    LOAD_AB(i)                                                              \
    out[i] = (TO)(EXPR);                                                    \
  }                                                                         \
  break;

VRENNA_KERNEL void binary(__global const TA* a, __global const TA* b, TA b_scalar,
                          __global TO* out, uint n, uint op, VrLayout layout) {
  const uint stride = get_num_groups(0) * get_num_groups(1) * WG_SIZE;
  switch (op) {
    case OP_ADD: BINARY_LOOP(x + y)
    case OP_SUB: BINARY_LOOP(x - y)
    case OP_MUL: BINARY_LOOP(x * y)
    case OP_DIV: BINARY_LOOP(vr_div(x, y))
    case OP_MAX: BINARY_LOOP(vr_max(x, y))
    case OP_MIN: BINARY_LOOP(vr_min(x, y))
    case OP_EQ: BINARY_LOOP(x == y ? 1 : 0)
    case OP_NE: BINARY_LOOP(x != y ? 1 : 0)
    case OP_LT: BINARY_LOOP(x < y ? 1 : 0)
    case OP_LE: BINARY_LOOP(x <= y ? 1 : 0)
    case OP_GT: BINARY_LOOP(x > y ? 1 : 0)
    case OP_GE: BINARY_LOOP(x >= y ? 1 : 0)
    case OP_AND: BINARY_LOOP((x != 0 && y != 0) ? 1 : 0)
    case OP_OR: BINARY_LOOP((x != 0 || y != 0) ? 1 : 0)
    default: break;
  }
}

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

#define UNARY_LOOP(EXPR)                                                    \
  for (uint i = vrenna_global_linear_id(); i < n; i += stride) {            \
    TA x = a[i];                                                            \
    out[i] = (TO)(EXPR);                                                    \
  }                                                                         \
  break;

VRENNA_KERNEL void unary_op(__global const TA* a, __global TO* out, uint n, uint op, TA p0, TA p1) {
  const uint stride = get_num_groups(0) * get_num_groups(1) * WG_SIZE;
  switch (op) {
#if A_IS_FLOAT
    case OP_NEG: UNARY_LOOP(-x)
    case OP_EXP: UNARY_LOOP(exp(x))
    case OP_LOG: UNARY_LOOP(log(x))
    case OP_SQRT: UNARY_LOOP(sqrt(x))
    case OP_SIGMOID: UNARY_LOOP(1.0f / (1.0f + exp(-x)))
#else
    case OP_NEG: UNARY_LOOP((TA)(0u - (uint)x))
#endif
    case OP_ABS: UNARY_LOOP(vr_abs(x))
    case OP_CLAMP: UNARY_LOOP(x < p0 ? p0 : (x > p1 ? p1 : x))
    case OP_CAST: UNARY_LOOP(vr_cast(x))
    case OP_SIGN: UNARY_LOOP(vr_sign(x))
    case OP_NOT: UNARY_LOOP(x == 0 ? 1 : 0)
    case OP_SQUARE: UNARY_LOOP(x * x)
    default: break;
  }
}

// ---- where: out = cond ? a : b (cond is bool, a and b of type TA), broadcast layout --------
VRENNA_KERNEL void where_select(__global const uchar* cond, __global const TA* a,
                                __global const TA* b, __global TA* out, uint n, VrLayout layout) {
  const uint stride = get_num_groups(0) * get_num_groups(1) * WG_SIZE;
  for (uint i = vrenna_global_linear_id(); i < n; i += stride) {
    uint ia, ib, ic;
    vr_layout_index(&layout, i, &ia, &ib, &ic);
    out[i] = cond[ic] != 0 ? a[ia] : b[ib];
  }
}
