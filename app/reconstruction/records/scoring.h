#pragma once
// Ranking of candidate results by their health, the preference between two shared-sequence
// attempts, the automatic stop threshold and the one-line summary of a scored candidate.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/records/automatic_candidate.h"

namespace ot {

// One solved attempt of the shared-sequence path.
struct ReconstructionAutomaticSharedCandidateSelection {
  ReconstructionAutomaticCandidate candidate;
  std::filesystem::path databaseURL;
  std::filesystem::path outputURL;
  ReconstructionHealthReport healthReport;
  double score = 0;
};

double healthComparisonScore(const std::optional<ReconstructionHealthReport>& report);
double computeCandidateScore(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                             bool sequenceInput);
bool preferredSharedCandidate(const ReconstructionAutomaticSharedCandidateSelection& candidate,
                              const ReconstructionAutomaticSharedCandidateSelection& current, std::int64_t inputCount);
bool meetsAutomaticStopThreshold(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                                 bool sequenceLike);
std::string candidateScoreSummary(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                                  double score);
// True when the error means the solve step itself failed (the mapper failed or left no model).
bool isSolveFailure(const std::exception_ptr& error);

}  // namespace ot
