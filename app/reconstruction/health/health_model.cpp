#include "app/reconstruction/health/health_model.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "app/common/atomic_file.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "the model reader assumes a little-endian host");

// Model files are read whole, as the tool wrote them; the cap only keeps a wrong path (a disk
// image named points3D.bin) from exhausting memory.
constexpr std::size_t kMaxModelFileBytes = std::size_t{32} << 30;

constexpr std::array<std::size_t, 11> kCameraParameterCounts = {3, 4, 4, 5, 8, 8, 12, 5, 4, 5, 12};

// A running offset over the bytes of one whole file.
class Cursor {
 public:
  Cursor(const std::string& bytes, const fs::path& file) : bytes_(bytes), file_(file) {}

  std::uint64_t u64() { return read<std::uint64_t>(); }
  std::uint32_t u32() { return read<std::uint32_t>(); }
  std::int64_t i64() { return read<std::int64_t>(); }
  double f64() { return read<double>(); }
  void skip(std::size_t count) {
    require(count);
    offset_ += count;
  }
  bool atEnd() const { return offset_ >= bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - offset_; }
  char byte() {
    require(1);
    return bytes_[offset_++];
  }
  [[noreturn]] void corrupt() const { throw ColmapCorruptFileError(file_); }

 private:
  void require(std::size_t count) const {
    if (bytes_.size() - offset_ < count) corrupt();
  }
  template <typename T>
  T read() {
    require(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
    offset_ += sizeof(T);
    return value;
  }

  const std::string& bytes_;
  const fs::path& file_;
  std::size_t offset_ = 0;
};

// Reservations follow the stored count, but never beyond the cap nor beyond what the bytes left
// in the file can hold: a garbage count must not allocate before the data runs out.
std::size_t capped(std::uint64_t count, std::size_t cap, const Cursor& cursor, std::size_t recordBytes) {
  return static_cast<std::size_t>(std::min<std::uint64_t>({count, cap, cursor.remaining() / recordBytes}));
}

bool isDirectory(const fs::directory_entry& entry) {
  std::error_code error;
  const bool directory = entry.is_directory(error);
  return !error && directory;
}

bool holdsModel(const fs::path& folder) {
  std::error_code error;
  return fs::exists(folder / "images.bin", error) && fs::exists(folder / "points3D.bin", error);
}

std::uint64_t headerCount(const fs::path& file) {
  // Only the count at the head is needed; the rest of a large file stays on disk.
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            fmt::format("Could not open \"{}\"", file.string()));
  std::string head(8, '\0');
  stream.read(head.data(), 8);
  head.resize(static_cast<std::size_t>(stream.gcount()));
  Cursor cursor(head, file);
  return cursor.u64();
}

}  // namespace

ReconstructionHealthError ReconstructionHealthError::unsupportedCameraModel(std::int64_t modelID) {
  return ReconstructionHealthError(Kind::unsupportedCameraModel, modelID,
                                   fmt::format("Unsupported COLMAP camera model id {}.", modelID));
}

ReconstructionHealthError ReconstructionHealthError::noSparseModel() {
  return ReconstructionHealthError(Kind::noSparseModel, 0,
                                   "No COLMAP binary sparse model was found for reconstruction health analysis.");
}

ColmapCorruptFileError::ColmapCorruptFileError(const fs::path& file)
    : std::runtime_error(fmt::format("The file \"{}\" couldn't be read because it is truncated or damaged.",
                                     file.string())),
      file_(file) {}

std::optional<std::size_t> colmapCameraParameterCount(std::uint64_t modelID) {
  if (modelID >= kCameraParameterCounts.size()) return std::nullopt;
  return kCameraParameterCounts[modelID];
}

std::array<double, 3> colmapCameraCenter(const std::array<double, 4>& q, const std::array<double, 3>& t) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
      {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
      {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
  };
  std::array<double, 3> c{};
  for (int col = 0; col < 3; ++col) c[col] = -(r[0][col] * t[0] + r[1][col] * t[1] + r[2][col] * t[2]);
  return c;
}

std::optional<fs::path> bestSparseModelDirectory(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  if (holdsModel(folder)) return folder;

  struct Candidate {
    fs::path path;
    std::uint64_t images;
    std::uint64_t points;
  };
  std::optional<Candidate> best;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || !isDirectory(entry) || !holdsModel(entry.path())) continue;
    Candidate candidate{entry.path(), headerCount(entry.path() / "images.bin"),
                        headerCount(entry.path() / "points3D.bin")};
    const auto better = [&] {
      if (!best) return true;
      if (candidate.images != best->images) return candidate.images > best->images;
      if (candidate.points != best->points) return candidate.points > best->points;
      return candidate.path.filename().string() < best->path.filename().string();
    }();
    if (better) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return best->path;
}

