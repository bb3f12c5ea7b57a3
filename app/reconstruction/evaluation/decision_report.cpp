#include "app/reconstruction/evaluation/decision_report.h"

#include <array>
#include <cctype>
#include <random>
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

std::optional<std::string> canonicalUuidText(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string canonical(text);
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const unsigned char c = static_cast<unsigned char>(canonical[i]);
    if (dash) {
      if (c != '-') return std::nullopt;
    } else {
      if (!std::isxdigit(c)) return std::nullopt;
      canonical[i] = static_cast<char>(std::toupper(c));
    }
  }
  return canonical;
}

std::string makeUuidText() {
  std::random_device device;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

Json ReconstructionTrainingAuthorization::toJson() const {
  Json json{{"schemaVersion", schemaVersion},
            {"id", id},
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
  const auto id = canonicalUuidText(idText);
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
