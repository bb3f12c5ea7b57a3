/*
 * Holds the plain value records in which a run's verdict is kept. A report owns one decision per
 * entry in its candidate list, and each decision embeds the full evaluation it was based on, so
 * the report can be read without the candidate's own files. The selected and protected candidates
 * are named by ID only, and the decision is found by comparing that ID with the one inside the
 * embedded evaluation. Training authorizations sit in their own list and repeat the outcome and
 * reason codes instead of pointing at a decision.
 */
#pragma once
// The decision of one candidate, the decision report of a run ("reconstruction-decision.json")
// and the training authorizations appended to it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/enum_coding.h"
#include "app/reconstruction/evaluation/evaluation_records.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/evaluation/input_manifest.h"

namespace ot {

enum class ReconstructionOutcome { normal, usablePartial, notRecommended, unsafe };
enum class ReconstructionFatalDecisionReason { unreadableSparseModel, noEvaluableCandidate };
enum class ReconstructionTerminationReason {
  qualityTargetReached,
  boundedPortfolioExhausted,
  timeBudgetExhausted,
  memoryBudgetReached,
  thermalBudgetReached,
  pairCountBudgetReached,
  fatalCommandOrArtifactFailure,
  userCancellation,
};
enum class ReconstructionTrainingRequestMode { automatic, manual };
enum class ReconstructionTrainingAuthorizationKind {
  automaticNormal,
  manualNormal,
  usablePartialConfirmed,
  usablePartialConfirmationDisabled,
  notRecommendedOverride,
  unsafeOverride,
  legacyAutomatic,
  legacyManual,
};

// Enumerator and text are tied by position alone: notRecommended has the value 2 and its text is
// names[2]. A new enumerator must go into the same place in both lists. The array size is written
// out, so one text too many does not compile, while one too few leaves an empty text at the end.
template <>
struct EnumNames<ReconstructionOutcome> {
  static constexpr std::string_view typeName = "reconstruction outcome";
  static constexpr std::array<std::string_view, 4> names{"normal", "usablePartial", "notRecommended", "unsafe"};
};
template <>
struct EnumNames<ReconstructionFatalDecisionReason> {
  static constexpr std::string_view typeName = "fatal decision reason";
  static constexpr std::array<std::string_view, 2> names{"unreadableSparseModel", "noEvaluableCandidate"};
};
template <>
struct EnumNames<ReconstructionTerminationReason> {
  static constexpr std::string_view typeName = "termination reason";
  static constexpr std::array<std::string_view, 8> names{
      "qualityTargetReached",  "boundedPortfolioExhausted", "timeBudgetExhausted",
      "memoryBudgetReached",   "thermalBudgetReached",      "pairCountBudgetReached",
      "fatalCommandOrArtifactFailure", "userCancellation"};
};
template <>
struct EnumNames<ReconstructionTrainingRequestMode> {
  static constexpr std::string_view typeName = "training request mode";
  static constexpr std::array<std::string_view, 2> names{"automatic", "manual"};
};
template <>
struct EnumNames<ReconstructionTrainingAuthorizationKind> {
  static constexpr std::string_view typeName = "training authorization kind";
  static constexpr std::array<std::string_view, 8> names{
      "automaticNormal",        "manualNormal",   "usablePartialConfirmed", "usablePartialConfirmationDisabled",
      "notRecommendedOverride", "unsafeOverride", "legacyAutomatic",        "legacyManual"};
};

struct ReconstructionCandidateDecision {
  // The candidate's ID is not repeated in the decision; it is read from evaluation.candidateID.
  ReconstructionCandidateEvaluation evaluation;
  // Both this and fatalReason may be absent, and the type does not tie one to the other, so test
  // each before reading it.
  std::optional<ReconstructionOutcome> outcome;
  std::optional<ReconstructionFatalDecisionReason> fatalReason;
  // The permissions start out false: a decision that nobody filled in allows no training.
  bool allowsAutomaticTraining = false;
  bool allowsManualTraining = false;
  bool requiresPartialConfirmation = false;
  std::vector<std::string> reasonCodes;

