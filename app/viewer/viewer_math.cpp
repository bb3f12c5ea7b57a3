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

Float3 normalized(Float3 v, Float3 fallback) {
  const float len = length(v);
  return usable(len) ? v / len : fallback;
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(row, k) * b.at(k, c);
      r.at(row, c) = s;
    }
  return r;
}

Float4 operator*(const Mat4& a, Float4 v) {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float out[4];
  for (int row = 0; row < 4; ++row) {
    float s = 0;
    for (int k = 0; k < 4; ++k) s += a.at(row, k) * in[k];
    out[row] = s;
  }
  return {out[0], out[1], out[2], out[3]};
}

Float3 transformPoint(const Mat4& a, Float3 p) {
  const Float4 r = a * Float4{p.x, p.y, p.z, 1};
  return {r.x, r.y, r.z};
}

Float3 transformDirection(const Mat4& a, Float3 d) {
  const Float4 r = a * Float4{d.x, d.y, d.z, 0};
  return {r.x, r.y, r.z};
}

Mat4 inverse(const Mat4& a) {
  // Gauss-Jordan elimination with partial pivoting, in double for a stable inverse.
  double m[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      m[r][c] = a.at(r, c);
      m[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (std::fabs(m[pivot][col]) < 1e-30) return Mat4::identity();
    if (pivot != col)
      for (int c = 0; c < 8; ++c) std::swap(m[pivot][c], m[col][c]);
    const double inv = 1.0 / m[col][col];
    for (int c = 0; c < 8; ++c) m[col][c] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = m[r][col];
      if (f == 0) continue;
      for (int c = 0; c < 8; ++c) m[r][c] -= f * m[col][c];
    }
  }
  Mat4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.at(r, c) = static_cast<float>(m[r][c + 4]);
  return out;
}

Float3 rotateByQuaternion(Float4 q, Float3 v) {
  const Float3 qv{q.x, q.y, q.z};
  const Float3 t = 2.0f * cross(qv, v);
  return v + q.w * t + cross(qv, t);
}

Float3 rotateAbout(Float3 v, Float3 axis, float angle) {
  const float s = std::sin(angle / 2);
  return rotateByQuaternion({axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)}, v);
}

Mat4 rotationMatrix(Float3 axis, float angle) {
  const float s = std::sin(angle / 2);
  const float x = axis.x * s, y = axis.y * s, z = axis.z * s, w = std::cos(angle / 2);
  Mat4 r;
  r.at(0, 0) = 1 - 2 * (y * y + z * z);
  r.at(0, 1) = 2 * (x * y - w * z);
  r.at(0, 2) = 2 * (x * z + w * y);
  r.at(1, 0) = 2 * (x * y + w * z);
  r.at(1, 1) = 1 - 2 * (x * x + z * z);
  r.at(1, 2) = 2 * (y * z - w * x);
  r.at(2, 0) = 2 * (x * z - w * y);
  r.at(2, 1) = 2 * (y * z + w * x);
  r.at(2, 2) = 1 - 2 * (x * x + y * y);
  return r;
}

std::uint16_t floatToHalfPortable(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) return sign | 0x7C00u | (mantissa ? 0x200u : 0u);  // inf or NaN
  const int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 0x1F) return sign | 0x7C00u;
  if (e <= 0) {
    if (e < -10) return sign;  // rounds to zero
    mantissa |= 0x800000u;
    const int shift = 14 - e;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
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
  const Float3 t = v - axis * dot(v, axis);
  const float len = length(t);
  if (len > kSmall && (!requireFinite || std::isfinite(len))) return t / len;
  return std::nullopt;
}
}  // namespace

Float3 planarDirection(Float3 primary, Float3 secondary, Float3 axis) {
  if (auto t = inPlane(primary, axis, true)) return *t;
  if (auto t = inPlane(secondary, axis, true)) return *t;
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
  m.m = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
  return m;
}

}  // namespace ot
