#pragma once
// The short timing texts of a reconstruction run: a compact elapsed duration ("4m 12s") and a
// coarse remaining-time estimate ("About 3 min left"), or no estimate at all early in a run,
// near its end and in the tool stages whose length nobody can guess. Plain functions, no Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/records/events.h"

namespace ot {

// Whole seconds nearest to `seconds` (halves away from zero), negatives as 0: "42s", "4m 0s",
// "2h 2m" (hours carry no larger unit; seconds are dropped from hours). A value that is not a
// number or does not fit reads "0s".
std::string formatElapsedDuration(double seconds);

// Blends a guess from the image count with a projection from the overall fraction, leaning on
// the projection as the run ages, and on it alone once the run has lasted twice the guess (the
// guess is then plainly wrong for this machine). None before 15 s, outside the fraction window
// 0.1..0.96, and during repair, rescue and issue stages. Non-finite inputs give none.
std::optional<std::string> reconstructionTimeRemainingText(std::int64_t imageCount,
                                                           const std::optional<ReconstructionSubprocessProgress>& subprocess,
                                                           double fraction, double elapsedSeconds);

// A training's speed at one moment: the step it had reached and when, in seconds on any clock.
struct TrainingStepTime {
  std::int64_t step = 0;
  double seconds = 0;
};

// Steps per second over the samples of the last `window` seconds (the rate changes as the splats
// grow and the refinement ends, so older samples say little); none without two samples at least
// 10 s and one step apart.
std::optional<double> trainingStepsPerSecond(const std::vector<TrainingStepTime>& samples, double window = 120);

// "About N min left" for the steps still to go at that speed ("Less than a minute left", "About
// 1 min left", "About 2 h 10 min left" from 90 minutes, to 10 minutes); none without a speed or a
// total, or once the last step is reached.
std::optional<std::string> trainingTimeRemainingText(std::int64_t step, std::int64_t totalSteps,
                                                     std::optional<double> stepsPerSecond);

}  // namespace ot
