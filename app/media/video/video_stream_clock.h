#pragma once
// The video stream's clock: where its timeline starts and how its ticks are seconds, the time
// between its frames, how long it runs (what it states, checked against where its data ends),
// where its clock jumps over time without a frame, where its start or its end is lost, and what
// the container's own structure says of it beside what its demuxer reads (a Matroska file's
// clusters, an ASF file's packets). Read once, as the video is opened, from packets demuxed (not
// decoded) through the packet source; the decoder's first frames move the start (see startLater).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "app/media/video/video_clock_jumps.h"
#include "app/media/video/video_frame_count.h"
#include "app/media/video/video_frames.h"
#include "app/media/video/video_packet_source.h"

namespace ot {

class VideoStreamClock {
 public:
  explicit VideoStreamClock(VideoPacketSource& source) : source(source) {}
  VideoStreamClock(const VideoStreamClock&) = delete;
  VideoStreamClock& operator=(const VideoStreamClock&) = delete;

  // Reads what the video's stream and container say of its clock, once its stream is chosen:
  // its rate, the container's own clock, its length, its indexed keyframes and clock jumps, and
  // what its first packets take. Leaves the demuxer anywhere: decoding starts over after it.
  void read();

  // The video's first frames are shown `ticks` later than its stream's start says (see
  // VideoDecoder::Impl::findOrigin): its timeline starts there, and with `lostStartToo`, so does
  // what is shown of a start that is lost.
  void startLater(std::int64_t ticks, bool lostStartToo);

  std::int64_t startTicks() const {
    if (origin) return *origin;
    return source.videoStream()->start_time != AV_NOPTS_VALUE ? source.videoStream()->start_time : 0;
  }

  double secondsOf(std::int64_t pts) const {
    return static_cast<double>(pts - startTicks()) * av_q2d(source.videoStream()->time_base);
  }

  // The tick nearest `seconds`, the earlier of two on a tie: where the ticks are the frames (an
  // AVI's), a time half-way between two frames stands for the earlier, as the frame nearest a
  // time is the earlier on a tie.
  std::int64_t ticksOf(double seconds) const {
    return static_cast<std::int64_t>(std::ceil(exactTicksOf(seconds) - 0.5 - kTickRoundingSlack));
  }
  // The last tick at or before `seconds`: a frame there has started by then.
  std::int64_t ticksBy(double seconds) const {
    return static_cast<std::int64_t>(std::floor(exactTicksOf(seconds) + kTickRoundingSlack));
  }
  // Whether the frames start on whole ticks (an AVI's, whose ticks are its frames; 512 ticks a
  // frame): a frame's tick is when it starts. Otherwise the ticks round the frames' times (a
  // Matroska file's milliseconds at 30 frames a second), and a frame may start up to half a tick
  // before its tick says.
  bool framesStartOnTicks() const {
    const double ticks = frameInterval / av_q2d(source.videoStream()->time_base);
    return std::abs(ticks - std::round(ticks)) < 1e-3;
  }

  // The ticks from one frame to the next, at the stream's rate.
  std::int64_t frameTicks() const { return std::max<std::int64_t>(ticksOf(frameInterval) - startTicks(), 1); }

  std::int64_t secondTicks() const { return static_cast<std::int64_t>(std::max(1.0, 1.0 / av_q2d(source.videoStream()->time_base))); }

  // Seconds between frames, as the stream's rate says.
  double frameSeconds() const { return frameInterval; }
  // How long the video runs: its stream's stated length, checked against where its data ends;
  // no longer than its data holds frames.
  double lengthSeconds() const { return length; }
  // The length a file cut short states beside that.
  std::optional<double> statedLengthSeconds() const { return statedLength; }
  // The video's first frames are lost up to this time: their data cannot be read, and the first
  // frame that decodes is shown from here on.
  std::optional<std::int64_t> lostStartEnd() const { return lostStartUntil; }
  // Where the video's clock jumps over time without a frame.
  const std::vector<VideoTimeSpan>& jumps() const { return clockJumps; }
  // How many frames the video's data holds, where it can be told.
  std::optional<std::int64_t> framesHeld() const;

 private:
  // Where the video's data ends: the end of its last frame, read from the packets after its
  // last keyframe (demuxed, not decoded), and whether the file breaks off there (cut inside a
  // block). NaN when no packet of it can be read there.
  struct DataEnd {
    double seconds = std::numeric_limits<double>::quiet_NaN();
    bool brokenOff = false;
  };
  DataEnd findDataEnd(double stated);

