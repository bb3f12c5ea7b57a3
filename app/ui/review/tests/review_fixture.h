#pragma once
// Small sparse models and project folders for the review's tests and benchmark.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

namespace ot::testing {

inline SparseReconstruction::Camera reviewCamera(std::int64_t id, std::string name, Vector3 position,
                                                 Vector3 forward = {0, 0, 1}) {
  SparseReconstruction::Camera camera;
  camera.id = id;
  camera.imageName = std::move(name);
  camera.position = position;
  camera.forward = forward;
  camera.right = {1, 0, 0};
  camera.up = {0, -1, 0};
  return camera;
}

// `count` cameras on a circle (frame_1.jpg ...), `turn` radians apart, facing its centre, with one
// long step between the middle two when `longStep`; `points` coloured points on a sphere.
inline SparseReconstruction reviewModel(int count, int points, bool longStep = false, double turn = 0.09) {
  std::vector<SparseReconstruction::Camera> cameras;
  for (int i = 0; i < count; ++i) {
    const double a = (i + (longStep && i >= count / 2 ? 4.0 : 0.0)) * turn;
    const Vector3 position{4 * std::cos(a), -0.4 + 0.05 * std::sin(3 * a), 4 * std::sin(a)};
    const double n = std::hypot(position[0], position[2]);
    cameras.push_back(reviewCamera(i + 1, "frame_" + std::to_string(i + 1) + ".jpg", position,
                                   {-position[0] / n, 0, -position[2] / n}));
  }
  std::vector<SparseReconstruction::Point> cloud;
  for (int i = 0; i < points; ++i) {
    const double u = std::fmod(i * 0.618034, 1.0), v = std::fmod(i * 0.414214, 1.0);
    const double theta = 2 * M_PI * u, phi = std::acos(2 * v - 1);
    const double r = 1.2 + 0.3 * std::fmod(i * 0.2718, 1.0);
    cloud.push_back({i + 1,
                     {r * std::sin(phi) * std::cos(theta), r * std::cos(phi), r * std::sin(phi) * std::sin(theta)},
                     {0.3 + 0.7 * u, 0.3 + 0.6 * v, 0.9 - 0.6 * u}});
  }
  return makeSparseReconstruction(std::move(cameras), std::move(cloud), std::nullopt);
}

inline void touch(const std::filesystem::path& file, const std::string& content = "x") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace ot::testing
