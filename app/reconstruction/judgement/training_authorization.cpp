/*
 * Builds the record that permits training one candidate and later decides whether it still fits
 * the project. Both directions read the same context accessors and the same certificateID helper,
 * so a record compares equal to the context it was made from as long as the run, selection and
 * dataset path stay the same. Making a record does not judge it: a kind that does not suit the
 * mode or outcome is stored as given and refused by isValidTrainingAuthorization.
 */
#include "app/reconstruction/judgement/training_authorization.h"

#include <chrono>

namespace ot {
namespace {

using Mode = ReconstructionTrainingRequestMode;
using Kind = ReconstructionTrainingAuthorizationKind;
using Outcome = ReconstructionOutcome;

// Matches the kind against the context's current outcome, not the one stored in the record. A
// record of kind manualNormal therefore stops fitting once the outcome becomes notRecommended.
bool kindFits(const ReconstructionTrainingAuthorization& authorization, std::optional<Outcome> outcome, Mode mode) {
  if (!outcome) return false;
  const auto kind = authorization.kind;
  switch (*outcome) {
    case Outcome::normal: return kind == (mode == Mode::manual ? Kind::manualNormal : Kind::automaticNormal);
    case Outcome::usablePartial:
      // Either kind is accepted in both modes. The confirmed kind counts only together with its
      // flag, while the other one stands for a request that needed no confirmation.
      return (kind == Kind::usablePartialConfirmed && authorization.wasUserConfirmed) ||
             kind == Kind::usablePartialConfirmationDisabled;
    case Outcome::notRecommended:
      return mode == Mode::manual && kind == Kind::notRecommendedOverride && authorization.wasUserConfirmed;
    case Outcome::unsafe:
      return mode == Mode::manual && kind == Kind::unsafeOverride && authorization.wasUserConfirmed;
  }
  // Reached only when the outcome holds a value outside the enumerators; such a record is refused.
  return false;
}

// No report and a report without a certificate both give an empty optional, so the two compare as
// equal in the validity check.
std::optional<std::string> certificateID(const std::optional<ReconstructionDecisionReport>& report) {
  if (!report || !report->promotionCertificateReference) return std::nullopt;
  return report->promotionCertificateReference->certificateID;
}

}  // namespace

ReconstructionTrainingAuthorization makeTrainingAuthorization(const ReconstructionTrainingContext& context, Mode mode,
                                                              Kind kind, bool wasUserConfirmed,
                                                              bool confirmationPreferenceEnabled) {
  const auto& report = context.decisionReport;
  // Designated initializers have to follow the declaration order of the struct, so a new field
  // belongs at its declared position.
  return {.schemaVersion = 2,
          .id = Uuid::random(),
          .authorizedAt = std::chrono::system_clock::now(),
          .kind = kind,
          .requestMode = mode,
          .reconstructionRunID = report ? std::optional(report->runID) : std::nullopt,
          .candidateID = context.candidateID(),
          .outcome = context.outcome(),
          .reasonCodes = context.selectedDecision ? context.selectedDecision->reasonCodes : std::vector<std::string>{},
          .datasetRelativePath = context.datasetRelativePath,
          .sourceArtifactIdentifier = context.sourceArtifactIdentifier,
          .selectionAuthority = report ? report->selectionAuthority : std::nullopt,
          .promotionCertificateID = certificateID(report),
          .wasUserConfirmed = wasUserConfirmed,
          .confirmationPreferenceEnabled = confirmationPreferenceEnabled};
}

// An outcome other than normal decides the kind whatever the mode. An automatic request for an
// unsafe outcome thus yields unsafeOverride, which kindFits refuses in automatic mode.
ReconstructionTrainingAuthorization makeConfirmedTrainingAuthorization(const ReconstructionTrainingContext& context,
                                                                       Mode mode, bool confirmationPreferenceEnabled) {
  Kind kind = mode == Mode::automatic ? Kind::automaticNormal : Kind::manualNormal;
  switch (context.outcome().value_or(Outcome::normal)) {
    case Outcome::usablePartial: kind = Kind::usablePartialConfirmed; break;
    case Outcome::notRecommended: kind = Kind::notRecommendedOverride; break;
    case Outcome::unsafe: kind = Kind::unsafeOverride; break;
    case Outcome::normal: break;
  }
  return makeTrainingAuthorization(context, mode, kind, true, confirmationPreferenceEnabled);
}

bool isValidTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                  const ReconstructionTrainingContext& context, Mode mode) {
  // Unknown schemas are refused first, so a record from a later format is never read by today's
  // rules.
  if (authorization.schemaVersion != 1 && authorization.schemaVersion != 2) return false;
  if (authorization.schemaVersion == 1 && !context.isLegacy) return false;
  if (authorization.requestMode != mode) return false;
  // Legacy contexts have no report to compare with, so the decision ends here on the mode, the
  // kind, the absence of an outcome and the dataset path. Schema 2 passes too, since that is what
  // new records carry.
  if (context.isLegacy)
    return mode == Mode::manual && authorization.kind == Kind::legacyManual && !context.outcome() &&
           !authorization.outcome && authorization.datasetRelativePath == context.datasetRelativePath;
  if (!kindFits(authorization, context.outcome(), mode)) return false;
  // Checked against the context as it is now: an automatic record loses its validity when the
  // selection is no longer a protected baseline.
  if (mode == Mode::automatic && !context.isProtectedBaselineSelection()) return false;
  const auto& report = context.decisionReport;
  // Optionals are compared as a whole, so a value missing on both sides matches and one missing on
  // a single side does not.
  return authorization.reconstructionRunID == (report ? std::optional(report->runID) : std::nullopt) &&
         authorization.candidateID == context.candidateID() && authorization.outcome == context.outcome() &&
         authorization.datasetRelativePath == context.datasetRelativePath &&
         authorization.sourceArtifactIdentifier == context.sourceArtifactIdentifier &&
         authorization.selectionAuthority == (report ? report->selectionAuthority : std::nullopt) &&
         authorization.promotionCertificateID == certificateID(report);
}

}  // namespace ot
