#pragma once
// Where a transport stream's bytes hold no packets at its start or at its end (zeroed, a download
// that never filled them, another file's data), found by the packets' own sync bytes. Its demuxer
// looks for the next packet only so far, so a stretch of them at the start made the file look
// like no video at all; and no clock of its own says how long what was lost there lasted.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/media/pictures/byte_span.h"

namespace ot {

struct TransportStreamEnds {
  // From the first byte after the stream's first packets that is no packet, to the next whole run
  // of packets: the demuxer opens there.
  std::optional<ByteSpan> unreadableStart;
  // From the first byte after the stream's last whole run of packets to the file's end.
  std::optional<ByteSpan> unreadableEnd;
};

// Nothing of either where the file does not begin as a transport stream does.
TransportStreamEnds findUnreadableTransportStreamEnds(const std::filesystem::path& path);

}  // namespace ot
