#include "app/media/video/video_clock_jumps.h"

#include <algorithm>
#include <cmath>

namespace ot {

namespace {

// Gaps between keyframes this many times their usual one are looked into.
constexpr double kLongGroupsOfPictures = 3;
// The bytes between the packets on either side of a jump: the other streams' packets of about a
// frame's time and the container's own structure (a cluster's header, a transport stream's
// tables), beside the container's headers of the packet before (a transport stream's come to a
// few percent of it).
constexpr std::int64_t kMostBytesAcrossAJump = std::int64_t{64} << 10;

}  // namespace

double leastClockJump(double frameIntervalSeconds) {
  const double interval = std::isfinite(frameIntervalSeconds) && frameIntervalSeconds > 0 ? frameIntervalSeconds : 0;
  return std::max(kLeastClockJumpSeconds, kLeastClockJumpFrames * interval);
}

std::vector<VideoTimeSpan> clockJumpsBetween(std::vector<double> frameSeconds, double frameIntervalSeconds) {
  std::erase_if(frameSeconds, [](double t) { return !std::isfinite(t); });
  std::ranges::sort(frameSeconds);
  const double least = leastClockJump(frameIntervalSeconds);
  const double interval = std::isfinite(frameIntervalSeconds) && frameIntervalSeconds > 0 ? frameIntervalSeconds : 0;
  std::vector<VideoTimeSpan> jumps;
  for (std::size_t i = 1; i < frameSeconds.size(); ++i) {
    if (frameSeconds[i] - frameSeconds[i - 1] >= least)
      jumps.push_back({frameSeconds[i - 1] + interval, frameSeconds[i]});
  }
  keepLongestClockJumps(jumps);
  return jumps;
}

std::vector<VideoTimeSpan> clockJumpsAmongKeyframes(
    const std::vector<double>& keyframeSeconds, double frameIntervalSeconds,
    const std::function<std::vector<SampledPacket>(double fromSeconds, double toSeconds)>& packetsBetween) {
  if (keyframeSeconds.size() < 2) return {};
  struct Gap {
    double from, to;
  };
  std::vector<Gap> gaps;
  for (std::size_t i = 1; i < keyframeSeconds.size(); ++i) gaps.push_back({keyframeSeconds[i - 1], keyframeSeconds[i]});
  std::vector<double> lengths;
  for (const Gap& gap : gaps) lengths.push_back(gap.to - gap.from);
  std::ranges::nth_element(lengths, lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2));
  const double usual = lengths[lengths.size() / 2];
  // A gap a few usual groups long may be a group of still frames, an encoder's longest: only the
  // data tells, and reading it costs a group's bytes, so steady groups cost nothing.
  const double worthALook = std::max(leastClockJump(frameIntervalSeconds), kLongGroupsOfPictures * usual);
  std::erase_if(gaps, [&](const Gap& gap) { return !(gap.to - gap.from >= worthALook); });
  if (gaps.size() > kMostClockJumps) {
    std::ranges::nth_element(gaps, gaps.begin() + kMostClockJumps - 1,
                             [](const Gap& a, const Gap& b) { return a.to - a.from > b.to - b.from; });
    gaps.resize(kMostClockJumps);
  }
  std::vector<VideoTimeSpan> jumps;
  for (const Gap& gap : gaps) {
    for (const VideoTimeSpan& jump : clockJumpsInRun(packetsBetween(gap.from, gap.to), frameIntervalSeconds))
      jumps.push_back(jump);
  }
  keepLongestClockJumps(jumps);
  return jumps;
}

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
  keepLongestClockJumps(jumps);
  return jumps;
}

double totalSeconds(const std::vector<VideoTimeSpan>& jumps) {
  double total = 0;
  for (const auto& jump : jumps) total += jump.endSeconds - jump.startSeconds;
  return total;
}

void keepLongestClockJumps(std::vector<VideoTimeSpan>& jumps) {
  const auto length = [](const VideoTimeSpan& s) { return s.endSeconds - s.startSeconds; };
  if (jumps.size() > kMostClockJumps) {
    std::ranges::nth_element(jumps, jumps.begin() + kMostClockJumps - 1,
                             [&](const auto& a, const auto& b) { return length(a) > length(b); });
    jumps.resize(kMostClockJumps);
  }
  std::ranges::sort(jumps, {}, &VideoTimeSpan::startSeconds);
}

HeldTimeline::HeldTimeline(double durationSeconds, std::vector<VideoTimeSpan> jumps) {
  const double duration = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0;
  std::ranges::sort(jumps, {}, &VideoTimeSpan::startSeconds);
  for (VideoTimeSpan jump : jumps) {
    if (!std::isfinite(jump.startSeconds) || !std::isfinite(jump.endSeconds)) continue;
    jump.startSeconds = std::clamp(jump.startSeconds, 0.0, duration);
    jump.endSeconds = std::clamp(jump.endSeconds, 0.0, duration);
    if (!(jump.endSeconds > jump.startSeconds)) continue;
    if (!jumps_.empty() && jump.startSeconds <= jumps_.back().endSeconds) {
      jumps_.back().endSeconds = std::max(jumps_.back().endSeconds, jump.endSeconds);
    } else {
      jumps_.push_back(jump);
    }
  }
  held_ = duration;
  for (const auto& jump : jumps_) held_ -= jump.endSeconds - jump.startSeconds;
  // Jumps that leave no time for frames are no facts of this video's.
  if (!(held_ > 0)) {
    jumps_.clear();
    held_ = duration;
  }
}

double HeldTimeline::clockSeconds(double heldSeconds, bool afterJump) const {
  double clock = std::max(heldSeconds, 0.0);
  for (const auto& jump : jumps_) {
    // Each jump before the time moves it on by the jump's length.
    if (clock < jump.startSeconds || (clock == jump.startSeconds && !afterJump)) break;
    clock += jump.endSeconds - jump.startSeconds;
  }
  return clock;
}

}  // namespace ot
