#include "app/media/video/container_declared_end.h"

#include <cstdint>
#include <variant>

#include "app/media/video/asf_layout.h"
#include "app/media/video/ebml_reader.h"
#include "app/media/video/matroska_layout.h"
#include "app/media/video/matroska_element_ids.h"
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/video_container_open.h"

namespace ot {

namespace {

// Where the file's Segment declares it ends; with `findUnknownEnd`, where one of unknown size
// ends before another file (see matroskaSegmentEnd).
std::optional<std::int64_t> segmentEndOf(const std::filesystem::path& path, bool findUnknownEnd) {
  // The EBML header, then the Segment that holds everything else.
  EbmlFile file(path);
  const auto header = file.elementAt(0);
  if (!header || header->id != matroska::kEbmlHeaderId || header->size < 0) return std::nullopt;
  const auto segment = file.elementAt(header->contents + header->size);
  if (!segment || segment->id != matroska::kSegmentId) return std::nullopt;
  if (segment->size < 0) return findUnknownEnd ? matroskaUnknownSizeSegmentEnd(file, segment->contents) : std::nullopt;
  return segment->contents + segment->size;
}

// A reader of the file's bytes, nothing else (closed with avio_closep); none where it cannot be opened.
AVIOContext* openFileReader(const std::filesystem::path& path) {
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  const int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  return rc < 0 ? nullptr : io;
}

// The chunks of a `movi` list looked at after its last frame: its index chunks, a padding chunk.
constexpr int kMostChunksAfterTheFrames = 64;

bool isChunkId(std::uint32_t id) {
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(id >> (8 * i));
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Where the `movi` list of the file's first RIFF declares that it ends.
std::optional<std::int64_t> aviMoviEnd(AVIOContext* io, std::int64_t size) {
  std::int64_t at = 12;  // past "RIFF", its size and "AVI "
  for (int i = 0; i < kMostChunksAfterTheFrames && at + 12 <= size && avio_seek(io, at, SEEK_SET) >= 0; ++i) {
    const std::uint32_t id = avio_rl32(io);
    const std::int64_t end = at + 8 + avio_rl32(io);
    if (id == MKTAG('L', 'I', 'S', 'T') && avio_rl32(io) == MKTAG('m', 'o', 'v', 'i')) return end;
    at = end + (end & 1);
  }
  return std::nullopt;
}

}  // namespace

bool aviChunksBreakOffAfter(const std::filesystem::path& path, std::int64_t lastFrameAt) {
  AVIOContext* io = openFileReader(path);
  if (io == nullptr) return false;
  const std::int64_t size = avio_size(io);
  bool broken = false;
  if (const auto moviEnd = aviMoviEnd(io, size); moviEnd && *moviEnd <= size && lastFrameAt < *moviEnd) {
    std::int64_t at = lastFrameAt;
    int chunks = 0;
    for (; chunks < kMostChunksAfterTheFrames && at + 8 <= *moviEnd && avio_seek(io, at, SEEK_SET) >= 0; ++chunks) {
      const std::uint32_t id = avio_rl32(io);
      const std::int64_t end = at + 8 + avio_rl32(io);
      if (!isChunkId(id) || end > *moviEnd) break;
      at = end + (end & 1);
    }
    // Past the chunks looked at, more of the list: as many frames' chunks as that are no end.
    broken = chunks < kMostChunksAfterTheFrames && at + 8 <= *moviEnd;
  }
  avio_closep(&io);
  return broken;
}

std::optional<std::int64_t> matroskaSegmentEnd(const std::filesystem::path& path) { return segmentEndOf(path, true); }

bool endsBeforeItsDeclaredEnd(const std::filesystem::path& path, std::string_view container) {
  if (container == "asf") {
    // Its data object counts its packets, all of one size.
    const auto read = readAsfLayout(path);
    const auto* layout = std::get_if<AsfLayout>(&read);
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
    return layout != nullptr && !error && layout->packetCount > 0 && layout->packetAt(layout->packetCount) > size;
  }
  AVIOContext* io = openFileReader(path);
  if (io == nullptr) return false;
  const std::int64_t size = avio_size(io);
  bool cut = false;
  if (container.starts_with("mov")) {
    // A top-level box that runs past the file's end was cut.
    forEachMp4Box(io, 0, size, [&](const Mp4Box& box) { cut = cut || box.end > size; }, true);
  } else if (container == "avi") {
    std::int64_t at = 0;
    for (int i = 0; i < 10000 && at + 8 <= size && avio_seek(io, at, SEEK_SET) >= 0; ++i) {
      avio_skip(io, 4);
      const std::int64_t chunkEnd = at + 8 + avio_rl32(io);
      if (chunkEnd > size) {
        cut = true;
        break;
      }
      at = chunkEnd + (chunkEnd & 1);
    }
  } else if (container.starts_with("matroska")) {
    // A Segment of unknown size declares no end to be cut before.
    const auto end = segmentEndOf(path, false);
    cut = end && *end > size;
  }
  avio_closep(&io);
  return cut;
}

}  // namespace ot
