#pragma once
// One candidate of a reconstruction run: a matching strategy with its own run options.

#include <string>

#include "app/reconstruction/records/run_options.h"

namespace ot {

enum class ReconstructionAutomaticCandidateRole { protectedBaseline, speculative };

struct ReconstructionAutomaticCandidate {
  std::string id;
  std::string title;
  ReconstructionMatchingMode matchingMode = ReconstructionMatchingMode::automatic;
  ReconstructionRunOptions options;
  ReconstructionAutomaticCandidateRole role = ReconstructionAutomaticCandidateRole::speculative;

  bool operator==(const ReconstructionAutomaticCandidate&) const = default;
};

// The one candidate of a run with an explicit matching mode: "manual-" + the mode's raw value,
// titled "Automatic", "Adaptive", "Sequence" or "All Pairs", speculative.
ReconstructionAutomaticCandidate manualReconstructionCandidate(ReconstructionMatchingMode mode,
                                                               const ReconstructionRunOptions& options);

}  // namespace ot
