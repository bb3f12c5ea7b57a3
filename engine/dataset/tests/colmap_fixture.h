/*
 * Turns lists of cameras, images and points into the bytes of COLMAP model files, so that a test
 * can feed the same model to the reader in both forms. Keypoints, reprojection errors and tracks
 * are fixed filler, and the binary and text writers must use the same filler for the two forms to
 * compare equal.
 */
#pragma once
// Writes COLMAP sparse models (binary or text) for the tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/dataset/colmap_reader.h"

namespace vrenna::dataset::testing {

// Appends the value's bytes in host order, which matches COLMAP's little-endian files on a
// little-endian host. Callers name T because it sets the field's width: put<double> widens a float
// to 8 bytes.
template <class T>
void put(std::string& s, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  s.append(b, sizeof(T));
}

inline std::string cameras_bin(const std::vector<ColmapCamera>& cams) {
  std::string s;
  put<std::uint64_t>(s, cams.size());
  for (const auto& c : cams) {
    put<std::int32_t>(s, c.camera_id);
    put<std::int32_t>(s, static_cast<std::int32_t>(c.model));
    put<std::uint64_t>(s, c.width);
    put<std::uint64_t>(s, c.height);
    // No parameter count is written; a reader has to derive it from the model id.
    for (double p : c.params) put<double>(s, p);
  }
  return s;
}

inline std::string cameras_txt(const std::vector<ColmapCamera>& cams) {
  std::string s = "# Camera list\n# CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n";
  for (const auto& c : cams) {
    s += fmt::format("{} {} {} {}", c.camera_id, colmap_model_name(c.model), c.width, c.height);
    for (double p : c.params) s += fmt::format(" {}", p);
    s += "\n";
  }
  return s;
}

inline std::string images_bin(const std::vector<ColmapImage>& imgs, int keypoints = 2) {
  std::string s;
  put<std::uint64_t>(s, imgs.size());
  for (const auto& i : imgs) {
    put<std::int32_t>(s, i.image_id);
    for (float q : i.rotation) put<double>(s, q);
    for (float t : i.translation) put<double>(s, t);
    put<std::int32_t>(s, i.camera_id);
    s += i.name;
    s += '\0';
    put<std::uint64_t>(s, std::uint64_t(keypoints));
    for (int k = 0; k < keypoints; ++k) {
      put<double>(s, 1.5 * k);
      put<double>(s, 2.5 * k);
      // The first keypoint has no 3D point, which COLMAP marks with -1.
      put<std::int64_t>(s, k == 0 ? -1 : 7);
    }
  }
  return s;
}

inline std::string images_txt(const std::vector<ColmapImage>& imgs) {
  std::string s = "# Image list\n";
  for (const auto& i : imgs) {
    s += fmt::format("{} {} {} {} {} {} {} {} {} {}\n", i.image_id, i.rotation[0], i.rotation[1], i.rotation[2], i.rotation[3],
                     i.translation[0], i.translation[1], i.translation[2], i.camera_id, i.name);
    // The same two keypoints that images_bin writes by default; another count there no longer
    // matches this text.
    s += "0 0 -1 1.5 2.5 7\n";
  }
  return s;
}

inline std::string points_bin(const std::vector<ColmapPoint3D>& pts) {
  std::string s;
  put<std::uint64_t>(s, pts.size());
  for (const auto& p : pts) {
    put<std::int64_t>(s, p.point3d_id);
    for (float v : p.position) put<double>(s, v);
    for (auto c : p.color) put<std::uint8_t>(s, c);
    put<double>(s, 0.5);
    // Two track elements, (1, 0) and (1, 1), as in the tail of the points_txt line.
    put<std::uint64_t>(s, 2);
    for (int k = 0; k < 2; ++k) {
      put<std::int32_t>(s, 1);
      put<std::int32_t>(s, k);
    }
  }
  return s;
}

inline std::string points_txt(const std::vector<ColmapPoint3D>& pts) {
  std::string s = "# 3D point list\n";
  for (const auto& p : pts)
    s += fmt::format("{} {} {} {} {} {} {} 0.5 1 0 1 1\n", p.point3d_id, p.position[0], p.position[1], p.position[2],
                     p.color[0], p.color[1], p.color[2]);
  return s;
}

inline ColmapImage image(std::int32_t id, std::string name, std::int32_t camera = 1) {
  ColmapImage i;
  i.image_id = id;
  // The identity rotation, as COLMAP puts w first.
  i.rotation = {1, 0, 0, 0};
  i.translation = {float(id), 0, 0};
  i.camera_id = camera;
  i.name = std::move(name);
  return i;
}

}  // namespace vrenna::dataset::testing
