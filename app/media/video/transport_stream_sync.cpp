#include "app/media/video/transport_stream_sync.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "app/media/video/file_bytes.h"
#include "app/media/video/zero_padded_end.h"

namespace ot {

namespace {

constexpr unsigned char kSync = 0x47;
// A whole run of packets: this many in a row, each beginning with its sync byte, which garbage
// or another file's data holds by chance about never.
constexpr int kRunPackets = 32;
// The packets a stream begins with before its first frame's (its program tables and a few more):
// a stretch without packets after no more of them than this loses the start of the video.
constexpr int kMostLeadingPackets = 64;
constexpr std::int64_t kChunkBytes = std::int64_t{1} << 20;
// Packets in their places on a grid found before: enough to take a place for one among packets.
constexpr int kGridPackets = 4;
// What one look for packets near the stream's end reads: a few hundred of them, more than the
// bytes of any stretch between runs inside a stream.
constexpr std::int64_t kEndLookBytes = std::int64_t{64} << 10;

// A packet's size and where its sync byte is in it: 188 bytes, a camcorder's M2TS 192 (a time
// code of four bytes first), or 204 (with error correction after).
struct PacketShape {
  std::int64_t size = 188;
  std::int64_t syncAt = 0;
};

// The file's bytes, and where the zeros it is padded with begin: no packet is in them, and no
// scan reads them.
class StreamBytes : public FileBytes {
 public:
  explicit StreamBytes(const std::filesystem::path& path)
      : FileBytes(path), dataEnd_(std::min(size(), zeroPaddingFrom(path))) {}
  std::int64_t dataEnd() const { return dataEnd_; }

