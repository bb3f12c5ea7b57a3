#pragma once
// The random splats a run starts from when its dataset has no point cloud: 10,000 splats of SH
// degree 0 placed inside the training cameras' fields of view, at depths spread log-uniformly
// between 0.05 and 1 times the scene scale.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/dataset/camera.h"
#include "engine/splat-files/splat_data.h"

namespace vrenna::process {

// The run's host generator: ChaCha with 12 rounds, its 32-byte key the low 8 bits of the seed
// repeated, nonce 0, block counter 0, 32-bit outputs in block order. Only the low 8 bits of the
// seed key it, so seeds 42 and 298 give the same splats.
class InitRng {
 public:
  explicit InitRng(std::uint64_t seed);
  std::uint32_t next_u32();
  // [0, 1) from the top 23 bits of one output.
  float next_unit();
  // [lo, hi) from one output.
  float uniform(float lo, float hi) { return lo + (hi - lo) * next_unit(); }

 private:
  void refill();
  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 64> buffer_{};
  std::size_t index_ = 64;
};

inline constexpr std::size_t kRandomInitSplats = 10000;

// The scene scale: the configured one, else max(3 x mean nearest-camera distance, 1), 1 with
// fewer than two cameras.
float random_init_scene_scale(std::span<const dataset::Camera> cameras, std::optional<float> configured);

// `count` means: a camera drawn uniformly, angles uniform inside its fields of view, a depth
// exp(lo + (hi - lo) u), placed that far along the camera's viewing axis (+z).
std::vector<float> sample_means_in_views(std::span<const dataset::Camera> cameras, InitRng& rng, float lo, float hi,
                                         std::size_t count);

// The host arrays of the random initial splats (means, then colours, rotations, opacities drawn
// in that order). Throws std::invalid_argument for no camera, a field of view that is not above 0
// or a scene scale that is not positive.
splat_files::SplatData random_initial_splats(std::span<const dataset::Camera> cameras,
                                             std::optional<float> configured_scale, std::uint64_t seed,
                                             std::size_t count = kRandomInitSplats);

}  // namespace vrenna::process
