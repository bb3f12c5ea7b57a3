/*
 * Each closer is a stateless unique_ptr deleter that passes FFmpeg the address of its own copy of
 * the pointer, because these functions also null what they free.
 */
#pragma once
// Owners of FFmpeg's objects, and FFmpeg's error codes in words.
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ot {

inline std::string averrorText(int code) {
  // av_strerror writes a generic message even for a code it does not know.
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// For contexts from avformat_open_input; an output context needs avformat_free_context.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct DictionaryCloser {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

}  // namespace ot
