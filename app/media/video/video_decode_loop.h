#pragma once
// The video's decoding loop: the decoder, fed the packet source's packets, and the frames out of
// it in the order they are shown, each given once its verdict is known (see decodeNext). It goes
// on past damage: past a stretch the demuxer could not read or passed over, past bad data (found
// by seeking ahead to the first point that decodes), and at a clean point after damage it starts
// over. It tells the damage verdict what the decoder did; where to seek is the caller's.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/common/cancellation.h"
#include "app/media/media_error.h"
#include "app/media/video/ffmpeg_handles.h"
#include "app/media/video/repeated_packet_stamps.h"
#include "app/media/video/transport_stream_damage_flags.h"
#include "app/media/video/video_damage_verdict.h"
#include "app/media/video/video_packet_source.h"
#include "app/media/video/video_stream_clock.h"
#include "app/media/video/video_timestamps.h"

namespace ot {

class VideoDecodeLoop {
 public:
  VideoDecodeLoop(VideoPacketSource& source, const VideoStreamClock& clock, VideoDamageVerdict& verdict)
      : source(source), clock(clock), verdict(verdict), damage(verdict.tracker()) {}
  VideoDecodeLoop(const VideoDecodeLoop&) = delete;
  VideoDecodeLoop& operator=(const VideoDecodeLoop&) = delete;

  // The decoder the video's packets go into, opened.
  void useDecoder(std::unique_ptr<AVCodecContext, CodecCloser> opened) {
    decoder = std::move(opened);
    decoderThreads = decoder->thread_count;
  }

  // Decoding starts over: at the stream's start (every frame judged from there), after a seek,
  // or past bad data skipped over.
  void resetDecoding(bool atStreamStart = false, bool afterBadData = false);
  // A decoder that was fed a stretch of bad data is opened again, as it was (on `threads`
  // threads, as many as it was given when none), before it decodes on: a flush keeps what its
  // headers set, and an MPEG-4 decoder that had taken garbage for its stream's headers made
  // nothing of the clean frames before the garbage, sought back to.
  void openDecoderAfresh(std::optional<int> threads = std::nullopt);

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

  // Decodes the next frame in presentation order into the current one (the one before it
  // becomes the previous); false at the end.
  bool decodeNext(const CancellationToken& token);

  bool hasCurrent() const { return haveCurrent; }
  bool hasPrevious() const { return havePrevious; }
  const AVFrame* currentFrame() const { return current.get(); }
  const AVFrame* previousFrame() const { return previous.get(); }
  // The last frame has been decoded.
  bool isDrained() const { return drained; }
  // The decoder gives interlaced frames: a field may come in a packet of its own.
  bool givesInterlacedFrames() const { return interlaced; }
  // How many of the video's packets have gone into the decoder.
  std::uint64_t packetsSent() const { return packetNumber; }

  // Whether the time `pts` lies in bad data found to run to the end of the data: a look past it
  // found nothing after it that decodes. Found once, it is known after any seek.
  bool inBadDataToTheEnd(std::int64_t pts) const { return badToTheEndFrom && pts >= *badToTheEndFrom; }

  // How many frames the decoder says it may hold back for reordering, as far as it has told.
  int framesSaidHeldBack() const { return std::max(source.videoStream()->codecpar->video_delay, decoder->has_b_frames); }

  // How many frames the decoder holds back for reordering, as it finds decoding on for a while
  // (what a frame-threaded decoder tells only after some frames; reading the stream's parameters
  // decodes its first packets, which after a damaged start tell nothing).
  int framesHeldBack();

 private:
  [[noreturn]] static void fail(const std::string& what) { throw MediaError(what); }

  // Whether the decoder holds several packets at once as it decodes (frame threads, or a
  // library's own threads): a failure it tells may be any of theirs.
  bool decodesSeveralPacketsAtOnce() const;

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

  // Whether decoding can start at the first keyframe at or after `timestamp`: a frame comes out
  // whole within a few packets of it. Gives the keyframe's time. Touches nothing of what decoding
  // found so far; the caller starts decoding over.
  std::optional<std::int64_t> decodableKeyframeAt(std::int64_t timestamp, const CancellationToken& token);

