/*
 * Reads, measures and rewrites COLMAP binary model files. A cursor walks the bytes of a file and
 * throws on malformed data, and the record functions build on it to decode and encode images. The
 * two filter functions copy a model without its excluded images and dropped points; they need
 * matching exclusions and the same retained point ids for the two output files to agree. Because
 * the number of surviving records is known only at the end, both write a placeholder count first
 * and patch it afterwards.
 */
#include "app/reconstruction/sparse-model/sparse_model_files.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/streamed_file_writer.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"
#include "engine/include/orvale_vrenna_cameras.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "the model files are read on a little-endian host");

// Copies the value's bytes as they lie in memory, so T must have exactly the width of the file's
// field; counts are therefore cast to 64 bits by the callers.
template <typename T>
void appendValue(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The excluded image ids, asked about once per track entry (millions of times for a large model):
// an open-addressing table with a multiplicative hash answers in a multiply and a load or two,
// where the standard set divides by its bucket count on every question.
class ImageIDTable {
 public:
  explicit ImageIDTable(const std::unordered_set<std::uint32_t>& ids) {
    // A power of two at least twice the number of ids: 3 ids give 8 slots and a shift of 61. At
    // least half the slots stay empty, which ends every probe. Starting at 2 keeps the shift at 63
    // or less, since shifting a 64-bit value by 64 is undefined.
    std::size_t size = 2;
    while (size < 2 * ids.size()) size *= 2;
    shift_ = 64 - static_cast<int>(std::countr_zero(size));
    slots_.assign(size, kEmpty);
    for (const auto id : ids) {
      auto slot = slotOf(id);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & (size - 1);
      slots_[slot] = id;
    }
  }
  bool contains(std::uint32_t id) const {
    // Collisions were placed in the next free slot, wrapping at the end, so the search follows the
    // same path and an empty slot proves the id absent.
    for (auto slot = slotOf(id);; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot] == id) return true;
      if (slots_[slot] == kEmpty) return false;
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // no 32-bit id
  // The product wraps at 64 bits and its top bits become the slot index, which keeps it below the
  // table size.
  std::size_t slotOf(std::uint32_t id) const { return (id * 0x9E3779B97F4A7C15ull) >> shift_; }
  std::vector<std::uint64_t> slots_;
  int shift_ = 63;
};

Vector3 unitOrZero(const Vector3& v) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The negated comparison sends a NaN length to the zero vector too.
  if (!(length > 1e-6)) return {0, 0, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace

// The base class is initialised first, so the message is formatted before the cause is moved into
// its member.
ColmapCorruptFileError::ColmapCorruptFileError(const fs::path& file, std::string cause)
    : std::runtime_error(fmt::format("The file \"{}\" couldn't be read because {}.", file.string(), cause)),
      file_(file),
      cause_(std::move(cause)) {}

std::string readSparseModelFile(const fs::path& file) { return readFile(file, kMaxSparseModelFileBytes); }

void COLMAPBinaryCursor::corrupt() const { throw ColmapCorruptFileError(file_); }

void COLMAPBinaryCursor::requireEnd() const {
  if (remaining() != 0)
    throw ColmapCorruptFileError(file_, fmt::format("it holds {} bytes after its last record", remaining()));
}

std::string COLMAPBinaryCursor::readName() {
  const auto rest = bytes_.substr(offset_);
  const auto end = rest.find('\0');
  // Thrown before the offset moves, so an unterminated name leaves the cursor where it was.
  if (end == std::string_view::npos) corrupt();
  offset_ += end + 1;
  return std::string(rest.substr(0, end));
}

// Only a capacity hint: a claimed count of 1000000 with a cap of 200000 and 2400 bytes left gives
// 100 records of 24 bytes. A record size of 0 is treated as 1 to avoid dividing by zero.
std::size_t COLMAPBinaryCursor::reservation(std::int64_t count, std::size_t cap, std::size_t recordBytes) const noexcept {
  if (count <= 0) return 0;
  return std::min({static_cast<std::size_t>(count), cap, remaining() / std::max<std::size_t>(recordBytes, 1)});
}

std::optional<std::size_t> colmapCameraParameterCount(std::uint64_t modelID) {
  if (const auto* model = orvale_vrenna::colmapCameraModel(modelID)) return model->parameters.size();
  return std::nullopt;
}

std::int64_t readModelRecordCount(const fs::path& file) {
  // Only the count at the head is needed; the rest of a large file stays on disk.
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            fmt::format("Could not open \"{}\"", file.string()));
  std::string head(8, '\0');
  stream.read(head.data(), 8);
  // Cut to the bytes really read, so a file shorter than 8 bytes makes the cursor throw instead of
  // yielding a count padded with zeros.
  head.resize(static_cast<std::size_t>(stream.gcount()));
  COLMAPBinaryCursor cursor(head, file);
  return cursor.readCount();
}

std::optional<SparseModelCounts> readSparseModelCounts(const fs::path& sparseFolder) {
  const auto model = ReconstructionSparseModelResolver::bestSparseModelDirectory(sparseFolder);
  if (!model) return std::nullopt;
  std::error_code error;
  // With the error code overload, a file whose existence cannot be determined counts as missing
  // and does not throw.
  if (!fs::exists(*model / "images.bin", error) || !fs::exists(*model / "points3D.bin", error)) return std::nullopt;
  SparseModelCounts counts;
  counts.imageCount = readModelRecordCount(*model / "images.bin");
  counts.pointCount = readModelRecordCount(*model / "points3D.bin");
  return counts;
}

std::array<Vector3, 3> colmapRotationMatrix(double w, double x, double y, double z) {
  return {{
      {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
      {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
      {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
  }};
}

Vector3 colmapCameraCenter(const std::array<double, 4>& q, const Vector3& t) {
  const auto r = colmapRotationMatrix(q[0], q[1], q[2], q[3]);
  Vector3 c{};
  // Indexing r by column applies the transpose without building it. For the identity rotation, a
  // translation of 1, 2, 3 gives the centre -1, -2, -3.
  for (int col = 0; col < 3; ++col) c[col] = -(r[0][col] * t[0] + r[1][col] * t[1] + r[2][col] * t[2]);
  return c;
}

COLMAPCameraAxes colmapCameraAxes(double qw, double qx, double qy, double qz) {
  const auto r = colmapRotationMatrix(qw, qx, qy, qz);
  // The rows of R are the camera's axes in world coordinates. COLMAP's camera y axis points down
  // the image, hence the negated second row.
  return {unitOrZero(r[0]), unitOrZero({-r[1][0], -r[1][1], -r[1][2]}), unitOrZero(r[2])};
}

// The order of the reads is the file layout and must stay in step with appendImageRecord. A throw
// midway leaves the cursor inside the record.
COLMAPImageRecord readImageRecord(COLMAPBinaryCursor& cursor) {
  COLMAPImageRecord record;
  record.imageID = cursor.readLittleEndianUInt32();
  record.qw = cursor.readDouble();
  record.qx = cursor.readDouble();
  record.qy = cursor.readDouble();
  record.qz = cursor.readDouble();
  record.tx = cursor.readDouble();
  record.ty = cursor.readDouble();
  record.tz = cursor.readDouble();
  record.cameraID = cursor.readLittleEndianUInt32();
  record.imageName = cursor.readName();
  const auto points = cursor.readCount();
  // An observation takes 24 bytes: two doubles and a 64-bit id. Lists beyond the cap simply grow
  // as they are read.
  record.observations.reserve(cursor.reservation(points, 200000, 24));
  for (std::int64_t p = 0; p < points; ++p) {
    COLMAPImageObservation observation;
    observation.x = cursor.readDouble();
    observation.y = cursor.readDouble();
    observation.pointID = cursor.readLittleEndianInt64();
    record.observations.push_back(observation);
  }
  return record;
}

void appendImageRecord(std::string& out, const COLMAPImageRecord& record) {
  appendValue(out, record.imageID);
  for (const double v : {record.qw, record.qx, record.qy, record.qz, record.tx, record.ty, record.tz}) appendValue(out, v);
  appendValue(out, record.cameraID);
  out += record.imageName;
  // The terminator is what readName searches for, so the name itself must not contain a 0 byte.
  out += '\0';
  appendValue(out, static_cast<std::uint64_t>(record.observations.size()));
  for (const auto& o : record.observations) {
    appendValue(out, o.x);
    appendValue(out, o.y);
    appendValue(out, o.pointID);
  }
}

// Only the image name is normalised, so the excluded names must already use forward slashes: a
// stored a\b.jpg matches the entry a/b.jpg.
bool matchesExcludedName(std::string_view imageName, const std::unordered_set<std::string>& excludedNames) {
  std::string normalized(imageName);
  std::ranges::replace(normalized, '\\', '/');
  return excludedNames.contains(normalized);
}

void writeFilteredImagesFile(const fs::path& source, const fs::path& destination,
                             const std::unordered_set<std::string>& excludedNames,
                             const std::unordered_set<std::int64_t>& retainedPointIDs) {
  const auto bytes = readSparseModelFile(source);
  COLMAPBinaryCursor cursor(bytes, source);
  const auto count = cursor.readCount();
  std::string out;
  // Records are dropped or kept at the same length, so the output never outgrows the source.
  out.reserve(bytes.size());
  appendValue(out, std::uint64_t{0});  // the kept count, patched below
  std::uint64_t kept = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    auto record = readImageRecord(cursor);
    if (matchesExcludedName(record.imageName, excludedNames)) continue;
    // Observations lose their point but keep their place in the list. Track entries refer to them
    // by index, so erasing one would shift every later index.
    for (auto& o : record.observations)
      if (o.pointID >= 0 && !retainedPointIDs.contains(o.pointID)) o.pointID = -1;
    appendImageRecord(out, record);
    ++kept;
  }
  std::memcpy(out.data(), &kept, 8);
  writeFileAtomically(destination, out);
}

void writeFilteredPointsFile(const fs::path& source, const fs::path& destination,
                             const std::unordered_set<std::uint32_t>& excludedImageIDs,
                             const std::unordered_set<std::int64_t>& retainedPointIDs) {
  const auto bytes = readSparseModelFile(source);
  COLMAPBinaryCursor cursor(bytes, source);
  const auto count = cursor.readCount();
  const ImageIDTable excluded(excludedImageIDs);
  // Written while the source is walked: the disk works on the first part of the file while the
  // rest is still being filtered. A damaged record midway leaves only the temporary file, which
  // goes with the error.
  writeFileAtomically(destination, [&](int fd) {
    StreamedFileWriter out(fd);
    // The count written is that of the points actually kept, so a retained id that the file does
    // not hold can never make the header disagree with the records.
    out.appendValue(std::uint64_t{0});
    std::uint64_t kept = 0;
    for (std::int64_t i = 0; i < count; ++i) {
      const auto recordStart = cursor.offset();
      const auto id = cursor.readLittleEndianUInt64();
      // Position (three doubles), colour (three bytes) and error (one double) make 24 + 3 + 8 = 35
      // bytes.
      cursor.skipBytes(35);
      const auto length = cursor.readCount();
      const auto trackStart = cursor.offset();
      // Checks that the whole track lies within the file before the raw pointer reads below, and
      // puts the cursor at the next record even when this point is skipped.
      cursor.skipRecords(length, 8);
      // The file stores the id unsigned while the retained set holds signed ids, hence the cast.
      if (!retainedPointIDs.contains(static_cast<std::int64_t>(id))) continue;
      // id, position, colour and error unchanged; the track without excluded images.
      out.append(bytes.data() + recordStart, 8 + 35);
      const auto lengthAt = out.size();
      out.appendValue(static_cast<std::uint64_t>(length));  // corrected below when entries go
      std::uint64_t entries = 0;
      for (std::int64_t t = 0; t < length; ++t) {
        const char* entry = bytes.data() + trackStart + static_cast<std::size_t>(t) * 8;
        std::uint32_t imageID;
        std::memcpy(&imageID, entry, 4);
        if (excluded.contains(imageID)) continue;
        // The entry is copied whole; its observation index stays valid because the images file
        // keeps its observations in place.
        out.append(entry, 8);
        ++entries;
      }
      // Patches the length only when entries were left out: a track of 5 with 2 excluded becomes
      // 3. A retained point that loses its whole track is still written, with length 0.
      if (entries != static_cast<std::uint64_t>(length))
        out.overwrite(lengthAt, {reinterpret_cast<const char*>(&entries), 8});
      ++kept;
    }
    out.finish();
    // Replaces the placeholder at the head of the file once the number of points written is known.
    out.overwrite(0, {reinterpret_cast<const char*>(&kept), 8});
  });
}

}  // namespace ot
