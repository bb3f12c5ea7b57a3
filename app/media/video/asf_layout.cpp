#include "app/media/video/asf_layout.h"

#include <algorithm>
#include <array>

#include "app/media/video/file_bytes.h"
#include "app/media/video/little_endian_cursor.h"

namespace ot {

namespace {

using Guid = std::array<unsigned char, 16>;
// The objects' identifiers as the file stores them (the first three fields little-endian).
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kSimpleIndex = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

constexpr std::int64_t kObjectHeaderBytes = 24;  // identifier and size
constexpr std::int64_t kDataObjectHeaderBytes = 50;
// A header holds the streams' descriptions and the file's metadata (a cover picture at most).
constexpr std::int64_t kMostHeaderBytes = std::int64_t{16} << 20;
// The top-level objects after the data (indexes of their kinds): a handful in any file.
constexpr int kMostObjectsAfterTheData = 16;
// An index step of a second over a day of video: an index longer than this is no index.
constexpr std::uint32_t kMostIndexEntries = 1u << 20;
// Packets smaller than this could not hold their own parsing information; larger ones no
// writer makes.
constexpr std::uint32_t kLeastPacketBytes = 32;
constexpr std::uint32_t kMostPacketBytes = 1u << 20;

std::span<const unsigned char, 16> guid(const Guid& g) { return std::span<const unsigned char, 16>(g); }

// The header's objects: the file's properties and each stream's number.
bool readHeader(const std::vector<unsigned char>& bytes, AsfLayout& layout, std::uint32_t& leastPacket,
                std::uint32_t& mostPacket) {
  LittleEndianCursor in(bytes);
  if (!in.nextIs(guid(kHeaderObject))) return false;
  in.skip(16);
  const std::uint64_t size = in.take(8);
  const std::uint64_t objects = in.take(4);
  in.skip(2);
  if (in.failed() || size > bytes.size()) return false;
  bool haveProperties = false;
  for (std::uint64_t i = 0; i < objects && in.at() + kObjectHeaderBytes <= size; ++i) {
    const std::size_t at = in.at();
    const bool properties = in.nextIs(guid(kFileProperties));
    const bool stream = in.nextIs(guid(kStreamProperties));
    in.skip(16);
    const std::uint64_t objectSize = in.take(8);
    if (in.failed() || objectSize < kObjectHeaderBytes || objectSize > size - at) return false;
    LittleEndianCursor body(std::span<const unsigned char>(bytes).subspan(at + kObjectHeaderBytes, objectSize - kObjectHeaderBytes));
    if (properties) {
      body.skip(16);  // the file's identifier
      layout.declaredFileBytes = static_cast<std::int64_t>(body.take(8));
      body.skip(8);  // created
      body.take(8);  // packets, as the data object counts them too
      const std::uint64_t play = body.take(8);
      body.take(8);  // send duration
      const std::uint64_t preroll = body.take(8);
      body.take(4);  // flags
      leastPacket = static_cast<std::uint32_t>(body.take(4));
      mostPacket = static_cast<std::uint32_t>(body.take(4));
      if (body.failed() || preroll > (std::uint64_t{1} << 32) || play > (std::uint64_t{1} << 62)) return false;
      layout.prerollMs = static_cast<std::int64_t>(preroll);
      layout.playMs = static_cast<std::int64_t>(play / 10000);
      haveProperties = true;
    } else if (stream) {
      body.skip(16 + 16 + 8);  // its type, its error correction's type, its time offset
      body.skip(4 + 4);        // the lengths of the two blocks after
      const auto flags = static_cast<int>(body.take(2));
      if (body.failed()) return false;
      layout.streams.push_back(flags & 0x7F);
    }
    in = LittleEndianCursor(bytes, at + static_cast<std::size_t>(objectSize));
  }
  layout.dataStart = static_cast<std::int64_t>(size);
  return haveProperties;
}

// The simple index, where one follows the data object.
void readSimpleIndex(FileBytes& file, std::int64_t from, AsfLayout& layout) {
  for (int i = 0; i < kMostObjectsAfterTheData && from + kObjectHeaderBytes <= file.size(); ++i) {
    const auto head = file.read(from, kObjectHeaderBytes + 16 + 8 + 4 + 4);
    LittleEndianCursor in(head);
    const bool index = in.nextIs(guid(kSimpleIndex));
    in.skip(16);
    const std::uint64_t size = in.take(8);
    if (in.failed() || size < static_cast<std::uint64_t>(kObjectHeaderBytes) ||
        size > static_cast<std::uint64_t>(file.size() - from))
      return;
    if (index) {
      in.skip(16);  // the file's identifier
      const std::uint64_t step = in.take(8);
      in.take(4);  // the most packets an entry spans
      const auto entries = static_cast<std::uint32_t>(in.take(4));
      const std::uint64_t entryBytes = std::uint64_t{entries} * 6;
      if (in.failed() || step < 10000 || entries > kMostIndexEntries || in.at() + entryBytes > size) return;
      const auto table = file.read(from + static_cast<std::int64_t>(in.at()), static_cast<std::int64_t>(entryBytes));
      LittleEndianCursor entry(table);
      layout.indexStepMs = static_cast<std::int64_t>(step / 10000);
      for (std::uint32_t e = 0; e < entries && !entry.failed(); ++e) {
        const std::uint64_t packet = entry.take(4);
        entry.take(2);
        if (!entry.failed()) layout.indexedPackets.push_back(static_cast<std::int64_t>(packet));
      }
      return;
    }
    from += static_cast<std::int64_t>(size);
  }
}

}  // namespace

std::variant<AsfLayout, std::string> readAsfLayout(const std::filesystem::path& path) {
  FileBytes file(path);
  AsfLayout layout;
  const auto start = file.read(0, kObjectHeaderBytes + 6);
  LittleEndianCursor sized(start, 16);
  const std::uint64_t headerBytes = sized.take(8);
  if (sized.failed() || headerBytes > static_cast<std::uint64_t>(std::min(kMostHeaderBytes, file.size())))
    return std::string("its ASF header cannot be read");
  std::uint32_t leastPacket = 0;
  std::uint32_t mostPacket = 0;
  if (!readHeader(file.read(0, static_cast<std::int64_t>(headerBytes)), layout, leastPacket, mostPacket))
    return std::string("its ASF header cannot be read");
  // A file whose packets vary in size keeps no place for each: past a damaged one nothing tells
  // where the next begins.
  if (leastPacket != mostPacket || leastPacket < kLeastPacketBytes || leastPacket > kMostPacketBytes)
    return std::string("its ASF data packets are not all of one size, so a damaged stretch in it could not be told");
  layout.packetBytes = leastPacket;
  const auto data = file.read(layout.dataStart, kDataObjectHeaderBytes);
  LittleEndianCursor in(data);
  if (!in.nextIs(guid(kDataObject))) return std::string("its ASF data cannot be found after its header");
  in.skip(16);
  const std::uint64_t dataBytes = in.take(8);
  in.skip(16);
  const std::uint64_t packets = in.take(8);
  if (in.failed()) return std::string("its ASF data cannot be found after its header");
  const std::int64_t dataObjectStart = layout.dataStart;
  layout.dataStart += kDataObjectHeaderBytes;
  // A file being written (or broadcast) counts no packets yet.
  if (packets > 0 && packets < (std::uint64_t{1} << 40)) layout.packetCount = static_cast<std::int64_t>(packets);
  if (dataBytes >= static_cast<std::uint64_t>(kDataObjectHeaderBytes) && dataBytes < (std::uint64_t{1} << 62))
    readSimpleIndex(file, dataObjectStart + static_cast<std::int64_t>(dataBytes), layout);
  return layout;
}

}  // namespace ot
