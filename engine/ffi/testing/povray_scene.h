#pragma once
// A training dataset made by an independent renderer: a closed, textured scene rendered by
// POV-Ray from known pinhole cameras on a ring, with the COLMAP text model of those cameras and
// coloured points sampled on the scene's surfaces. Used by the quality test and the benchmark,
// which must judge the engine against images it had no part in making.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vrenna::ffi::testing {

struct PovraySceneSettings {
  std::uint32_t views = 24;
  std::uint32_t width = 160;
  std::uint32_t height = 120;
  std::uint32_t surface_points = 6000;
  std::uint32_t render_threads = 8;  // POV-Ray processes at once
};

// Writes "images/view_NNN.png", "sparse/0/cameras.txt", "images.txt" and "points3D.txt" into
// `folder` (created). Fails with POV-Ray's message when a render fails.
std::expected<void, std::string> write_povray_dataset(const std::filesystem::path& folder,
                                                      const PovraySceneSettings& settings);

using Vec3 = std::array<double, 3>;

// A linear colour as the sRGB-encoded value the pictures hold.
Vec3 srgb(Vec3 linear);

// Whether the POV-Ray program can be found in a folder of PATH, where it is started from.
bool povray_available();

}  // namespace vrenna::ffi::testing
