#pragma once
// Finding the video's frame at a time: decoding on from where the decoding loop is where that
// reaches it cheaply, seeking back before it otherwise, and further back until decoding in order
// reaches it with a verdict; and what the frame found says of the time asked for (past the data's
// end, lost with its packet).
#include <cstdint>
#include <functional>
#include <string>

#include "app/common/cancellation.h"
#include "app/media/video/video_damage_verdict.h"
#include "app/media/video/video_decode_loop.h"
#include "app/media/video/video_frames.h"
#include "app/media/video/video_packet_source.h"
#include "app/media/video/video_stream_clock.h"

namespace ot {

class VideoFrameSeeker {
 public:
  VideoFrameSeeker(const VideoPacketSource& source, const VideoStreamClock& clock, VideoDamageVerdict& verdict,
                   VideoDecodeLoop& loop)
      : source(source), clock(clock), verdict(verdict), damage(verdict.tracker()), loop(loop) {}
  VideoFrameSeeker(const VideoFrameSeeker&) = delete;
  VideoFrameSeeker& operator=(const VideoFrameSeeker&) = delete;

  // Seeks the demuxer to a frame at or before `timestamp`, or to the file's start (`toStart`, or
  // where the file cannot seek), and decoding starts over there.
  void seekTo(std::int64_t timestamp, bool toStart = false);

  // The frame nearest `seconds`. With `judged`, one that decoding judges (see VideoDamageTracker):
  // decoding that started where it judges nothing yet starts again further back, so a frame
  // reached by a seek gets the verdict that decoding in order gives it.
  const AVFrame* nearestFrame(double seconds, const CancellationToken& token, bool judged = false);

  // Whether the frame of the time `target` is one whose packet gave no picture, so that the frame
  // nearest it that did come out, shown at `handed`, stands for another time. A frame's other
  // field may come in a packet of its own: in an interlaced video a packet without a picture is
  // no lost frame.
  bool lostItsFrame(std::int64_t target, std::int64_t handed) const;

  // Decodes on as nearestFrame(seconds) would, up to the first frame at or past the time, while
  // nothing asks to stop: the frame a caller stepping through the video evenly wants next. A
  // request for that time then finds it decoded; one for another time decodes on or seeks as it
  // would have. What goes wrong here is left for the request that meets it: decoding starts over.
  void decodeAhead(double seconds, const std::function<bool()>& stop);

 private:
  // The reasons are told in a person's words; the application names the file around them.
  [[noreturn]] static void fail(const std::string& what) { throw MediaError(what); }
  [[noreturn]] static void missing(const std::string& what) { throw VideoFrameMissingError(what); }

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

  // True when decoding on from the current position reaches `target` passing at most one
  // keyframe, which a seek would jump to instead. Decoding on through the rest of one group of
  // pictures costs no more than a seek and what it decodes again, and keeps decoding where it is
  // judged: a seek to a keyframe that is no clean start judges nothing before the next one.
  bool canDecodeForwardTo(std::int64_t target) const;

  // Of the last two frames decoded, the one nearer `target` (the earlier on a tie).
  const AVFrame* pickNearest(std::int64_t target) const;

  const VideoPacketSource& source;
  const VideoStreamClock& clock;
  VideoDamageVerdict& verdict;
  const VideoDamageTracker& damage;
  VideoDecodeLoop& loop;
};

}  // namespace ot
