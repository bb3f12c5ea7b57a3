#include "app/media/video/demux_gaps.h"

#include <algorithm>

namespace ot {

namespace {

// More bytes between two packets of the video than this, and than a few of its largest packets,
// hold no interleaved stream's data: cameras interleave their audio a frame or so at a time.
constexpr std::int64_t kLeastGapBytes = std::int64_t{256} << 10;
constexpr std::int64_t kGapInLargestPackets = 4;
// How many times the search narrows down towards the end of an unreadable stretch: what it may
// pass over past the stretch's end is a 256th of the stretch.
constexpr int kNarrowings = 8;

}  // namespace

void PacketGapWatch::restart() {
  position_.reset();
  end_.reset();
  latest_.reset();
}

std::optional<std::int64_t> PacketGapWatch::follows(std::int64_t position, std::int64_t size, std::int64_t pts,
                                                    std::int64_t frameTicks, int framesHeldBack,
                                                    const std::function<bool(std::int64_t, std::int64_t)>& adjoin) {
  std::optional<std::int64_t> lostAfter;
  if (end_ && latest_ && position >= 0 && pts != kNoTime) {
    const std::int64_t bytes = position - *end_;
    const std::int64_t skippedTicks = pts - *latest_;
    const std::int64_t expectedTicks = (static_cast<std::int64_t>(std::max(framesHeldBack, 0)) + 2) * std::max<std::int64_t>(frameTicks, 1);
    const bool manyBytes = bytes > std::max(kLeastGapBytes, kGapInLargestPackets * largest_);
    if (skippedTicks > expectedTicks && (manyBytes || (bytes > 0 && adjoin && !adjoin(*position_, position))))
      lostAfter = *latest_;
  }
  if (position >= 0) {
    position_ = position;
    end_ = position + std::max<std::int64_t>(size, 0);
  }
  if (pts != kNoTime) latest_ = latest_ && !lostAfter ? std::max(*latest_, pts) : pts;
  largest_ = std::max(largest_, size);
  return lostAfter;
}

std::optional<std::int64_t> findReadableDataAfter(std::int64_t unreadable, std::int64_t fileEnd, std::int64_t step,
                                                  const std::function<std::optional<std::int64_t>(std::int64_t)>& readsFrom) {
  step = std::max<std::int64_t>(step, 1);
  std::int64_t bad = unreadable;
  std::optional<std::int64_t> from;   // the earliest start found to read a packet from
  std::int64_t found = 0;             // ... and where that packet is
  // A read from a point covers what it may take past it: the first looks on from the point where
  // reading stopped, each next one twice as far ahead, the last one over the file's end.
  if (unreadable >= fileEnd) return std::nullopt;
  const std::int64_t last = std::max(unreadable, fileEnd - step);
  for (std::int64_t ahead = 0;; ahead = ahead == 0 ? step : ahead * 2) {
    const std::int64_t at = std::min(unreadable + ahead, last);
    if (const auto packet = readsFrom(at)) {
      from = at;
      found = *packet;
      break;
    }
    bad = at;
    if (at == last) break;
  }
  if (!from) return std::nullopt;
  for (int narrowing = 0; narrowing < kNarrowings && *from - bad > 1; ++narrowing) {
    const std::int64_t middle = bad + (*from - bad) / 2;
    const auto packet = readsFrom(middle);
    if (packet && *packet < found) {
      from = middle;
      found = *packet;
    } else if (packet) {
      // The same packet is the first one from here on: nothing between is readable either.
      from = middle;
    } else {
      bad = middle;
    }
  }
  return from;
}

}  // namespace ot
