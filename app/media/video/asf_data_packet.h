#pragma once
// One data packet of an ASF file, read as its format lays it out: its error correction data, its
// payload parsing information (the packet's length, padding and send time) and its payloads, each
// a fragment of one media object (a frame) of a stream, with the object's size and presentation
// time. Bytes that are no such packet (zeroed, another file's data) do not parse: every length
// must fit the packet, every payload must name a stream the header declares and carry a time
// within the file's own span.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ot {

struct AsfPayload {
  int stream = 0;
  bool keyframe = false;
  std::uint32_t object = 0;       // the media object's number, counting on per stream
  std::uint32_t offset = 0;       // where in the object this fragment's bytes go
  std::uint32_t objectBytes = 0;  // the whole object's size
  std::uint32_t bytes = 0;        // this fragment's size
  std::optional<std::int64_t> presentationMs;  // none where the payload carries no time
};

struct AsfDataPacket {
  std::int64_t sendMs = 0;
  std::vector<AsfPayload> payloads;
};

// What a packet must agree with: the header's streams and the file's span of time.
struct AsfPacketRules {
  std::span<const int> streams;  // the stream numbers the header declares
  std::int64_t latestMs = 0;     // no send or presentation time of the file lies past this
};

// `bytes`: the packet's fixed size of bytes. Nothing where they are no such packet.
std::optional<AsfDataPacket> parseAsfDataPacket(std::span<const unsigned char> bytes, const AsfPacketRules& rules);

}  // namespace ot