 private:
  std::int64_t dataEnd_ = 0;
};

bool syncAt(const std::vector<unsigned char>& bytes, std::int64_t at) {
  return at >= 0 && at < static_cast<std::int64_t>(bytes.size()) && bytes[static_cast<std::size_t>(at)] == kSync;
}

// Whether a whole run of packets begins at `packet` of `bytes`.
bool runAt(const std::vector<unsigned char>& bytes, std::int64_t packet, PacketShape shape) {
  for (int i = 0; i < kRunPackets; ++i)
    if (!syncAt(bytes, packet + shape.syncAt + i * shape.size)) return false;
  return true;
}

std::optional<PacketShape> shapeOf(StreamBytes& file) {
  const auto start = file.read(0, 4 * 204);
  for (const PacketShape shape : std::array<PacketShape, 3>{{{188, 0}, {192, 4}, {204, 0}}})
    if (syncAt(start, shape.syncAt) && syncAt(start, shape.syncAt + shape.size) && syncAt(start, shape.syncAt + 2 * shape.size))
      return shape;
  return std::nullopt;
}

// The first packet at or after `from` that begins a whole run, its sync byte within `mostBytes`
// of `from` and before the zeros that pad the file's end.
std::optional<std::int64_t> nextRun(StreamBytes& file, std::int64_t from, PacketShape shape,
                                    std::int64_t mostBytes = std::numeric_limits<std::int64_t>::max()) {
  const std::int64_t runBytes = kRunPackets * shape.size;
  const std::int64_t end = from + std::min(mostBytes, std::max<std::int64_t>(file.dataEnd() - from, 0));
  for (std::int64_t chunk = from; chunk < end; chunk += kChunkBytes) {
    const std::int64_t look = std::min(kChunkBytes, end - chunk);
    const auto bytes = file.read(chunk, look + runBytes);
    for (std::int64_t at = 0; at < look && at < static_cast<std::int64_t>(bytes.size()); ++at)
      if (bytes[static_cast<std::size_t>(at)] == kSync && at >= shape.syncAt && runAt(bytes, at - shape.syncAt, shape))
        return chunk + at - shape.syncAt;
  }
  return std::nullopt;
}

// Where the run of packets that starts last among the `count` bytes from `from` ends: the first
// packet after it that is none, or the file's end. Its last byte.
std::optional<std::int64_t> lastRunEndIn(StreamBytes& file, std::int64_t from, std::int64_t count, PacketShape shape) {
  const std::int64_t runBytes = kRunPackets * shape.size;
  const auto bytes = file.read(from, count + runBytes);
  for (auto at = std::min(count, static_cast<std::int64_t>(bytes.size()) - runBytes); at >= 0; --at) {
    if (!runAt(bytes, at, shape)) continue;
    std::int64_t packet = from + at;
    // On from the run, packet by packet, while they are packets.
    for (;;) {
      const auto next = file.read(packet + shape.size, shape.syncAt + 1);
      if (!syncAt(next, shape.syncAt)) return packet + shape.size - 1;
      packet += shape.size;
    }
  }
  return std::nullopt;
}

// Where the last whole run of packets ends: the first packet after it that is none, or the file's
// end. Found by looks at a few places, as the zeros a file is padded with are: another file's
// bytes after the stream (a copy that ran on, a recovered disk's) hold no packets, and scanning
// back through them all cost an open a read of each, 500 MB of them as many.
std::optional<std::int64_t> endOfLastRun(StreamBytes& file, PacketShape shape) {
  const DataEndLooks looks{
      .look = kEndLookBytes,
      .emptyAt = [&](std::int64_t at) { return !nextRun(file, at, shape, kEndLookBytes); },
      .lastDataIn = [&](std::int64_t at, std::int64_t count) { return lastRunEndIn(file, at, count, shape); }};
  const std::int64_t end = dataEndBefore(std::min(file.size(), file.dataEnd() + shape.size), looks);
  if (end <= 0) return std::nullopt;
  return end;
}

}  // namespace

std::optional<std::int64_t> firstTransportStreamRun(const std::filesystem::path& path, std::int64_t within) {
  StreamBytes file(path);
  std::optional<std::int64_t> first;
  for (const PacketShape shape : std::array<PacketShape, 3>{{{188, 0}, {192, 4}, {204, 0}}}) {
    if (const auto run = nextRun(file, 0, shape, first.value_or(within))) first = *run;
  }
  return first;
}

TransportStreamEnds findUnreadableTransportStreamEnds(const std::filesystem::path& path) {
  StreamBytes file(path);
  TransportStreamEnds ends;
  const auto shape = shapeOf(file);
  if (!shape) return ends;
  ends.beginsWithPackets = true;
  const auto leading = file.read(0, (kMostLeadingPackets + 1) * shape->size);
  int packets = 0;
  while (packets <= kMostLeadingPackets && syncAt(leading, shape->syncAt + packets * shape->size)) ++packets;
  const std::int64_t broken = packets * shape->size;
  if (packets <= kMostLeadingPackets && broken + shape->size <= file.size()) {
    if (const auto resumes = nextRun(file, broken, *shape)) ends.unreadableStart = ByteSpan{broken, *resumes};
  }
  if (const auto end = endOfLastRun(file, *shape); end && *end + shape->size <= file.size() &&
                                                   (!ends.unreadableStart || *end > ends.unreadableStart->to))
    ends.unreadableEnd = ByteSpan{*end, file.size()};
  return ends;
}

std::optional<std::int64_t> findTransportStreamPacketsFrom(const std::filesystem::path& path, std::int64_t from,
                                                          std::int64_t mostBytes) {
  StreamBytes file(path);
  const auto shape = shapeOf(file);
  if (!shape || from < 0 || mostBytes <= 0) return std::nullopt;
  return nextRun(file, from, *shape, mostBytes);
}

std::optional<bool> transportStreamPacketIsWhole(const std::filesystem::path& path, std::int64_t at, std::int64_t size,
                                                 int pid, std::int64_t mostBytes) {
  StreamBytes file(path);
  const auto shape = shapeOf(file);
  const std::int64_t first = at - shape.value_or(PacketShape{}).syncAt;
  if (!shape || first < 0 || size < 0 || at >= file.dataEnd()) return std::nullopt;
  // A frame's transport packets follow each other, with another stream's between at most.
  const std::int64_t window = std::min(mostBytes, 2 * size + kRunPackets * shape->size * 64);
  const auto bytes = file.read(first, std::min(window, file.dataEnd() - first));
  const bool toTheEnd = first + window >= file.dataEnd();
  std::int64_t held = 0;  // the data of the stream's packets read so far
  int counter = -1;       // the continuity counter of the stream's last packet
  for (std::int64_t packet = 0; held < size; packet += shape->size) {
    const bool inPlace = packet + shape->size <= static_cast<std::int64_t>(bytes.size()) &&
                         syncAt(bytes, packet + shape->syncAt);
    if (!inPlace) {
      if (packet == 0 || (packet + shape->size > static_cast<std::int64_t>(bytes.size()) && !toTheEnd))
        return std::nullopt;
      return false;
    }
    const unsigned char* ts = bytes.data() + packet + shape->syncAt;
    const bool ours = (((ts[1] & 0x1f) << 8) | ts[2]) == pid;
    const bool starts = (ts[1] & 0x40) != 0;
    // The packet's data starts with a PES packet here, or the demuxer placed it elsewhere.
    if (packet == 0 && !(ours && starts)) return std::nullopt;
    if (!ours) continue;
    const int control = (ts[3] >> 4) & 3;
    const bool payload = (control & 1) != 0;
    if (counter >= 0 && (ts[3] & 0x0f) != (payload ? (counter + 1) & 0x0f : counter)) return false;
    counter = ts[3] & 0x0f;
    if (!payload) continue;
    std::int64_t from = 4;
    if ((control & 2) != 0) from += 1 + ts[4];
    // A PES packet's header (its start code, length, flags and times) is no data of the frame.
    if (starts && from + 9 <= 188 && ts[from] == 0 && ts[from + 1] == 0 && ts[from + 2] == 1) from += 9 + ts[from + 8];
    held += std::max<std::int64_t>(188 - from, 0);
  }
  return true;
}

std::optional<bool> transportStreamPacketsAdjoin(const std::filesystem::path& path, std::int64_t from, std::int64_t to,
                                                 int pid, std::int64_t mostBytes) {
  StreamBytes file(path);
  const auto shape = shapeOf(file);
  if (!shape || from < shape->syncAt || to <= from || to - from > mostBytes) return std::nullopt;
  if ((to - from) % shape->size != 0) return false;
  const std::int64_t first = from - shape->syncAt;
  const auto bytes = file.read(first, to - from + shape->size);
  if (static_cast<std::int64_t>(bytes.size()) < to - from + shape->size) return std::nullopt;
  int counter = -1;  // the continuity counter of the stream's last packet
  for (std::int64_t packet = 0; packet <= to - from; packet += shape->size) {
    if (!syncAt(bytes, packet + shape->syncAt)) return false;
    const unsigned char* ts = bytes.data() + packet + shape->syncAt;
    if ((((ts[1] & 0x1f) << 8) | ts[2]) != pid) continue;
    const bool payload = (((ts[3] >> 4) & 3) & 1) != 0;
    if (counter >= 0 && (ts[3] & 0x0f) != (payload ? (counter + 1) & 0x0f : counter)) return false;
    counter = ts[3] & 0x0f;
  }
  return true;
}

struct TransportStreamStamps::Bytes {
  explicit Bytes(const std::filesystem::path& path) : file(path), shape(shapeOf(file)) {}
  StreamBytes file;
  std::optional<PacketShape> shape;
  // Where a packet was found by a whole run of them: the others lie a packet's size apart from it.
  std::optional<std::int64_t> grid;
};

TransportStreamStamps::TransportStreamStamps(const std::filesystem::path& path, int pid)
    : bytes_(std::make_unique<Bytes>(path)), pid_(pid) {}

TransportStreamStamps::~TransportStreamStamps() = default;

std::optional<TransportStreamStamps::Stamp> TransportStreamStamps::firstFrom(std::int64_t from, std::int64_t mostBytes) {
  if (!bytes_->shape || from < 0) return std::nullopt;
  const PacketShape shape = *bytes_->shape;
  StreamBytes& file = bytes_->file;
  const std::int64_t end = std::min(from + mostBytes, file.dataEnd());
  // Read a few dozen packets at a time: a frame of a small stream takes a few.
  const std::int64_t readBytes = 32 * shape.size;
  std::int64_t packet = -1;  // the transport packet looked at, on the grid; none yet
  std::vector<unsigned char> bytes;
  std::int64_t bytesFrom = 0;
  for (std::int64_t at = from; at < end;) {
    if (packet < 0 && bytes_->grid) {
      // Onto the packets' grid where the last place found it, when the packets there are on it
      // (bytes lost in the middle may have moved it).
      const std::int64_t onGrid = at + ((*bytes_->grid - at) % shape.size + shape.size) % shape.size;
      bytesFrom = onGrid;
      bytes = file.read(bytesFrom, readBytes);
      bool onIt = static_cast<std::int64_t>(bytes.size()) >= kGridPackets * shape.size;
      for (int i = 0; onIt && i < kGridPackets; ++i) onIt = syncAt(bytes, i * shape.size + shape.syncAt);
      if (onIt) packet = onGrid;
    }
    if (packet < 0) {
      // Onto the packets' grid, past bytes that hold none.
      const auto run = nextRun(file, at, shape, std::min(end - at, kEndLookBytes));
      if (!run) {
        at += kEndLookBytes;
        continue;
      }
      packet = *run;
      bytes_->grid = packet;
    }
    if (packet >= end) return std::nullopt;
    if (packet < bytesFrom || packet + shape.size > bytesFrom + static_cast<std::int64_t>(bytes.size())) {
      bytesFrom = packet;
      bytes = file.read(bytesFrom, readBytes);
      if (static_cast<std::int64_t>(bytes.size()) < shape.size) return std::nullopt;
    }
    const unsigned char* ts = bytes.data() + (packet - bytesFrom) + shape.syncAt;
    if (ts[0] != kSync) {
      at = packet + 1;
      packet = -1;
      continue;
    }
    const int control = (ts[3] >> 4) & 3;
    if ((((ts[1] & 0x1f) << 8) | ts[2]) == pid_ && (ts[1] & 0x40) != 0 && (control & 1) != 0) {
      std::int64_t pes = 4;
      if ((control & 2) != 0) pes += 1 + ts[4];
      // A PES header: its start code, stream, length and flags, then its presentation time.
      if (pes + 14 <= 188 && ts[pes] == 0 && ts[pes + 1] == 0 && ts[pes + 2] == 1 && (ts[pes + 7] & 0x80) != 0) {
        const unsigned char* t = ts + pes + 9;
        const std::int64_t pts = (static_cast<std::int64_t>(t[0] & 0x0e) << 29) | (static_cast<std::int64_t>(t[1]) << 22) |
                                 (static_cast<std::int64_t>(t[2] & 0xfe) << 14) | (static_cast<std::int64_t>(t[3]) << 7) |
                                 (static_cast<std::int64_t>(t[4]) >> 1);
        return Stamp{packet, pts};
      }
    }
    packet += shape.size;
    at = packet;
  }
  return std::nullopt;
}

}  // namespace ot
