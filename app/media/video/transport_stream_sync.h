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

// Where the stream's packets can be read again at or after byte `from`: the first packet that
// begins a whole run of them, found by their sync bytes within `mostBytes` bytes of `from`. A
// stretch of another file's bytes holds a sync byte every 256 bytes or so, and the demuxer, which
// tries each as a packet's, reads such a stretch over and over (16 MiB of reads took it through
// 7 MB): a long one outlasts what a read may take. Scanning the bytes once finds the packets after
// it. Nothing where there are none that near, or where the file does not begin as a transport
// stream does.
std::optional<std::int64_t> findTransportStreamPacketsFrom(const std::filesystem::path& path, std::int64_t from,
                                                          std::int64_t mostBytes);

// Whether the `size` bytes of the packet of the stream on `pid` whose data starts at byte `at`
// (its PES packet's first transport packet, where the demuxer places it) all lie in transport
// packets of that stream from there on that are each in their place and count on from the one
// before: nothing of its data is lost, though the demuxer flagged it. Its flag may be another's:
// the demuxer flags the packet it is putting together when a stretch of bad bytes follows it, and
// its parser, which splits packets into frames, hands that flag on with the frame it ends, the one
// before. Nothing when it cannot tell (no transport stream, no packet there, more than
// `mostBytes` to read).
std::optional<bool> transportStreamPacketIsWhole(const std::filesystem::path& path, std::int64_t at, std::int64_t size,
                                                 int pid, std::int64_t mostBytes);

}  // namespace ot
