#pragma once
// An ASF file's data packets read by their own layout, to tell what its demuxer gives from what it
// makes of bytes that hold no packet. The demuxer looks for its next packet by a three-byte mark
// and parses what it finds there, so zeroed or overwritten packets give it frames of garbage at
// made-up times (a frame of a minute in shown first), or lose its place in the packets. Here each
// packet is read where the layout puts it, and a frame the demuxer gives is taken only where a
// packet that parses holds it whole, at the time it is given.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>

#include "app/media/video/asf_data_packet.h"
#include "app/media/video/asf_layout.h"
#include "app/media/video/file_bytes.h"

namespace ot {

class AsfDataPackets {
 public:
  AsfDataPackets(const std::filesystem::path& path, AsfLayout layout);

  const AsfLayout& layout() const { return layout_; }
  // How many packets the file holds: as many as the data object declares, fewer where the file
  // ends before them.
  std::int64_t packetsHeld() const { return held_; }
  // The packet stored at or after byte `position` (a demuxer's packet's own place).
  std::int64_t packetAtOrAfter(std::int64_t position) const;
  // Packet `number` parsed, or nothing where its bytes are no packet (or the file holds none).
  const std::optional<AsfDataPacket>& packet(std::int64_t number);

  // Whether a frame the demuxer gave, stored from `position` (where it began reading the packet
  // that holds its first fragment: that one or one of the next few), shown at `ms` (the preroll
  // taken off) and `bytes` long, is a whole media object of `stream` in packets that parse.
  bool holdsWholeObject(std::int64_t position, std::int64_t ms, std::int64_t bytes, int stream);

  // The time (preroll taken off) of a frame the demuxer gave without one (it does so for the one
  // after the first it reads past a seek), stored from `position` and `bytes` long: that of the
  // first whole media object of `stream` of that size there (see holdsWholeObject) shown after
  // `afterMs`. Nothing where no such object is whole in packets that parse.
  std::optional<std::int64_t> timeOfWholeObject(std::int64_t position, std::int64_t bytes, int stream, std::int64_t afterMs);

  // The time (preroll taken off) of the first whole object of `stream` (`keyframe`: the first
  // whole keyframe) whose first fragment is in packet `from` or one of the `mostPackets` after it.
  std::optional<std::int64_t> firstWholeObjectFrom(std::int64_t from, int stream, std::int64_t mostPackets,
                                                   bool keyframe = false);

  // Whether every packet from the one stored at byte `from` up to the one at byte `to` parses.
  bool parseBetween(std::int64_t from, std::int64_t to);

 private:
  // The time (preroll taken off; the lowest time for one without) of the first media object of
  // `stream` of `bytes` bytes whose first fragment is in the packet at or after `position` or one
  // of the next few and whose time `atTime` takes, where that object is whole in packets that parse.
  std::optional<std::int64_t> wholeObjectFrom(std::int64_t position, std::int64_t bytes, int stream,
                                              const std::function<bool(std::optional<std::int64_t>)>& atTime);
  // Whether the object whose first fragment is payload `first` of packet `number` is whole.
  bool wholeFrom(std::int64_t number, const AsfPayload& first);

  AsfLayout layout_;
  FileBytes file_;
  std::int64_t held_ = 0;
  std::vector<int> streams_;
  AsfPacketRules rules_;
  std::unordered_map<std::int64_t, std::optional<AsfDataPacket>> parsed_;
};

}  // namespace ot
