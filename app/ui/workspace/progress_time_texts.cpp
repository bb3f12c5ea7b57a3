/*
 * Turns seconds, progress fractions and step samples into short texts for elapsed and remaining
 * time. Reconstruction blends a guess from the image count with a projection from the fraction;
 * training divides the steps left by a speed such as trainingStepsPerSecond measures. Both pass
 * their seconds to remainingText for the wording. Inputs that support no estimate give nullopt.
 */
#include "app/ui/workspace/progress_time_texts.h"

#include <algorithm>
#include <cmath>

namespace ot {

namespace {
// The ladder of remaining times: under 40 s, under 100 s, whole minutes, and, where asked (a
// training's hours), hours and tens of minutes from 90 minutes.
std::string remainingText(double remaining, bool inHours) {
  // The blend can fall just below zero when a short run has outlasted its guess; that reads the
  // same.
  if (remaining < 40) return "Less than a minute left";
  if (remaining < 100) return "About 1 min left";
  const auto minutes = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::round(remaining / 60)));
  if (minutes < 90 || !inHours) return "About " + std::to_string(minutes) + " min left";
  // Rounding to tens before splitting lets the carry reach the hours: 119 minutes become 12 tens
  // and read "2 h", not "1 h 60 min".
  const std::int64_t tens = static_cast<std::int64_t>(std::round(static_cast<double>(minutes) / 10));
  const std::int64_t hours = tens / 6, rest = (tens % 6) * 10;
  return "About " + std::to_string(hours) + " h" + (rest ? " " + std::to_string(rest) + " min" : std::string()) + " left";
}
}  // namespace

std::string formatElapsedDuration(double seconds) {
  // Two days and more still read in hours; anything past what an integer holds is no duration
  // a run can have, so it reads like nothing elapsed rather than overflowing.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e15) return "0s";
  // Rounded before a unit is chosen, so 59.5 reads "1m 0s" and not "60s".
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
  // Comes after the stage check, so a rescue at 0.93 gives no text instead of "Almost done".
  if (fraction >= 0.9) return "Almost done";
  const double projectedTotal = elapsedSeconds / std::clamp(fraction, 0.1, 0.95);
  // For 500 images the guess is 675 s. A count of zero or less is taken as one image, which also
  // keeps the divisor below above zero.
  const double baselineTotal = static_cast<double>(std::max<std::int64_t>(imageCount, 1)) * 1.3 + 25;
  // From the moment the run outlasts the guess the projection takes over, wholly at twice it.
  double weight = std::clamp((elapsedSeconds - 15) / 90, 0.2, 0.55);
  // With 72 images the guess is 118.6 s. At 200 s the weight rises from 0.55 to about 0.86.
  if (elapsedSeconds > baselineTotal)
    weight = std::min(1.0, weight + (1 - weight) * (elapsedSeconds - baselineTotal) / baselineTotal);
  // 500 images, half done after 120 s: 0.45 * 675 + 0.55 * 240 - 120 = 315.75 s.
  const double remaining = (1 - weight) * baselineTotal + weight * projectedTotal - elapsedSeconds;
  return remainingText(remaining, false);
}


std::optional<double> trainingStepsPerSecond(const std::vector<TrainingStepTime>& samples, double window) {
  if (samples.size() < 2) return std::nullopt;
  const TrainingStepTime& last = samples.back();
  const TrainingStepTime* first = nullptr;
  // Expects samples in time order, oldest first, and takes the earliest inside the window. With
  // times 0, 100, 200 and 300 and a window of 120, that is the one at 200.
  for (const TrainingStepTime& sample : samples)
    if (last.seconds - sample.seconds <= window) {
      first = &sample;
      break;
    }
  if (!first) return std::nullopt;
  const double seconds = last.seconds - first->seconds;
  const std::int64_t steps = last.step - first->step;
  // Also catches the case where the last sample is the only one in the window (0 s apart), and a
  // step count that went backwards.
  if (!std::isfinite(seconds) || seconds < 10 || steps < 1) return std::nullopt;
  return static_cast<double>(steps) / seconds;
}

std::optional<std::string> trainingTimeRemainingText(std::int64_t step, std::int64_t totalSteps,
                                                     std::optional<double> stepsPerSecond) {
  if (!stepsPerSecond || !std::isfinite(*stepsPerSecond) || *stepsPerSecond <= 0) return std::nullopt;
  if (totalSteps < 1 || step >= totalSteps) return std::nullopt;
  const double remaining = static_cast<double>(totalSteps - std::max<std::int64_t>(step, 0)) / *stepsPerSecond;
  // A tiny speed can overflow the division to infinity, which remainingText could not convert to
  // an integer.
  if (!std::isfinite(remaining)) return std::nullopt;
  return remainingText(remaining, true);
}

}  // namespace ot
