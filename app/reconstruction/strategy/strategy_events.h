/*
 * Builds the progress events a step reports and the estimates shown with them. A step fills a
 * record with subprocess() and passes it to send(), which adds the run's overall progress and an
 * optional log line and calls the handler. The helpers keep no state between calls.
 */
#pragma once
// Small pieces the strategy's steps share: building their progress records, plural words and
// the clamped duration estimates of the tool's commands that the runner does not give.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/reconstruction/records/events.h"

namespace ot::strategy_detail {

inline ReconstructionSubprocessProgress subprocess(std::string id, ReconstructionProcessStage stage, std::string title,
                                                   std::string detail, double fraction,
                                                   std::optional<std::int64_t> completed = std::nullopt,
                                                   std::optional<std::int64_t> total = std::nullopt,
                                                   std::optional<double> estimatedSeconds = std::nullopt) {
  // One clock reading fills both times, so a new record starts with zero elapsed time. Calling
  // again with the same id restarts startedAt.
  const auto now = std::chrono::system_clock::now();
  return {.id = std::move(id),
          .stage = stage,
          .title = std::move(title),
          .detail = std::move(detail),
          .fraction = fraction,
          .completedUnitCount = completed,
          .totalUnitCount = total,
          .startedAt = now,
          .updatedAt = now,
          .estimatedDurationSeconds = estimatedSeconds};
}

inline void send(const ReconstructionEventHandler& onEvent, double progress, std::string detail,
                 std::optional<std::string> logLine = std::nullopt,
                 std::optional<ReconstructionSubprocessProgress> sub = std::nullopt) {
  // Calling an empty std::function would throw, so without a handler the event is dropped.
  if (onEvent)
    onEvent(ReconstructionEvent{
        .progress = progress, .detail = std::move(detail), .logLine = std::move(logLine), .subprocess = std::move(sub)});
}

inline std::string plural(std::int64_t count, const std::string& word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// std::clamp requires low <= high; the behaviour is undefined otherwise.
inline double clampedEstimate(double value, double low, double high) { return std::clamp(value, low, high); }

// The matcher's estimate for n images: clamp(0.75 n + 24, 30, 1200) seconds.
inline double matcherEstimateSeconds(std::int64_t imageCount) {
  // A negative count is taken as 0. Up to 8 images give 30, 100 give 99, and 1568 or more give
  // 1200.
  return clampedEstimate(0.75 * static_cast<double>(std::max<std::int64_t>(imageCount, 0)) + 24, 30, 1200);
}

}  // namespace ot::strategy_detail
