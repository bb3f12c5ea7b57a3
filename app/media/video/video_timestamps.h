#pragma once
// The time a decoded frame or a demuxed packet is shown at, in its stream's ticks.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ot {

// A frame's guessed time where it stores none (a container that stores decode times only).
inline std::int64_t ptsOf(const AVFrame* frame) {
  return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}
// A packet without a presentation time is shown at its decode time.
inline std::int64_t ptsOf(const AVPacket* packet) { return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts; }

}  // namespace ot
