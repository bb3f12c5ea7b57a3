#pragma once
// A capture as a person makes one: cameras on a ring above a floor, held upright and looking down
// at a cone that stands on it. Its left and right differ: the first camera sees a blue ball on
// its left and a yellow one on its right, so a view that mirrors the scene shows them swapped. Written as the structure-from-motion tool writes a model, in the
// tool's own frame (the first camera's: its y axis along that photo's down), so the levelling has
// something to turn.

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"

namespace ot::testing {

struct RingCapture {
  std::vector<std::uint64_t> floorBelowCamera;  // point id straight below each camera, by camera
  std::uint64_t coneApex = 0, coneBase = 0;     // point ids
  // The balls' centre points, left and right of the point the first camera looks at.
  std::uint64_t leftBall = 0, rightBall = 0;
};

// The balls' colours: far from the floor's green and the cone's red.
inline constexpr std::array<std::uint8_t, 3> kLeftBallColour{40, 80, 235};
inline constexpr std::array<std::uint8_t, 3> kRightBallColour{240, 210, 30};

namespace ring {
inline Vector3 sub(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vector3 unit(const Vector3& v) {
  const double l = std::hypot(v[0], v[1], v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}
inline double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The rotation with these orthonormal rows, as the tool's quaternion (w, x, y, z).
inline std::array<double, 4> quaternionOfRows(const Vector3& r0, const Vector3& r1, const Vector3& r2) {
  const double trace = r0[0] + r1[1] + r2[2];
  if (trace > 0) {
    const double s = std::sqrt(trace + 1) * 2;
    return {0.25 * s, (r2[1] - r1[2]) / s, (r0[2] - r2[0]) / s, (r1[0] - r0[1]) / s};
  }
  if (r0[0] > r1[1] && r0[0] > r2[2]) {
    const double s = std::sqrt(1 + r0[0] - r1[1] - r2[2]) * 2;
    return {(r2[1] - r1[2]) / s, 0.25 * s, (r0[1] + r1[0]) / s, (r0[2] + r2[0]) / s};
  }
  if (r1[1] > r2[2]) {
    const double s = std::sqrt(1 + r1[1] - r0[0] - r2[2]) * 2;
    return {(r0[2] - r2[0]) / s, (r0[1] + r1[0]) / s, 0.25 * s, (r1[2] + r2[1]) / s};
  }
  const double s = std::sqrt(1 + r2[2] - r0[0] - r1[1]) * 2;
  return {(r1[0] - r0[1]) / s, (r0[2] + r2[0]) / s, (r1[2] + r2[1]) / s, 0.25 * s};
}
}  // namespace ring

// `cameraCount` cameras (the first `cameraCount` of 30 places around the ring) 2.5 above the floor
// at radius 4, looking at a point 0.5 above its centre; in the tool's frame when `toolFrame`,
// else already level (true up along +Y).
inline RingCapture writeRingCapture(const std::filesystem::path& modelFolder, int cameraCount = 30,
                                    bool toolFrame = true) {
  using namespace ring;
  RingCapture capture;
  struct Pose {
    Vector3 centre, right, down, forward;
  };
  std::vector<Pose> poses;
  for (int i = 0; i < cameraCount; ++i) {
    const double a = 2 * std::numbers::pi * i / 30;
    const Vector3 centre{4 * std::cos(a), 2.5, 4 * std::sin(a)};
    const Vector3 forward = unit(sub({0, 0.5, 0}, centre));
    const Vector3 right = unit(cross(forward, {0, 1, 0}));
    poses.push_back({centre, right, cross(forward, right), forward});
  }
  // The tool's frame: the first camera's, its centre at the origin.
  const Pose first = poses.front();
  auto toModel = [&](const Vector3& p, bool position) {
    const Vector3 d = position ? sub(p, first.centre) : p;
    return toolFrame ? Vector3{dot(first.right, d), dot(first.down, d), dot(first.forward, d)} : p;
  };

  std::vector<TestPoint> points;
  auto addPoint = [&](const Vector3& p, std::array<std::uint8_t, 3> colour) {
    const Vector3 m = toModel(p, true);
    points.push_back({.id = points.size() + 1, .position = {m[0], m[1], m[2]}, .color = colour});
    return points.back().id;
  };
  for (int x = -10; x <= 10; ++x)
    for (int z = -10; z <= 10; ++z) addPoint({x * 0.5, 0, z * 0.5}, {40, 170, 60});  // the green floor
  for (const Pose& pose : poses) capture.floorBelowCamera.push_back(addPoint({pose.centre[0], 0, pose.centre[2]}, {40, 170, 60}));
  capture.coneBase = addPoint({0, 0, 0}, {220, 40, 40});
  for (int level = 0; level < 12; ++level) {
    const double h = 1.5 * level / 12, r = 0.6 * (1 - double(level) / 12);
    for (int k = 0; k < 16; ++k)
      addPoint({r * std::cos(k * std::numbers::pi / 8), h, r * std::sin(k * std::numbers::pi / 8)}, {220, 40, 40});
  }
  capture.coneApex = addPoint({0, 1.5, 0}, {220, 40, 40});
  // The balls stand 1.3 to either side of the point every camera looks at, beside the cone: a
  // centre point and a shell of 64 around it, large enough to find in a screenshot.
  const Pose& firstPose = poses.front();
  const Vector3 look{0, 0.5, 0};
  for (const double side : {-1.0, 1.0}) {
    const Vector3 ball{look[0] + side * 1.3 * firstPose.right[0], look[1], look[2] + side * 1.3 * firstPose.right[2]};
    const auto colour = side < 0 ? kLeftBallColour : kRightBallColour;
    (side < 0 ? capture.leftBall : capture.rightBall) = addPoint(ball, colour);
    for (int k = 0; k < 64; ++k) {
      const double a = k * 2.399963, z = 1 - (k + 0.5) / 32.0, r = 0.22 * std::sqrt(1 - z * z);
      addPoint({ball[0] + r * std::cos(a), ball[1] + 0.22 * z, ball[2] + r * std::sin(a)}, colour);
    }
  }

  std::vector<TestImage> images;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const Vector3 right = toModel(poses[i].right, false), down = toModel(poses[i].down, false),
                  forward = toModel(poses[i].forward, false), centre = toModel(poses[i].centre, true);
    // World to camera: rows right, down, forward; t = -R c.
    images.push_back({.id = static_cast<std::uint32_t>(i + 1),
                      .q = quaternionOfRows(right, down, forward),
                      .t = {-dot(right, centre), -dot(down, centre), -dot(forward, centre)},
                      .name = "frame-" + std::to_string(i + 1) + ".jpg"});
  }
  writeModel(modelFolder, images, points);
  return capture;
}

}  // namespace ot::testing
