/*
 * Maintains what a reconstruction leaves in its output folder. A permitted sparse model is copied
 * beside its destination, checked and then swapped in, while the reports are written from the
 * decision, with copies of the health and observability records adjusted to match it. Candidate
 * folders take their names from sanitized ids, and the image link relies on the depth of that
 * path. Training authorizations are added by reading the stored decision report back, so that
 * report has to be written first.
 */
#include "app/reconstruction/records/decision_artifacts.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/item_identity.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/run_files.h"

namespace fs = std::filesystem;

namespace ot::ReconstructionDecisionArtifactStore {
namespace {

// Tests the Unicode general category, so "é", "Ⅳ" and "½" pass as well as ASCII letters and
// digits.
bool isLetterOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// Removes the folder on every path out of a promotion.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    // The error code overload keeps this from throwing: an exception leaving a destructor would
    // end the program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

ArtifactError ArtifactError::missingSparseOutput(const fs::path& path) {
  return ArtifactError(Case::missingSparseOutput,
                       "The reconstruction sparse output is incomplete at " + path.string() + ".");
}

ArtifactError ArtifactError::missingDecisionReport() {
  return ArtifactError(Case::missingDecisionReport,
                       "The reconstruction decision report is missing. Run reconstruction again before training.");
}

fs::path outputFolder(const fs::path& projectFolder) { return reconstructionOutputDirectoryURL(projectFolder); }

fs::path decisionReportURL(const fs::path& projectFolder) {
  return outputFolder(projectFolder) / "decision" / kDecisionReportFileName;
}

std::string sanitizedArtifactIdentifier(std::string_view identifier) {
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::string result;
  // Without a break iterator the identifier is returned unsanitized; only the empty case is still
  // replaced.
  if (U_FAILURE(status)) return identifier.empty() ? "unknown" : std::string(identifier);
  graphemes->setText(text);
  // Walks user-perceived characters, not code points: "run 1/a" gives "run-1-a", an "e" with a
  // combining accent is judged by its "e" and kept whole, and an emoji built from several code
  // points becomes a single "-".
  for (int32_t start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
       start = end, end = graphemes->next()) {
    const UChar32 first = text.char32At(start);
    // Lengths are in UTF-16 units. A "-" or "_" that carries a combining mark is longer than 1 and
    // is replaced by a plain "-".
    if (isLetterOrNumber(first) || ((first == '-' || first == '_') && end - start == 1))
      text.tempSubStringBetween(start, end).toUTF8String(result);
    else
      result += '-';
  }
  return result.empty() ? "unknown" : result;
}

std::string candidateDiagnosticsRelativePath(std::string_view runID, std::string_view candidateID) {
  return "diagnostics/" + sanitizedArtifactIdentifier(runID) + "/candidates/" +
         sanitizedArtifactIdentifier(candidateID);
}

std::optional<fs::path> promoteSparseOutput(const ReconstructionCandidateDecision& decision,
                                            const ReconstructionDecisionReport& report,
                                            const fs::path& sourceSparseFolder, const fs::path& output) {
  const auto destination = output / "sparse";
  // Runs before anything is written, so a refusal leaves the output untouched. A missing source
  // folder counts as a refusal here, not as an error.
  if (!decision.evaluation.safety.hasNoBlockingIssue() || decision.outcome == ReconstructionOutcome::unsafe ||
      !report.hasCanonicalPublicationAuthority(decision.evaluation.candidateID) || !itemThere(sourceSparseFolder))
    return std::nullopt;
  // Declared before the copy, so a half-finished copy is removed when the copy or the check below
  // throws. After the swap it clears whatever is left under the temporary name.
  const RemoveOnExit temporary{output / (".sparse-promotion-" + Uuid::random().toString())};
  fs::copy(sourceSparseFolder, temporary.path, fs::copy_options::recursive);
  // Looks at the copy rather than the source, so what gets installed is what was checked.
  if (!fs::exists(temporary.path / "0" / "images.bin") || !fs::exists(temporary.path / "0" / "cameras.bin"))
    throw ArtifactError::missingSparseOutput(sourceSparseFolder);
  // One atomic swap: a reader sees the old model or the new one, and a failure keeps the old.
  installPreparedItem(temporary.path, destination);
  return destination;
}

void writeDecisionArtifacts(const ReconstructionInputManifest& manifest,
                            const std::optional<ReconstructionHealthReport>& health,
                            const std::optional<ReconstructionObservabilityReport>& observability,
                            const ReconstructionDecisionReport& decision, const fs::path& output) {
  writeInputManifest(output, manifest);
  fs::create_directories(output / "decision");
  writeDecisionReport(output / "decision", decision);
  if (observability) {
    auto copy = *observability;
    copy.candidateID = decision.selectedCandidateID;
    writeObservabilityReport(copy, output / "observability");
  }
  if (health) {
    auto copy = *health;
    // promoteSparseOutput refuses an unsafe outcome, so that model is named in its diagnostics
    // folder instead: run "r1" and candidate "c2" give "diagnostics/r1/candidates/c2/sparse/0".
    // Without a selected candidate the last id becomes "unknown".
    copy.sourceModelPath = decision.outcome == ReconstructionOutcome::unsafe
                               ? candidateDiagnosticsRelativePath(decision.runID, decision.selectedCandidateID.value_or("")) +
                                     "/sparse/0"
                               : "sparse/0";
    fs::create_directories(output / "health");
    writeHealthReportJSON(copy, output / "health" / "reconstruction-health.json");
  }
}

void linkCandidateImages(const fs::path& candidateFolder) {
  const auto link = candidateFolder / "images";
  std::error_code error;
  if (fs::exists(link, error)) return;  // follows links: a working link counts
  // A relative target is resolved from the folder holding the link. Four steps up from
  // diagnostics/<run>/candidates/<candidate> reach the output folder, so this must change together
  // with candidateDiagnosticsRelativePath.
  fs::create_directory_symlink("../../../../images", link);
}

void publishCandidateArtifacts(const fs::path& sourceFolder, const fs::path& destinationFolder) {
  // The listing is finished before the destination is created, so a destination inside the source
  // cannot disturb the iteration.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(sourceFolder))
    if (!entry.path().filename().string().starts_with(".")) entries.push_back(entry.path());
  fs::create_directories(destinationFolder);
  static const std::vector<std::string> skipped{"sparse", "diagnostics", "decision", "health", "observability"};
  for (const auto& entry : entries) {
    const auto name = entry.filename().string();
    // Leaving out "diagnostics" also stops a destination below that folder from being copied into
    // itself.
    if (std::find(skipped.begin(), skipped.end(), name) != skipped.end() || name.starts_with("sparse-")) continue;
    // Swapped in whole, so a failed copy keeps the destination's earlier item.
    replaceByCopying(entry, destinationFolder / name);
  }
}

void appendTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization, const fs::path& projectFolder) {
  const auto url = decisionReportURL(projectFolder);
  if (!itemThere(url)) throw ArtifactError::missingDecisionReport();
  auto report = ReconstructionDecisionReport::fromJson(parseJson(readFile(url), url.filename().string()));
  // A report stored without a list starts with an empty one. If the id is already present the
  // earlier entry wins, yet the report is still rewritten.
  auto list = report.trainingAuthorizations.value_or(std::vector<ReconstructionTrainingAuthorization>{});
  if (std::none_of(list.begin(), list.end(), [&](const auto& stored) { return stored.id == authorization.id; }))
    list.push_back(authorization);
  report.schemaVersion = 4;
  report.trainingAuthorizations = std::move(list);
  writeDecisionReport(url.parent_path(), report);
}

}  // namespace ot::ReconstructionDecisionArtifactStore