  // Compares every member, down to the doubles of the evaluation; a NaN there makes a decision
  // unequal even to itself.
  bool operator==(const ReconstructionCandidateDecision&) const = default;
  Json toJson() const;
  static ReconstructionCandidateDecision fromJson(const Json& json);
};

struct ReconstructionTrainingAuthorization {
  // Counted separately from the report's own schemaVersion, which starts at 4.
  std::int64_t schemaVersion = 2;
  Uuid id;
  Timestamp authorizedAt{};
  // This default and that of requestMode belong together, both manual; whoever sets one has to set
  // the other to match.
  ReconstructionTrainingAuthorizationKind kind = ReconstructionTrainingAuthorizationKind::manualNormal;
  ReconstructionTrainingRequestMode requestMode = ReconstructionTrainingRequestMode::manual;
  std::optional<std::string> reconstructionRunID;
  std::optional<std::string> candidateID;
  std::optional<ReconstructionOutcome> outcome;
  std::vector<std::string> reasonCodes;
  // Relative to the folder handed to datasetURL(), so the record itself stays valid when that
  // folder moves.
  std::string datasetRelativePath;
  std::optional<std::string> sourceArtifactIdentifier;
  std::optional<ReconstructionSelectionAuthority> selectionAuthority;
  std::optional<std::string> promotionCertificateID;
  bool wasUserConfirmed = false;
  bool confirmationPreferenceEnabled = true;

  // The dataset folder inside `folder`; none when the relative path has an empty, "." or ".."
  // piece (so it can never leave the folder).
  std::optional<std::filesystem::path> datasetURL(const std::filesystem::path& folder) const;

  bool operator==(const ReconstructionTrainingAuthorization&) const = default;
  Json toJson() const;
  static ReconstructionTrainingAuthorization fromJson(const Json& json);
};

// An independent promotion a caller expects: the candidate and its certificate.
struct ReconstructionExpectedPromotion {
  std::string candidateID;
  ReconstructionCertificateReference certificate;
};

struct ReconstructionDecisionReport {
  std::int64_t schemaVersion = 4;
  std::string runID;
  Timestamp generatedAt{};
  std::int64_t policyVersion = 1;
  ReconstructionTerminationReason terminationReason = ReconstructionTerminationReason::qualityTargetReached;
  std::vector<ReconstructionCandidateDecision> candidates;
  std::optional<std::string> protectedBaselineCandidateID;
  std::optional<ReconstructionSelectionAuthority> selectionAuthority;
  // The same type as ReconstructionExpectedPromotion::certificate, so the two can be compared
  // directly with ==.
  std::optional<ReconstructionCertificateReference> promotionCertificateReference;
  // Refers to evaluation.candidateID of an entry in candidates. It may be absent, which is one
  // reason why selectedDecision() returns an optional.
  std::optional<std::string> selectedCandidateID;
  std::optional<ReconstructionOutcome> outcome;
  std::optional<ReconstructionFatalDecisionReason> fatalReason;
  // An absent list and an empty one are different states, and operator== tells them apart. Create
  // the list before appending the first authorization.
  std::optional<std::vector<ReconstructionTrainingAuthorization>> trainingAuthorizations;

  // The first decision whose candidate is the selected one.
  std::optional<ReconstructionCandidateDecision> selectedDecision() const;
  // Whether the report authorizes publishing `candidateID` as the canonical reconstruction.
  bool hasCanonicalPublicationAuthority(
      const std::string& candidateID,
      const std::optional<ReconstructionExpectedPromotion>& expected = std::nullopt) const;

  bool operator==(const ReconstructionDecisionReport&) const = default;
  Json toJson() const;
  static ReconstructionDecisionReport fromJson(const Json& json);
};

inline constexpr const char* kDecisionReportFileName = "reconstruction-decision.json";

// Writes "reconstruction-decision.json" into `folder` (which must exist) atomically.
void writeDecisionReport(const std::filesystem::path& folder, const ReconstructionDecisionReport& report);

}  // namespace ot
