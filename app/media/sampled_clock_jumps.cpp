#include "app/media/sampled_clock_jumps.h"

#include <algorithm>
#include <cmath>

#include "app/media/video_clock_jumps.h"

namespace ot {

namespace {

// Time moving this many times faster than bytes, against the stream's usual rate or the other
// half of a stretch, is worth a closer look: a camera's rate changes with its scene by less
// between two places of one recording, a still scene's by more, and a still scene is looked
// into at the cost of a few reads.
constexpr double kFarFaster = 4;
// The bytes between the packets on either side of a jump: the other streams' packets of about a
// frame's time and the container's tables, beside the transport's own headers of the packet before.
constexpr std::int64_t kMostBytesAcrossAJump = std::int64_t{64} << 10;
// The places first read of a stream too long to read whole: a jump's stretch is one of several.
constexpr int kFewestSamplePlaces = 4;
// A bound on the reads of one look: each narrowing reads a packet's time.
constexpr int kMostSampleReads = 1024;

struct Place {
  std::int64_t byte = 0;
  double seconds = 0;
};

double secondsPerByte(const Place& from, const Place& to) {
  const auto bytes = static_cast<double>(std::max<std::int64_t>(to.byte - from.byte, 1));
  return (to.seconds - from.seconds) / bytes;
}

class ClockSampler {
 public:
  ClockSampler(double frameInterval, const StreamClockReads& reads)
      : interval_(frameInterval), least_(leastClockJump(frameInterval)), reads_(reads) {}

  std::vector<VideoTimeSpan> find(std::int64_t fromByte, std::int64_t toByte, double endSeconds) {
    const std::int64_t span = toByte - fromByte;
    if (span <= kClockRunBytes) return clockJumpsInRun(reads_.packetsBetween(fromByte, toByte), interval_);
    std::vector<Place> places;
    const auto parts = static_cast<int>(std::clamp<std::int64_t>(span / kClockRunBytes, kFewestSamplePlaces, kClockSamplePlaces));
    for (int i = 0; i < parts; ++i) {
      if (const auto place = sample(fromByte + span / parts * i); place && (places.empty() || place->byte > places.back().byte))
        places.push_back(*place);
    }
    if (places.empty()) return {};
    // The data's end, where its last frame ends: the last stretch reaches it.
    if (std::isfinite(endSeconds) && endSeconds > places.back().seconds && toByte > places.back().byte)
      places.push_back({toByte, endSeconds - interval_});
    std::vector<double> rates;
    for (std::size_t i = 1; i < places.size(); ++i) rates.push_back(secondsPerByte(places[i - 1], places[i]));
    if (rates.empty()) return {};
    // The lower median: of a few stretches, one holding a jump is not the usual one.
    const auto median = rates.begin() + static_cast<std::ptrdiff_t>((rates.size() - 1) / 2);
    std::ranges::nth_element(rates, median);
    const double usual = std::max(*median, 0.0);
    for (std::size_t i = 1; i < places.size(); ++i) {
      if (looksFaster(places[i - 1], places[i], usual)) narrow(places[i - 1], places[i], usual);
    }
    keepLongestClockJumps(jumps_);
    return std::move(jumps_);
  }

 private:
  std::optional<Place> sample(std::int64_t byte) {
    if (reads_used_++ >= kMostSampleReads) return std::nullopt;
    const auto packet = reads_.firstPacketFrom(byte);
    if (!packet || !std::isfinite(packet->seconds)) return std::nullopt;
    return Place{packet->byte, packet->seconds};
  }

  // Whether the time from `a` to `b` could hold a jump, moving far faster than `rate` says.
  bool looksFaster(const Place& a, const Place& b, double rate) const {
    const double seconds = b.seconds - a.seconds;
    return seconds >= least_ && seconds >= kFarFaster * rate * static_cast<double>(b.byte - a.byte);
  }

  // Halves the stretch from `a` to `b` and follows the half whose time moves far faster than the
  // other's (and than `usual`, should the other hold a jump too), until it is small enough to
  // read whole. One half at a time: a stretch whose halves move alike holds no jump, or one
  // too short against its own time to show.
  void narrow(Place a, Place b, double usual) {
    while (b.byte - a.byte > kClockRunBytes) {
      const auto middle = sample(a.byte + (b.byte - a.byte) / 2);
      if (!middle || middle->byte <= a.byte || middle->byte >= b.byte) return;
      const double left = secondsPerByte(a, *middle);
      const double right = secondsPerByte(*middle, b);
      const bool leftFaster = left >= right;
      const Place& from = leftFaster ? a : *middle;
      const Place& to = leftFaster ? *middle : b;
      if (!looksFaster(from, to, std::min(std::max(leftFaster ? right : left, 0.0), usual))) return;
      a = from;
      b = to;
    }
    for (const VideoTimeSpan& jump : clockJumpsInRun(reads_.packetsBetween(a.byte, b.byte), interval_))
      jumps_.push_back(jump);
  }

  double interval_;
  double least_;
  const StreamClockReads& reads_;
  int reads_used_ = 0;
  std::vector<VideoTimeSpan> jumps_;
};

}  // namespace

std::vector<VideoTimeSpan> clockJumpsInRun(const std::vector<SampledPacket>& run, double frameIntervalSeconds) {
  std::vector<double> times;
  for (const SampledPacket& packet : run) times.push_back(packet.seconds);
  std::vector<VideoTimeSpan> jumps;
  for (const VideoTimeSpan& jump : clockJumpsBetween(std::move(times), frameIntervalSeconds)) {
    // The first packet of the file's order shown after the jump, and the one before it there: a
    // frame reordered before or after it is shown on its own side of the jump all the same.
    const auto after = std::ranges::find_if(run, [&](const SampledPacket& p) { return p.seconds >= jump.endSeconds; });
    if (after == run.begin() || after == run.end() || after->damaged) continue;
    const SampledPacket& before = *(after - 1);
    if (after->byte - (before.byte + before.bytes) > kMostBytesAcrossAJump + before.bytes / 8) continue;
    jumps.push_back(jump);
  }
  return jumps;
}

std::vector<VideoTimeSpan> clockJumpsBySampling(std::int64_t fromByte, std::int64_t toByte, double endSeconds,
                                                double frameIntervalSeconds, const StreamClockReads& reads) {
  if (toByte <= fromByte) return {};
  return ClockSampler(frameIntervalSeconds, reads).find(fromByte, toByte, endSeconds);
}

}  // namespace ot
