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
// A bound on the reads that narrow stretches down, beyond the places first read: each halving
// reads a packet's time.
constexpr int kMostNarrowingReads = 1024;
// A stretch's rate is weighed against the usual one of this many stretches on either side: a
// scene that takes fewer bytes (a still one) moves the time of all its stretches alike, and only
// where it starts or ends does one stand out.
constexpr std::ptrdiff_t kNeighbouringStretches = 4;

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
    readPlaces(fromByte, span, parts, places);
    if (places.empty()) return {};
    // A longer stream is read at places closer in time, as its first places tell its time without
    // its jumps: a jump stands out only against a stretch that lasts no longer than itself. Read
    // at 32 places, a stretch of an hour lasted 112 s, and a jump of 5 s went unseen.
    const int finer = placesForAJumpAtAnyLength(span, places);
    mostReads_ += std::max(finer - parts, 0);
    if (finer > parts) readPlaces(fromByte, span, finer, places);
    // The data's end, where its last frame ends: the last stretch reaches it.
    if (std::isfinite(endSeconds) && endSeconds > places.back().seconds && toByte > places.back().byte)
      places.push_back({toByte, endSeconds - interval_});
    std::vector<double> rates;
    for (std::size_t i = 1; i < places.size(); ++i) rates.push_back(secondsPerByte(places[i - 1], places[i]));
    for (std::size_t i = 1; i < places.size(); ++i) {
      if (looksFaster(places[i - 1], places[i], usualRateAround(rates, i - 1))) narrow(places[i - 1], places[i]);
    }
    keepLongestClockJumps(jumps_);
    return std::move(jumps_);
  }

 private:
  std::optional<Place> sample(std::int64_t byte) {
    if (sampleReads_++ >= mostReads_) return std::nullopt;
    const auto packet = reads_.firstPacketFrom(byte);
    if (!packet || !std::isfinite(packet->seconds)) return std::nullopt;
    return Place{packet->byte, packet->seconds};
  }

  // Reads the places of `parts` spread evenly over the `span` bytes from `fromByte` (its first
  // one read already) into `places`, in the file's order, each packet once.
  void readPlaces(std::int64_t fromByte, std::int64_t span, int parts, std::vector<Place>& places) {
    for (int i = 1; i < parts; ++i) {
      if (const auto place = sample(fromByte + span / parts * i)) places.push_back(*place);
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.byte < b.byte; });
    places.erase(std::unique(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.byte == b.byte; }), places.end());
  }

  // How many places the stream of `span` bytes is first read at, the first of them read (at its
  // start): one a megabyte, and as many as it takes for a stretch between two to last no longer
  // than half the least jump, within the bounds. A stream of a few megabytes may run for minutes:
  // read at four places, a minute's stretches lasted a quarter of it each, and a jump of 10 s
  // went unseen.
  int placesToRead(std::int64_t span, const std::optional<Place>& first, double endSeconds) const {
    double byTime = 0;
    if (first && std::isfinite(endSeconds) && endSeconds > first->seconds)
      byTime = std::ceil((endSeconds - first->seconds) / (least_ / kFarFaster));
    const double byBytes = static_cast<double>(span / kClockRunBytes);
    return static_cast<int>(std::clamp(std::max(byTime, byBytes), double{kFewestSamplePlaces}, double{kClockSamplePlaces}));
  }

  // How many places the stream of `span` bytes is read at for a stretch between two to last no
  // longer than half of kClockJumpFoundAtAnyLength, by the time its bytes take at the usual rate of
  // the stretches between `places`: its clock's time less its jumps, so that a minute paused for
  // an hour is read as the minute it holds. The reads grow with the frames' time up to
  // kClockJumpFoundUpTo, no further.
  int placesForAJumpAtAnyLength(std::int64_t span, const std::vector<Place>& places) const {
    if (places.size() < 2) return 0;
    std::vector<double> rates;
    for (std::size_t i = 1; i < places.size(); ++i) rates.push_back(secondsPerByte(places[i - 1], places[i]));
    const double seconds = std::min(lowerMedian(rates) * static_cast<double>(span), kClockJumpFoundUpTo);
    const double stretch = std::max(least_, kClockJumpFoundAtAnyLength) / kFarFaster;
    return static_cast<int>(std::ceil(seconds / stretch));
  }

  static double lowerMedian(std::vector<double> values) {
    const auto median = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    std::ranges::nth_element(values, median);
    return std::max(*median, 0.0);
  }

  // The usual rate of the stretches about stretch `at` of `rates`: the lower median of it and its
  // neighbours, so that one holding a jump is not the usual one.
  static double usualRateAround(const std::vector<double>& rates, std::size_t at) {
    const auto size = static_cast<std::ptrdiff_t>(rates.size());
    const std::ptrdiff_t window = 2 * kNeighbouringStretches + 1;
    const std::ptrdiff_t from =
        std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(at) - kNeighbouringStretches, 0, std::max<std::ptrdiff_t>(size - window, 0));
    return lowerMedian({rates.begin() + from, rates.begin() + std::min(size, from + window)});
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
  // The places read count too: the bound grows with their number.
  int mostReads_ = kClockSamplePlaces + kMostNarrowingReads;
  std::vector<VideoTimeSpan> jumps_;
};

}  // namespace

std::vector<VideoTimeSpan> clockJumpsBySampling(std::int64_t fromByte, std::int64_t toByte, double endSeconds,
                                                double frameIntervalSeconds, const StreamClockReads& reads) {
  if (toByte <= fromByte) return {};
  return ClockSampler(frameIntervalSeconds, reads).find(fromByte, toByte, endSeconds);
}

}  // namespace ot
