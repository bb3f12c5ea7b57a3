#pragma once
// The three judgements of one executed candidate: how much of the staged input its model
// registered (per source and along each video's timeline), whether its camera poses can be
// trusted, and how its sparse model measures against the normal-outcome floors. Pure functions:
// they read their arguments only and never fail.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/reconstruction/evaluation/decision_policy.h"
#include "app/reconstruction/evaluation/evaluation_records.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"

namespace ot {

// The timeline of one video source: which share of it lies next to a coherently registered frame.
struct ReconstructionTemporalCoverage {
  double temporalCoverageRatio = 0;
  double longestMissingSpanRatio = 0;
  bool startCovered = false;
  bool endCovered = false;

  bool operator==(const ReconstructionTemporalCoverage&) const = default;
};

// Absent unless the source is a video with a positive duration and every item has a timestamp.
std::optional<ReconstructionTemporalCoverage> sourceTemporalCoverage(const std::vector<ReconstructionInputItem>& items,
                                                                     std::optional<double> durationSeconds,
                                                                     bool isVideo);

// From the candidate's manifest after its registration statuses were set from its health report.
ReconstructionCoverageEvaluation evaluateCandidateCoverage(const ReconstructionInputManifest& manifest);

ReconstructionSafetyEvaluation evaluateCandidateSafety(const std::optional<ReconstructionHealthReport>& report,
                                                       std::int64_t eligibleStagedInputCount,
                                                       const ReconstructionDecisionPolicy& policy);

ReconstructionQualityEvaluation evaluateCandidateQuality(const std::optional<ReconstructionHealthReport>& report,
                                                         const ReconstructionDecisionPolicy& policy);

}  // namespace ot
