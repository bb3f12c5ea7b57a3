/*
 * Gathers a run's planned pairs, stage observations and calibrator counts under one mutex and
 * copies them out together as a snapshot. A calibrator line passes through calibratorMessage,
 * calibratorNumbers and parseCalibratorLine, which touch no shared state, and only the resulting
 * effect is applied with the lock held. Counts add up over the run, except the examined pair
 * count, which keeps the largest value seen.
 */
#include "app/reconstruction/health/telemetry_recorder.h"

#include <charconv>
#include <limits>

namespace ot {
namespace {

constexpr std::string_view kCalibratorCommand = "view_graph_calibrator";

// Counts come from the tool's log; a silly number must not wrap a count negative.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  // The limit is reduced by b instead of adding b to a, so the test itself cannot overflow: with a
  // five below the maximum and b = 10, the result is the maximum.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

ReconstructionRunTelemetryRecorder::ReconstructionRunTelemetryRecorder()
    : startedAt_(std::chrono::system_clock::now()) {}

void ReconstructionRunTelemetryRecorder::recordPlannedPairs(std::vector<ReconstructionPlannedPairEvidence> pairs) {
  if (pairs.empty()) return;
  const std::lock_guard guard(lock_);
  plannedPairs_.insert(plannedPairs_.end(), std::make_move_iterator(pairs.begin()),
                       std::make_move_iterator(pairs.end()));
}

void ReconstructionRunTelemetryRecorder::recordStage(ReconstructionStageObservation observation) {
  // Compared before the observation is moved from below, as the move may leave its command empty.
  const bool calibrator = observation.command == kCalibratorCommand;
  const std::lock_guard guard(lock_);
  stages_.push_back(std::move(observation));
  if (calibrator) calibration_.runCount = saturatingAdd(calibration_.runCount, 1);
}

void ReconstructionRunTelemetryRecorder::recordCalibratorOutput(std::string_view line, std::string_view command) {
  if (command != kCalibratorCommand) return;
  const auto effect = parseCalibratorLine(line);
  using Kind = CalibratorLineEffect::Kind;
  if (effect.kind == Kind::none) return;
  const std::lock_guard guard(lock_);
  switch (effect.kind) {
    case Kind::upgraded:
      calibration_.upgradedPairCount = saturatingAdd(calibration_.upgradedPairCount, effect.first);
      // The total is a maximum, not a sum: "3 of 10" followed by "2 of 8" gives 5 upgraded and 10
      // examined pairs.
      calibration_.examinedPairCount = std::max(calibration_.examinedPairCount, effect.second);
      break;
    case Kind::camerasRejected:
      calibration_.rejectedCameraCount = saturatingAdd(calibration_.rejectedCameraCount, effect.first);
      break;
    case Kind::invalidPairs:
      calibration_.invalidPairCount = saturatingAdd(calibration_.invalidPairCount, effect.first);
      calibration_.examinedPairCount = std::max(calibration_.examinedPairCount, effect.second);
      break;
    case Kind::reestimated:
      calibration_.reestimatedPairCount = saturatingAdd(calibration_.reestimatedPairCount, effect.first);
      break;
    case Kind::none:
      break;
  }
}

ReconstructionTelemetrySnapshot ReconstructionRunTelemetryRecorder::snapshot() const {
  const std::lock_guard guard(lock_);
  return {startedAt_, plannedPairs_, stages_, calibration_};
}

// The result is a view into the line, so the line's buffer must outlive it. "x] Upgraded 3" gives
// " Upgraded 3" with the space kept, "x]" gives "x", and a line of nothing but "]" comes back
// whole.
std::string_view calibratorMessage(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && line[start] == ']') ++start;  // empty pieces do not count
  if (start == line.size()) return line;
  const auto end = line.find(']', start);
  if (end == std::string_view::npos) return line.substr(start);
  const auto rest = line.substr(end + 1);
  return rest.empty() ? line.substr(start, end - start) : rest;
}

std::vector<std::int64_t> calibratorNumbers(std::string_view message) {
  std::vector<std::int64_t> numbers;
  std::size_t i = 0;
  while (i < message.size()) {
    if (message[i] < '0' || message[i] > '9') {
      ++i;
      continue;
    }
    const auto start = i;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(message.data() + start, message.data() + i, value);
    // A digit run too large for 64 bits is dropped, not clamped, so later numbers move up one
    // place. Signs and decimal points merely separate runs: "-1.5" gives 1 and 5.
    if (error == std::errc{} && end == message.data() + i) numbers.push_back(value);
  }
  return numbers;
}

CalibratorLineEffect parseCalibratorLine(std::string_view line) {
  using Kind = CalibratorLineEffect::Kind;
  const auto message = calibratorMessage(line);
  const auto numbers = calibratorNumbers(message);
  const auto has = [&](std::string_view text) { return message.find(text) != std::string_view::npos; };
  if (has("Upgraded") && numbers.size() >= 2) return {Kind::upgraded, numbers[0], numbers[1]};
  if (has("cameras rejected") && !numbers.empty()) return {Kind::camerasRejected, numbers[0], 0};
  if (has("Invalid / total number of two-view geometry") && numbers.size() >= 2)
    return {Kind::invalidPairs, numbers[0], numbers[1]};
  if (has("Re-estimating relative poses") && !numbers.empty()) return {Kind::reestimated, numbers[0], 0};
  return {};
}

}  // namespace ot
