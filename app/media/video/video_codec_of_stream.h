#pragma once
// The codec of a video stream as a reader tells it (see video_codec.h): its name in a person's
// words and how much damage its decoder tells, as measured with a bit flipped in 20 of 600 frames.
#include <cstdint>

#include "app/media/video/video_codec.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace ot {

VideoCodec videoCodecOf(AVCodecID id);

}  // namespace ot
