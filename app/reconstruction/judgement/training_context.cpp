/*
 * Turns an optional decision report and the project folder into the context that training requests
 * are judged by. resolve() picks the dataset folder and settles whether it can be trained at all;
 * trainingGate() then combines that with the mode, the outcome and the user's setting. The context
 * is a snapshot: the gate does not look at the disk again, so changed folders need a new
 * resolve().
 */
#include "app/reconstruction/judgement/training_context.h"

#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Mode = ReconstructionTrainingRequestMode;
using Kind = ReconstructionTrainingAuthorizationKind;
using Gate = ReconstructionTrainingGate;
// Relative to the project folder and stored in authorizations, so it has to name the same folder
// that outputFolder() returns as a full path.
constexpr const char* kPromotedRelativePath = "Reconstruction/GLOMAP";

}  // namespace

// The selected decision's own outcome wins; the report's fills in only when the decision has none.
std::optional<ReconstructionOutcome> ReconstructionTrainingContext::outcome() const {
  if (selectedDecision && selectedDecision->outcome) return selectedDecision->outcome;
  if (decisionReport) return decisionReport->outcome;
  return std::nullopt;
}

std::optional<std::string> ReconstructionTrainingContext::candidateID() const {
  if (selectedDecision) return selectedDecision->evaluation.candidateID;
  if (decisionReport) return decisionReport->selectedCandidateID;
  return std::nullopt;
}

// The order matters: the id is dereferenced only after it is known to be set.
bool ReconstructionTrainingContext::isProtectedBaselineSelection() const {
  return decisionReport && decisionReport->schemaVersion == 4 &&
         decisionReport->selectionAuthority == ReconstructionSelectionAuthority::protectedBaseline &&
         decisionReport->selectedCandidateID &&
         decisionReport->hasCanonicalPublicationAuthority(*decisionReport->selectedCandidateID);
}

// The checks run from general to specific. Structural problems refuse both modes, legacy projects
// are settled before any outcome is asked for, and the baseline check concerns automatic requests
// only.
ReconstructionTrainingGate ReconstructionTrainingContext::trainingGate(ReconstructionTrainingRequestMode mode,
                                                                       bool confirmsPartialReconstructions) const {
  const bool automatic = mode == Mode::automatic;
  if (!isStructurallyTrainable) return Gate::unavailable();
  if (isLegacy) return automatic ? Gate::unavailable() : Gate::authorized(Kind::legacyManual);
  if (automatic && !isProtectedBaselineSelection()) return Gate::unavailable();
  const auto current = outcome();
  if (!current) return Gate::unavailable();
  switch (*current) {
    case ReconstructionOutcome::normal:
      return Gate::authorized(automatic ? Kind::automaticNormal : Kind::manualNormal);
    case ReconstructionOutcome::usablePartial:
      // The one branch where the user's setting counts.
      return confirmsPartialReconstructions ? Gate::confirmationRequired()
                                            : Gate::authorized(Kind::usablePartialConfirmationDisabled);
    case ReconstructionOutcome::notRecommended:
    case ReconstructionOutcome::unsafe:
      return automatic ? Gate::automaticUnavailable(*current) : Gate::overrideRequired(*current);
  }
  return Gate::unavailable();
}

bool ReconstructionTrainingContext::hasTrainableSparseModel(const fs::path& folder, const SparseModelProbe& probe) {
  // With an error code exists() does not throw, and a folder that cannot be examined counts as
  // missing.
  std::error_code error;
  // exists() follows links, so a link to a missing folder does not count.
  if (!fs::exists(folder / "images", error)) return false;
  try {
    // An empty std::function converts to false, so a missing probe answers false without being
    // called.
    return probe && probe(folder / "sparse");
  } catch (...) {
    return false;  // an unreadable model is simply not trainable
  }
}

std::optional<ReconstructionTrainingContext> ReconstructionTrainingContext::resolve(
    const std::optional<ReconstructionDecisionReport>& report, const fs::path& projectFolder,
    const SparseModelProbe& probe) {
  const auto promoted = ReconstructionDecisionArtifactStore::outputFolder(projectFolder);
  // A project without a report gets a context only if its promoted folder can be trained.
  if (!report) {
    if (!hasTrainableSparseModel(promoted, probe)) return std::nullopt;
    return ReconstructionTrainingContext{.datasetURL = promoted,
                                         .datasetRelativePath = kPromotedRelativePath,
                                         .isStructurallyTrainable = true,
                                         .isLegacy = true};
  }
  const auto selected = report->selectedDecision();
  ReconstructionTrainingContext context{.decisionReport = report,
                                        .selectedDecision = selected,
                                        .datasetURL = promoted,
                                        .datasetRelativePath = kPromotedRelativePath};
  // Set before the early return so that a context that cannot be trained still names its source.
  if (selected) context.sourceArtifactIdentifier = selected->evaluation.artifactIdentifier;
  if (!selected || !selected->allowsManualTraining || !selected->evaluation.isStructurallyUsableForTraining)
    return context;  // shown, but every request is refused
  if (selected->outcome == ReconstructionOutcome::unsafe) {
    // An unsafe candidate trains from its own diagnostics copy, never from the promoted folder.
    const auto diagnostics = ReconstructionDecisionArtifactStore::candidateDiagnosticsRelativePath(
        report->runID, selected->evaluation.candidateID);
    // The relative path and the full path are built from the same string and must change together:
    // the first is stored in authorizations, the second is the folder examined below.
    context.datasetRelativePath = std::string(kPromotedRelativePath) + "/" + diagnostics;
    context.datasetURL = promoted / fs::path(diagnostics);
  }
  // Comes last because the folder may just have been switched. An unsafe candidate without a
  // diagnostics copy ends up not trainable, even if the promoted folder is complete.
  context.isStructurallyTrainable = hasTrainableSparseModel(context.datasetURL, probe);
  return context;
}

}  // namespace ot
