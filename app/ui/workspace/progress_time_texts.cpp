#include "app/ui/workspace/progress_time_texts.h"

#include <algorithm>
#include <cmath>

namespace ot {

std::string formatElapsedDuration(double seconds) {
  // Two days and more still read in hours; anything past what an integer holds is no duration
  // a run can have, so it reads like nothing elapsed rather than overflowing.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e15) return "0s";
  const std::int64_t t = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::round(seconds)));
  if (t >= 3600) return std::to_string(t / 3600) + "h " + std::to_string((t % 3600) / 60) + "m";
  if (t >= 60) return std::to_string(t / 60) + "m " + std::to_string(t % 60) + "s";
  return std::to_string(t) + "s";
}

std::optional<std::string> reconstructionTimeRemainingText(std::int64_t imageCount,
                                                           const std::optional<ReconstructionSubprocessProgress>& subprocess,
                                                           double fraction, double elapsedSeconds) {
  if (!std::isfinite(fraction) || !std::isfinite(elapsedSeconds)) return std::nullopt;
  if (elapsedSeconds < 15 || fraction < 0.1 || fraction >= 0.96) return std::nullopt;
  if (subprocess) {
    switch (subprocess->stage) {
      case ReconstructionProcessStage::repair:
      case ReconstructionProcessStage::rescue:
      case ReconstructionProcessStage::issue: return std::nullopt;
      default: break;
    }
  }
  if (fraction >= 0.9) return "Almost done";
  const double projectedTotal = elapsedSeconds / std::clamp(fraction, 0.1, 0.95);
  const double baselineTotal = static_cast<double>(std::max<std::int64_t>(imageCount, 1)) * 1.3 + 25;
  const double weight = std::clamp((elapsedSeconds - 15) / 90, 0.2, 0.55);
  const double remaining = (1 - weight) * baselineTotal + weight * projectedTotal - elapsedSeconds;
  if (remaining < 40) return "Less than a minute left";
  if (remaining < 100) return "About 1 min left";
  const auto minutes = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::round(remaining / 60)));
  return "About " + std::to_string(minutes) + " min left";
}

}  // namespace ot
