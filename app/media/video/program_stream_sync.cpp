#include "app/media/video/program_stream_sync.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/media/video/file_bytes.h"
#include "app/media/video/zero_padded_end.h"

namespace ot {

namespace {

constexpr unsigned char kPackHeader = 0xBA;
constexpr unsigned char kEndCode = 0xB9;
// A run of the stream's structure: this many of its parts in a row, each leading to the next,
// which garbage or another file's data holds by chance about never.
constexpr int kRunParts = 16;
// The parts a stream begins with before its video's first packet (its pack and system headers,
// its stream map, the first audio): a stretch that is none of them before the video's first
// packet loses the start of the video.
constexpr int kMostLeadingParts = 64;
// Bytes after the last part that are too few to have held a pack: a writer's padding to a sector.
constexpr std::int64_t kLeastLostEndBytes = 2048;
constexpr std::int64_t kChunkBytes = std::int64_t{1} << 20;
// How far back from the data's end the last pack is looked for byte by byte: a writer's last
// packs, and a megabyte of bytes after them.
constexpr std::int64_t kMostBytesScannedBack = std::int64_t{1} << 20;
// Every byte of a stream lies within a packet's largest size (its 16-bit length and its
// header) of the next part's start: a look this long from any byte of the data finds one.
constexpr std::int64_t kPartLookBytes = std::int64_t{1} << 17;

struct Part {
  unsigned char id = 0;
  std::int64_t bytes = 0;
};

// The part of the stream that begins at `at`, or nothing where none does.
std::optional<Part> partAt(FileBytes& file, std::int64_t at) {
  const auto b = file.read(at, 14);
  if (b.size() < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1) return std::nullopt;
  const unsigned char id = b[3];
  if (id == kPackHeader) {
    // MPEG-2's pack header, with stuffing after it, or MPEG-1's.
    if (b.size() >= 14 && (b[4] & 0xC0) == 0x40) return Part{id, 14 + (b[13] & 7)};
    if (b.size() >= 12 && (b[4] & 0xF0) == 0x20) return Part{id, 12};
    return std::nullopt;
  }
  if (id == kEndCode) return Part{id, 4};
  // The system header and every packet state their length after their start code.
  if (id >= 0xBB && b.size() >= 6) return Part{id, 6 + (std::int64_t{b[4]} << 8 | b[5])};
  return std::nullopt;
}

bool isVideoPacket(const Part& part) { return part.id >= 0xE0 && part.id <= 0xEF; }

// Whether a run of the stream's parts begins at `at`: parts that lead one to the next for a run or
// up to the file's end. A writer may put a pack header before every packet (a DVD's sectors) or
// before every few dozen.
bool runAt(FileBytes& file, std::int64_t at) {
  for (int parts = 0; parts < kRunParts && at < file.size(); ++parts) {
    const auto part = partAt(file, at);
    if (!part) return false;
    at += part->bytes;
  }
  return true;
}

// Where the walk from the part at `at` through the parts that lead one to the next stops: the
// first byte that begins none, or the file's end (or past it, where the last part was cut).
std::int64_t walkFrom(FileBytes& file, std::int64_t at) {
  while (at < file.size()) {
    const auto part = partAt(file, at);
    if (!part) return at;
    at += part->bytes;
  }
  return at;
}

bool startCodeAt(const std::vector<unsigned char>& bytes, std::size_t i) {
  return i + 3 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1;
}

bool packMarkAt(const std::vector<unsigned char>& bytes, std::size_t i) { return startCodeAt(bytes, i) && bytes[i + 3] == kPackHeader; }

// The first run of parts that begins at or after `from`, before `dataEnd`.
std::optional<std::int64_t> nextRun(FileBytes& file, std::int64_t from, std::int64_t dataEnd) {
  for (std::int64_t chunk = from; chunk < std::min(file.size(), dataEnd); chunk += kChunkBytes) {
    const std::int64_t look = std::min(kChunkBytes, dataEnd - chunk);
    const auto bytes = file.read(chunk, look + 3);
    for (std::size_t i = 0; i < bytes.size() && static_cast<std::int64_t>(i) < look; ++i)
      if (startCodeAt(bytes, i) && runAt(file, chunk + static_cast<std::int64_t>(i))) return chunk + static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

// The last pack header that leads to another part (or to the file's end) from `from` on: the
// stream's last pack, looked for back from where the zeros the file is padded with begin (none of
// them is read).
std::optional<std::int64_t> lastPack(FileBytes& file, std::int64_t from, std::int64_t dataEnd) {
  for (std::int64_t end = std::min(file.size(), dataEnd + 4); end > from; end -= kChunkBytes) {
    const std::int64_t chunk = std::max<std::int64_t>(end - kChunkBytes, from);
    const auto bytes = file.read(chunk, end - chunk + 3);
    for (auto i = static_cast<std::int64_t>(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(end - chunk))) - 1; i >= 0; --i) {
      if (!packMarkAt(bytes, static_cast<std::size_t>(i))) continue;
      const std::int64_t at = chunk + i;
      const auto pack = partAt(file, at);
      if (pack && (at + pack->bytes >= file.size() || partAt(file, at + pack->bytes))) return at;
    }
  }
  return std::nullopt;
}

// Where the stream's parts are last found before `dataEnd`, where more than a megabyte of bytes
// that hold none follow them (another file's, random bytes): looked for back from the end
// at places twice as far each time, then between the last place that holds parts and the one
// after it by halves, a look of kPartLookBytes at each. A scan back through it all read every
// byte: 1.1 GB for a minute of video before a gigabyte of random bytes. A damaged stretch inside
// the data is passed as the walk on from the last parts found passes it (see walkFrom).
std::optional<std::int64_t> lastRunByLooks(FileBytes& file, std::int64_t dataEnd) {
  std::optional<std::int64_t> found;
  std::int64_t without = dataEnd;
  for (std::int64_t back = kMostBytesScannedBack; !found; back *= 2) {
    const std::int64_t at = std::max<std::int64_t>(dataEnd - back, 0);
    found = nextRun(file, at, std::min(at + kPartLookBytes, dataEnd));
    if (!found) without = at;
    if (at == 0) break;
  }
  if (!found) return std::nullopt;
  std::int64_t with = *found;
  while (without - with > kPartLookBytes) {
    const std::int64_t middle = with + (without - with) / 2;
    if (const auto run = nextRun(file, middle, std::min(middle + kPartLookBytes, dataEnd))) {
      with = *run;
    } else {
      without = middle;
    }
  }
  return with;
}

// Where the stream's last parts are: its last pack, or where its parts are last found when more
// than a megabyte that holds none follows them.
std::optional<std::int64_t> lastRun(FileBytes& file, std::int64_t dataEnd) {
  const std::int64_t end = std::min(file.size(), dataEnd);
  if (const auto pack = lastPack(file, std::max<std::int64_t>(end - kMostBytesScannedBack, 0), end)) return pack;
  return lastRunByLooks(file, end);
}

}  // namespace

ProgramStreamEnds findUnreadableProgramStreamEnds(const std::filesystem::path& path) {
  FileBytes file(path);
  const std::int64_t dataEnd = zeroPaddingFrom(path);
  ProgramStreamEnds ends;
  const auto first = partAt(file, 0);
  if (!first || first->id != kPackHeader) return ends;
  std::int64_t at = 0;
  for (int parts = 0; parts < kMostLeadingParts && at < file.size(); ++parts) {
    const auto part = partAt(file, at);
    if (!part) {
      if (const auto resumes = nextRun(file, at, dataEnd)) ends.unreadableStart = ByteSpan{at, *resumes};
      break;
    }
    if (isVideoPacket(*part)) break;
    at += part->bytes;
  }
  if (const auto last = lastRun(file, dataEnd)) {
    const std::int64_t stops = walkFrom(file, *last);
    if (stops + kLeastLostEndBytes <= file.size() && (!ends.unreadableStart || stops > ends.unreadableStart->to))
      ends.unreadableEnd = ByteSpan{stops, file.size()};
  }
  return ends;
}

}  // namespace ot
