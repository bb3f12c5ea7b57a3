#include "app/media/video/matroska_block_adjacency.h"

#include <optional>

#include "app/media/video/ebml_reader.h"
#include "app/media/video/matroska_element_ids.h"
#include "app/media/video/video_container_open.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

namespace ot {

namespace {

using namespace matroska;

// Headers a walk reads at most: a cluster's blocks, one a frame and one an audio frame, over
// the seconds a demuxer's resync passes over.
constexpr int kMostHeaders = 100000;

struct Element {
  std::int64_t id = 0;
  std::int64_t size = 0;  // -1: unknown
  std::int64_t data = 0;  // where its contents begin
};

std::optional<Element> readElement(AVIOContext* io, std::int64_t at) {
  if (avio_seek(io, at, SEEK_SET) != at) return std::nullopt;
  const auto id = readEbmlNumber(io, false);
  const auto size = readEbmlNumber(io, true);
  if (!id || !size) return std::nullopt;
  return Element{*id, *size, avio_tell(io)};
}

// Where the block element whose data begins at `data` ends: its header is the block's ID and a
// size of one to eight bytes just before.
std::optional<std::int64_t> blockEndAt(AVIOContext* io, std::int64_t data) {
  for (std::int64_t sizeBytes = 1; sizeBytes <= 8; ++sizeBytes) {
    const std::int64_t start = data - sizeBytes - 1;
    if (start < 0) break;
    const auto element = readElement(io, start);
    if (element && (element->id == kSimpleBlockId || element->id == kBlockId) && element->data == data && element->size > 0)
      return data + element->size;
  }
  return std::nullopt;
}

}  // namespace

bool matroskaBlocksAdjoin(const std::filesystem::path& path, std::int64_t fromData, std::int64_t toData) {
  if (fromData < 0 || toData <= fromData) return false;
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  const int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return false;
  bool adjoin = false;
  std::optional<std::int64_t> at = blockEndAt(io, fromData);
  for (int headers = 0; at && *at < toData && headers < kMostHeaders; ++headers) {
    const auto element = readElement(io, *at);
    if (!element) break;
    if (element->data == toData) {
      adjoin = element->id == kSimpleBlockId || element->id == kBlockId;
      break;
    }
    const bool holdsBlocks = element->id == kClusterId || element->id == kBlockGroupId;
    if (!holdsBlocks && element->size < 0) break;
    at = holdsBlocks ? element->data : element->data + element->size;
  }
  avio_closep(&io);
  return adjoin;
}

}  // namespace ot
