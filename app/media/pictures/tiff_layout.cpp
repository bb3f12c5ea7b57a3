/*
 * Checks that the numbers in a TIFF's first directory fit each other and the file's size, and
 * returns the first contradiction as text. tiffLayoutProblem reads the byte order and version,
 * readFirstDirectory gathers the entries that matter and bounds where their values lie, and
 * checkLayout works out how many strips or tiles there must be and has checkPieces compare each
 * with the file's size. The steps share one stream and report by throwing Problem, which
 * tiffLayoutProblem catches. No result means no contradiction was found or the file was not judged
 * at all, so it does not prove a sound TIFF.
 */
#include "app/media/pictures/tiff_layout.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace ot {

namespace {

// A tag added here also needs a name in tagName: without one, readFirstDirectory drops its entry
// and the checks take it as absent.
enum Tag : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
};

const char* tagName(std::uint16_t tag) {
  switch (tag) {
    case kImageWidth: return "ImageWidth";
    case kImageLength: return "ImageLength";
    case kBitsPerSample: return "BitsPerSample";
    case kStripOffsets: return "StripOffsets";
    case kSamplesPerPixel: return "SamplesPerPixel";
    case kRowsPerStrip: return "RowsPerStrip";
    case kStripByteCounts: return "StripByteCounts";
    case kPlanarConfiguration: return "PlanarConfiguration";
    case kTileWidth: return "TileWidth";
    case kTileLength: return "TileLength";
    case kTileOffsets: return "TileOffsets";
    case kTileByteCounts: return "TileByteCounts";
    default: return nullptr;
  }
}

// The tags the picture's layout depends on: the only ones this check reads.
bool isLayoutTag(std::uint16_t tag) { return tagName(tag) != nullptr; }

// TIFF field types that hold unsigned integers, by their size.
std::uint64_t integerTypeBytes(std::uint16_t type) {
  // Zero stands for a type that holds no unsigned integers, and the callers turn it into a
  // Problem. Signed, rational and floating-point types end up there too.
  switch (type) {
    case 1: return 1;   // BYTE
    case 3: return 2;   // SHORT
    case 4: return 4;   // LONG
    case 13: return 4;  // IFD
    case 16: return 8;  // LONG8 (BigTIFF)
    case 18: return 8;  // IFD8 (BigTIFF)
    default: return 0;
  }
}

// Thrown by the checks below. It does not derive from std::exception, so a handler for that type
// would not catch it.
struct Problem {
  std::string text;
};

// Bounded reads from a stream it borrows, which must outlive it. Each read seeks first, so reads
// can come in any order.
class TiffFile {
 public:
  TiffFile(std::ifstream& in, std::uint64_t size, bool bigEndian) : in_(in), size_(size), bigEndian_(bigEndian) {}

  std::uint64_t size() const { return size_; }

  // `bytes` bytes at `offset` as one unsigned number in the file's byte order.
  std::uint64_t number(std::uint64_t offset, std::uint64_t bytes) {
    // Subtracting after the first test keeps a huge offset from wrapping a sum. With 100 bytes in
    // the file, 4 bytes at 98 are refused, as only 2 are left.
    if (offset > size_ || bytes > size_ - offset) throw Problem{fmt::format("a field at {} lies past the file's end", offset)};
    // Eight bytes are the widest number a TIFF field holds, and callers must not ask for more.
    std::array<unsigned char, 8> raw{};
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(bytes));
    if (!in_) throw Problem{"the file could not be read"};
    return decode(raw.data(), bytes);
  }

  std::uint64_t decode(const unsigned char* raw, std::uint64_t bytes) const {
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < bytes; ++i) {
      // Takes the most significant byte first in either order: the bytes 01 02 give 258 in a
      // big-endian file and 513 in a little-endian one.
      const std::uint64_t byte = raw[bigEndian_ ? i : bytes - 1 - i];
      value = (value << 8) | byte;
    }
    return value;
  }

  // `count` numbers of `bytes` each from `offset`, read in one piece (the caller has checked
  // that they lie inside the file, so the buffer is bounded by its size).
  std::vector<std::uint64_t> numbers(std::uint64_t offset, std::uint64_t count, std::uint64_t bytes) {
    // The product cannot wrap, because readFirstDirectory has already held the tag's whole value
    // list to the file's size.
    std::vector<unsigned char> raw(count * bytes);
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    if (!in_) throw Problem{"the file could not be read"};
    std::vector<std::uint64_t> values(count);
    for (std::uint64_t i = 0; i < count; ++i) values[i] = decode(raw.data() + i * bytes, bytes);
    return values;
  }

 private:
  std::ifstream& in_;
  std::uint64_t size_;
  bool bigEndian_;
};

struct Entry {
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::uint64_t valueAt = 0;  // where the values start: inside the entry or at its offset
};

