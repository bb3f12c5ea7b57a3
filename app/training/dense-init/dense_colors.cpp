/*
 * Gives dense points their colours and writes them as a binary PLY. sampleKeypointColors indexes
 * the images folder, opens a DenseImageSampler for each image that has keypoints and a file, and
 * reads a colour per keypoint in the coordinates of the full-size picture. Images that cannot be
 * found or decoded are left out and do not stop the run. encodeDenseInitPLY produces the bytes
 * through a callback, and writeDenseInitPLY connects that callback to a file.
 */
#include "app/training/dense-init/dense_colors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/common/atomic_file.h"
#include "app/common/number_format.h"
#include "app/media/readers/picture_reader.h"
#include "app/platform/bundle_info.h"

namespace ot {

const Logger& denseInitializationLogger() {
  static const Logger logger(BundleInfo::main().bundleIdentifier().value_or("app.orvale.tamrik"), "DenseInitialization");
  return logger;
}

namespace fs = std::filesystem;

// Returns null when the header or the pixels cannot be read. The size in the header is kept beside
// the decoded size, because the picture may be decoded smaller while callers go on using full-size
// coordinates.
std::shared_ptr<const DenseImageSampler> DenseImageSampler::make(const fs::path& file, int maxPixelSize) {
  // A dataset's photos are outside pictures: a reader decodes them.
  const auto stored = readPictureHeader(file);
  if (!stored) return nullptr;
  auto image = readPicture(file, maxPixelSize, ImageOrientation::asStored);
  if (!image || !image->isConsistent()) return nullptr;
  auto sampler = std::make_shared<DenseImageSampler>();
  sampler->originalWidth = stored->width;
  sampler->originalHeight = stored->height;
  sampler->width = image->width;
  sampler->height = image->height;
  sampler->bytesPerRow = 4 * sampler->width;
  sampler->pixels = std::move(image->rgba);
  // Colours are multiplied by alpha, which sets the picture on black. Adding 127 rounds to
  // nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Opaque pixels are skipped as they
  // would not change.
  for (std::size_t i = 0; i + 3 < sampler->pixels.size(); i += 4) {
    const unsigned alpha = sampler->pixels[i + 3];
    if (alpha == 255) continue;
    for (int c = 0; c < 3; ++c)
      sampler->pixels[i + c] = static_cast<std::uint8_t>((sampler->pixels[i + c] * alpha + 127) / 255);
  }
  return sampler;
}

std::optional<DenseRGB> DenseImageSampler::sample(double x, double y) const {
  if (width <= 0 || height <= 0 || originalWidth <= 0 || originalHeight <= 0) return std::nullopt;
  // Scales a coordinate to the decoded size and cuts it to a valid index. With 4000 reduced to
  // 1000, 2002 gives 500.5 and so 500, while 4000 gives 1000 and is held at 999. The range checks
  // come before the cast, since converting an out-of-range or non-finite double to an integer is
  // undefined.
  const auto column = [](double value, double original, std::int64_t size) {
    const double scaled = value / original * static_cast<double>(size);
    if (!std::isfinite(scaled) || scaled < 1) return std::int64_t{0};
    if (scaled > static_cast<double>(size - 1)) return size - 1;
    return static_cast<std::int64_t>(scaled);
  };
  const std::int64_t px = column(x, originalWidth, width);
  const std::int64_t py = column(y, originalHeight, height);
  const std::int64_t offset = py * bytesPerRow + px * 4;
  if (offset < 0 || offset + 2 >= static_cast<std::int64_t>(pixels.size())) return std::nullopt;
  return DenseRGB{pixels[static_cast<std::size_t>(offset)], pixels[static_cast<std::size_t>(offset + 1)],
                  pixels[static_cast<std::size_t>(offset + 2)]};
}

DensePLYPoint densePLYPoint(const SparseReconstruction::Point& point) {
  // Expects channels from 0 to 1 and rounds, so 0.5 gives 127.5 and then 128. Values outside are
  // clamped before the cast.
  const auto channel = [](double c) {
    return static_cast<std::uint8_t>(std::clamp(std::round(255.0 * c), 0.0, 255.0));
  };
  return DensePLYPoint{.position = {static_cast<float>(point.position[0]), static_cast<float>(point.position[1]),
                                    static_cast<float>(point.position[2])},
                       .red = channel(point.color[0]),
                       .green = channel(point.color[1]),
                       .blue = channel(point.color[2]),
                       .score = 0};
}

// Enters each file under its relative path and its bare name. If two subfolders hold the same file
// name, the bare name leads to the one visited last. A folder that cannot be opened gives an empty
// index.
std::map<std::string, fs::path> indexDenseImageFiles(const fs::path& imagesFolder) {
  std::map<std::string, fs::path> index;
  std::error_code error;
  fs::recursive_directory_iterator it(imagesFolder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      if (it->is_directory(error)) it.disable_recursion_pending();
      error.clear();
      continue;
    }
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || typeError) continue;
    const auto relative = it->path().lexically_relative(imagesFolder);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    index[inside ? relative.generic_string() : name] = it->path();
    index[name] = it->path();
  }
  return index;
}

