/*
 * Reads a packet's bytes only if it, or a whole packet just before it, was flagged.
 */
#include "app/media/video/transport_stream_damage_flags.h"

#include <utility>

#include "app/media/video/transport_stream_sync.h"
#include "app/media/video/video_decoder_limits.h"

namespace ot {

bool TransportStreamDamageFlags::damaged(std::int64_t at, std::int64_t size, bool flagged) {
  const bool handedOn = std::exchange(handedOn_, false);
  if (!flagged && !handedOn) return false;
  const auto whole = transportStreamPacketIsWhole(path_, at, size, pid_, kMostBytesForAPacket);
  if (!whole) return flagged;
  // A flag is handed on once: an unflagged packet passes nothing further.
  if (*whole && flagged) handedOn_ = true;
  return !*whole;
}

}  // namespace ot
