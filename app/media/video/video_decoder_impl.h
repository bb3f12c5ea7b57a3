#pragma once
// The video decoder, made of its parts, each calling only the ones before it: the packet source
// (video_packet_source.h), the stream's clock (video_stream_clock.h), the damage verdict
// (video_damage_verdict.h), the decoding loop (video_decode_loop.h) and the frame seeker
// (video_frame_seeker.h). What is left here ties them together: opening the video
// (video_decoder.cpp), where its timeline starts as its first frames tell (video_stream_origin.cpp),
// the memory its decoding holds, and the pictures it hands out.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/common/cancellation.h"
#include "app/media/decoding/decode_memory_budget.h"
#include "app/media/video/picture_turning.h"
#include "app/media/video/video_damage_verdict.h"
#include "app/media/video/video_decode_loop.h"
#include "app/media/video/video_decoder.h"
#include "app/media/video/video_frame_pictures.h"
#include "app/media/video/video_frame_seeker.h"
#include "app/media/video/video_frames.h"
#include "app/media/video/video_packet_source.h"
#include "app/media/video/video_stream_clock.h"

namespace ot {

struct VideoDecoder::Impl {
  // What the decoder's frames and the last picture take, set aside at the first frame and kept
  // while the video is open: between requests the decoder still holds its frames. Declared first,
  // so it is given back after they are freed.
  std::optional<DecodeMemoryBudget::Reservation> frames;
  // The video stream's packets, read from its container.
  VideoPacketSource source;
  // Its clock, read as it is opened.
  VideoStreamClock clock{source};
  // The pictures handed out, made of the decoded frames.
  VideoFramePictures pictures;
  DisplayTurn turn;
  // What the decoder's frames in flight take while it decodes (the ones it decodes into and
  // holds for reordering, and the two this reader keeps), reserved while the video is open.
  std::uint64_t decodingBytes = 0;
  // The presentation time of the last frame handed to a player, whose next frame follows it.
  std::int64_t handedPts = AV_NOPTS_VALUE;
  // What decoding found damaged, and what it has not judged.
  VideoDamageVerdict verdict{source};
  // The decoder, and its frames in the order they are shown.
  VideoDecodeLoop loop{source, clock, verdict};
  // Finding the frame at a time.
  VideoFrameSeeker seeker{source, clock, verdict, loop};

  // Holds what decoding frames for this box takes, from the process's decode budget, until the
  // video is closed: the decoder's frames stay in memory between requests too.
  void holdDecoding(int maxWidth, int maxHeight, const CancellationToken& token);

  RasterImage convert(const AVFrame* frame, int maxWidth, int maxHeight) {
    return pictures.convert(frame, turn, maxWidth, maxHeight);
  }

  // Where the video's timeline starts: its first frame is shown at 0. A container that stores no
  // presentation times (AVI) gives its frames the decoder's guess from their decode times, which
  // with B-frames runs as many frames late as the decoder holds back for reordering, from the
  // first frame on; the stream's start then is the first frame's guessed time, so that each frame
  // is timed as the same video in any other container times it. Only the stream's own first
  // frame tells that: the first frame decoded after a damaged start (the decoder passing over
  // what it could not decode) is shown later in the video, and taking its time for the start
  // moved every frame of the file earlier by the stretch. There the start is the stream's, moved
  // by the frames the decoder holds back.
  void findOrigin();

  void open(const std::filesystem::path& path, int videosDecoding);
};

}  // namespace ot
