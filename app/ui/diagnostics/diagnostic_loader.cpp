#include "app/ui/diagnostics/diagnostic_loader.h"

#include <system_error>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/ui/diagnostics/diagnostic_builder.h"

namespace ot {
namespace fs = std::filesystem;

namespace {

std::string describe(DiagnosticReportLoaderErrorCase kind) {
  switch (kind) {
    case DiagnosticReportLoaderErrorCase::unreadableManifest:
    case DiagnosticReportLoaderErrorCase::unreadableHealth:
      return "The saved report couldn\u2019t be opened. Try again to rebuild it.";
    case DiagnosticReportLoaderErrorCase::unreadableDecision:
      return "The saved report couldn\u2019t be verified. Try again before using this result.";
  }
  return {};
}

bool somethingAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

fs::path manifestURL(const fs::path& project) {
  return reconstructionOutputDirectoryURL(project) / kInputManifestFileName;
}
fs::path observabilityURL(const fs::path& project) {
  return reconstructionOutputDirectoryURL(project) / "observability" / "reconstruction-observability.json";
}

std::string readReport(const fs::path& file) { return readFile(file, kMaxDiagnosticReportFileBytes); }

// Reads and decodes one report when something is there; a failure becomes the loader error.
template <typename Record, typename Decode>
std::optional<Record> readOptional(const fs::path& file, DiagnosticReportLoaderErrorCase kind, Decode decode) {
  if (!somethingAt(file)) return std::nullopt;
  try {
    return decode(readReport(file));
  } catch (const std::exception& error) {
    throw DiagnosticReportLoaderError(kind, file.filename().string() + ": " + error.what());
  }
}

ReconstructionDecisionReport decodeDecision(const std::string& text) {
  return ReconstructionDecisionReport::fromJson(parseJson(text, kDecisionReportFileName));
}

}  // namespace

DiagnosticReportLoaderError::DiagnosticReportLoaderError(Case kind, std::string underlying)
    : DescribedError(kind, describe(kind)), underlying_(std::move(underlying)) {}

namespace ReconstructionDiagnosticReportLoader {

std::optional<ReconstructionDiagnosticReport> load(const fs::path& projectFolder) {
  using Case = DiagnosticReportLoaderErrorCase;
  const auto manifest = readOptional<ReconstructionInputManifest>(
      manifestURL(projectFolder), Case::unreadableManifest, [](const std::string& text) {
        return ReconstructionInputManifest::fromJson(parseJson(text, kInputManifestFileName));
      });
  const auto decision = readOptional<ReconstructionDecisionReport>(
      ReconstructionDecisionArtifactStore::decisionReportURL(projectFolder), Case::unreadableDecision, decodeDecision);
  const auto health = readOptional<ReconstructionHealthReport>(
      healthArtifactURLs(projectFolder).reportURL, Case::unreadableHealth,
      [](const std::string& text) { return decodeHealthReportFile(text); });
  std::optional<ReconstructionObservabilityReport> observability;
  if (const fs::path file = observabilityURL(projectFolder); somethingAt(file)) {
    try {
      observability = decodeObservabilityReportFile(readReport(file));
    } catch (const std::exception& error) {
      Logger("diagnostics", "report").notice(std::string("Observability report left out: ") + error.what());
    }
  }
  return buildDiagnosticReport(manifest, decision, health, observability, [&](std::string_view relative) {
    return projectFileExists(relative, projectFolder);
  });
}

bool projectFileExists(std::string_view relativePath, const fs::path& projectFolder) {
  return somethingAt(projectFolder / fs::path(relativePath));
}

bool hasDiagnosticArtifacts(const fs::path& projectFolder) {
  return somethingAt(manifestURL(projectFolder)) ||
         somethingAt(ReconstructionDecisionArtifactStore::decisionReportURL(projectFolder)) ||
         somethingAt(healthArtifactURLs(projectFolder).reportURL) || somethingAt(observabilityURL(projectFolder));
}

std::optional<fs::path> selectedCandidateSparseModelURL(const fs::path& projectFolder) {
  const fs::path file = ReconstructionDecisionArtifactStore::decisionReportURL(projectFolder);
  if (!somethingAt(file)) return std::nullopt;
  const ReconstructionDecisionReport report = decodeDecision(readReport(file));
  if (!report.selectedCandidateID) return std::nullopt;
  const fs::path folder = reconstructionOutputDirectoryURL(projectFolder) / "diagnostics" /
                          ReconstructionDecisionArtifactStore::sanitizedArtifactIdentifier(report.runID) / "candidates" /
                          ReconstructionDecisionArtifactStore::sanitizedArtifactIdentifier(*report.selectedCandidateID) /
                          "sparse";
  if (!somethingAt(folder)) return std::nullopt;
  return folder;
}

}  // namespace ReconstructionDiagnosticReportLoader

std::optional<ReconstructionHealthReport> loadProjectHealthReport(const fs::path& projectFolder) {
  try {
    return readOptional<ReconstructionHealthReport>(healthArtifactURLs(projectFolder).reportURL,
                                                    DiagnosticReportLoaderErrorCase::unreadableHealth,
                                                    [](const std::string& text) { return decodeHealthReportFile(text); });
  } catch (const DiagnosticReportLoaderError& error) {
    Logger("diagnostics", "report").notice("Health report not read: " + error.underlying());
    return std::nullopt;
  }
}

}  // namespace ot
