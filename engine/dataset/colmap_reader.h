#pragma once
// COLMAP sparse models (cameras, images, points3D) in their text and binary forms, read as plain
// records in file order. A model that reads two ways is refused: cameras or images that repeat an
// id, and a binary cameras or images file with bytes after its last record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/splat-files/io.h"

namespace vrenna::dataset {

using splat_files::ByteReader;
using splat_files::IoResult;

enum class ColmapCameraModel : std::int32_t {
  SimplePinhole = 0,
  Pinhole = 1,
  SimpleRadial = 2,
  Radial = 3,
  OpenCv = 4,
  OpenCvFisheye = 5,
  FullOpenCv = 6,
  Fov = 7,
  SimpleRadialFisheye = 8,
  RadialFisheye = 9,
  ThinPrismFisheye = 10,
};

std::optional<ColmapCameraModel> colmap_model_from_name(std::string_view name);
std::string_view colmap_model_name(ColmapCameraModel model);
std::size_t colmap_num_params(ColmapCameraModel model);

struct ColmapCamera {
  std::int32_t camera_id = 0;
  ColmapCameraModel model = ColmapCameraModel::Pinhole;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<double> params;

  std::array<double, 2> focal() const;
  std::array<float, 2> principal_point() const;
  // The parameter of this name in the model's table ("k1", "p2", ...), if the model has it.
  std::optional<double> parameter(std::string_view name) const;
};

struct ColmapPoints2D {
  std::vector<std::array<float, 2>> xys;
  std::vector<std::int64_t> point3d_ids;
};

struct ColmapImage {
  std::int32_t image_id = 0;
  std::array<float, 4> rotation{1, 0, 0, 0};  // qw, qx, qy, qz: world to camera, as stored
  std::array<float, 3> translation{0, 0, 0};
  std::int32_t camera_id = 0;
  std::string name;
  std::optional<ColmapPoints2D> points2d;
};

struct ColmapTrack {
  double error = 0;
  std::vector<std::array<std::int32_t, 2>> elements;  // (image id, 2D point index)
};

struct ColmapPoint3D {
  std::int64_t point3d_id = 0;
  std::array<float, 3> position{0, 0, 0};
  std::array<std::uint8_t, 3> color{0, 0, 0};
  std::optional<ColmapTrack> track;
};

IoResult<std::vector<ColmapCamera>> read_cameras(ByteReader& reader, bool binary);
IoResult<std::vector<ColmapImage>> read_images(ByteReader& reader, bool binary, bool with_points2d);
IoResult<std::vector<ColmapPoint3D>> read_points3d(ByteReader& reader, bool binary, bool with_tracks);

// Token parsers of the text forms. Errors read "could not parse {token}: {reason}".
template <class T>
IoResult<T> parse_field(std::string_view token);
// Camera parameters: a float, or any token that starts with "nan" (after one optional '-').
IoResult<double> parse_float(std::string_view token);

}  // namespace vrenna::dataset
