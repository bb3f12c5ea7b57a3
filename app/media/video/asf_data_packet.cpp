#include "app/media/video/asf_data_packet.h"

#include <algorithm>

#include "app/media/video/little_endian_cursor.h"

namespace ot {

namespace {

// The sizes a two-bit length type stands for: none, a byte, a word, a double word.
int fieldSize(unsigned type) { return (type & 3) == 3 ? 4 : static_cast<int>(type & 3); }

// A media object is a frame or a stretch of sound: none of a camera's is near this large.
constexpr std::uint32_t kMostObjectBytes = 1u << 26;

}  // namespace

std::optional<AsfDataPacket> parseAsfDataPacket(std::span<const unsigned char> bytes, const AsfPacketRules& rules) {
  LittleEndianCursor in(bytes);
  auto flags = static_cast<unsigned>(in.take(1));
  if ((flags & 0x80) != 0) {
    // Error correction data: its length type must be 0, its length follows in the low bits.
    if ((flags & 0x60) != 0 || (flags & 0x10) != 0) return std::nullopt;
    in.skip(flags & 0x0F);
    flags = static_cast<unsigned>(in.take(1));
    if ((flags & 0x80) != 0) return std::nullopt;
  }
  const auto properties = static_cast<unsigned>(in.take(1));
  // The stream number is always a byte.
  if ((properties >> 6) != 1) return std::nullopt;
  const bool multiple = (flags & 1) != 0;
  const std::uint64_t statedLength = in.take(fieldSize(flags >> 5));
  in.take(fieldSize(flags >> 1));  // sequence
  const std::uint64_t padding = in.take(fieldSize(flags >> 3));
  AsfDataPacket packet;
  packet.sendMs = static_cast<std::int64_t>(in.take(4));
  in.take(2);  // duration
  if (in.failed() || packet.sendMs > rules.latestMs) return std::nullopt;
  // A packet that states its length is shorter than the fixed size by padding after it.
  const std::uint64_t length = (flags >> 5 & 3) != 0 ? statedLength : bytes.size();
  if (length > bytes.size() || padding > length || length - padding < in.at()) return std::nullopt;
  const std::uint64_t end = length - padding;
  const auto payloadFlags = multiple ? static_cast<unsigned>(in.take(1)) : 0u;
  const unsigned count = multiple ? payloadFlags & 0x3F : 1;
  if (count == 0 || (multiple && (payloadFlags >> 6) == 0)) return std::nullopt;
  for (unsigned i = 0; i < count; ++i) {
    const auto number = static_cast<unsigned>(in.take(1));
    AsfPayload payload;
    payload.stream = static_cast<int>(number & 0x7F);
    payload.keyframe = (number & 0x80) != 0;
    if (std::ranges::find(rules.streams, payload.stream) == rules.streams.end()) return std::nullopt;
    payload.object = static_cast<std::uint32_t>(in.take(fieldSize(properties >> 4)));
    const auto offset = static_cast<std::uint32_t>(in.take(fieldSize(properties >> 2)));
    const std::uint64_t replicated = in.take(fieldSize(properties));
    if (replicated >= 2 && replicated < 8) return std::nullopt;
    std::uint64_t presentation = 0;
    std::uint64_t delta = 0;
    if (replicated >= 8) {
      payload.objectBytes = static_cast<std::uint32_t>(in.take(4));
      presentation = in.take(4);
      in.skip(replicated - 8);
    } else if (replicated == 1) {
      // Compressed payloads: the offset field holds the first one's time, each next one is the
      // delta later.
      presentation = offset;
      delta = in.take(1);
    }
    const std::uint64_t bytesLeft = in.failed() || in.at() > end ? 0 : end - in.at();
    const std::uint64_t dataBytes = multiple ? in.take(fieldSize(payloadFlags >> 6)) : bytesLeft;
    if (in.failed() || in.at() > end || dataBytes > end - in.at() || presentation > static_cast<std::uint64_t>(rules.latestMs))
      return std::nullopt;
    if (replicated == 1) {
      // Sub-payloads, each a whole object after its one byte of size.
      LittleEndianCursor sub(bytes.subspan(in.at(), static_cast<std::size_t>(dataBytes)));
      for (std::uint32_t k = 0; sub.left() > 0; ++k) {
        const auto size = static_cast<std::uint32_t>(sub.take(1));
        sub.skip(size);
        if (sub.failed() || size == 0) return std::nullopt;
        AsfPayload whole = payload;
        whole.object = payload.object + k;
        whole.offset = 0;
        whole.objectBytes = whole.bytes = size;
        whole.presentationMs = static_cast<std::int64_t>(presentation + k * delta);
        packet.payloads.push_back(whole);
      }
    } else {
      payload.offset = replicated == 0 ? 0 : offset;
      payload.bytes = static_cast<std::uint32_t>(dataBytes);
      if (replicated == 0) {
        payload.objectBytes = payload.bytes;
      } else {
        payload.presentationMs = static_cast<std::int64_t>(presentation);
      }
      if (payload.objectBytes > kMostObjectBytes || payload.offset > payload.objectBytes ||
          payload.bytes > payload.objectBytes - payload.offset)
        return std::nullopt;
      packet.payloads.push_back(payload);
    }
    in.skip(dataBytes);
  }
  if (in.failed() || in.at() > end) return std::nullopt;
  return packet;
}

}  // namespace ot
