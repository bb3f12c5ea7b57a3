#pragma once
// The video decoder's state and steps, shared by the files that hold them: opening and the
// public requests (video_decoder.cpp), the decoding loop and its frames awaiting their verdict
// (video_decode_loop.cpp), reading packets and going on past data that cannot be read
// (video_demux_resync.cpp), seeking to a frame (video_decoder_seeking.cpp), and finding where the
// stream's data starts and ends (video_stream_extent.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/cancellation.h"
#include "app/media/readers/decode_memory_budget.h"
#include "app/media/video/ffmpeg_handles.h"
#include "app/media/media_error.h"
#include "app/media/video/picture_turning.h"
#include "app/media/video/video_clock_jumps.h"
#include "app/media/video/video_damage_verdict.h"
#include "app/media/video/video_decoder.h"
#include "app/media/video/video_decoder_limits.h"
#include "app/media/video/video_frame_count.h"
#include "app/media/video/video_frame_pictures.h"
#include "app/media/video/video_frames.h"
#include "app/media/video/video_packet_source.h"
#include "app/media/video/video_stream_clock.h"
#include "app/media/video/video_timestamps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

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
  std::unique_ptr<AVCodecContext, CodecCloser> decoder;
  std::unique_ptr<AVFrame, FrameCloser> previous{av_frame_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> current{av_frame_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> incoming{av_frame_alloc()};
  // The pictures handed out, made of the decoded frames.
  VideoFramePictures pictures;
  bool havePrevious = false;
  bool haveCurrent = false;
  bool drained = false;       // the last frame has been decoded (see decodeNext)
  bool decoderEnded = false;  // the decoder has given its last frame, to `held`
  // Frames out of the decoder whose verdict waits for frames decoded before them (see decodeNext).
  std::deque<std::unique_ptr<AVFrame, FrameCloser>> held;
  // The decoder gives interlaced frames: a field may come in a packet of its own.
  bool interlaced = false;
  bool flushing = false;     // the demuxer is at its end; the decoder is being drained
  // After a seek, packets are passed over until a keyframe: a demuxer that seeks by time stamps
  // alone lands anywhere, and some decoders would make pictures of what comes before it.
  bool awaitingKeyframe = false;
  DisplayTurn turn;
  // What the decoder's frames in flight take while it decodes (the ones it decodes into and
  // holds for reordering, and the two this reader keeps), reserved while the video is open.
  std::uint64_t decodingBytes = 0;
  // The presentation time of the last frame handed to a player, whose next frame follows it.
  std::int64_t handedPts = AV_NOPTS_VALUE;
  // What decoding found damaged, and what it has not judged.
  VideoDamageVerdict verdict{source};
  VideoDamageTracker& damage = verdict.tracker();
  // The number the last packet went into the decoder with (see DecoderErrorLog).
  std::uint64_t packetNumber = 0;
  std::int64_t lastSentPts = AV_NOPTS_VALUE;
  // The first video packet passed over since decoding started over, waiting for a keyframe.
  std::optional<std::int64_t> passedOverFrom;
  // The keyframe decoding goes on at after such a stretch, held while the decoder gives the frames
  // it holds from before it; then the stretch from `passingOver`'s first time up to its second
  // is passed over.
  std::unique_ptr<AVPacket, PacketCloser> resumePacket{av_packet_alloc()};
  bool resumeHeld = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> passingOver;


  // Whether the decoder holds several packets at once as it decodes (frame threads, or a
  // library's own threads): a failure it tells may be any of theirs.
  bool decodesSeveralPacketsAtOnce() const;

  // The reasons are told in a person's words; the application names the file around them.
  [[noreturn]] static void fail(const std::string& what) { throw MediaError(what); }
  [[noreturn]] static void missing(const std::string& what) { throw VideoFrameMissingError(what); }



  // Decoding starts over: at the stream's start (every frame judged from there), after a seek,
  // or past bad data skipped over.
  void resetDecoding(bool atStreamStart = false, bool afterBadData = false);


  // Seeks to a frame at or before `target` from which the decoder can start, `back` ticks before
  // it or further. Some demuxers (an MPEG transport stream's) land by time stamps alone, past the
  // keyframe the frames at the target need: the seek then goes back further, until the first
  // frame decoded is not later than the target or the seek is at the start. Gives how far back
  // it went, and whether that is the stream's start.
  struct SeekOutcome {
    std::int64_t back = 0;
    bool fromStart = false;
  };
  SeekOutcome seekBefore(std::int64_t target, std::int64_t back, const CancellationToken& token);

  // A seek of the demuxer's (see VideoPacketSource::seekStream): reading goes on from elsewhere.
  bool seekStream(std::int64_t timestamp, int flags, std::int64_t mostBytes = kMostBytesForASeek) {
    forgetReadPosition();
    return source.seekStream(timestamp, flags, mostBytes);
  }


  // Back to the file's first byte (see VideoPacketSource::seekToFileStart).
  int seekToFileStart() {
    forgetReadPosition();
    return source.seekToFileStart();
  }

  void seekTo(std::int64_t timestamp, bool toStart = false);


  // The demuxer stopped reading in the middle of the file, and the decoder has given every frame
  // from before: goes on where the file's data can be read again after what the demuxer could not
  // read (zeroed bytes, another file's), what lies between being damaged. A demuxer that finds
  // its packets by their own marks (a program or transport stream's) reads on from the first of
  // them after it; one that needs its index to find them again (Matroska's, which gives up for
  // good once it has given up, AVI's) seeks by time past the stretch. False when nothing after
  // it decodes: the damage runs to the end.
  bool goOnPastUnreadable(const CancellationToken& token);


  void forgetReadPosition();

  // Whether the video packet just read goes into the decoder now. After a stretch of the file
  // whose packets were lost (see PacketGapWatch), decoding goes on at the next keyframe, as after
  // bad data skipped over, and the frames after the last one before the stretch up to it are
  // damaged: the packets up to that keyframe are passed over, and the keyframe waits while the
  // decoder gives the frames it holds from before the stretch.
  bool goOnAfterLostPackets();

  // Decoding goes on past data skipped over from `from` up to the keyframe at `to`: what was
  // skipped is damaged, and decoding starts over there.
  void passOver(std::int64_t from, std::int64_t to);

  // The packet just read is a clean random-access point (see startsDecodingWhole). After a
  // stretch of damage the decoder's references are the damage's: a CRA picture decoded on from
  // them gives its leading pictures, and counts the pictures after it, from garbage, so that
  // frames a decoder started there gives whole come out wrong. Decoding starts over there instead,
  // as after a seek to it: the frames the decoder holds come out first, then it is flushed and
  // the packet goes in again. False (nothing done) when no stretch is open.
  bool startOverAtCleanPoint();
  // Whether the packet just read is a leading picture of the clean point decoding started at
  // (`startsHere`: the packet is that point): decoded after it and shown before it, it is
  // predicted from pictures the decoder never had, so it goes into the decoder not at all,
  // rather than tell of damage that is no frame's of the file. Its time is judged where decoding
  // reaches it from further back.
  bool isLeadingPictureOfCleanStart(bool startsHere);
  std::optional<std::int64_t> leadingBefore;  // the clean point's time, while its leading pictures come

  // Whether decoding can start at the first keyframe at or after `timestamp`: a frame comes out
  // whole within a few packets of it. Gives the keyframe's time. Touches nothing of what decoding
  // found so far; the caller starts decoding over.
  std::optional<std::int64_t> decodableKeyframeAt(std::int64_t timestamp, const CancellationToken& token);

  // Moves past a stretch of bad data: finds the first point after it that decodes (looking
  // ahead twice as far each time, then narrowing down between the last bad point and the first
  // good one) and goes on decoding from there; the stretch is noted damaged. False when nothing
  // decodes after it: its damage runs to the end of the data.
  bool skipPastBadData(const CancellationToken& token);

  // A frame that comes out of the decoder with no time at all (an AVI's last frame with B-frames,
  // drained with no packet to take its decode time from) is shown a frame after the one before
  // (the last one held, else the one on show): frames come out in the order they are shown. With
  // none before it (decoding started over at that last keyframe), a frame after the last packet
  // sent.
  void timeUntimedFrame();


  // Decodes the next frame in presentation order into `current`; false at the end.
  bool decodeNext(const CancellationToken& token);

  // True when decoding on from the current position reaches `target` passing at most one
  // keyframe, which a seek would jump to instead. Decoding on through the rest of one group of
  // pictures costs no more than a seek and what it decodes again, and keeps decoding where it is
  // judged: a seek to a keyframe that is no clean start judges nothing before the next one.
  bool canDecodeForwardTo(std::int64_t target) const;

  // The frame nearest `seconds`. With `judged`, one that decoding judges (see VideoDamageTracker):
  // decoding that started where it judges nothing yet starts again further back, so a frame
  // reached by a seek gets the verdict that decoding in order gives it.
  const AVFrame* nearestFrame(double seconds, const CancellationToken& token, bool judged = false);

  // Whether the frame of the time `target` is one whose packet gave no picture, so that the frame
  // nearest it that did come out, shown at `handed`, stands for another time. A frame's other
  // field may come in a packet of its own: in an interlaced video a packet without a picture is
  // no lost frame.
  bool lostItsFrame(std::int64_t target, std::int64_t handed) const;

  // Of the last two frames decoded, the one nearer `target` (the earlier on a tie).
  const AVFrame* pickNearest(std::int64_t target) const;


  // Decodes on as nearestFrame(seconds) would, up to the first frame at or past the time, while
  // nothing asks to stop: the frame a caller stepping through the video evenly wants next. A
  // request for that time then finds it decoded; one for another time decodes on or seeks as it
  // would have. What goes wrong here is left for the request that meets it: decoding starts over.
  void decodeAhead(double seconds, const std::function<bool()>& stop);

  // Holds what decoding frames for this box takes, from the process's decode budget, until the
  // video is closed: the decoder's frames stay in memory between requests too.
  void holdDecoding(int maxWidth, int maxHeight, const CancellationToken& token);

  RasterImage convert(const AVFrame* frame, int maxWidth, int maxHeight) {
    return pictures.convert(frame, turn, maxWidth, maxHeight);
  }


  // How many frames the decoder holds back for reordering, as it finds decoding on for a while
  // (what a frame-threaded decoder tells only after some frames; reading the stream's parameters
  // decodes its first packets, which after a damaged start tell nothing).
  int framesHeldBack();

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
