/*
 * Serialises test images and points into the binary and text layouts of a COLMAP model and writes
 * them as model folders. The binary functions append fields in file order and without padding,
 * each list led by its 64-bit count. The camera is a single fixed one, which images refer to by
 * their default camera id 1. writeCountedModel fills both lists with near-default records and goes
 * through the same path.
 */
#pragma once
// Builds the bytes of COLMAP binary model files for tests and benchmarks, field by field as the
// tool lays them out, so readers are tested against the format and not against themselves.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/atomic_file.h"

namespace ot::testing {

// Numbers are copied as they lie in memory, so the output is little-endian, as the format needs,
// only on a little-endian host. Each append returns the writer, which lets fields chain in file
// order.
class ByteWriter {
 public:
  ByteWriter& u64(std::uint64_t v) { return raw(&v, 8); }
  ByteWriter& u32(std::uint32_t v) { return raw(&v, 4); }
  ByteWriter& i64(std::int64_t v) { return raw(&v, 8); }
  ByteWriter& f64(double v) { return raw(&v, 8); }
  ByteWriter& u8(std::uint8_t v) { return raw(&v, 1); }
  ByteWriter& bytes(std::string_view text) {
    data_ += text;
    return *this;
  }
  // The length 1 is needed: a string_view made from "\0" alone would be empty and the name would
  // lack its terminator.
  ByteWriter& name(std::string_view text) { return bytes(text).bytes(std::string_view("\0", 1)); }
  ByteWriter& raw(const void* p, std::size_t n) {
    data_.append(static_cast<const char*>(p), n);
    return *this;
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// The default pose is the identity rotation with no translation, which puts the camera at the
// origin.
struct TestImage {
  std::uint32_t id = 1;
  std::array<double, 4> q{1, 0, 0, 0};
  std::array<double, 3> t{};
  std::uint32_t cameraID = 1;
  std::string name;
  std::vector<std::int64_t> pointIDs;  // one 2D point per entry, at (index, index + 0.5)
};

struct TestPoint {
  std::uint64_t id = 1;
  std::array<double, 3> position{};
  std::array<std::uint8_t, 3> color{};
  double error = 0.5;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> track;  // image id, 2D point index
};

// An image named "a.jpg" with two point ids takes 126 bytes: 64 of fixed fields, 6 of name, 8 of
// point count and 2 x 24 of points. The leading image count adds 8 to the file.
inline std::string imagesBytes(const std::vector<TestImage>& images) {
  ByteWriter w;
  w.u64(images.size());
  for (const auto& image : images) {
    w.u32(image.id);
    for (const double v : image.q) w.f64(v);
    for (const double v : image.t) w.f64(v);
    w.u32(image.cameraID).name(image.name).u64(image.pointIDs.size());
    for (std::size_t i = 0; i < image.pointIDs.size(); ++i)
      w.f64(static_cast<double>(i)).f64(static_cast<double>(i) + 0.5).i64(image.pointIDs[i]);
  }
  return w.data();
}

// A point takes 51 bytes plus 8 per track entry, so one point with two entries makes a file of 8 +
// 51 + 16 = 75 bytes.
inline std::string pointsBytes(const std::vector<TestPoint>& points) {
  ByteWriter w;
  w.u64(points.size());
  for (const auto& point : points) {
    w.u64(point.id);
    for (const double v : point.position) w.f64(v);
    for (const auto c : point.color) w.u8(c);
    w.f64(point.error).u64(point.track.size());
    for (const auto& [image, index] : point.track) w.u32(image).u32(index);
  }
  return w.data();
}

// One SIMPLE_RADIAL camera of 640 x 480.
inline std::string camerasBytes() {
  ByteWriter w;
  // After the count come id 1, model 2 and the size, then focal length 500, centre (320, 240) and
  // distortion 0.
  w.u64(1).u32(1).u32(2).u64(640).u64(480).f64(500).f64(320).f64(240).f64(0);
  return w.data();
}

inline void writeModel(const std::filesystem::path& folder, const std::vector<TestImage>& images,
                       const std::vector<TestPoint>& points) {
  std::filesystem::create_directories(folder);
  writeFileAtomically(folder / "cameras.bin", camerasBytes());
  writeFileAtomically(folder / "images.bin", imagesBytes(images));
  writeFileAtomically(folder / "points3D.bin", pointsBytes(points));
}

// The lines of the model writeModel writes, in the tool's text form: cameras.txt, images.txt
// (each image's line followed by an empty line of points) and points3D.txt, each line ended with
// `lineEnd`.
struct TextModel {
  std::string cameras, images, points;
};
inline TextModel textModel(const std::vector<TestImage>& images, const std::vector<TestPoint>& points,
                           std::string_view lineEnd = "\n") {
  const auto end = std::string(lineEnd);
  TextModel model;
  model.cameras = "# Camera list with one line of data per camera:" + end + "1 SIMPLE_RADIAL 640 480 500 320 240 0" + end;
  model.images = "# Image list with two lines of data per image:" + end;
  for (const auto& image : images) {
    model.images += std::to_string(image.id);
    // std::to_string prints six decimals, so 0.5 becomes "0.500000" and finer digits are lost:
    // text and binary agree only to that precision.
    for (const double v : image.q) model.images += " " + std::to_string(v);
    for (const double v : image.t) model.images += " " + std::to_string(v);
    // pointIDs are left out of the text form; the second `end` stands in their place.
    model.images += " " + std::to_string(image.cameraID) + " " + image.name + end + end;
  }
  model.points = "# 3D point list with one line of data per point:" + end;
  for (const auto& point : points) {
    model.points += std::to_string(point.id);
    for (const double v : point.position) model.points += " " + std::to_string(v);
    for (const auto c : point.color) model.points += " " + std::to_string(int(c));
    model.points += " " + std::to_string(point.error);
    for (const auto& [image, index] : point.track) model.points += " " + std::to_string(image) + " " + std::to_string(index);
    model.points += end;
  }
  return model;
}
// Writes no binary files, so the resolver does not take a folder holding just these for a model.
inline void writeTextModel(const std::filesystem::path& folder, const TextModel& model) {
  std::filesystem::create_directories(folder);
  writeFileAtomically(folder / "cameras.txt", model.cameras);
  writeFileAtomically(folder / "images.txt", model.images);
  writeFileAtomically(folder / "points3D.txt", model.points);
}

// A model whose headers say `imageCount` images and `pointCount` points (records included).
inline void writeCountedModel(const std::filesystem::path& folder, int imageCount, int pointCount) {
  std::vector<TestImage> images;
  // Ids start at 1, names at "img0.jpg". With a count of 0 the list stays empty and the file is
  // just its 8-byte count.
  for (int i = 0; i < imageCount; ++i)
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = "img" + std::to_string(i) + ".jpg"});
  std::vector<TestPoint> points;
  for (int i = 0; i < pointCount; ++i) points.push_back({.id = static_cast<std::uint64_t>(i + 1)});
  writeModel(folder, images, points);
}

}  // namespace ot::testing
