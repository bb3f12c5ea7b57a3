#pragma once
// A generated scene for tests against the real structure-from-motion tool: a textured box in
// front of a textured wall above a floor, seen by cameras on an arc, rendered by ray casting
// into a grey image. The value-noise texture gives SIFT plenty of features.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace ot::testing {

inline double latticeValue(int x, int y, int z) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(z) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xffff) / 65535.0;
}

inline double valueNoise(double x, double y, double z) {
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y)), zi = static_cast<int>(std::floor(z));
  const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  const double fx = smooth(x - xi), fy = smooth(y - yi), fz = smooth(z - zi);
  double result = 0;
  for (int dx = 0; dx < 2; ++dx)
    for (int dy = 0; dy < 2; ++dy)
      for (int dz = 0; dz < 2; ++dz)
        result += latticeValue(xi + dx, yi + dy, zi + dz) * (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
  return result;
}

inline double sceneTexture(double x, double y, double z) {
  double value = 0, amplitude = 0.55, frequency = 2.5;
  for (int octave = 0; octave < 4; ++octave, amplitude *= 0.5, frequency *= 2.1)
    value += amplitude * valueNoise(x * frequency, y * frequency, z * frequency);
  return std::clamp(value, 0.0, 1.0);
}

// The camera at `angleDegrees` on the arc: where it is and its axes in the scene.
struct RaycastCamera {
  std::array<double, 3> eye, right, up, forward;
};

inline RaycastCamera raycastCamera(double angleDegrees) {
  const double angle = angleDegrees * std::numbers::pi / 180;
  const std::array<double, 3> eye = {8 * std::sin(angle), 0.6, 4 - 8 * std::cos(angle)};
  const std::array<double, 3> target = {0, 0, 4};
  std::array<double, 3> forward = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  const double fl = std::hypot(forward[0], forward[1], forward[2]);
  for (auto& f : forward) f /= fl;
  std::array<double, 3> right = {forward[2], 0, -forward[0]};
  const double rl = std::hypot(right[0], right[2]);
  for (auto& r : right) r /= rl;
  const std::array<double, 3> up = {forward[1] * right[2] - forward[2] * right[1],
                                    forward[2] * right[0] - forward[0] * right[2],
                                    forward[0] * right[1] - forward[1] * right[0]};
  return {eye, right, up, forward};
}

// The focal length in pixels of a view `width` pixels wide; the principal point is its centre.
inline double raycastFocal(int width) { return 0.9 * width; }

// The camera at `angleDegrees` as the pose of a COLMAP image: the world-to-camera rotation as a
// quaternion (w, x, y, z) and the translation. The renderer's axes are left-handed, COLMAP's are
// right-handed, so the pose is that of the scene mirrored in x (which changes none of the views).
struct RaycastPose {
  std::array<double, 4> rotation;
  std::array<double, 3> translation;
};

inline RaycastPose raycastColmapPose(double angleDegrees) {
  const RaycastCamera c = raycastCamera(angleDegrees);
  // Rows: the camera's right, down and forward in the mirrored world.
  const double m[3][3] = {{-c.right[0], c.right[1], c.right[2]},
                          {c.up[0], -c.up[1], -c.up[2]},
                          {-c.forward[0], c.forward[1], c.forward[2]}};
  const std::array<double, 3> eye = {-c.eye[0], c.eye[1], c.eye[2]};
  RaycastPose pose;
  for (int row = 0; row < 3; ++row)
    pose.translation[row] = -(m[row][0] * eye[0] + m[row][1] * eye[1] + m[row][2] * eye[2]);
  const double trace = m[0][0] + m[1][1] + m[2][2];
  if (trace > 0) {
    const double s = std::sqrt(trace + 1) * 2;
    pose.rotation = {s / 4, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const double s = std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]) * 2;
    pose.rotation = {(m[2][1] - m[1][2]) / s, s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
  } else if (m[1][1] > m[2][2]) {
    const double s = std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]) * 2;
    pose.rotation = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s};
  } else {
    const double s = std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]) * 2;
    pose.rotation = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4};
  }
  return pose;
}

// One grey view (width x height bytes, row by row) from the camera at `angleDegrees` on the arc.
inline std::vector<unsigned char> renderRaycastScene(double angleDegrees, int width, int height) {
  const auto [eye, right, up, forward] = raycastCamera(angleDegrees);
  const double focal = raycastFocal(width);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height));
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px) {
      const double u = (px + 0.5 - width / 2.0) / focal, v = -(py + 0.5 - height / 2.0) / focal;
      std::array<double, 3> d{};
      for (int k = 0; k < 3; ++k) d[k] = forward[k] + u * right[k] + v * up[k];
      double best = 1e9;
      // The box [-1.2, 1.2] x [-1.2, 1.2] x [2.8, 5.2] (slab test).
      double tmin = 0, tmax = 1e9;
      const std::array<double, 3> lo = {-1.2, -1.2, 2.8}, hi = {1.2, 1.2, 5.2};
      bool inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        if (std::abs(d[k]) < 1e-12) {
          inside = eye[k] >= lo[k] && eye[k] <= hi[k];
          continue;
        }
        double t1 = (lo[k] - eye[k]) / d[k], t2 = (hi[k] - eye[k]) / d[k];
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        inside = tmin <= tmax;
      }
      if (inside && tmin > 0) best = tmin;
      // The wall z = 12 and the floor y = -1.2.
      if (d[2] > 1e-9) best = std::min(best, (12 - eye[2]) / d[2]);
      if (d[1] < -1e-9) best = std::min(best, (-1.2 - eye[1]) / d[1]);
      std::array<double, 3> hit{};
      for (int k = 0; k < 3; ++k) hit[k] = eye[k] + best * d[k];
      const double shade = best < 1e8 ? sceneTexture(hit[0], hit[1], hit[2]) : 0.5;
      pixels[static_cast<std::size_t>(py * width + px)] = static_cast<unsigned char>(std::lround(30 + 200 * shade));
    }
  return pixels;
}

}  // namespace ot::testing
