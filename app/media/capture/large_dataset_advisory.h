#pragma once
// Whether a capture is large for this machine before local processing starts, and the sentence
// that sums up its workload for the advisory sheet.
#include <cstdint>
#include <optional>
#include <string>

namespace ot {

struct LocalProcessingAdvisory {
  std::string workloadSummary;
  bool operator==(const LocalProcessingAdvisory&) const = default;
};

// Nothing when the dataset is not large for a machine with this much physical memory.
std::optional<LocalProcessingAdvisory> makeLocalProcessingAdvisory(std::int64_t estimatedImageCount,
                                                                   std::int64_t videoCount,
                                                                   std::uint64_t physicalMemoryBytes,
                                                                   double totalVideoDurationSeconds);

// "16 GB": binary gigabytes rounded, at least 1.
std::string advisoryMemoryText(std::uint64_t bytes);
// "about 5 minutes", "about 1h 5m", "about 1 hour", "about 3 hours"; at least one minute.
std::string advisoryDurationText(double seconds);

}  // namespace ot
