#include "app/reconstruction/evaluation/decision_report.h"

#include <set>

#include "app/common/atomic_file.h"

namespace ot {

Json ReconstructionCandidateDecision::toJson() const {
  Json json{{"evaluation", evaluation.toJson()},
            {"allowsAutomaticTraining", allowsAutomaticTraining},
            {"allowsManualTraining", allowsManualTraining},
            {"requiresPartialConfirmation", requiresPartialConfirmation},
            {"reasonCodes", reasonCodes}};
  if (outcome) json["outcome"] = enumJson(*outcome);
  if (fatalReason) json["fatalReason"] = enumJson(*fatalReason);
  return json;
}

ReconstructionCandidateDecision ReconstructionCandidateDecision::fromJson(const Json& json) {
  requireObject(json, "candidate decision");
  return {.evaluation = ReconstructionCandidateEvaluation::fromJson(requireMember<Json>(json, "evaluation")),
          .outcome = optionalEnum<ReconstructionOutcome>(json, "outcome"),
          .fatalReason = optionalEnum<ReconstructionFatalDecisionReason>(json, "fatalReason"),
          .allowsAutomaticTraining = requireMember<bool>(json, "allowsAutomaticTraining"),
          .allowsManualTraining = requireMember<bool>(json, "allowsManualTraining"),
          .requiresPartialConfirmation = requireMember<bool>(json, "requiresPartialConfirmation"),
          .reasonCodes = requireStringList(json, "reasonCodes")};
}

Json ReconstructionTrainingAuthorization::toJson() const {
  Json json{{"schemaVersion", schemaVersion},
            {"id", id.toString()},
            {"authorizedAt", formatIsoDate(authorizedAt)},
            {"kind", enumJson(kind)},
            {"requestMode", enumJson(requestMode)},
            {"reasonCodes", reasonCodes},
            {"datasetRelativePath", datasetRelativePath},
            {"wasUserConfirmed", wasUserConfirmed},
            {"confirmationPreferenceEnabled", confirmationPreferenceEnabled}};
  putOptional(json, "reconstructionRunID", reconstructionRunID);
  putOptional(json, "candidateID", candidateID);
  if (outcome) json["outcome"] = enumJson(*outcome);
  putOptional(json, "sourceArtifactIdentifier", sourceArtifactIdentifier);
  if (selectionAuthority) json["selectionAuthority"] = enumJson(*selectionAuthority);
  putOptional(json, "promotionCertificateID", promotionCertificateID);
  return json;
}

ReconstructionTrainingAuthorization ReconstructionTrainingAuthorization::fromJson(const Json& json) {
  requireObject(json, "training authorization");
  const auto idText = requireMember<std::string>(json, "id");
  const auto id = Uuid::parse(idText);
  if (!id) throw JsonError("key \"id\": \"" + idText + "\" is not a UUID");
  return {.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion"),
          .id = *id,
          .authorizedAt = requireMember<Timestamp>(json, "authorizedAt"),
          .kind = requireEnum<ReconstructionTrainingAuthorizationKind>(json, "kind"),
          .requestMode = requireEnum<ReconstructionTrainingRequestMode>(json, "requestMode"),
          .reconstructionRunID = optionalMember<std::string>(json, "reconstructionRunID"),
          .candidateID = optionalMember<std::string>(json, "candidateID"),
          .outcome = optionalEnum<ReconstructionOutcome>(json, "outcome"),
          .reasonCodes = requireStringList(json, "reasonCodes"),
          .datasetRelativePath = requireMember<std::string>(json, "datasetRelativePath"),
          .sourceArtifactIdentifier = optionalMember<std::string>(json, "sourceArtifactIdentifier"),
          .selectionAuthority = optionalEnum<ReconstructionSelectionAuthority>(json, "selectionAuthority"),
          .promotionCertificateID = optionalMember<std::string>(json, "promotionCertificateID"),
          .wasUserConfirmed = requireMember<bool>(json, "wasUserConfirmed"),
          .confirmationPreferenceEnabled = requireMember<bool>(json, "confirmationPreferenceEnabled")};
}

std::optional<std::filesystem::path> ReconstructionTrainingAuthorization::datasetURL(
    const std::filesystem::path& folder) const {
  std::filesystem::path url = folder;
  std::string_view rest = datasetRelativePath;
  while (true) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    url /= std::filesystem::path(std::string(piece));
    if (slash == std::string_view::npos) return url;
    rest.remove_prefix(slash + 1);
  }
}

