#include <algorithm>
#include <cmath>

#include "app/media/video/asf_data_packets.h"
#include "app/media/video/video_stream_clock.h"

namespace ot {

namespace {

// The packets a file's data may begin with before its video's first frame (another stream's
// first frames, a script's commands).
constexpr std::int64_t kMostPacketsBeforeTheVideo = 4096;

}  // namespace

void VideoStreamClock::readAsfClock() {
  AVStream* const stream = source.videoStream();
  AsfDataPackets* const asf = source.asfPackets();
  const int number = stream->id;
  const auto ticks = [stream](std::int64_t ms) { return av_rescale_q(ms, AVRational{1, 1000}, stream->time_base); };
  // The data's first packets up to the video's first frame: where one of them does not parse, the
  // start is lost, and the frames' times run from the file's own start (its preroll taken off),
  // as its play duration does, never from the first frame that happens to be read after it.
  std::optional<std::int64_t> broken;
  for (std::int64_t n = 0; n < asf->packetsHeld() && n < kMostPacketsBeforeTheVideo && !broken; ++n) {
    if (!asf->packet(n)) {
      broken = n;
    } else if (asf->firstWholeObjectFrom(n, number, 0)) {
      break;
    }
  }
  if (broken) {
    // The frames after the stretch up to the first whole keyframe are predicted from frames lost
    // with it: they are lost too.
    std::optional<std::int64_t> firstKept =
        asf->firstWholeObjectFrom(*broken, number, kMostBytesForASeek / asf->layout().packetBytes, true);
    // Past what a seek may read, the index tells where the frames go on.
    const AsfLayout& layout = asf->layout();
    for (std::size_t i = 0; !firstKept && i < layout.indexedPackets.size(); ++i)
      if (layout.indexedPackets[i] > *broken)
        firstKept = asf->firstWholeObjectFrom(layout.indexedPackets[i], number, 64, true);
    // The file's clock starts at 0, its first frame a writer's delay after (an audio encoder's
    // priming): at the frames' own rate, the first frame lost was shown where the frames kept
    // fall on that rate's steps nearest 0.
    std::int64_t start = std::min<std::int64_t>(0, stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
    if (firstKept && *firstKept > 0 && start == 0) {
      double phase = std::fmod(static_cast<double>(*firstKept) / 1000, frameInterval);
      // Times kept in whole milliseconds fall a little before a step as often as after it.
      if (frameInterval - phase < 0.002) phase = 0;
      start = ticks(std::llround(1000 * phase));
    }
    origin = start;
    if (firstKept && ticks(*firstKept) - start > frameTicks()) lostStartUntil = ticks(*firstKept);
  }
  // The data's last packet does not parse: what was there is lost, up to the length the file
  // states.
  if (asf->packetsHeld() > 0 && !asf->packet(asf->packetsHeld() - 1)) endUnreadable = true;
}

}  // namespace ot
