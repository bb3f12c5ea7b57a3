/*
 * Compares each packet's stamp with the one before and keeps the numbers of the last 16 copies in
 * a ring, for isCopy to search later.
 */
#include "app/media/video/repeated_packet_stamps.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
}

namespace ot {

bool RepeatedPacketStamps::notePacket(std::uint64_t number, std::int64_t pts, std::int64_t dts, std::int64_t pos) {
  if (pts == AV_NOPTS_VALUE || pos < 0) {
    last_ = {};
    return false;
  }
  const bool repeated = last_.number != 0 && last_.number + 1 == number && last_.pts == pts && last_.dts == dts && last_.pos == pos;
  if (repeated) {
    copies_[nextCopy_] = last_.number;
    nextCopy_ = (nextCopy_ + 1) % copies_.size();
  }
  last_ = {number, pts, dts, pos};
  return repeated;
}

bool RepeatedPacketStamps::isCopy(std::uint64_t number) const {
  // Zero fills the unused slots, so without this check packet 0 would match one.
  return number != 0 && std::ranges::find(copies_, number) != copies_.end();
}

}  // namespace ot
