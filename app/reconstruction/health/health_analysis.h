#pragma once
// Obtaining and storing health reports: the report of any model folder for the reconstruction
// pipeline, and the stored "reconstruction-health.json" / "per-image-health.csv" of a project's
// current model in "Reconstruction/GLOMAP/health".

#include <filesystem>
#include <future>

#include "app/reconstruction/health/health_records.h"

namespace ot {

class CancellationToken;

struct ReconstructionHealthArtifactURLs {
  std::filesystem::path directoryURL;
  std::filesystem::path reportURL;
  std::filesystem::path perImageCSVURL;
};

// Reads the model at or below `folder` and judges it. Writes nothing. Throws
// ReconstructionHealthError::noSparseModel when there is no model, and the reader's errors.
ReconstructionHealthReport computeReconstructionHealth(const std::filesystem::path& folder);

// "<project>/Reconstruction/GLOMAP/health" with its two files; no file-system access.
ReconstructionHealthArtifactURLs healthArtifactURLs(const std::filesystem::path& projectFolder);

// Writes both files into a fresh folder beside the health folder and swaps it in only when both
// are complete, so a failure (an unencodable number, a full disk) leaves the previous report
// whole. Throws JsonError, std::system_error or std::filesystem::filesystem_error.
ReconstructionHealthArtifactURLs writeHealthArtifacts(const ReconstructionHealthReport& report,
                                                      const std::filesystem::path& projectFolder);

// Analyses "<project>/Reconstruction/GLOMAP/sparse" and stores the files. Throws
// CancellationError before touching anything when `cancellation` is already cancelled.
ReconstructionHealthReport analyzeProjectHealth(const std::filesystem::path& projectFolder,
                                                const CancellationToken& cancellation);

// Runs analyzeProjectHealth on a thread of its own at a lowered priority. The caller's
// cancellation does not reach it: an abandoned wait still lets the analysis finish its write.
std::future<ReconstructionHealthReport> computeProjectReconstructionHealth(const std::filesystem::path& projectFolder);
// The same for a project record (only its folder, `url`, is used).
template <typename Project>
  requires requires(const Project& project) { std::filesystem::path(project.url); }
std::future<ReconstructionHealthReport> computeProjectReconstructionHealth(const Project& project) {
  return computeProjectReconstructionHealth(std::filesystem::path(project.url));
}

}  // namespace ot