std::unordered_map<std::int64_t, std::vector<std::optional<DenseRGB>>> sampleKeypointColors(
    const std::map<std::int64_t, std::string>& imageNames, const DenseKeypoints& keypoints,
    const fs::path& imagesFolder, int maxPixelSize) {
  std::unordered_map<std::int64_t, std::vector<std::optional<DenseRGB>>> colors;
  const auto index = indexDenseImageFiles(imagesFolder);
  for (const auto& [imageID, name] : imageNames) {  // ascending image IDs
    const auto points = keypoints.find(imageID);
    if (points == keypoints.end()) continue;
    // The full name is tried first, as a bare name can be ambiguous.
    auto file = index.find(name);
    if (file == index.end()) file = index.find(fs::path(name).filename().string());
    if (file == index.end()) continue;
    const auto sampler = DenseImageSampler::make(file->second, maxPixelSize);
    if (!sampler) continue;
    std::vector<std::optional<DenseRGB>> list;
    list.reserve(points->second.size());
    // Failed samples stay in the list as nullopt, so position i still belongs to keypoint i.
    for (const auto& [x, y] : points->second) list.push_back(sampler->sample(x, y));
    colors.emplace(imageID, std::move(list));
  }
  return colors;
}

void encodeDenseInitPLY(const std::vector<DensePLYPoint>& points, const std::function<void(std::string_view)>& write) {
  write("ply\nformat binary_little_endian 1.0\nelement vertex " + formatInteger(static_cast<std::int64_t>(points.size())) +
        "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
        "property uchar blue\nend_header\n");
  // 4,096 records of 15 bytes fill the chunk exactly, so the buffer is flushed before it outgrows
  // its reservation.
  constexpr std::size_t kChunk = 61440;  // 4,096 records
  std::string buffer;
  buffer.reserve(kChunk);
  for (const auto& point : points) {
    char record[15];
    // Copying into a byte array leaves out struct padding and the score, neither of which the
    // header declares.
    std::memcpy(record, point.position.data(), 12);  // little-endian IEEE floats on this platform
    record[12] = static_cast<char>(point.red);
    record[13] = static_cast<char>(point.green);
    record[14] = static_cast<char>(point.blue);
    buffer.append(record, sizeof record);
    if (buffer.size() >= kChunk) {
      write(buffer);
      buffer.clear();
    }
  }
  if (!buffer.empty()) write(buffer);
}

void writeDenseInitPLY(const std::vector<DensePLYPoint>& points, const fs::path& file) {
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, [&](int fd) { encodeDenseInitPLY(points, [fd](std::string_view bytes) { writeAll(fd, bytes); }); });
}

}  // namespace ot
