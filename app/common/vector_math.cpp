/*
 * Does the matrix and rotation arithmetic that the header's inline vector operations leave out.
 * Points and directions share one matrix-vector product and differ only in the fourth component,
 * which decides whether the translation column counts. Both ways of rotating about an axis build a
 * quaternion from half the angle and rely on the caller for a unit axis.
 */
#include "app/common/vector_math.h"

#include <utility>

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
      // The left half starts as the matrix and the right half as the identity; the row steps that
      // turn the left into the identity leave the inverse on the right.
      m[r][c] = a.at(r, c);
      m[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    // The pivot is the largest entry left in its column, so a value this near zero means no
    // remaining row can supply one.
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
  // A quarter turn about z has q = (0, 0, 0.707, 0.707). For v = (1, 0, 0), t is (0, 1.414, 0),
  // and the three terms (1, 0, 0), (0, 1, 0) and (-1, 0, 0) add up to (0, 1, 0).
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

}  // namespace ot
