#include "app/ui/diagnostics/diagnostic_loader.h"

#include <future>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/imported_dataset.h"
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

// Whether files exist in the project, answered from one listing per folder: the report of a long
// capture asks about tens of thousands of photos in one folder, and reading the folder once costs
// far less than looking each photo up. A link counts when its target exists, as a lookup would
// count it; a folder that cannot be listed is asked one name at a time.
class ProjectFolderListings {
 public:
  explicit ProjectFolderListings(fs::path project) : project_(std::move(project)) {}

  bool contains(std::string_view relativePath) {
    const fs::path path = project_ / fs::path(relativePath);
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return somethingAt(path);
    const Listing& listing = listingOf(path.parent_path());
    if (!listing.complete) return somethingAt(path);
    return listing.names.contains(name);
  }

 private:
  struct Listing {
    bool complete = false;
    std::unordered_set<std::string> names;
  };

  const Listing& listingOf(const fs::path& folder) {
    const auto [it, added] = listings_.try_emplace(folder.native());
    if (added) it->second = list(folder);
    return it->second;
  }

  static Listing list(const fs::path& folder) {
    Listing listing;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
      // Nothing lies inside a folder that is not there; any other failure is asked name by name.
      listing.complete = !somethingAt(folder);
      return listing;
    }
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
      const fs::directory_entry& entry = *entries;
      std::error_code ignored;
      if (!entry.is_symlink(ignored) || somethingAt(entry.path()))
        listing.names.insert(entry.path().filename().string());
    }
    listing.complete = !error;
    return listing;
  }

  fs::path project_;
  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace

DiagnosticReportLoaderError::DiagnosticReportLoaderError(Case kind, std::string underlying)
    : DescribedError(kind, describe(kind)), underlying_(std::move(underlying)) {}

namespace ReconstructionDiagnosticReportLoader {

std::optional<ReconstructionDiagnosticReport> load(const fs::path& projectFolder) {
  using Case = DiagnosticReportLoaderErrorCase;
  // The four files are independent and the manifest and the health report of a long capture are
  // megabytes of JSON each: every file is read and decoded on a thread of its own, so a load
  // takes about as long as its largest file. The results are taken in a fixed order, so a load
  // with two unreadable files reports the same one every time.
  auto manifestTask = std::async(std::launch::async, [&] {
    return readOptional<ReconstructionInputManifest>(
        manifestURL(projectFolder), Case::unreadableManifest, [](const std::string& text) {
          return ReconstructionInputManifest::fromJson(parseJson(text, kInputManifestFileName));
        });
  });
  auto decisionTask = std::async(std::launch::async, [&] {
    return readOptional<ReconstructionDecisionReport>(ReconstructionDecisionArtifactStore::decisionReportURL(projectFolder),
                                                      Case::unreadableDecision, decodeDecision);
  });
  auto healthTask = std::async(std::launch::async, [&] {
    return readOptional<ReconstructionHealthReport>(healthArtifactURLs(projectFolder).reportURL, Case::unreadableHealth,
                                                    [](const std::string& text) { return decodeHealthReportFile(text); });
  });
  auto observabilityTask = std::async(std::launch::async, [&]() -> std::optional<ReconstructionObservabilityReport> {
    const fs::path file = observabilityURL(projectFolder);
    if (!somethingAt(file)) return std::nullopt;
    try {
      return decodeObservabilityReportFile(readReport(file));
    } catch (const std::exception& error) {
      Logger("diagnostics", "report").notice(std::string("Observability report left out: ") + error.what());
      return std::nullopt;
    }
  });
  const auto manifest = manifestTask.get();
  const auto decision = decisionTask.get();
  const auto health = healthTask.get();
  const auto observability = observabilityTask.get();
  ProjectFolderListings files(projectFolder);
  return buildDiagnosticReport(
      manifest, decision, health, observability, [&](std::string_view relative) { return files.contains(relative); },
      readImportedDatasetRecord(projectFolder));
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
