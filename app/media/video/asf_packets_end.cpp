#include "app/media/video/asf_packets_end.h"

#include <algorithm>

#include "app/media/video/asf_data_packets.h"
#include "app/media/video/zero_padded_end.h"

namespace ot {

namespace {

// The packets one look parses: a few, as one packet of damage among good ones is no end.
constexpr std::int64_t kPacketsLooked = 4;

}  // namespace

std::int64_t asfParsedPacketsEnd(AsfDataPackets& packets) {
  const std::int64_t held = packets.packetsHeld();
  // The search runs over packet numbers: a packet that parses is data, one that does not is not.
  const auto lastParsedIn = [&packets](std::int64_t from, std::int64_t count) -> std::optional<std::int64_t> {
    for (std::int64_t n = from + count; n-- > from;)
      if (packets.packet(n)) return n;
    return std::nullopt;
  };
  const DataEndLooks looks{
      .look = kPacketsLooked,
      .emptyAt = [&](std::int64_t at) { return !lastParsedIn(at, std::min(kPacketsLooked, held - at)); },
      .lastDataIn = lastParsedIn};
  return packets.layout().packetAt(dataEndBefore(held, looks));
}

}  // namespace ot
