#include "app/media/video/avi_index_clock.h"

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ot {

namespace {

// A packet's data follows its chunk's header, where the index points: four bytes of its stream's
// mark and four of its size.
constexpr std::int64_t kChunkHeaderBytes = 8;

}  // namespace

void timeByAviIndex(AVStream* stream, AVPacket* packet) {
  if (packet->pos < kChunkHeaderBytes || packet->dts == AV_NOPTS_VALUE) return;
  const std::int64_t chunk = packet->pos - kChunkHeaderBytes;
  // The index runs in the order of the file: the first entry at or after the chunk.
  int low = 0;
  int high = avformat_index_get_entries_count(stream);
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (avformat_index_get_entry(stream, middle)->pos < chunk) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  const AVIndexEntry* entry = low < avformat_index_get_entries_count(stream) ? avformat_index_get_entry(stream, low) : nullptr;
  if (entry == nullptr || entry->pos != chunk || entry->timestamp == packet->dts) return;
  const std::int64_t shift = entry->timestamp - packet->dts;
  packet->dts += shift;
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
}

}  // namespace ot
