#pragma once
// Small vector and matrix helpers. Vectors are three 32-bit floats; matrices are column-major
// 4 x 4 floats applied to column vectors. Plain C++ below every module that does geometry: the
// reconstruction's scene alignment and the splat viewer share these types.

#include <array>
#include <cmath>

namespace ot {

struct Float3 {
  float x = 0, y = 0, z = 0;
  constexpr Float3() = default;
  constexpr Float3(float x, float y, float z) : x(x), y(y), z(z) {}
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  friend bool operator==(const Float3&, const Float3&) = default;
};

inline Float3 operator+(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Float3 operator-(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Float3 operator-(Float3 a) { return {-a.x, -a.y, -a.z}; }
inline Float3 operator*(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Float3 operator*(float s, Float3 a) { return a * s; }
inline Float3 operator/(Float3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Float3& operator+=(Float3& a, Float3 b) { return a = a + b; }
inline Float3& operator-=(Float3& a, Float3 b) { return a = a - b; }
inline Float3& operator*=(Float3& a, float s) { return a = a * s; }
inline float dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 cross(Float3 a, Float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Float3 a) { return std::sqrt(dot(a, a)); }
inline Float3 componentMin(Float3 a, Float3 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
inline Float3 componentMax(Float3 a, Float3 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }
inline bool isFinite(Float3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// v / |v| when |v| > 1e-6 and finite, else the fallback as given.
Float3 normalized(Float3 v, Float3 fallback);

struct Float4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const Float4&, const Float4&) = default;
};

struct Mat4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
  static Mat4 identity() { return {}; }
  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }
  friend bool operator==(const Mat4&, const Mat4&) = default;
};
Mat4 operator*(const Mat4& a, const Mat4& b);
Float4 operator*(const Mat4& a, Float4 v);
Float3 transformPoint(const Mat4& a, Float3 p);      // w = 1, no divide
Float3 transformDirection(const Mat4& a, Float3 d);  // w = 0
// General inverse; the identity when the matrix is singular.
Mat4 inverse(const Mat4& a);

// Rotation of v by the unit quaternion (q.xyz, q.w): t = 2 (q.xyz x v); v + q.w t + q.xyz x t.
Float3 rotateByQuaternion(Float4 q, Float3 v);
// Rotation by angle radians about the unit axis, as the quaternion (axis sin(a/2), cos(a/2)).
Float3 rotateAbout(Float3 v, Float3 axis, float angle);
Mat4 rotationMatrix(Float3 axis, float angle);

}  // namespace ot
