#include "app/media/video/video_codec_of_stream.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

namespace ot {

VideoCodec videoCodecOf(AVCodecID id) {
  switch (id) {
    // Error concealment reports what it painted over; a flip its arithmetic decoding reads on
    // through is the rare damage it misses.
    case AV_CODEC_ID_H264: return {"H.264", VideoDamageSigns::told};
    // Of 600 frames, those decoded from 20 damaged ones: some tens come out wrong and unmarked.
    case AV_CODEC_ID_MPEG4: return {"MPEG-4 Part 2", VideoDamageSigns::partly};
    case AV_CODEC_ID_AV1: return {"AV1", VideoDamageSigns::partly};
    // Their decoders have no error concealment and mark nothing they decode: a CRA picture with
    // its coded data scrambled gave its 250 frames wrong without a sign. What they cannot decode
    // at all (zeroed or lost packets, missing references) they do tell, and so does the
    // container (lost stretches), so part of the damage is found.
    case AV_CODEC_ID_HEVC: return {"HEVC", VideoDamageSigns::partly};
    case AV_CODEC_ID_VP9: return {"VP9", VideoDamageSigns::partly};
    default: break;
  }
  // Other codecs (MPEG-2, VP8, Motion JPEG, ProRes, ...) are not measured: their damage is not
  // said to be told.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  const char* name = descriptor == nullptr ? "an unknown codec" : descriptor->long_name ? descriptor->long_name : descriptor->name;
  return {name, VideoDamageSigns::partly};
}

}  // namespace ot
