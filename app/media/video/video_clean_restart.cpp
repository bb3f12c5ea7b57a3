#include "app/media/video/video_decode_loop.h"

namespace ot {

bool VideoDecodeLoop::startOverAtCleanPoint() {
  AVPacket* const packet = source.packetRead();
  if (!damage.isOpen()) return false;
  const std::int64_t at = ptsOf(packet);
  // The stretch ends where the clean point is shown: its leading pictures, which the decoder
  // started over drops, are the stretch's. It is kept found at once: a seek may come before the
  // decoder has given the frames it holds, and decoding would otherwise find it again.
  damage.noteSkipped(at, at);
  passingOver = std::pair(at, at);
  av_packet_move_ref(resumePacket.get(), packet);
  resumeHeld = true;
  flushing = true;
  avcodec_send_packet(decoder.get(), nullptr);
  return true;
}

bool VideoDecodeLoop::isLeadingPictureOfCleanStart(bool startsHere) {
  AVPacket* const packet = source.packetRead();
  if (startsHere) {
    leadingBefore = packet->pts != AV_NOPTS_VALUE ? std::optional(packet->pts) : std::nullopt;
    return false;
  }
  if (!leadingBefore) return false;
  // A container without presentation times (AVI) tells no leading pictures.
  if (packet->pts != AV_NOPTS_VALUE && packet->pts < *leadingBefore) return true;
  leadingBefore.reset();  // the first picture shown after the clean point ends its leading ones
  return false;
}

}  // namespace ot
