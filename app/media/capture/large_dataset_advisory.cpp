/*
 * Compares the estimated image count with a threshold that grows with physical memory, and gives
 * up early below it. At or above it, the memory and duration texts are worked into one sentence,
 * which mentions video only when there is some with a known length.
 */
#include "app/media/capture/large_dataset_advisory.h"

#include <cmath>

#include <fmt/format.h>

namespace ot {

namespace {
constexpr double kGibibyte = 1073741824.0;
}

std::string advisoryMemoryText(std::uint64_t bytes) {
  const auto n = std::max<long long>(std::llround(static_cast<double>(bytes) / kGibibyte), 1);
  return fmt::format("{} GB", n);
}

std::string advisoryDurationText(double seconds) {
  // Infinity and NaN have no meaningful rounding, so they count as one minute.
  long long minutes = std::isfinite(seconds) ? std::llround(seconds / 60.0) : 1;
  if (minutes < 1) minutes = 1;
  if (minutes < 60) return fmt::format("about {} minutes", minutes);
  // Split after rounding, so the rest stays below 60: 3599 s is 60 minutes and reads "about 1
  // hour".
  const long long hours = minutes / 60;
  const long long rest = minutes % 60;
  if (rest != 0) return fmt::format("about {}h {}m", hours, rest);
  return fmt::format("about {} {}", hours, minutes < 120 ? "hour" : "hours");
}

std::optional<LocalProcessingAdvisory> makeLocalProcessingAdvisory(std::int64_t estimatedImageCount,
                                                                   std::int64_t videoCount,
                                                                   std::uint64_t physicalMemoryBytes,
                                                                   double totalVideoDurationSeconds) {
  const double gibibytes = static_cast<double>(physicalMemoryBytes) / kGibibyte;
  // Uses the unrounded size: 16.2 GiB gets 400, though its text says "16 GB". Reaching the
  // threshold exactly already gives an advisory.
  const std::int64_t threshold = gibibytes <= 16 ? 250 : gibibytes <= 32 ? 400 : 600;
  if (estimatedImageCount < threshold) return std::nullopt;
  const std::string memory = advisoryMemoryText(physicalMemoryBytes);
  if (videoCount >= 1 && totalVideoDurationSeconds > 0) {
    return LocalProcessingAdvisory{fmt::format(
        "This dataset includes {} of video and is expected to use about {} images on this {} computer.",
        advisoryDurationText(totalVideoDurationSeconds), estimatedImageCount, memory)};
  }
  return LocalProcessingAdvisory{
      fmt::format("This dataset contains about {} images on this {} computer.", estimatedImageCount, memory)};
}

}  // namespace ot
