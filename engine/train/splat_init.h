#pragma once
// Initial splats: from an initial point cloud (scales from the nearest neighbours) or random
// splats inside the training cameras' view frusta; and robust scene bounds.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/gpu/device.h"
#include "engine/render/camera.h"
#include "engine/render/gaussian_splats.h"
#include "engine/splat-files/splat_data.h"
#include "engine/train/random.h"

namespace vrenna::train {

struct SceneBounds {
  std::array<float, 3> center{0.0f, 0.0f, 0.0f};
  std::array<float, 3> extent{1.0f, 1.0f, 1.0f};  // half the size along each axis

  // 2 x the largest half extent.
  float scene_scale() const;
};

// Bounds of the central fraction of the points per axis, ignoring non-finite values; an axis
// with no finite value gives centre 0 and extent 1 on every axis.
SceneBounds bounds_from_points(std::span<const float> points, float central_fraction);

// One log-scale per point from the distances to its two nearest other points, bounded to
// [0.001, 0.1 x the robust cloud size]. Needs at least three points.
std::vector<float> compute_knn_scales(std::span<const float> means);

namespace splat_init {
// Fills in missing rotations, scales, colours and opacities and uploads the set.
render::Splats splats_from_points(const splat_files::SplatData& data, render::SplatRenderMode mode,
                                  const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());
}  // namespace splat_init

// The host lists of random initial splats (means, rotations, log-scales, SH, raw opacities).
struct HostSplats {
  std::vector<float> means, rotations, log_scales, sh_coeffs, raw_opacities;
};
constexpr std::uint32_t kRandomInitSplats = 10000;
// 3 x the mean nearest-camera distance, at least 1 (1 with fewer than two cameras).
float random_init_scene_scale(std::span<const render::Camera> cameras);
// Fatal without cameras; cameras look along +z.
HostSplats random_initial_host_splats(std::span<const render::Camera> cameras, std::optional<float> scene_scale,
                                      const RandomU32& rng, std::uint32_t count = kRandomInitSplats);
render::Splats random_initial_splats(std::span<const render::Camera> cameras, std::optional<float> scene_scale,
                                     const RandomU32& rng, render::SplatRenderMode mode,
                                     const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());

// The rotation matrix (camera to world, columns X, Y, Z) of a camera's (x, y, z, w) quaternion.
std::array<std::array<float, 3>, 3> camera_axes(const render::Camera& camera);

}  // namespace vrenna::train
