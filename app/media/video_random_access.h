#pragma once
// Whether a decoder started at a keyframe decodes from it whole, as from the stream's start. The
// containers flag as keyframes the points a player may start from, and H.264 and HEVC streams
// have two kinds: an IDR picture, after which nothing refers to what came before, and a recovery
// point (intra refresh, an open GOP's I-picture, an HEVC CRA picture), after which the first
// pictures still refer to pictures before it, which a decoder started there never had.
extern "C" {
#include <libavcodec/packet.h>
#include <libavcodec/codec_par.h>
}

namespace ot {

// True for a keyframe of any other codec: their keyframes restart decoding whole.
bool startsDecodingWhole(const AVCodecParameters* parameters, const AVPacket* packet);

}  // namespace ot
