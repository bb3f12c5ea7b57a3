/*
 * Turns byte positions into packet numbers, then reads and parses packets on demand, keeping each
 * result, failures included, in one map the lookups share. The searches look for a payload at
 * offset 0, where an object begins, and follow its fragments through the next packets until they
 * add up to its size. Callers deal in times without the preroll, while the limit given to the
 * parser includes it.
 */
#include "app/media/video/asf_data_packets.h"

#include <algorithm>
#include <limits>

namespace ot {

namespace {

// How far past a broken packet the demuxer looks for the next one's mark.
constexpr std::int64_t kDemuxerSearchBytes = 32 * 1024;
// Parsed packets kept: a frame's fragments and its neighbours'; older ones are read again.
constexpr std::size_t kMostPacketsKept = 1024;
// Times a packet may carry past the file's stated play duration (its last frame's own length, a
// writer's rounding).
constexpr std::int64_t kTimeSlackMs = 60 * 1000;

}  // namespace

AsfDataPackets::AsfDataPackets(const std::filesystem::path& path, AsfLayout layout)
    : layout_(std::move(layout)), file_(path) {
  // Division drops a partial last packet; packetBytes must not be 0, and readAsfLayout gives at
  // least 32.
  const std::int64_t fits = std::max<std::int64_t>(file_.size() - layout_.dataStart, 0) / layout_.packetBytes;
  held_ = layout_.packetCount > 0 ? std::min(layout_.packetCount, fits) : fits;
  streams_ = layout_.streams;
  // A view of streams_, which must therefore not change afterwards.
  rules_.streams = streams_;
  // With no stated duration the limit is the largest four-byte time, so no packet is refused for
  // its time.
  rules_.latestMs = layout_.playMs > 0 ? layout_.playMs + layout_.prerollMs + kTimeSlackMs
                                       : std::numeric_limits<std::uint32_t>::max();
}

std::int64_t AsfDataPackets::packetAtOrAfter(std::int64_t position) const {
  if (position <= layout_.dataStart) return 0;
  // Rounds up: with data from byte 5000 and packets of 1000, byte 5001 gives packet 1, and so does
  // 6000.
  return (position - layout_.dataStart + layout_.packetBytes - 1) / layout_.packetBytes;
}

// The reference holds only until a later call empties the map, so callers that go on reading take
// a copy.
const std::optional<AsfDataPacket>& AsfDataPackets::packet(std::int64_t number) {
  if (const auto known = parsed_.find(number); known != parsed_.end()) return known->second;
  if (parsed_.size() >= kMostPacketsKept) parsed_.clear();
  std::optional<AsfDataPacket> parsed;
  if (number >= 0 && number < held_) {
    const auto bytes = file_.read(layout_.packetAt(number), layout_.packetBytes);
    if (static_cast<std::int64_t>(bytes.size()) == layout_.packetBytes) parsed = parseAsfDataPacket(bytes, rules_);
  }
  return parsed_.emplace(number, std::move(parsed)).first->second;
}

// Fragments count only in order, each starting where the last ended, so repeated ones are passed
// over. An object of 10000 bytes in packets of 3200 is followed through (3 + 1) * 4 + 16 = 32
// packets.
bool AsfDataPackets::wholeFrom(std::int64_t number, const AsfPayload& first) {
  std::uint64_t covered = 0;
  // Other streams' payloads may come between the fragments, a few packets of them at most.
  const std::int64_t most = number + (first.objectBytes / layout_.packetBytes + 1) * 4 + 16;
  for (std::int64_t n = number; n < most; ++n) {
    const std::optional<AsfDataPacket> read = packet(n);
    // Also ends an object the file's end cuts off, as packets past held_ are nothing.
    if (!read) return false;
    for (const AsfPayload& payload : read->payloads) {
      if (payload.stream != first.stream || payload.object != first.object || payload.offset != covered) continue;
      if (payload.objectBytes != first.objectBytes) return false;
      covered += payload.bytes;
      if (covered == first.objectBytes) return true;
    }
  }
  return false;
}

std::optional<std::int64_t> AsfDataPackets::wholeObjectFrom(std::int64_t position, std::int64_t bytes, int stream,
                                                             const std::function<bool(std::optional<std::int64_t>)>& atTime) {
  const std::int64_t from = packetAtOrAfter(position);
  const std::int64_t searched = kDemuxerSearchBytes / layout_.packetBytes + 2;
  for (std::int64_t n = from; n < from + searched && n < held_; ++n) {
    // A copy: looking on for the object's other fragments may read packets in its place.
    const std::optional<AsfDataPacket> read = packet(n);
    if (!read) continue;
    for (const AsfPayload& payload : read->payloads) {
      if (payload.stream != stream || payload.offset != 0 || payload.objectBytes != bytes) continue;
      const auto ms = payload.presentationMs ? std::optional(*payload.presentationMs - layout_.prerollMs) : std::nullopt;
      if (!atTime(ms)) continue;
      // The first match decides: a later object of the same size is not taken in its place.
      if (!wholeFrom(n, payload)) return std::nullopt;
      // The lowest time marks a whole object without a time, apart from nothing found.
      return ms.value_or(std::numeric_limits<std::int64_t>::min());
    }
  }
  return std::nullopt;
}

bool AsfDataPackets::holdsWholeObject(std::int64_t position, std::int64_t ms, std::int64_t bytes, int stream) {
  // An object without a time is matched by its size alone.
  return wholeObjectFrom(position, bytes, stream, [ms](std::optional<std::int64_t> at) { return !at || *at == ms; }).has_value();
}

std::optional<std::int64_t> AsfDataPackets::timeOfWholeObject(std::int64_t position, std::int64_t bytes, int stream,
                                                              std::int64_t afterMs) {
  const auto ms = wholeObjectFrom(position, bytes, stream, [afterMs](std::optional<std::int64_t> at) { return at && *at > afterMs; });
  return ms && *ms != std::numeric_limits<std::int64_t>::min() ? ms : std::nullopt;
}

std::optional<std::int64_t> AsfDataPackets::firstWholeObjectFrom(std::int64_t from, int stream, std::int64_t mostPackets,
                                                                 bool keyframe) {
  for (std::int64_t n = std::max<std::int64_t>(from, 0); n < held_ && n <= from + mostPackets; ++n) {
    const std::optional<AsfDataPacket> read = packet(n);
    if (!read) continue;
    for (const AsfPayload& payload : read->payloads) {
      if (payload.stream != stream || payload.offset != 0 || !payload.presentationMs || (keyframe && !payload.keyframe))
        continue;
      // Here a broken object does not end the search; the next one is tried.
      if (wholeFrom(n, payload)) return *payload.presentationMs - layout_.prerollMs;
    }
  }
  return std::nullopt;
}

bool AsfDataPackets::parseBetween(std::int64_t from, std::int64_t to) {
  const std::int64_t last = std::min(packetAtOrAfter(to), held_ - 1);
  // Starts at the packet that contains byte `from`, rounding down where packetAtOrAfter rounds up.
  // An empty range counts as parsed.
  for (std::int64_t n = std::max<std::int64_t>(packetAtOrAfter(from + 1) - 1, 0); n <= last; ++n)
    if (!packet(n)) return false;
  return true;
}

}  // namespace ot
