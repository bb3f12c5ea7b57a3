#include "app/media/video/video_frame_seeker.h"

#include <fmt/format.h>

namespace ot {

VideoFrameSeeker::SeekOutcome VideoFrameSeeker::seekBefore(std::int64_t target, std::int64_t back, const CancellationToken& token) {
  const std::int64_t second = clock.secondTicks();
  for (;; back = back == 0 ? second : back * 4) {
    const bool fromStart = target - back < clock.startTicks() - second;
    seekTo(fromStart ? clock.startTicks() - second : target - back, fromStart);
    if (loop.decodeNext(token) && ptsOf(loop.currentFrame()) <= target) return {back, fromStart};
    if (fromStart) return {back, true};
  }
}

void VideoFrameSeeker::seekTo(std::int64_t timestamp, bool toStart) {
  bool landed = loop.seekStream(timestamp, AVSEEK_FLAG_BACKWARD, source.mostBytesForASeekToAFrame());
  // A seek that read all it may found nothing in what it read: a looser one would read as much.
  if (!landed && !source.readLimitWasReached())
    landed = loop.seekStream(timestamp, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY, source.mostBytesForASeekToAFrame());
  if (!landed) {
    // Some files cannot seek at all; decoding again from the start still finds the frame.
    const int rc = loop.seekToFileStart();
    if (rc < 0) fail("seeking failed (" + averrorText(rc) + ")");
    toStart = true;
  }
  verdict.forgetUnjudgedSkip();
  loop.resetDecoding(toStart);
}

bool VideoFrameSeeker::canDecodeForwardTo(std::int64_t target) const {
  if (!loop.hasCurrent()) return false;
  const std::int64_t from = loop.hasPrevious() ? ptsOf(loop.previousFrame()) : ptsOf(loop.currentFrame());
  if (from == AV_NOPTS_VALUE || from > target) return false;
  if (loop.isDrained()) return true;
  const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(source.videoStream(), target, AVSEEK_FLAG_BACKWARD);
  if (key == nullptr || key->timestamp <= ptsOf(loop.currentFrame())) return true;
  const AVIndexEntry* before = avformat_index_get_entry_from_timestamp(source.videoStream(), key->timestamp - 1, AVSEEK_FLAG_BACKWARD);
  return before != nullptr && before->timestamp <= ptsOf(loop.currentFrame());
}

const AVFrame* VideoFrameSeeker::nearestFrame(double seconds, const CancellationToken& token, bool judged) {
  const std::int64_t target = clock.ticksOf(seconds);
  // Reading in order to the time meets bad data that decoding was found not to recover from to
  // the end: the time's frame is damaged, as it was when that was found, wherever decoding is.
  if (judged && loop.inBadDataToTheEnd(target))
    throw VideoFrameDamagedError(fmt::format("its frame at {:.2f} s is damaged", seconds));
  bool decodeOn = canDecodeForwardTo(target);
  std::int64_t back = 0;
  for (;;) {
    bool fromStart = false;
    if (!decodeOn) {
      const SeekOutcome outcome = seekBefore(target, back, token);
      back = outcome.back;
      fromStart = outcome.fromStart;
    }
    while (!(loop.hasCurrent() && ptsOf(loop.currentFrame()) >= target)) {
      token.throwIfCancelled();
      if (!loop.decodeNext(token)) break;
    }
    const AVFrame* frame = loop.hasCurrent() ? pickNearest(target) : nullptr;
    const bool skippedUnjudged = verdict.skippedUnjudged(target);
    const bool answered = frame != nullptr && (!judged || (damage.judges(ptsOf(frame)) && !skippedUnjudged));
    if (answered || fromStart) break;
    decodeOn = false;
    back = back == 0 ? clock.secondTicks() : back * 4;
  }
  if (!loop.hasCurrent()) missing(kVideoWithoutFrameReason);
  const std::int64_t currentPts = ptsOf(loop.currentFrame());
  // The decoder ran dry before the time asked for. Past the video's last frame that is the
  // last frame; but when the index lists a packet after the last frame decoded, its data is
  // not in the file. An index entry's time is the packet's decode time, never later than
  // when it is shown, so it cannot make a frame that was decoded look missing.
  if (currentPts < target) {
    // Bad data to the end of the file: what is asked for there is damaged, not cut off. So is a
    // time whose packet the decoder was given and made no frame of (its word of that may come a
    // few packets later, with those after it); an interlaced stream's second field makes none.
    if (judged && (damage.holdsTime(target) || loop.inBadDataToTheEnd(target) ||
                   (!loop.givesInterlacedFrames() && damage.gaveNoFrameFrom(target))))
      throw VideoFrameDamagedError(fmt::format("its frame at {:.2f} s is damaged", seconds));
    const AVIndexEntry* listed =
        avformat_index_get_entry_from_timestamp(source.videoStream(), target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    const double lastShown = clock.secondsOf(currentPts);
    if (listed != nullptr && listed->timestamp > currentPts)
      missing(fmt::format("the file's data ends at {:.2f} s, before its frame at {:.2f} s", lastShown, seconds));
    // A file whose index went with its end (a Matroska file's cues are written last) lists
    // nothing there; its stated length still tells that frames should follow. Two frames'
    // time of slack covers a last frame shown until the very end.
    const double runsTo = clock.statedLengthSeconds().value_or(clock.lengthSeconds());
    if (std::isfinite(runsTo) && seconds < runsTo && seconds > lastShown + 2 * clock.frameSeconds())
      missing(fmt::format("the file's data ends at {:.2f} s, before its frame at {:.2f} s", lastShown, seconds));
  }
  return pickNearest(target);
}

bool VideoFrameSeeker::lostItsFrame(std::int64_t target, std::int64_t handed) const {
  if (loop.givesInterlacedFrames()) return false;
  const auto apart = std::max<std::int64_t>(std::llround(0.75 * clock.frameSeconds() / av_q2d(source.videoStream()->time_base)), 1);
  return damage.lostFrameNearer(target, handed, apart);
}

const AVFrame* VideoFrameSeeker::pickNearest(std::int64_t target) const {
  const std::int64_t currentPts = ptsOf(loop.currentFrame());
  if (loop.hasPrevious() && currentPts >= target) {
    const std::int64_t previousPts = ptsOf(loop.previousFrame());
    if (target - previousPts <= currentPts - target) return loop.previousFrame();
  }
  return loop.currentFrame();
}

void VideoFrameSeeker::decodeAhead(double seconds, const std::function<bool()>& stop) {
  const std::int64_t target = clock.ticksOf(seconds);
  try {
    if (!canDecodeForwardTo(target)) {
      if (stop()) return;
      seekBefore(target, 0, {});
    }
    while (!(loop.hasCurrent() && ptsOf(loop.currentFrame()) >= target) && !stop()) {
      if (!loop.decodeNext({})) break;
    }
  } catch (const std::exception&) {
    loop.resetDecoding();
  }
}

}  // namespace ot