std::optional<ReconstructionCandidateDecision> ReconstructionDecisionReport::selectedDecision() const {
  if (!selectedCandidateID) return std::nullopt;
  for (const auto& decision : candidates)
    if (decision.evaluation.candidateID == *selectedCandidateID) return decision;
  return std::nullopt;
}

bool ReconstructionDecisionReport::hasCanonicalPublicationAuthority(
    const std::string& candidateID, const std::optional<ReconstructionExpectedPromotion>& expected) const {
  if (schemaVersion != 4 || runID.empty()) return false;
  std::set<std::string> ids;
  for (const auto& decision : candidates)
    if (!ids.insert(decision.evaluation.candidateID).second) return false;
  if (!selectedCandidateID || *selectedCandidateID != candidateID) return false;
  const auto selected = selectedDecision();
  if (!selected || selected->fatalReason) return false;
  if (!selectionAuthority) return false;
  switch (*selectionAuthority) {
    case ReconstructionSelectionAuthority::protectedBaseline:
      return !promotionCertificateReference && protectedBaselineCandidateID &&
             *protectedBaselineCandidateID == candidateID;
    case ReconstructionSelectionAuthority::independentlyPromoted:
      return expected && protectedBaselineCandidateID && *protectedBaselineCandidateID != candidateID &&
             promotionCertificateReference && expected->candidateID == candidateID &&
             *promotionCertificateReference == expected->certificate;
    case ReconstructionSelectionAuthority::explicitNonAutomatic:
      return !protectedBaselineCandidateID && !promotionCertificateReference;
  }
  return false;
}

Json ReconstructionDecisionReport::toJson() const {
  Json json{{"schemaVersion", schemaVersion},
            {"runID", runID},
            {"generatedAt", formatIsoDate(generatedAt)},
            {"policyVersion", policyVersion},
            {"terminationReason", enumJson(terminationReason)},
            {"candidates", jsonList(candidates)}};
  putOptional(json, "protectedBaselineCandidateID", protectedBaselineCandidateID);
  if (selectionAuthority) json["selectionAuthority"] = enumJson(*selectionAuthority);
  if (promotionCertificateReference) json["promotionCertificateReference"] = promotionCertificateReference->toJson();
  putOptional(json, "selectedCandidateID", selectedCandidateID);
  if (outcome) json["outcome"] = enumJson(*outcome);
  if (fatalReason) json["fatalReason"] = enumJson(*fatalReason);
  if (trainingAuthorizations) json["trainingAuthorizations"] = jsonList(*trainingAuthorizations);
  return json;
}

ReconstructionDecisionReport ReconstructionDecisionReport::fromJson(const Json& json) {
  requireObject(json, "decision report");
  ReconstructionDecisionReport report{
      .schemaVersion = requireMember<std::int64_t>(json, "schemaVersion"),
      .runID = requireMember<std::string>(json, "runID"),
      .generatedAt = requireMember<Timestamp>(json, "generatedAt"),
      .policyVersion = requireMember<std::int64_t>(json, "policyVersion"),
      .terminationReason = requireEnum<ReconstructionTerminationReason>(json, "terminationReason"),
      .candidates = requireRecordList<ReconstructionCandidateDecision>(json, "candidates"),
      .protectedBaselineCandidateID = optionalMember<std::string>(json, "protectedBaselineCandidateID"),
      .selectionAuthority = optionalEnum<ReconstructionSelectionAuthority>(json, "selectionAuthority"),
      .selectedCandidateID = optionalMember<std::string>(json, "selectedCandidateID"),
      .outcome = optionalEnum<ReconstructionOutcome>(json, "outcome"),
      .fatalReason = optionalEnum<ReconstructionFatalDecisionReason>(json, "fatalReason")};
  if (const auto certificate = optionalMember<Json>(json, "promotionCertificateReference"))
    report.promotionCertificateReference = ReconstructionCertificateReference::fromJson(*certificate);
  if (optionalMember<Json>(json, "trainingAuthorizations"))
    report.trainingAuthorizations = requireRecordList<ReconstructionTrainingAuthorization>(json, "trainingAuthorizations");
  return report;
}

void writeDecisionReport(const std::filesystem::path& folder, const ReconstructionDecisionReport& report) {
  const auto bytes = encodeJson(report.toJson());
  writeFileAtomically(folder / kDecisionReportFileName, bytes);
}

}  // namespace ot
