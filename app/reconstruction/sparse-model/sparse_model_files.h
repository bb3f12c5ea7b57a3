#pragma once
// COLMAP binary sparse models: "cameras.bin", "images.bin" and "points3D.bin", little-endian,
// without magic number or padding, each starting with its record count. This is the one place
// that knows the byte layout; the health reader, the views, the training dataset and the
// levelling all walk model files with the cursor below.
//
// Counts in a file are only loop bounds: a count larger than the bytes left ends in
// ColmapCorruptFileError, and no list is reserved beyond what the remaining bytes can hold.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/common/utf8_text.h"  // decodeUtf8Lossy, used with the model files' names

namespace ot {

// A model file that ends too early, holds garbage where a field should be, or reads two ways (bytes
// after its last record, one id given to two records).
class ColmapCorruptFileError : public std::runtime_error {
 public:
  // `cause` in the words of "couldn't be read because ...": "it is truncated or damaged" unless told.
  explicit ColmapCorruptFileError(const std::filesystem::path& file, std::string cause = "it is truncated or damaged");
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::filesystem::path file_;
  std::string cause_;
};

// Model files are read whole; the cap only keeps a wrong path (a disk image named points3D.bin)
// from exhausting memory.
inline constexpr std::size_t kMaxSparseModelFileBytes = std::size_t{32} << 30;

// Reads a whole model file into memory (std::system_error when it cannot be read).
std::string readSparseModelFile(const std::filesystem::path& file);

// The bytes of one file and a read offset. Every reader leaves the offset unchanged when it
// throws.
class COLMAPBinaryCursor {
 public:
  COLMAPBinaryCursor(std::string_view bytes, std::filesystem::path file)
      : bytes_(bytes), file_(std::move(file)) {}

  // The fixed-size reads are defined here so that the loops over a million records inline them.
  std::uint64_t readLittleEndianUInt64() { return read<std::uint64_t>(); }
  std::uint32_t readLittleEndianUInt32() { return read<std::uint32_t>(); }
  std::int64_t readLittleEndianInt64() { return read<std::int64_t>(); }
  double readDouble() { return read<double>(); }
  std::uint8_t readUInt8() { return read<std::uint8_t>(); }
  // A count (record count, num_points2D, track_length): the top bit set is a malformed file.
  std::int64_t readCount() {
    const auto raw = peek<std::uint64_t>();
    if (raw >> 63) corrupt();
    offset_ += 8;
    return static_cast<std::int64_t>(raw);
  }
  void skipBytes(std::int64_t count) {
    if (count < 0) corrupt();
    require(static_cast<std::size_t>(count));
    offset_ += static_cast<std::size_t>(count);
  }
  // `count` records of `recordBytes` each; an overflowing product is a malformed file.
  void skipRecords(std::int64_t count, std::int64_t recordBytes) {
    if (count < 0 || recordBytes < 0) corrupt();
    if (recordBytes != 0 && count > std::numeric_limits<std::int64_t>::max() / recordBytes) corrupt();
    skipBytes(count * recordBytes);
  }
  // The bytes up to the first 0 byte, as stored. A name need not be UTF-8 (a dataset imported with
  // Latin-1 file names): it is kept byte for byte so it still names its file and is written back
  // unchanged; only what shows it decodes it (decodeUtf8Lossy).
  std::string readName();

  std::size_t offset() const noexcept { return offset_; }
  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }
  // How many records of `recordBytes` the rest of the file could hold at most, capped: the
  // reservation size for a list whose count comes from the file.
  std::size_t reservation(std::int64_t count, std::size_t cap, std::size_t recordBytes) const noexcept;
  [[noreturn]] void corrupt() const;
  // After the last record: bytes left over would be read by another reader as more records, or
  // mean that a record is longer than its camera model says (its values read out of place).
  void requireEnd() const;
  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  void require(std::size_t count) const {
    if (remaining() < count) corrupt();
  }
  template <typename T>
  T peek() const {
    require(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
    return value;
  }
  template <typename T>
  T read() {
    const auto value = peek<T>();
    offset_ += sizeof(T);
    return value;
  }

  std::string_view bytes_;
  std::filesystem::path file_;
  std::size_t offset_ = 0;
};

// Parameter count of a COLMAP camera model, none for an id outside 0..10.
std::optional<std::size_t> colmapCameraParameterCount(std::uint64_t modelID);

// The record count at the head of "images.bin" or "points3D.bin": reads at most 8 bytes.
// Fewer bytes or the top bit set: ColmapCorruptFileError; open errors pass through.
std::int64_t readModelRecordCount(const std::filesystem::path& file);

struct SparseModelCounts {
  std::int64_t imageCount = 0;
  std::int64_t pointCount = 0;
  bool usable() const noexcept { return imageCount > 0 && pointCount > 0; }
  bool operator==(const SparseModelCounts&) const = default;
};

// Header counts of the best model below a "sparse" folder; none when there is no model folder
// or its "images.bin"/"points3D.bin" is missing. Errors of the choice and the reads pass through.
std::optional<SparseModelCounts> readSparseModelCounts(const std::filesystem::path& sparseFolder);

using Vector3 = std::array<double, 3>;

// Rotation matrix (row-major) of the quaternion (w, x, y, z) as stored, not normalised.
std::array<Vector3, 3> colmapRotationMatrix(double qw, double qx, double qy, double qz);

// C = -R^T t with R from the quaternion used as stored.
Vector3 colmapCameraCenter(const std::array<double, 4>& quaternion, const Vector3& translation);

struct COLMAPCameraAxes {
  Vector3 right{};
  Vector3 up{};
  Vector3 forward{};
};
// right = row 0 of R, up = -row 1, forward = row 2, each unit or zero when 1e-6 long or less.
COLMAPCameraAxes colmapCameraAxes(double qw, double qx, double qy, double qz);

struct COLMAPImageObservation {
  double x = 0;
  double y = 0;
  std::int64_t pointID = -1;  // negative: no 3D point
  bool operator==(const COLMAPImageObservation&) const = default;
};

struct COLMAPImageRecord {
  std::uint32_t imageID = 0;
  double qw = 1, qx = 0, qy = 0, qz = 0;
  double tx = 0, ty = 0, tz = 0;
  std::uint32_t cameraID = 0;
  std::string imageName;  // the stored bytes, not necessarily UTF-8
  std::vector<COLMAPImageObservation> observations;
  bool operator==(const COLMAPImageRecord&) const = default;
};

struct COLMAPTrackEntry {
  std::uint32_t imageID = 0;
  std::uint32_t point2DIndex = 0;
};

// One "images.bin" record at the cursor, in full.
COLMAPImageRecord readImageRecord(COLMAPBinaryCursor& cursor);
// Appends one "images.bin" record in the file layout.
void appendImageRecord(std::string& out, const COLMAPImageRecord& record);

// The stored name with backslashes turned into slashes is excluded. Its last component alone
// is not: another folder's picture of that file name is another view.
bool matchesExcludedName(std::string_view imageName, const std::unordered_set<std::string>& excludedNames);

// Rewrites "images.bin" without excluded images; 3D point ids that are not retained become -1.
// Built in memory, written atomically; the destination is untouched on any failure.
void writeFilteredImagesFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const std::unordered_set<std::string>& excludedNames,
                             const std::unordered_set<std::int64_t>& retainedPointIDs);
// Rewrites "points3D.bin" with the retained points only, their tracks without excluded images.
void writeFilteredPointsFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const std::unordered_set<std::uint32_t>& excludedImageIDs,
                             const std::unordered_set<std::int64_t>& retainedPointIDs);

}  // namespace ot
