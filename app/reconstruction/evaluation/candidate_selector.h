#pragma once
// Turns candidate evaluations into decisions (a fatal reason or one of the four outcomes, with
// the training they allow and the reason codes behind them) and picks the candidate a run
// publishes. Pure functions.

#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/evaluation/decision_policy.h"
#include "app/reconstruction/evaluation/decision_report.h"

namespace ot::ReconstructionCandidateSelector {

struct Selection {
  std::optional<ReconstructionCandidateDecision> decision;
  std::optional<ReconstructionCertificateReference> promotionCertificateReference;

  bool operator==(const Selection&) const = default;
};

ReconstructionCandidateDecision decide(const ReconstructionCandidateEvaluation& evaluation,
                                       const ReconstructionDecisionPolicy& policy);

// With a protected baseline id: that candidate (or the independently promoted one that may
// replace it), nothing when it is missing or fatal. Without: the best non-fatal decision.
Selection select(const std::vector<ReconstructionCandidateDecision>& decisions,
                 const std::optional<std::string>& protectedBaselineCandidateID,
                 const std::optional<ReconstructionExpectedPromotion>& independentPromotion = std::nullopt);

// Whether `a` goes before `b` in the selection ordering (best first).
bool precedesInSelection(const ReconstructionCandidateDecision& a, const ReconstructionCandidateDecision& b);

}  // namespace ot::ReconstructionCandidateSelector
