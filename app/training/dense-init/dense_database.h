#pragma once
// What the dense initial point cloud reads from the structure-from-motion tool's database: the
// keypoints of the registered images and the verified pairs with their inlier matches. The
// database may still be held by the tool: busy time-out, retries, and no writes on the connection.

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/cancellation.h"
#include "app/training/dense-init/dense_colors.h"

namespace ot {

class DenseInitializationError : public std::runtime_error {
 public:
  enum class Case { databaseOpenFailed, databaseQueryFailed };
  static DenseInitializationError databaseOpenFailed(const std::string& message);
  static DenseInitializationError databaseQueryFailed(const std::string& table, const std::string& message);
  Case kind() const noexcept { return kind_; }
  const std::string& description() const noexcept { return description_; }

 private:
  DenseInitializationError(Case kind, std::string description)
      : std::runtime_error(description), kind_(kind), description_(std::move(description)) {}
  Case kind_;
  std::string description_;
};

struct DensePairKey {
  std::int64_t first = 0;   // the smaller image ID
  std::int64_t second = 0;  // the larger
  auto operator<=>(const DensePairKey&) const = default;
};

struct DenseCOLMAPPairSummary {
  DensePairKey key;
  std::int64_t firstImageID = 0;  // whose keypoints the first column of the matches indexes
  std::int64_t secondImageID = 0;
  std::int64_t matchCount = 0;
  bool operator==(const DenseCOLMAPPairSummary&) const = default;
};

struct DenseCOLMAPPairMatches {
  DenseCOLMAPPairSummary summary;
  std::vector<std::pair<std::int64_t, std::int64_t>> matches;
  bool operator==(const DenseCOLMAPPairMatches&) const = default;
};

struct DenseKeypointsAndPairs {
  DenseKeypoints keypoints;
  std::vector<DenseCOLMAPPairSummary> pairs;  // in row order
};

inline constexpr std::int64_t kDensePairIDFactor = 2147483647;

// Throws DenseInitializationError or CancellationError.
DenseKeypointsAndPairs readDenseKeypointsAndPairs(const std::filesystem::path& database,
                                                  const std::set<std::int64_t>& registeredImageIDs,
                                                  const CancellationToken& cancellation = {});
// An empty selection returns at once without opening the database.
std::vector<DenseCOLMAPPairMatches> loadSelectedPairMatches(const std::filesystem::path& database,
                                                            const std::vector<DenseCOLMAPPairSummary>& selectedPairs,
                                                            const CancellationToken& cancellation = {});

}  // namespace ot
