#pragma once
// Making and checking training authorizations. An authorization is the stored permission to
// train one candidate of one run; it stays valid while the project's training context shows the
// same run, candidate, outcome, dataset folder and selection, and training never starts without
// one that is valid.

#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/judgement/training_context.h"

namespace ot {

// A new authorization (schema 2, fresh id, now) of the given kind for the context.
ReconstructionTrainingAuthorization makeTrainingAuthorization(const ReconstructionTrainingContext& context,
                                                              ReconstructionTrainingRequestMode mode,
                                                              ReconstructionTrainingAuthorizationKind kind,
                                                              bool wasUserConfirmed,
                                                              bool confirmationPreferenceEnabled);

// The authorization the user gave by confirming the sheet: its kind follows the outcome
// (usablePartialConfirmed, notRecommendedOverride, unsafeOverride; a normal or missing outcome
// gives automaticNormal or manualNormal by the request mode).
ReconstructionTrainingAuthorization makeConfirmedTrainingAuthorization(const ReconstructionTrainingContext& context,
                                                                       ReconstructionTrainingRequestMode mode,
                                                                       bool confirmationPreferenceEnabled);

bool isValidTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                  const ReconstructionTrainingContext& context,
                                  ReconstructionTrainingRequestMode mode);

}  // namespace ot
