#pragma once
// What an ASF file's header, data object and simple index say of it, read by this reader itself:
// where its data packets are (all of one size, one after another), how long the file runs and how
// far its times are shifted (the preroll), which streams it declares, and the packet each of its
// index's steps of time begins at.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace ot {

struct AsfLayout {
  std::int64_t dataStart = 0;    // the first data packet's byte
  std::int64_t packetBytes = 0;  // the one size of every data packet
  std::int64_t packetCount = 0;  // as many as the data object declares (0: it does not say)
  std::int64_t prerollMs = 0;    // every time in the packets is this much later than the video's
  std::int64_t playMs = 0;       // how long the file plays, its preroll included (0: it does not say)
  std::int64_t declaredFileBytes = 0;  // (0: it does not say)
  std::vector<int> streams;      // the stream numbers the header declares
  // The simple index: the packet to start from for each step of `indexStepMs`, from the start.
  std::int64_t indexStepMs = 0;
  std::vector<std::int64_t> indexedPackets;

  // The first byte of packet `number`.
  std::int64_t packetAt(std::int64_t number) const { return dataStart + number * packetBytes; }
};

// What the file's structure says, or the reason it says too little for a damaged stretch of it to
// be told (in a person's words).
std::variant<AsfLayout, std::string> readAsfLayout(const std::filesystem::path& path);

}  // namespace ot