std::unordered_map<std::int64_t, COLMAPHealthCamera> readCOLMAPHealthCameras(const fs::path& file) {
  const auto bytes = readFile(file, kMaxModelFileBytes);
  Cursor cursor(bytes, file);
  const auto count = cursor.u64();
  std::unordered_map<std::int64_t, COLMAPHealthCamera> cameras;
  cameras.reserve(capped(count, 4096, cursor, 24));
  for (std::uint64_t i = 0; i < count; ++i) {
    COLMAPHealthCamera camera;
    camera.cameraID = cursor.u32();
    const auto modelID = cursor.u32();
    camera.width = static_cast<double>(cursor.u64());
    camera.height = static_cast<double>(cursor.u64());
    const auto parameters = colmapCameraParameterCount(modelID);
    if (!parameters) throw ReconstructionHealthError::unsupportedCameraModel(modelID);
    camera.modelID = modelID;
    camera.params.reserve(*parameters);
    for (std::size_t p = 0; p < *parameters; ++p) camera.params.push_back(cursor.f64());
    cameras.insert_or_assign(camera.cameraID, std::move(camera));
  }
  return cameras;
}

std::vector<COLMAPHealthImage> readCOLMAPHealthImages(const fs::path& file) {
  const auto bytes = readFile(file, kMaxModelFileBytes);
  Cursor cursor(bytes, file);
  const auto count = cursor.u64();
  std::vector<COLMAPHealthImage> images;
  images.reserve(capped(count, 8192, cursor, 65));
  std::string name;
  for (std::uint64_t i = 0; i < count; ++i) {
    COLMAPHealthImage image;
    image.imageID = cursor.u32();
    for (auto& q : image.quaternion) q = cursor.f64();
    for (auto& t : image.translation) t = cursor.f64();
    image.cameraID = cursor.u32();
    name.clear();
    while (true) {
      if (cursor.atEnd()) cursor.corrupt();
      const char c = cursor.byte();
      if (c == '\0') break;
      name += c;
    }
    image.imageName = decodeUtf8Lossy(name);
    const auto points = cursor.u64();
    image.observations.reserve(capped(points, 200000, cursor, 24));
    for (std::uint64_t p = 0; p < points; ++p) {
      COLMAPHealthObservation observation;
      observation.x = cursor.f64();
      observation.y = cursor.f64();
      const auto id = cursor.i64();
      if (id >= 0) observation.point3DID = id;
      image.observations.push_back(observation);
    }
    image.center = colmapCameraCenter(image.quaternion, image.translation);
    images.push_back(std::move(image));
  }
  return images;
}

std::unordered_map<std::int64_t, COLMAPHealthPoint> readCOLMAPHealthPoints(const fs::path& file) {
  const auto bytes = readFile(file, kMaxModelFileBytes);
  Cursor cursor(bytes, file);
  const auto count = cursor.u64();
  std::unordered_map<std::int64_t, COLMAPHealthPoint> points;
  points.reserve(capped(count, 500000, cursor, 51));
  for (std::uint64_t i = 0; i < count; ++i) {
    COLMAPHealthPoint point;
    point.pointID = static_cast<std::int64_t>(cursor.u64());
    for (auto& x : point.position) x = cursor.f64();
    cursor.skip(3);
    point.reprojectionError = cursor.f64();
    const auto length = cursor.u64();
    point.trackImageIDs.reserve(capped(length, 256, cursor, 8));
    for (std::uint64_t t = 0; t < length; ++t) {
      point.trackImageIDs.push_back(cursor.u32());
      cursor.skip(4);
    }
    points.insert_or_assign(point.pointID, std::move(point));
  }
  return points;
}

std::optional<COLMAPHealthModel> readCOLMAPHealthModel(const fs::path& folder) {
  const auto modelFolder = bestSparseModelDirectory(folder);
  if (!modelFolder) return std::nullopt;
  const auto camerasFile = *modelFolder / "cameras.bin";
  const auto imagesFile = *modelFolder / "images.bin";
  const auto pointsFile = *modelFolder / "points3D.bin";
  std::error_code error;
  if (!fs::exists(imagesFile, error) || !fs::exists(pointsFile, error)) return std::nullopt;
  COLMAPHealthModel model;
  model.modelURL = *modelFolder;
  if (fs::exists(camerasFile, error)) model.cameras = readCOLMAPHealthCameras(camerasFile);
  model.images = readCOLMAPHealthImages(imagesFile);
  model.points = readCOLMAPHealthPoints(pointsFile);
  return model;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; a broken sequence becomes one replacement character and
    // decoding resumes at the byte that broke it.
    std::size_t length = 1;
    bool complete = true;
    for (std::size_t k = 0; k < needed; ++k) {
      const auto index = i + 1 + k;
      const unsigned char min = k == 0 ? low : 0x80;
      const unsigned char max = k == 0 ? high : 0xBF;
      if (index >= bytes.size() || at(index) < min || at(index) > max) {
        complete = false;
        break;
      }
      ++length;
    }
    if (complete)
      out.append(bytes.substr(i, length));
    else
      out += kReplacement;
    i += length;
  }
  return out;
}

}  // namespace ot
