/*
 * Converts floats to and from 16-bit halves by moving bit fields, and builds unit directions and a
 * view matrix for the camera. floatToHalf picks the processor's conversion or the portable one at
 * run time. The direction helpers share one projection, inPlane, and try their candidates in order
 * until one is long enough to normalize.
 */
#include "app/viewer/viewer_math.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ot {

namespace {
constexpr float kSmall = 1e-6f;
bool usable(float len) { return len > kSmall && std::isfinite(len); }
}  // namespace

std::uint16_t floatToHalfPortable(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  // A NaN's payload is dropped and one mantissa bit set, since a zero mantissa would read as
  // infinity.
  if (exponent == 0xFF) return sign | 0x7C00u | (mantissa ? 0x200u : 0u);  // inf or NaN
  const int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 0x1F) return sign | 0x7C00u;
  if (e <= 0) {
    // Below 2^-25, half the smallest subnormal, nothing can round up; only the sign survives.
    if (e < -10) return sign;  // rounds to zero
    mantissa |= 0x800000u;
    // A subnormal has no implicit leading one, so it is made explicit and shifted into place:
    // 2^-24 gives e = -9, shift 23 and half = 1.
    const int shift = 14 - e;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  // 65520 gives 0x7BFF with rest exactly 0x1000; the odd half rounds up to 0x7C00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into inf: correct
  return static_cast<std::uint16_t>(sign | half);
}

namespace {
#if defined(__x86_64__)
// The processor's own conversion (the same rounding), several times faster on the reader's path.
__attribute__((target("f16c"))) std::uint16_t floatToHalfHardware(float value) {
  return static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}
// Asked of the processor itself: clang 15 knows no "f16c" for __builtin_cpu_supports.
const bool kHasF16C = [] {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}();
#endif
}  // namespace

std::uint16_t floatToHalf(float value) {
#if defined(__x86_64__)
  // Both paths round alike, but a NaN's payload bits may differ between them.
  if (kHasF16C) return floatToHalfHardware(value);
#endif
  return floatToHalfPortable(value);
}

float halfToFloat(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Shifts the leading one up to the implicit bit, counting the steps: 0x0001 takes ten
      // shifts, so e = 9 and the float exponent is 103, which is 2^-24.
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400u) == 0);
      bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
  } else if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

Float3 normalizedCross(Float3 a, Float3 b, Float3 fallback) {
  const Float3 c = cross(a, b);
  const float len = length(c);
  if (usable(len)) return c / len;
  const float fl = length(fallback);
  if (fl > kSmall) return fallback / fl;
  return {0, 0, 1};
}

namespace {
std::optional<Float3> inPlane(Float3 v, Float3 axis, bool requireFinite) {
  // Removes the part of v along axis; this is a true projection only when axis has unit length.
  const Float3 t = v - axis * dot(v, axis);
  const float len = length(t);
  if (len > kSmall && (!requireFinite || std::isfinite(len))) return t / len;
  return std::nullopt;
}
}  // namespace

Float3 planarDirection(Float3 primary, Float3 secondary, Float3 axis) {
  if (auto t = inPlane(primary, axis, true)) return *t;
  if (auto t = inPlane(secondary, axis, true)) return *t;
  // A spare nearly parallel to axis would project to almost nothing. With a unit axis at z = 0.92,
  // Z still keeps a length of about 0.39.
  const Float3 spare = std::fabs(axis.z) < 0.92f ? Float3{0, 0, 1} : Float3{1, 0, 0};
  if (auto t = inPlane(spare, axis, false)) return *t;
  return {0, 0, 1};
}

Float3 perpendicularDirection(Float3 vector, Float3 axis) {
  if (auto t = inPlane(vector, axis, true)) return *t;
  const Float3 spare = std::fabs(axis.y) < 0.92f ? Float3{0, 1, 0} : Float3{1, 0, 0};
  if (auto t = inPlane(spare, axis, false)) return *t;
  return {0, 0, 1};
}

Float3 pitchLimitedDirection(Float3 direction, Float3 fallbackDirection, Float3 up) {
  const Float3 heading = planarDirection(direction, fallbackDirection, up);
  const float len = length(direction);
  const Float3 d = len > kSmall ? direction / len : Float3{0, 0, 1};
  // Rounding can push the dot product just past 1, where asin gives NaN, hence the inner clamp.
  // The outer one stops about 77 degrees from the horizon, so looking straight up (1.57) becomes
  // 1.35 and heading still contributes.
  const float pitch = std::clamp(std::asin(std::clamp(dot(up, d), -1.0f, 1.0f)), -1.35f, 1.35f);
  const Float3 v = heading * std::cos(pitch) + up * std::sin(pitch);
  const float vl = length(v);
  return vl > kSmall ? v / vl : Float3{0, 0, 1};
}

Mat4 lookAtViewMatrix(Float3 eye, Float3 target, Float3 up) {
  const Float3 f = (target - eye) / length(target - eye);
  const Float3 sRaw = cross(f, up);
  const Float3 s = sRaw / length(sRaw);
  const Float3 u = cross(s, f);
  Mat4 m;
  // Stored column by column; the last four values move eye to the origin, leaving target on the
  // negative z axis.
  m.m = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
  return m;
}

}  // namespace ot
