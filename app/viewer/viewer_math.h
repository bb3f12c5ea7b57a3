#pragma once
// Half-precision and camera helpers of the splat viewer, over the vectors and matrices of
// app/common/vector_math.h. The direction helpers always return a usable unit vector, however
// degenerate their input: the camera relies on their fallbacks when a direction collapses
// (looking straight along the up axis, say).

#include <cstdint>

#include "app/common/vector_math.h"

namespace ot {

// IEEE binary16, round to nearest even; NaN stays NaN, overflow becomes infinity.
std::uint16_t floatToHalf(float value);
std::uint16_t floatToHalfPortable(float value);  // the same without the processor's conversion
float halfToFloat(std::uint16_t half);

// Camera maths: unit results with fixed fallbacks (threshold 1e-6, spare-axis threshold 0.92).
Float3 normalizedCross(Float3 a, Float3 b, Float3 fallback);
Float3 planarDirection(Float3 primary, Float3 secondary, Float3 axis);
Float3 perpendicularDirection(Float3 vector, Float3 axis);
Float3 pitchLimitedDirection(Float3 direction, Float3 fallbackDirection, Float3 up);
// Right-handed look-at: rows s, u, -f; no guard against eye == target or a parallel up.
Mat4 lookAtViewMatrix(Float3 eye, Float3 target, Float3 up);

}  // namespace ot
