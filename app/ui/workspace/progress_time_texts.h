#pragma once
// The short timing texts of a reconstruction run: a compact elapsed duration ("4m 12s") and a
// coarse remaining-time estimate ("About 3 min left"), or no estimate at all early in a run,
// near its end and in the tool stages whose length nobody can guess. Plain functions, no Qt.

#include <cstdint>
#include <optional>
#include <string>

#include "app/reconstruction/records/events.h"

namespace ot {

// Whole seconds nearest to `seconds` (halves away from zero), negatives as 0: "42s", "4m 0s",
// "2h 2m" (hours carry no larger unit; seconds are dropped from hours). A value that is not a
// number or does not fit reads "0s".
std::string formatElapsedDuration(double seconds);

// Blends a guess from the image count with a projection from the overall fraction, leaning on
// the projection as the run ages. None before 15 s, outside the fraction window 0.1..0.96, and
// during repair, rescue and issue stages. Non-finite inputs give none.
std::optional<std::string> reconstructionTimeRemainingText(std::int64_t imageCount,
                                                           const std::optional<ReconstructionSubprocessProgress>& subprocess,
                                                           double fraction, double elapsedSeconds);

}  // namespace ot
