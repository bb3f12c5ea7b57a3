#pragma once
// The evaluation of one finished candidate under the built-in decision policy, and the complete
// evaluated-candidate record of a candidate whose execution threw, so that a failed candidate is
// still listed in the decision, with a blocking reason.

#include <string>

#include "app/projects/project.h"
#include "app/reconstruction/evaluation/evaluation_records.h"
#include "app/reconstruction/judgement/sparse_model_probe.h"
#include "app/reconstruction/records/automatic_candidate.h"
#include "app/reconstruction/records/candidates.h"

namespace ot {

// Never fails: an unreadable model only makes `hasReadableSparseModel` false.
ReconstructionCandidateEvaluation evaluateCandidateExecution(const std::string& candidateID,
                                                             const ReconstructionCandidateExecution& execution,
                                                             const SparseModelProbe& probe = hasUsableSparseModel);

// `message` is the caller's text for the failure (the error's description, or the text of a
// resource-budget stop); it becomes the one blocking resource issue "CANDIDATE_EXECUTION_FAILED".
// Reads the project's media listing; writes nothing; never fails.
ReconstructionEvaluatedAutomaticCandidate makeFailedCandidateEvaluation(const ReconstructionAutomaticCandidate& candidate,
                                                                        const OrvaleProject& project,
                                                                        const std::string& message);

}  // namespace ot
