#include "app/media/video/sampled_clock_jumps.h"

#include <algorithm>
#include <cmath>

#include "app/media/video/video_clock_jumps.h"

namespace ot {

namespace {

// Time moving twice as fast as bytes, against the stream's usual rate or the other half of a
// stretch, is worth a closer look: a jump as long as the stretch's own time shows so, and a
// scene whose frames take as much fewer bytes (a still one) costs a few reads to tell apart.
constexpr double kFarFaster = 2;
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
    const auto first = sample(fromByte);
    if (first) places.push_back(*first);
    const int parts = placesToRead(span, first, endSeconds);
    for (int i = 1; i < parts; ++i) {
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
      if (looksFaster(places[i - 1], places[i], usual)) narrow(places[i - 1], places[i]);
    }
    keepLongestClockJumps(jumps_);
    return std::move(jumps_);
  }

 private:
  std::optional<Place> sample(std::int64_t byte) {
    if (sampleReads_++ >= kMostSampleReads) return std::nullopt;
    const auto packet = reads_.firstPacketFrom(byte);
    if (!packet || !std::isfinite(packet->seconds)) return std::nullopt;
    return Place{packet->byte, packet->seconds};
  }

  // How many places the stream of `span` bytes is first read at, the first of them read (at its
  // start): one a megabyte, and as many as it takes for a stretch between two to last no longer
  // than half the least jump, within the bounds. A jump stands out only against a stretch that
  // lasts no longer than itself, and a stream of a few megabytes may run for minutes: read at four
  // places, a minute's stretches lasted a quarter of it each, and a jump of 10 s went unseen.
  int placesToRead(std::int64_t span, const std::optional<Place>& first, double endSeconds) const {
    double byTime = 0;
    if (first && std::isfinite(endSeconds) && endSeconds > first->seconds)
      byTime = std::ceil((endSeconds - first->seconds) / (least_ / kFarFaster));
    const double byBytes = static_cast<double>(span / kClockRunBytes);
    return static_cast<int>(std::clamp(std::max(byTime, byBytes), double{kFewestSamplePlaces}, double{kClockSamplePlaces}));
  }

  // Whether the time from `a` to `b` could hold a jump, moving far faster than `rate` says.
  bool looksFaster(const Place& a, const Place& b, double rate) const {
    const double seconds = b.seconds - a.seconds;
    return seconds >= least_ && seconds >= kFarFaster * rate * static_cast<double>(b.byte - a.byte);
  }

  // Halves the stretch from `a` to `b` and follows the half whose time moves faster, while it
  // moves far faster than the other half, until it is small enough to read whole. A stretch
  // whose halves move alike (a still scene, a scene that takes fewer bytes) holds no jump, or
  // one too short against its own time to show: the look ends there, at the cost of one read.
  void narrow(Place a, Place b) {
    while (b.byte - a.byte > kClockRunBytes) {
      const auto middle = sample(a.byte + (b.byte - a.byte) / 2);
      if (!middle || middle->byte <= a.byte || middle->byte >= b.byte) return;
      const double left = secondsPerByte(a, *middle);
      const double right = secondsPerByte(*middle, b);
      const bool leftFaster = left >= right;
      const Place& from = leftFaster ? a : *middle;
      const Place& to = leftFaster ? *middle : b;
      if (!looksFaster(from, to, std::max(leftFaster ? right : left, 0.0))) return;
      a = from;
      b = to;
    }
    for (const VideoTimeSpan& jump : clockJumpsInRun(reads_.packetsBetween(a.byte, b.byte), interval_))
      jumps_.push_back(jump);
  }

  double interval_;
  double least_;
  const StreamClockReads& reads_;
  int sampleReads_ = 0;
  std::vector<VideoTimeSpan> jumps_;
};

}  // namespace

std::vector<VideoTimeSpan> clockJumpsBySampling(std::int64_t fromByte, std::int64_t toByte, double endSeconds,
                                                double frameIntervalSeconds, const StreamClockReads& reads) {
  if (toByte <= fromByte) return {};
  return ClockSampler(frameIntervalSeconds, reads).find(fromByte, toByte, endSeconds);
}

}  // namespace ot