// The tags kept from the first directory, with their values read from the file only when asked
// for. Except for `single`, ask `has` first: `at` throws std::out_of_range for an absent tag, and
// that is not a Problem.
class Directory {
 public:
  Directory(TiffFile& file, std::map<std::uint16_t, Entry> entries) : file_(file), entries_(std::move(entries)) {}

  bool has(std::uint16_t tag) const { return entries_.contains(tag); }

  std::uint64_t count(std::uint16_t tag) const { return entries_.at(tag).count; }

  // Values `first` to `first + count` (at most the tag's count) of a tag.
  std::vector<std::uint64_t> values(std::uint16_t tag, std::uint64_t first = 0,
                                    std::uint64_t count = std::numeric_limits<std::uint64_t>::max()) const {
    const Entry& entry = entries_.at(tag);
    const std::uint64_t bytes = integerTypeBytes(entry.type);
    if (bytes == 0) throw Problem{fmt::format("{} has field type {}, which holds no whole numbers", tagName(tag), entry.type)};
    // Clamping `first` keeps the subtraction below from wrapping. Of 10 values, asking for 5 from
    // the eighth on gives the last 2 when `first` is 8, so a result can be shorter than asked.
    first = std::min(first, entry.count);
    return file_.numbers(entry.valueAt + first * bytes, std::min(count, entry.count - first), bytes);
  }

  // The first value of a tag that holds one number, or `fallback` when the tag is absent.
  std::uint64_t single(std::uint16_t tag, std::uint64_t fallback) const {
    if (!has(tag)) return fallback;
    // A count of zero passes readFirstDirectory as an inline entry, so it has to be caught before
    // bytes that belong to no value are read.
    if (count(tag) == 0) throw Problem{fmt::format("{} holds no value", tagName(tag))};
    const Entry& entry = entries_.at(tag);
    const std::uint64_t bytes = integerTypeBytes(entry.type);
    if (bytes == 0) throw Problem{fmt::format("{} has field type {}, which holds no whole numbers", tagName(tag), entry.type)};
    // Reads by the type's own size, since a short value sits at the start of its wider inline
    // field in both byte orders.
    return file_.number(entry.valueAt, bytes);
  }

 private:
  TiffFile& file_;
  std::map<std::uint16_t, Entry> entries_;
};

std::uint64_t fieldTypeBytes(std::uint16_t type) {
  // Covers the types without whole numbers as well, because a value list is located before anyone
  // asks what it holds. Zero marks a number that is no known type.
  static constexpr std::array<std::uint64_t, 19> kBytes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < kBytes.size() ? kBytes[type] : 0;
}

Directory readFirstDirectory(TiffFile& file, bool big, std::uint64_t directoryAt) {
  // An entry is a tag and a type of 2 bytes each, then a count and a value field: 4 bytes each in
  // a classic file (12 in all), 8 each in BigTIFF (20 in all).
  const std::uint64_t countBytes = big ? 8 : 2;
  const std::uint64_t entryBytes = big ? 20 : 12;
  const std::uint64_t inlineBytes = big ? 8 : 4;
  const std::uint64_t headerBytes = big ? 16 : 8;
  if (directoryAt < headerBytes || directoryAt >= file.size())
    throw Problem{fmt::format("the first directory's offset {} lies outside the file", directoryAt)};
  const std::uint64_t entries = file.number(directoryAt, countBytes);
  // Cannot wrap, since the count was just read from inside the file. A classic file of 100 bytes
  // with its directory at 8 leaves 90 bytes, room for 7 entries.
  const std::uint64_t room = file.size() - directoryAt - countBytes;
  // Also bounds the loop below, whatever count the file claims.
  if (entries == 0 || entries > room / entryBytes)
    throw Problem{fmt::format("the first directory claims {} entries", entries)};
  std::map<std::uint16_t, Entry> byTag;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = directoryAt + countBytes + i * entryBytes;
    const auto tag = static_cast<std::uint16_t>(file.number(at, 2));
    // Skipped before its type and count are read, so a damaged entry of another tag does not
    // condemn the picture here.
    if (!isLayoutTag(tag)) continue;
    Entry entry{static_cast<std::uint16_t>(file.number(at + 2, 2)), file.number(at + 4, big ? 8 : 4), 0};
    const std::uint64_t itemBytes = fieldTypeBytes(entry.type);
    if (itemBytes == 0) throw Problem{fmt::format("{} has the unknown field type {}", tagName(tag), entry.type)};
    const std::uint64_t valueAt = at + 4 + (big ? 8 : 4);
    // Values that fit the value field are stored in it, otherwise it holds their offset. In a
    // classic file two SHORTs fit (4 / 2 = 2) and three do not. Dividing avoids a product that a
    // huge count could wrap.
    if (entry.count <= inlineBytes / itemBytes) {
      entry.valueAt = valueAt;
    } else {
      entry.valueAt = file.number(valueAt, inlineBytes);
      // The order matters: once the count is known to fit the file, the product in the second test
      // cannot wrap, nor can the subtraction.
      if (entry.count > file.size() / itemBytes || entry.valueAt > file.size() - entry.count * itemBytes) {
        throw Problem{fmt::format("{} claims {} values at {}, past the file's end", tagName(tag), entry.count,
                                  entry.valueAt)};
      }
    }
    byTag.try_emplace(tag, entry);  // the reader keeps the first of a repeated tag
  }
  return Directory(file, std::move(byTag));
}

