#pragma once
// Shared pieces of the training-step tests: a camera at the origin looking along +z, and grey
// splats scattered in front of it.

#include <cstdint>

#include "engine/render/camera.h"
#include "engine/render/gaussian_splats.h"
#include "engine/train/random.h"
#include "engine/train/splat_init.h"

namespace vrenna::train::testing {

inline render::Camera front_camera() {
  render::Camera c;
  c.fov_x = 0.9;
  c.fov_y = 0.9;
  return c;
}

// `count` points in x, y within [-1, 1] at depths 2.5 to 3.5, drawn from `seed`.
inline render::Splats scattered_splats(std::uint64_t seed, int count) {
  const auto rng = seeded_random(seed);
  splat_files::SplatData d;
  for (int i = 0; i < count; ++i)
    d.means.insert(d.means.end(), {uniform_range(rng, -1.0f, 1.0f), uniform_range(rng, -1.0f, 1.0f),
                                   uniform_range(rng, 2.5f, 3.5f)});
  return splat_init::splats_from_points(d, render::SplatRenderMode::Default);
}

}  // namespace vrenna::train::testing
