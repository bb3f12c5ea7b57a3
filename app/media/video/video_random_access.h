#pragma once
// Whether a decoder started at a keyframe decodes every frame shown from it on as from the
// stream's start. The containers flag as keyframes the points a player may start from, and H.264
// and HEVC streams have kinds of them: an IDR picture, after which nothing refers to what came
// before; an HEVC CRA picture, whose leading pictures (decoded after it, shown before it) refer
// to pictures before it, which a decoder started there never had and skips, but which no picture
// shown from it on refers to; and an H.264 recovery point (intra refresh, an open GOP's
// I-picture), after which pictures may still refer to pictures before it.
extern "C" {
#include <libavcodec/packet.h>
#include <libavcodec/codec_par.h>
}

namespace ot {

// True for a keyframe of any other codec: their keyframes restart decoding whole.
bool startsDecodingWhole(const AVCodecParameters* parameters, const AVPacket* packet);

// Whether a picture decoded later may be predicted from the packet's picture. False only where
// the packet's own headers say that none is: an H.264 picture whose every slice is stored as no
// reference (nal_ref_idc 0, as the B-frames between references are), an MPEG-4 Part 2 B-VOP.
// Damage in such a picture costs that picture alone. HEVC's pictures that are no reference to
// their own temporal layer may still be one to a higher layer, and its decoder tells no damage:
// they count as references, as does every other codec's picture.
bool mayBeReferenced(const AVCodecParameters* parameters, const AVPacket* packet);

}  // namespace ot