// `by` must not be zero, so callers check their divisors first. 10 rows in strips of 4 give 2 + 1
// = 3.
std::uint64_t divideRoundingUp(std::uint64_t value, std::uint64_t by) { return value / by + (value % by != 0); }

// The pieces (strips or tiles) lie inside the file, one offset and one byte count for each.
void checkPieces(const Directory& directory, std::uint16_t offsetsTag, std::uint16_t countsTag, std::uint64_t pieces,
                 std::uint64_t fileSize) {
  if (!directory.has(offsetsTag)) return;  // the reader refuses a picture without its data
  // A longer list is accepted, but only its first `pieces` values are checked.
  if (directory.count(offsetsTag) < pieces)
    throw Problem{fmt::format("{} lists {} pieces of the {} the picture has", tagName(offsetsTag),
                              directory.count(offsetsTag), pieces)};
  // Read a slice at a time: a file can list as many pieces as its size holds.
  constexpr std::uint64_t kSlice = 4096;
  const bool hasCounts = directory.has(countsTag);
  // Together with the test on the offsets, this makes each slice below come back full, so indexing
  // both vectors up to `slice` stays in range.
  if (hasCounts && directory.count(countsTag) < pieces)
    throw Problem{fmt::format("{} lists {} pieces of the {} the picture has", tagName(countsTag),
                              directory.count(countsTag), pieces)};
  for (std::uint64_t first = 0; first < pieces; first += kSlice) {
    const std::uint64_t slice = std::min(kSlice, pieces - first);
    const auto offsets = directory.values(offsetsTag, first, slice);
    // Without byte counts the reader works them out from the offsets and the file's size.
    const auto counts = hasCounts ? directory.values(countsTag, first, slice) : std::vector<std::uint64_t>(slice, 0);
    for (std::uint64_t i = 0; i < slice; ++i) {
      // When byte counts are absent they stand as 0 here, and only the offset itself is checked.
      if (offsets[i] > fileSize || counts[i] > fileSize - offsets[i])
        throw Problem{fmt::format("piece {} ({} bytes at {}) runs past the file's end of {} bytes", first + i,
                                  counts[i], offsets[i], fileSize)};
    }
  }
}

