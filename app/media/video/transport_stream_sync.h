#pragma once
// Where a transport stream's bytes hold no packets at its start or at its end (zeroed, a download
// that never filled them, another file's data), found by the packets' own sync bytes. Its demuxer
// looks for the next packet only so far, so a stretch of them at the start made the file look
// like no video at all; and no clock of its own says how long what was lost there lasted.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/media/decoding/byte_span.h"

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

// Whether the transport packet at byte `from` (where the demuxer places a PES packet of the
// stream on `pid`) and the one at byte `to` after it lie on one run of packets with nothing lost
// between: every packet from the one up to the other in its place, and the stream's packets
// between counting on. The demuxer passes over bytes that hold no packets (zeroed, another
// file's) without a sign and gives the next PES packet it finds, so a lost run of whole groups
// of pictures reads as a jump in the clock. Nothing when it cannot tell (no transport stream,
// more than `mostBytes` between).
std::optional<bool> transportStreamPacketsAdjoin(const std::filesystem::path& path, std::int64_t from, std::int64_t to,
                                                 int pid, std::int64_t mostBytes);

// The presentation times a transport stream's video stream stamps its PES packets with, read
// from the transport packets' own headers where they start: a look at a place costs the bytes up
// to the next one that starts there, no more, where the demuxer fills a buffer of 32 KB and reads
// on to the end of the packet after (a stream of small frames read at a place each 2.5 s of an
// hour was read whole so).
class TransportStreamStamps {
 public:
  struct Stamp {
    std::int64_t byte = 0;  // where the transport packet it starts in begins
    std::int64_t pts = 0;   // its 33 bits, as stored
  };
  TransportStreamStamps(const std::filesystem::path& path, int pid);
  ~TransportStreamStamps();
  TransportStreamStamps(const TransportStreamStamps&) = delete;
  TransportStreamStamps& operator=(const TransportStreamStamps&) = delete;

  // The first PES packet of the stream with a presentation time that starts at or after byte
  // `from`, within `mostBytes` of it; nothing where none is found there, or the file is no
  // transport stream.
  std::optional<Stamp> firstFrom(std::int64_t from, std::int64_t mostBytes);

 private:
  struct Bytes;
  std::unique_ptr<Bytes> bytes_;
  int pid_;
};

}  // namespace ot
