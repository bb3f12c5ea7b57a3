#include "app/media/video/video_decoder_impl.h"

namespace ot {

bool VideoDecoder::Impl::startOverAtCleanPoint() {
  if (!damage.isOpen()) return false;
  const std::int64_t at = ptsOf(source.packetRead());
  // The stretch ends where the clean point is shown: its leading pictures, which the decoder
  // started over drops, are the stretch's. It is kept found at once: a seek may come before the
  // decoder has given the frames it holds, and decoding would otherwise find it again.
  damage.noteSkipped(at, at);
  passingOver = std::pair(at, at);
  av_packet_move_ref(resumePacket.get(), source.packetRead());
  resumeHeld = true;
  flushing = true;
  avcodec_send_packet(decoder.get(), nullptr);
  return true;
}

bool VideoDecoder::Impl::isLeadingPictureOfCleanStart(bool startsHere) {
  if (startsHere) {
    leadingBefore = source.packetRead()->pts != AV_NOPTS_VALUE ? std::optional(source.packetRead()->pts) : std::nullopt;
    return false;
  }
  if (!leadingBefore) return false;
  // A container without presentation times (AVI) tells no leading pictures.
  if (source.packetRead()->pts != AV_NOPTS_VALUE && source.packetRead()->pts < *leadingBefore) return true;
  leadingBefore.reset();  // the first picture shown after the clean point ends its leading ones
  return false;
}

}  // namespace ot
