#include "app/media/video/container_declared_end.h"

#include <cstdint>

#include "app/media/video/ebml_reader.h"
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/video_container_open.h"

namespace ot {

bool endsBeforeItsDeclaredEnd(const std::filesystem::path& path, std::string_view container) {
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  const int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return false;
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
    // The EBML header, then the Segment that holds everything else.
    const auto headerId = readEbmlNumber(io, false);
    const auto headerSize = readEbmlNumber(io, true);
    if (headerId == 0x1A45DFA3 && headerSize && *headerSize >= 0 && avio_skip(io, *headerSize) >= 0) {
      const auto segmentId = readEbmlNumber(io, false);
      const auto segmentSize = readEbmlNumber(io, true);
      cut = segmentId == 0x18538067 && segmentSize && *segmentSize >= 0 && avio_tell(io) + *segmentSize > size;
    }
  }
  avio_closep(&io);
  return cut;
}

}  // namespace ot
