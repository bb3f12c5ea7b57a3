/*
 * Turns a COLMAPHealthModel into the bytes of COLMAP's three binary files and writes them into a
 * folder. Each serializer starts with a 64-bit record count and appends the fields in the order
 * the format fixes, so a changed width or order shifts everything after it. imageAt makes single
 * images for such a model.
 */
#pragma once
// Writes COLMAP binary sparse models for tests and benchmarks, byte for byte as the tool lays
// them out, so the reader is tested against the real format and not against itself.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/common/atomic_file.h"
#include "app/reconstruction/health/health_model.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"

namespace ot::testing {

inline std::string camerasBin(const COLMAPHealthModel& model) {
  ByteWriter w;
  w.u64(model.cameras.size());
  for (const auto& [id, camera] : model.cameras) {
    w.u32(static_cast<std::uint32_t>(camera.cameraID)).u32(static_cast<std::uint32_t>(camera.modelID));
    w.u64(static_cast<std::uint64_t>(camera.width)).u64(static_cast<std::uint64_t>(camera.height));
    // No parameter count is written; a reader derives it from the model id, so params must hold
    // exactly as many values as that camera model takes.
    for (const double p : camera.params) w.f64(p);
  }
  return w.data();
}

inline std::string imagesBin(const COLMAPHealthModel& model) {
  ByteWriter w;
  w.u64(model.images.size());
  for (const auto& image : model.images) {
    w.u32(static_cast<std::uint32_t>(image.imageID));
    for (const double q : image.quaternion) w.f64(q);
    for (const double t : image.translation) w.f64(t);
    w.u32(static_cast<std::uint32_t>(image.cameraID));
    // The name ends with a zero byte. The explicit length 1 is needed, because "\0" alone would
    // convert to an empty view.
    w.bytes(image.imageName).bytes(std::string_view("\0", 1));
    w.u64(image.observations.size());
    for (const auto& o : image.observations) w.f64(o.x).f64(o.y).i64(o.point3DID.value_or(-1));
  }
  return w.data();
}

inline std::string pointsBin(const COLMAPHealthModel& model) {
  ByteWriter w;
  w.u64(model.points.size());
  for (const auto& [id, point] : model.points) {
    w.u64(static_cast<std::uint64_t>(point.pointID));
    for (const double x : point.position) w.f64(x);
    w.bytes("\x80\x40\x20");
    w.f64(point.reprojectionError);
    w.u64(point.trackImageIDs.size());
    // The second value of each entry is the position in the track: image ids 7 and 9 are written
    // as (7, 0) and (9, 1).
    for (std::size_t i = 0; i < point.trackImageIDs.size(); ++i)
      w.u32(static_cast<std::uint32_t>(point.trackImageIDs[i])).u32(static_cast<std::uint32_t>(i));
  }
  return w.data();
}

inline void writeColmapModel(const std::filesystem::path& folder, const COLMAPHealthModel& model,
                             bool withCameras = true) {
  std::filesystem::create_directories(folder);
  if (withCameras) writeFileAtomically(folder / "cameras.bin", camerasBin(model));
  writeFileAtomically(folder / "images.bin", imagesBin(model));
  writeFileAtomically(folder / "points3D.bin", pointsBin(model));
}

// A pose looking along +z from `center` (identity rotation): t = -center.
inline COLMAPHealthImage imageAt(std::int64_t id, std::string name, std::array<double, 3> center,
                                 std::int64_t cameraID = 1) {
  COLMAPHealthImage image;
  image.imageID = id;
  image.cameraID = cameraID;
  image.imageName = std::move(name);
  // imagesBin writes the translation and not the center, so the two must agree: center (1, 0, 2)
  // gives translation (-1, 0, -2).
  image.translation = {-center[0], -center[1], -center[2]};
  image.center = center;
  return image;
}

}  // namespace ot::testing