  // The keyframes a Matroska file's index lists: its cues, read by the first seek (finding the
  // data's end), with the keyframes the demuxer met reading clusters where it has none. Either
  // way a list that runs without a hole from where it was read; other demuxers index what a seek
  // happened to land on.
  void noteIndexedKeyframes();

  // Where the video's data ends when its last group of pictures is too long to read through, or
  // a seek to its end finds nothing: the latest end of a video packet in the file's last bytes,
  // read from a byte position (demuxed, not decoded), a wider tail each time, up to what a seek
  // may read. NaN when no packet of the video is there.
  double dataEndInTheFileTail();

  // Where the video's clock jumps: from the times of every frame where the index lists them all;
  // where it lists keyframes only, from the packets between the keyframes much further apart than
  // usual, read (not decoded) from the keyframe before to the one after; where it has none, from
  // the packets' times read at places over its bytes (see clockJumpsBySampling).
  void findClockJumps();

  // The video's packets from the keyframe at `from` up to the one at `to`, that one included,
  // read in one run of the file's bytes; nothing when the run is broken (a packet damaged or cut,
  // a read that fails, bytes between two packets more than a packet's neighbours take): only
  // whole data tells a jump in the clock from data lost in between.
  std::vector<SampledPacket> packetsOfKeyframeGap(double from, double to);

  // Where the video's data has no index at all (a transport or program stream's), what sampling
  // its clock reads (see StreamClockReads): the first video packet at or after a byte, and the
  // run of them between two bytes.
  std::optional<SampledPacket> firstVideoPacketFrom(std::int64_t byte);
  std::vector<SampledPacket> videoPacketsBetween(std::int64_t from, std::int64_t to);

  // What the first group of pictures of the video's data takes (demuxed, not decoded), where its
  // index does not list every frame: with the last group (see findDataEnd), a bound on how many
  // frames it holds. A group at each end, so that a steady video's two samples weigh their
  // keyframes alike.
  void sampleStartPackets();

  // What the container's own structure says of the video's clock, beside what its demuxer reads:
  // a Matroska file's clusters, each with its own time (an index of them where it has no Cues),
  // and where its bytes cannot be read.
  void readContainerClock();
  // The length the container states for the video stream; none where it merely guesses one.
  double declaredLength() const;
  // An ASF file's clock and where its data cannot be read: a start lost is timed from the file's
  // own start, a packet the demuxer made of bytes that hold none is no frame.
  void readAsfClock();

  // The video's length: what its stream states, unless the data shows that to be wrong. A header
  // may state more than there is (a made-up frame count, a movie length of years, the length of an
  // audio track that runs on): the video then ends with its last frame, and nothing past it is
  // missing. Only a file that breaks off, or whose index lists frames past its data, keeps its
  // stated length, so that the frames it lost are told as lost.
  double checkedLength(double stated);

  // Where an index that lists every frame lists the first one whose data is not in the file (cut
  // before or inside it): by its decode time, which no frame decoded before it is shown after.
  // NaN when the file holds every frame listed.
  double firstListedFramePastTheData() const;

  // A time in ticks, unrounded: from the time base's own numbers, so that a frame's time in
  // seconds gives its tick back within a double's rounding, which kTickRoundingSlack covers. A
  // time that is no number is the start.
  double exactTicksOf(double seconds) const {
    const AVRational base = source.videoStream()->time_base;
    const double ticks = static_cast<double>(startTicks()) + seconds * base.den / base.num;
    return std::isnan(ticks) ? static_cast<double>(startTicks()) : std::clamp(ticks, -9.0e18, 9.0e18);
  }
  static constexpr double kTickRoundingSlack = 1e-6;

  VideoPacketSource& source;
  // The first frame's time: where the video's timeline starts (see startLater), or where the
  // container's own clock starts it (see readContainerClock).
  std::optional<std::int64_t> origin;
  double frameInterval = 0.1;
  double length = std::numeric_limits<double>::quiet_NaN();
  std::optional<double> statedLength;
  std::optional<std::int64_t> lostStartUntil;
  // The file's bytes after its last frame that can be read cannot be read either: its end is lost.
  bool endUnreadable = false;
  // The video packets read at the data's end (see findDataEnd) and at its start (see
  // sampleStartPackets): what a frame takes there.
  std::int64_t endPackets = 0;
  std::int64_t endPacketBytes = 0;
  VideoPacketSample startPackets;
  // The keyframes the container's own index lists (see noteIndexedKeyframes).
  std::vector<double> indexedKeyframes;
  std::vector<VideoTimeSpan> clockJumps;
};

}  // namespace ot
