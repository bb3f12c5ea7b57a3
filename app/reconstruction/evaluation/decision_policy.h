#pragma once
// The thresholds every candidate is judged against. There is one policy, built into the system:
// the evaluation of each candidate, the automatic candidate loop and the final decision all read
// `kBuiltInDecisionPolicy`, and its version goes into the decision report.

#include <cstdint>

namespace ot {

// A value for candidates with at most `largeSetImageCount` eligible inputs, and one above that.
template <typename T>
struct ReconstructionSetSizeLimit {
  T smallSet;
  T largeSet;

  constexpr T forSet(bool large) const { return large ? largeSet : smallSet; }
  bool operator==(const ReconstructionSetSizeLimit&) const = default;
};

struct ReconstructionDecisionPolicy {
  std::int64_t policyVersion;
  double partialMinimumCoherentCoverage;
  double partialMinimumPerSourceCoverage;
  double partialMinimumTemporalCoverage;
  double partialMaximumMissingSpanRatio;
  bool partialRequiresStartEndCoverage;
  double normalMinimumRegisteredCoverage;
  double normalMinimumCoherentCoverage;
  double normalMinimumPerSourceCoverage;
  double normalMinimumTemporalCoverage;
  double normalMaximumMissingSpanRatio;
  bool normalRequiresStartEndCoverage;
  double normalMinimumHealthScore;
  double normalMinimumSparsePointsPerRegisteredImage;
  double normalMinimumMedianTrackLength;
  std::int64_t largeSetImageCount;
  ReconstructionSetSizeLimit<std::int64_t> maximumPoseJumps;
  ReconstructionSetSizeLimit<std::int64_t> maximumStrongGraphComponents;
  double criticalMinimumHealthScore;
  ReconstructionSetSizeLimit<double> criticalMinimumSparsePointsPerRegisteredImage;

  // More eligible inputs than `largeSetImageCount` (121 and up with the built-in policy).
  constexpr bool isLargeSet(std::int64_t eligibleStagedInputCount) const {
    return eligibleStagedInputCount > largeSetImageCount;
  }
  bool operator==(const ReconstructionDecisionPolicy&) const = default;
};

inline constexpr ReconstructionDecisionPolicy kBuiltInDecisionPolicy{
    .policyVersion = 1,
    .partialMinimumCoherentCoverage = 0.8,
    .partialMinimumPerSourceCoverage = 0.8,
    .partialMinimumTemporalCoverage = 0.8,
    .partialMaximumMissingSpanRatio = 0.2,
    .partialRequiresStartEndCoverage = false,
    .normalMinimumRegisteredCoverage = 0.9,
    .normalMinimumCoherentCoverage = 0.9,
    .normalMinimumPerSourceCoverage = 0.9,
    .normalMinimumTemporalCoverage = 0.9,
    .normalMaximumMissingSpanRatio = 0.1,
    .normalRequiresStartEndCoverage = true,
    .normalMinimumHealthScore = 0.75,
    .normalMinimumSparsePointsPerRegisteredImage = 160,
    .normalMinimumMedianTrackLength = 2.5,
    .largeSetImageCount = 120,
    .maximumPoseJumps = {2, 4},
    .maximumStrongGraphComponents = {4, 6},
    .criticalMinimumHealthScore = 0.45,
    .criticalMinimumSparsePointsPerRegisteredImage = {80, 70},
};

}  // namespace ot