  // Moves past a stretch of bad data: finds the first point after it that decodes (looking
  // ahead twice as far each time, then narrowing down between the last bad point and the first
  // good one) and goes on decoding from there; the stretch is noted damaged. False when nothing
  // decodes after it: its damage runs to the end of the data. `pastUnreadable`: the stretch is
  // what the demuxer could not read, and decoding goes on only after the last packet it read.
  bool skipPastBadData(const CancellationToken& token, bool pastUnreadable = false);

  // Whether the video packet just read lies in bad data found to run to the end (see
  // inBadDataToTheEnd): the reading ends there, as it did when the look past it found nothing,
  // without the bad packets and the look again. The decoder gives the frames it holds.
  bool endsAtBadDataToTheEnd();

  // A frame that comes out of the decoder with no time at all (an AVI's last frame with B-frames,
  // drained with no packet to take its decode time from) is shown a frame after the one before
  // (the last one held, else the one on show): frames come out in the order they are shown. With
  // none before it (decoding started over at that last keyframe), a frame after the last packet
  // sent.
  void timeUntimedFrame();
  // The frame of the packet `number`, held, came with a copy of the next packet's stamp (see
  // RepeatedPacketStamps): it and the untimed frames timed from it are timed again by the frames
  // around them.
  void untimeHeldFrameOf(std::uint64_t number);

  VideoPacketSource& source;
  const VideoStreamClock& clock;
  VideoDamageVerdict& verdict;
  VideoDamageTracker& damage;
  std::unique_ptr<AVCodecContext, CodecCloser> decoder;
  std::unique_ptr<AVFrame, FrameCloser> previous{av_frame_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> current{av_frame_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> incoming{av_frame_alloc()};
  bool havePrevious = false;
  bool haveCurrent = false;
  bool drained = false;       // the last frame has been decoded (see decodeNext)
  bool decoderEnded = false;  // the decoder has given its last frame, to `held`
  // Frames out of the decoder whose verdict waits for frames decoded before them (see decodeNext).
  std::deque<std::unique_ptr<AVFrame, FrameCloser>> held;
  bool interlaced = false;
  // Bad data went into the decoder (see openDecoderAfresh).
  bool decodedBadData = false;
  // The threads the decoder was given when it was opened (0: FFmpeg's own choice).
  int decoderThreads = 0;
  bool flushing = false;  // the demuxer is at its end; the decoder is being drained
  // The decoder is drained before decoding moves past a stretch of bad data (see decodeNext).
  bool badDataAhead = false;
  // After a seek, packets are passed over until a keyframe: a demuxer that seeks by time stamps
  // alone lands anywhere, and some decoders would make pictures of what comes before it.
  bool awaitingKeyframe = false;
  // The number the last packet went into the decoder with (see DecoderErrorLog).
  std::uint64_t packetNumber = 0;
  std::int64_t lastSentPts = AV_NOPTS_VALUE;
  // The earliest time shown of the packets sent since a picture last came out (as the damage
  // verdict counts them towards a stretch of bad data): where the bad data begins.
  std::optional<std::int64_t> badPacketsFrom;
  // Where the stretch of bad data decoding is moving past begins, as those packets told when it
  // was found (the frames that come out as the decoder is drained before it are from before).
  std::optional<std::int64_t> badStretchFrom;
  // The earliest time from which a look past bad data found nothing that decodes to the end of
  // the data. A seek into an hour of garbage, or one before it that decodes on into it, looked
  // past it again, and each seek back from there once more.
  std::optional<std::int64_t> badToTheEndFrom;
  RepeatedPacketStamps stamps;
  // The first video packet passed over since decoding started over, waiting for a keyframe.
  std::optional<std::int64_t> passedOverFrom;
  // The keyframe decoding goes on at after a stretch whose packets were lost, or at a clean point
  // after damage, held while the decoder gives the frames it holds from before it; then the
  // stretch from `passingOver`'s first time up to its second is passed over.
  std::unique_ptr<AVPacket, PacketCloser> resumePacket{av_packet_alloc()};
  bool resumeHeld = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> passingOver;
  // A transport stream's flags of damaged packets, weighed against their bytes (made as the first
  // packet is decoded).
  std::optional<TransportStreamDamageFlags> transportStreamFlags;
  std::optional<std::int64_t> leadingBefore;  // the clean point's time, while its leading pictures come
};

}  // namespace ot
