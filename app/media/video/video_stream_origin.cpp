// Where the video's timeline starts, as its first frames decoded tell: the one step of opening
// that decodes.
#include "app/media/video/video_decoder_impl.h"

#include "app/media/video/decoder_error_log.h"

namespace ot {

void VideoDecoder::Impl::findOrigin() {
  // Of the containers read, AVI stores no presentation times, and an ASF file's writer may store
  // its frames' decode times in their place (its demuxer gives them as such); the others' first
  // frame is shown at the stream's start, and their opening decodes nothing more for it.
  if (const std::string_view name = source.containerName(); name != "avi" && name != "asf") return;
  seeker.seekTo(clock.startTicks() - clock.secondTicks(), true);
  try {
    if (loop.decodeNext({}) && loop.currentFrame()->pts == AV_NOPTS_VALUE && loop.currentFrame()->best_effort_timestamp != AV_NOPTS_VALUE) {
      const std::int64_t streamStart = clock.startTicks();
      const std::int64_t frame = clock.frameTicks();
      const std::int64_t guessed = loop.currentFrame()->best_effort_timestamp;
      // The stream's first frame: no later than the frames the decoder holds back (and one more
      // for one that holds one more than it says), decoded whole.
      const std::int64_t heldBack = loop.framesSaidHeldBack();
      const bool streamsFirst = guessed - streamStart <= (heldBack + 1) * frame && !verdict.tracker().holdsTime(guessed) &&
                                !isMarked(loop.currentFrame());
      // An ASF file's own start is where its lost start was timed from (see VideoStreamClock::readAsfClock): its
      // frames run late by what the stream reorders, as reading its first frames found it, not by
      // what its decoder says it may hold back (a Windows Media decoder says one frame, and
      // reorders none).
      const bool ownStart = source.asfPackets() && clock.lostStartEnd();
      const std::int64_t late = streamsFirst ? guessed - streamStart
                                : ownStart   ? std::max(source.videoStream()->codecpar->video_delay, 0) * frame
                                             : loop.framesHeldBack() * frame;
      // The timeline starts that much later; an ASF file's first frame kept was timed by its
      // stored time, the decode time, as the frames are, and the start lost runs on with it.
      if (late > 0) clock.startLater(late, ownStart);
    }
  } catch (const MediaError&) {
    // A first frame that cannot be decoded leaves the stream's own start; requests tell why.
  }
  seeker.seekTo(clock.startTicks() - clock.secondTicks(), true);
}

}  // namespace ot
