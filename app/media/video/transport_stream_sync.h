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
  // The file begins with packets.
  bool beginsWithPackets = false;
  // From the first byte after the stream's first packets that is no packet, to the next whole run
  // of packets: the demuxer opens there.
  std::optional<ByteSpan> unreadableStart;
  // From the first byte after the stream's last whole run of packets to the file's end.
  std::optional<ByteSpan> unreadableEnd;
};

// Nothing of either where the file does not begin as a transport stream does.
TransportStreamEnds findUnreadableTransportStreamEnds(const std::filesystem::path& path);

// Where the first whole run of packets of a file read as a transport stream begins, among its
// first `within` bytes: after bytes that hold none from the file's first on, the demuxer reads on
// to it itself, and what lay before it is lost.
std::optional<std::int64_t> firstTransportStreamRun(const std::filesystem::path& path, std::int64_t within);

}  // namespace ot