// Takes the fields in the order they depend on each other: sides, samples and bits first, then the
// size and number of the pieces made from them.
void checkLayout(const Directory& directory, std::uint64_t fileSize) {
  if (!directory.has(kImageWidth) || !directory.has(kImageLength)) return;  // refused by the reader
  constexpr std::uint64_t kMaxSide = 0x7FFFFFFF;  // the decoder's sizes are ints
  const std::uint64_t width = directory.single(kImageWidth, 0);
  const std::uint64_t height = directory.single(kImageLength, 0);
  if (width == 0 || width > kMaxSide) throw Problem{fmt::format("ImageWidth {} is out of range", width)};
  if (height == 0 || height > kMaxSide) throw Problem{fmt::format("ImageLength {} is out of range", height)};
  const std::uint64_t samples = directory.single(kSamplesPerPixel, 1);
  if (samples == 0 || samples > 64) throw Problem{fmt::format("SamplesPerPixel {} is out of range", samples)};
  // One bit is the format's default when the tag is absent. Otherwise the widest sample stands for
  // all of them, so 8, 8 and 16 bits are reckoned as 16 each.
  std::uint64_t bits = 1;
  if (directory.has(kBitsPerSample)) {
    // Limits the list to 64 values before it is read whole. Fewer values than samples are let
    // through.
    if (directory.count(kBitsPerSample) == 0 || directory.count(kBitsPerSample) > samples)
      throw Problem{fmt::format("BitsPerSample has {} values for {} samples", directory.count(kBitsPerSample), samples)};
    for (const std::uint64_t value : directory.values(kBitsPerSample)) {
      if (value == 0 || value > 64) throw Problem{fmt::format("BitsPerSample {} is out of range", value)};
      bits = std::max(bits, value);
    }
  }
  const std::uint64_t planar = directory.single(kPlanarConfiguration, 1);
  if (planar != 1 && planar != 2) throw Problem{fmt::format("PlanarConfiguration {} is out of range", planar)};
  // Every number below stays far inside 64 bits: sides below 2^31, samples at most 64, bits at
  // most 64.
  const std::uint64_t planes = planar == 2 ? samples : 1;
  const std::uint64_t samplesPerPlane = planar == 2 ? 1 : samples;
  // Rows are padded to whole bytes: 10 pixels of one 1-bit sample take 2 bytes.
  const auto rowBytes = [&](std::uint64_t pixels) { return divideRoundingUp(pixels * samplesPerPlane * bits, 8); };

  // One tile tag is enough to treat the picture as tiled. A missing width or length then reads as
  // 0 and is refused as out of range.
  if (directory.has(kTileWidth) || directory.has(kTileLength) || directory.has(kTileOffsets)) {
    const std::uint64_t tileWidth = directory.single(kTileWidth, 0);
    const std::uint64_t tileLength = directory.single(kTileLength, 0);
    if (tileWidth == 0 || tileWidth > kMaxSide) throw Problem{fmt::format("TileWidth {} is out of range", tileWidth)};
    if (tileLength == 0 || tileLength > kMaxSide)
      throw Problem{fmt::format("TileLength {} is out of range", tileLength)};
    if (rowBytes(tileWidth) * tileLength > kMaxTiffPieceBytes)
      throw Problem{fmt::format("a tile of {} x {} is larger than a decoder may set aside", tileWidth, tileLength)};
    // Tiles at the right and bottom edges count whole: 1000 x 600 in tiles of 256 x 256 needs 4 *
    // 3 = 12 for each plane.
    const std::uint64_t tiles =
        divideRoundingUp(width, tileWidth) * divideRoundingUp(height, tileLength) * planes;
    checkPieces(directory, kTileOffsets, kTileByteCounts, tiles, fileSize);
    // Strip tags in a tiled picture are not looked at.
    return;
  }
  // A RowsPerStrip of 2^32 - 1 (the standard's default) puts the whole picture in one strip; any
  // other value is taken by the decoder as it stands, even beyond the picture's height.
  constexpr std::uint64_t kWholePicture = 0xFFFFFFFF;
  const std::uint64_t rowsPerStrip = directory.single(kRowsPerStrip, kWholePicture);
  const std::uint64_t stripRows = rowsPerStrip == kWholePicture ? height : rowsPerStrip;
  // The height was found to be nonzero above, so a zero here comes from the tag itself. The upper
  // bound matters for a LONG8 value, which can exceed 32 bits.
  if (stripRows == 0 || stripRows > kWholePicture)
    throw Problem{fmt::format("RowsPerStrip {} is out of range", rowsPerStrip)};
  if (rowBytes(width) * stripRows > kMaxTiffPieceBytes)
    throw Problem{fmt::format("RowsPerStrip {} makes a strip larger than a decoder may set aside", rowsPerStrip)};
  // The last strip may be short but still counts: 1000 rows in strips of 64 make 16 for each
  // plane.
  checkPieces(directory, kStripOffsets, kStripByteCounts, divideRoundingUp(height, stripRows) * planes, fileSize);
}

}  // namespace

std::optional<std::string> tiffLayoutProblem(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;  // nothing to decode: the decoder's open fails on its own
  std::array<unsigned char, 4> magic{};
  in.read(reinterpret_cast<char*>(magic.data()), magic.size());
  if (!in) return std::nullopt;
  const bool little = magic[0] == 'I' && magic[1] == 'I';
  const bool bigEndian = magic[0] == 'M' && magic[1] == 'M';
  // Neither byte-order mark: this is no TIFF, and whether it is a picture is not decided here.
  if (!little && !bigEndian) return std::nullopt;
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  TiffFile tiff(in, size, bigEndian);
  // Only Problem becomes a result. Any other exception, such as std::bad_alloc, goes on to the
  // caller.
  try {
    const std::uint64_t version = tiff.number(2, 2);
    // 42 is classic TIFF and 43 BigTIFF. A file with the same byte-order mark but another number
    // is left unjudged.
    if (version != 42 && version != 43) return std::nullopt;
    const bool big = version == 43;
    if (big && (tiff.number(4, 2) != 8 || tiff.number(6, 2) != 0))
      throw Problem{"the BigTIFF header's offset size is not 8"};
    // The first directory's offset follows the version in a classic file, but in BigTIFF it comes
    // after the offset size and a zero field checked above.
    const std::uint64_t directoryAt = big ? tiff.number(8, 8) : tiff.number(4, 4);
    const Directory directory = readFirstDirectory(tiff, big, directoryAt);
    checkLayout(directory, size);
  } catch (const Problem& problem) {
    return problem.text;
  }
  // Only the first directory was followed, so this says nothing about further pictures in the
  // file.
  return std::nullopt;
}

}  // namespace ot
