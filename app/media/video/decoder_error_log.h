#pragma once
// What FFmpeg's decoders say of damage beside the frames they give: the errors they log, and the
// marks they set on a frame.
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ot {

// A decoder's failure to make a picture of a packet: the data's fault, which costs the packet's
// frames. A decoder that finds no memory for what a damaged packet claims (a picture size, a
// table of garbage) fails with ENOMEM though the reader has memory to spare: that is damage too.
// Anything else (a decoder that cannot go on) is the whole video's.
inline bool isDecodeError(int code) { return code != AVERROR(EINVAL) && code != AVERROR_EOF && code != AVERROR_EXIT; }

// The checks beyond FFmpeg's defaults a decoder of `codec` is opened with (its error
// recognition). The MPEG-4 Part 2 decoder, meeting an escaped coefficient far beyond what any
// picture holds (a flipped bit in its level), clamps it and says nothing; checking the bitstream,
// it tells that slice as damaged. A clean stream holds no such level: the check costs no frame.
inline int strictErrorChecks(AVCodecID codec) { return codec == AV_CODEC_ID_MPEG4 ? AV_EF_BITSTREAM : 0; }

// The errors FFmpeg's decoders have logged in this process. Some conceal what they could not
// decode (the H.264 decoder paints over a broken slice) and give the frame unmarked: the error
// they log as they do is the only word of it. A reader decodes one video at a time, so every
// decoder error it logs is that video's. Each packet goes into the decoder with its number as
// the context's `opaque`, which FFmpeg hands to the thread that decodes it: an error logged on a
// codec context names its packet (0: one that cannot be told).
class DecoderErrorLog {
 public:
  static DecoderErrorLog& shared() {
    static DecoderErrorLog log;
    return log;
  }
  // A packet an error was logged for, and whether every error logged for it told of its own
  // data only (a slice that could not be read, concealed): none told of a reference missing or
  // wrong, a gap in the pictures' numbers, a header that could not be read.
  struct Logged {
    std::uintptr_t packet = 0;
    bool ownDataOnly = false;
  };
  // The packets named by errors logged since the last call; `any` is set when there were any.
  std::vector<Logged> take(bool& any) {
    std::lock_guard lock(mutex_);
    any = any_;
    any_ = false;
    return std::exchange(packets_, {});
  }

 private:
  DecoderErrorLog();

  // The error concealment of the decoders that have it (H.264, MPEG-4 Part 2, MPEG-2) says what
  // it painted over as information, not as an error. It is the only word of damage whose slice
  // ended early without an error: the frame's own mark of it (its decode-error flags) is set on
  // the decoding thread's copy of the picture and reaches the frame given out only when no other
  // thread copied the picture first, so it comes and goes with the decoder's threads.
  static bool tellsConcealment(const char* format);
  // The H.264 decoder tells only in its debugging words that the pictures' numbers skip one: a
  // reference picture was lost (its header damaged so that it reads as no reference, or its
  // packet gone), and the pictures after it are predicted from another.
  static bool tellsNumberGap(const char* format);
  // The errors that tell of a packet's own slice data, which costs its own picture only where
  // no picture is predicted from it.
  static bool tellsOwnDataOnly(const char* format);
  static void heard(void* context, int level, const char* format, va_list arguments);

  std::mutex mutex_;
  bool any_ = false;
  std::vector<Logged> packets_;
};

// The decoder's own word that a frame is damaged: marked corrupt, or decoded with errors
// (concealed, missing references, slices lost).
inline bool isMarked(const AVFrame* frame) {
  return (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0;
}

// Whether the decoder's marks tell of the frame's own data only (concealed, slices lost), not of
// a reference it missed or a picture it does not count as recovered.
inline bool isMarkedForOwnDataOnly(const AVFrame* frame) {
  constexpr int kOwnData = FF_DECODE_ERROR_CONCEALMENT_ACTIVE | FF_DECODE_ERROR_DECODE_SLICES;
  return (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 && frame->decode_error_flags != 0 &&
         (frame->decode_error_flags & ~kOwnData) == 0;
}

}  // namespace ot
