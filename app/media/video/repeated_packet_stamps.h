#pragma once
// Packets that carry a stamp (a presentation and decode time) that is not their own. A program
// stream stamps a frame's times in the packet of the stream that the frame begins in; where two
// frames begin in one, the demuxer's parser gives both of them its times, the first of the two
// copies them from the one after. Two frames of one stream are never shown at one time: of two
// packets in a row stamped alike, from one place of the file, the first one's stamp is a copy.
#include <array>
#include <cstdint>

namespace ot {

class RepeatedPacketStamps {
 public:
  // The packet `number` was sent to the decoder with these times and from this place (`pos`).
  // True when it tells that the packet before it carried a copy of its stamp.
  bool notePacket(std::uint64_t number, std::int64_t pts, std::int64_t dts, std::int64_t pos);
  // Whether the packet `number`, sent lately, carried a copy of another packet's stamp.
  bool isCopy(std::uint64_t number) const;
  // Decoding starts over: the packets before are none of the next one's.
  void forget() { last_ = {}; }

 private:
  struct Stamp {
    std::uint64_t number = 0;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t pos = -1;
  };
  Stamp last_;
  // The last few packets found to carry a copy: their frames come out a few packets later.
  std::array<std::uint64_t, 16> copies_{};
  std::size_t nextCopy_ = 0;
};

}  // namespace ot
