#pragma once
// The demuxer's word on which of a transport stream's video packets are damaged, weighed against
// the packets' own bytes. The demuxer flags the packet it is putting together when bad bytes
// follow it (a stretch of another file's data), and its parser, which cuts frames out of those
// packets, hands the flag on with the frame it ends: the one before, whose data is whole. That
// frame, and those predicted from it, were called damaged; the flag is the next frame's.
#include <cstdint>
#include <filesystem>

namespace ot {

class TransportStreamDamageFlags {
 public:
  // The video stream on `pid` of the transport stream at `path`.
  TransportStreamDamageFlags(std::filesystem::path path, int pid) : path_(std::move(path)), pid_(pid) {}

  // Whether the video packet whose data starts at byte `at` and takes `size` bytes is damaged,
  // given the next packet read in order after the last one asked about, and `flagged` by the
  // demuxer or not. A flagged packet whose bytes are whole hands the flag on to the next one,
  // which is damaged unless its bytes are whole too; where the bytes cannot tell, the
  // demuxer's word stands.
  bool damaged(std::int64_t at, std::int64_t size, bool flagged);

 private:
  std::filesystem::path path_;
  int pid_;
  bool handedOn_ = false;
};

}  // namespace ot
