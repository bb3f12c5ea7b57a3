#pragma once
// What training would use for one project: the decision report of its latest reconstruction,
// the selected decision, the dataset folder and whether that folder holds a usable model; the
// gate that turns a context and a training request into what must happen before training may
// start; and the prompt that waits for the user's answer.

#include <filesystem>
#include <optional>
#include <string>

#include "app/projects/uuid.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/judgement/sparse_model_probe.h"

namespace ot {

struct ReconstructionTrainingGate {
  enum class Case { authorized, confirmationRequired, overrideRequired, automaticUnavailable, unavailable };
  Case gateCase = Case::unavailable;
  // With authorized: the kind of the new authorization.
  std::optional<ReconstructionTrainingAuthorizationKind> kind;
  // With overrideRequired and automaticUnavailable: notRecommended or unsafe.
  std::optional<ReconstructionOutcome> outcome;

  static ReconstructionTrainingGate authorized(ReconstructionTrainingAuthorizationKind kind) {
    return {.gateCase = Case::authorized, .kind = kind};
  }
  static ReconstructionTrainingGate confirmationRequired() { return {.gateCase = Case::confirmationRequired}; }
  static ReconstructionTrainingGate overrideRequired(ReconstructionOutcome outcome) {
    return {.gateCase = Case::overrideRequired, .outcome = outcome};
  }
  static ReconstructionTrainingGate automaticUnavailable(ReconstructionOutcome outcome) {
    return {.gateCase = Case::automaticUnavailable, .outcome = outcome};
  }
  static ReconstructionTrainingGate unavailable() { return {}; }

  bool operator==(const ReconstructionTrainingGate&) const = default;
};

struct ReconstructionTrainingContext {
  std::optional<ReconstructionDecisionReport> decisionReport;  // absent only for a legacy project
  std::optional<ReconstructionCandidateDecision> selectedDecision;
  std::filesystem::path datasetURL;
  std::string datasetRelativePath;  // relative to the project folder, "/"-joined
  std::optional<std::string> sourceArtifactIdentifier;
  bool isStructurallyTrainable = false;
  bool isLegacy = false;

  // The selected decision's outcome, else the report's.
  std::optional<ReconstructionOutcome> outcome() const;
  // The selected decision's candidate, else the report's selected candidate.
  std::optional<std::string> candidateID() const;
  // A schema-4 report whose protected baseline selection authorizes its selected candidate.
  bool isProtectedBaselineSelection() const;

  ReconstructionTrainingGate trainingGate(ReconstructionTrainingRequestMode mode,
                                          bool confirmsPartialReconstructions) const;

  // The context of a project from its stored decision report (none when missing or unreadable).
  // Without a report only a usable promoted model gives a (legacy) context; a report always
  // gives one.
  static std::optional<ReconstructionTrainingContext> resolve(const std::optional<ReconstructionDecisionReport>& report,
                                                              const std::filesystem::path& projectFolder,
                                                              const SparseModelProbe& probe = hasUsableSparseModel);
  // The folder has an "images" item (a link counts when its target exists) and a usable model
  // under "sparse".
  static bool hasTrainableSparseModel(const std::filesystem::path& folder,
                                      const SparseModelProbe& probe = hasUsableSparseModel);

  bool operator==(const ReconstructionTrainingContext&) const = default;
};

// A training request waiting for the user's answer; `id` identifies one presentation.
struct ReconstructionTrainingPrompt {
  Uuid id;
  ReconstructionTrainingContext context;
  ReconstructionTrainingRequestMode requestMode = ReconstructionTrainingRequestMode::manual;

  static ReconstructionTrainingPrompt make(ReconstructionTrainingContext context,
                                           ReconstructionTrainingRequestMode mode) {
    return {Uuid::random(), std::move(context), mode};
  }
  bool operator==(const ReconstructionTrainingPrompt&) const = default;
};

}  // namespace ot
