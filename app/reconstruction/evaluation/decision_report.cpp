/*
 * Defines the JSON field lists of the candidate decision, the training authorization and the
 * decision report, and writes the report to its folder. It also resolves the dataset path of an
 * authorization and checks whether a report backs the publication of a given candidate. That check
 * relies on `selectedDecision` to find the chosen entry, then applies the conditions of the
 * recorded selection authority.
 */
#include "app/reconstruction/evaluation/decision_report.h"

#include <set>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/projects/uuid_json.h"

namespace ot {

// Each entry ties a JSON key to a member pointer. The key is separate from the member name, so
// renaming a member leaves the stored format alone, while editing a key changes it.
template <>
struct JsonFields<ReconstructionCandidateDecision> {
  using R = ReconstructionCandidateDecision;
  static constexpr std::string_view what = "candidate decision";
  static constexpr std::tuple list{
      JsonField{"evaluation", &R::evaluation},
      JsonField{"outcome", &R::outcome},
      JsonField{"fatalReason", &R::fatalReason},
      JsonField{"allowsAutomaticTraining", &R::allowsAutomaticTraining},
      JsonField{"allowsManualTraining", &R::allowsManualTraining},
      JsonField{"requiresPartialConfirmation", &R::requiresPartialConfirmation},
      JsonField{"reasonCodes", &R::reasonCodes}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionCandidateDecision)

template <>
struct JsonFields<ReconstructionTrainingAuthorization> {
  using R = ReconstructionTrainingAuthorization;
  static constexpr std::string_view what = "training authorization";
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"id", &R::id},
                                   JsonField{"authorizedAt", &R::authorizedAt},
                                   JsonField{"kind", &R::kind},
                                   JsonField{"requestMode", &R::requestMode},
                                   JsonField{"reconstructionRunID", &R::reconstructionRunID},
                                   JsonField{"candidateID", &R::candidateID},
                                   JsonField{"outcome", &R::outcome},
                                   JsonField{"reasonCodes", &R::reasonCodes},
                                   JsonField{"datasetRelativePath", &R::datasetRelativePath},
                                   JsonField{"sourceArtifactIdentifier", &R::sourceArtifactIdentifier},
                                   JsonField{"selectionAuthority", &R::selectionAuthority},
                                   JsonField{"promotionCertificateID", &R::promotionCertificateID},
                                   JsonField{"wasUserConfirmed", &R::wasUserConfirmed},
                                   JsonField{"confirmationPreferenceEnabled", &R::confirmationPreferenceEnabled}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionTrainingAuthorization)

std::optional<std::filesystem::path> ReconstructionTrainingAuthorization::datasetURL(
    const std::filesystem::path& folder) const {
  // Builds the path piece by piece, so one refused piece rejects the whole value and no partial
  // path is returned.
  std::filesystem::path url = folder;
  std::string_view rest = datasetRelativePath;
  while (true) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    // An empty piece covers an empty path, a leading slash, a doubled slash and a trailing one:
    // "a//b" and "a/" both fail here, and "a/../b" fails on its second piece.
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    url /= std::filesystem::path(std::string(piece));
    // Must return before the prefix is removed: with no slash left, `slash + 1` would wrap to 0,
    // nothing would be removed and the loop would append the last piece forever. For "a/b" the
    // first round removes two characters and leaves "b", which ends here.
    if (slash == std::string_view::npos) return url;
    rest.remove_prefix(slash + 1);
  }
}

// Returns a copy of the first entry with the selected id, or nothing when no id is set or no entry
// carries it.
std::optional<ReconstructionCandidateDecision> ReconstructionDecisionReport::selectedDecision() const {
  if (!selectedCandidateID) return std::nullopt;
  for (const auto& decision : candidates)
    if (decision.evaluation.candidateID == *selectedCandidateID) return decision;
  return std::nullopt;
}

bool ReconstructionDecisionReport::hasCanonicalPublicationAuthority(
    const std::string& candidateID, const std::optional<ReconstructionExpectedPromotion>& expected) const {
  // Only schema version 4 is accepted; a report with another version gives no authority, whatever
  // else it holds.
  if (schemaVersion != 4 || runID.empty()) return false;
  // A repeated candidate id is refused, because `selectedDecision` takes the first match and could
  // then return a different entry from the one meant.
  std::set<std::string> ids;
  for (const auto& decision : candidates)
    if (!ids.insert(decision.evaluation.candidateID).second) return false;
  if (!selectedCandidateID || *selectedCandidateID != candidateID) return false;
  const auto selected = selectedDecision();
  if (!selected || selected->fatalReason) return false;
  if (!selectionAuthority) return false;
  // Each authority requires its own combination of baseline and certificate, so a report whose
  // fields contradict its stated authority is refused.
  switch (*selectionAuthority) {
    // The selected candidate must be the baseline itself, and a certificate must not be present.
    // `expected` plays no part here.
    case ReconstructionSelectionAuthority::protectedBaseline:
      return !promotionCertificateReference && protectedBaselineCandidateID &&
             *protectedBaselineCandidateID == candidateID;
    // The caller has to supply the expected promotion; the certificate in the report counts only
    // if it equals that one and the promoted candidate differs from the baseline.
    case ReconstructionSelectionAuthority::independentlyPromoted:
      return expected && protectedBaselineCandidateID && *protectedBaselineCandidateID != candidateID &&
             promotionCertificateReference && expected->candidateID == candidateID &&
             *promotionCertificateReference == expected->certificate;
    // Valid only for a run without a protected baseline, where no promotion can have taken place.
    case ReconstructionSelectionAuthority::explicitNonAutomatic:
      return !protectedBaselineCandidateID && !promotionCertificateReference;
  }
  return false;
}

template <>
struct JsonFields<ReconstructionDecisionReport> {
  using R = ReconstructionDecisionReport;
  static constexpr std::string_view what = "decision report";
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"runID", &R::runID},
                                   JsonField{"generatedAt", &R::generatedAt},
                                   JsonField{"policyVersion", &R::policyVersion},
                                   JsonField{"terminationReason", &R::terminationReason},
                                   JsonField{"candidates", &R::candidates},
                                   JsonField{"protectedBaselineCandidateID", &R::protectedBaselineCandidateID},
                                   JsonField{"selectionAuthority", &R::selectionAuthority},
                                   JsonField{"promotionCertificateReference", &R::promotionCertificateReference},
                                   JsonField{"selectedCandidateID", &R::selectedCandidateID},
                                   JsonField{"outcome", &R::outcome},
                                   JsonField{"fatalReason", &R::fatalReason},
                                   JsonField{"trainingAuthorizations", &R::trainingAuthorizations}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionDecisionReport)

void writeDecisionReport(const std::filesystem::path& folder, const ReconstructionDecisionReport& report) {
  // Encoding finishes before the file is touched, so a failure while encoding leaves an earlier
  // report in place.
  const auto bytes = encodeJson(report.toJson());
  writeFileAtomically(folder / kDecisionReportFileName, bytes);
}

}  // namespace ot
