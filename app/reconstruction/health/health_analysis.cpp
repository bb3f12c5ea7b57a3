/*
 * Turns a model folder into a health report and stores it as a JSON and a CSV file beside the
 * model. Control runs in one line: read the model, compute the report, encode both texts, fill a
 * fresh folder and install it as the health folder. The background variant runs the same path on
 * its own thread. The one shared state is folderCounter, atomic because several analyses can run
 * at once.
 */
#include "app/reconstruction/health/health_analysis.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/common/cancellation.h"
#include "app/common/path_swap.h"
#include "app/reconstruction/health/health_computation.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> folderCounter{0};

// For "health" and "new" this gives ".health.new-<pid>-<count>" in the same parent. The process ID
// separates processes and the counter separates calls within one.
fs::path siblingName(const fs::path& folder, std::string_view purpose) {
  return folder.parent_path() /
         fmt::format(".{}.{}-{}-{}", folder.filename().string(), purpose, ::getpid(), folderCounter.fetch_add(1));
}

}  // namespace

ReconstructionHealthReport computeReconstructionHealth(const fs::path& folder) {
  auto model = readCOLMAPHealthModel(folder);
  if (!model) throw ReconstructionHealthError::noSparseModel();
  return ReconstructionHealthComputation(std::move(*model)).compute();
}

ReconstructionHealthArtifactURLs healthArtifactURLs(const fs::path& projectFolder) {
  const auto directory = reconstructionOutputDirectoryURL(projectFolder) / "health";
  return {directory, directory / "reconstruction-health.json", directory / "per-image-health.csv"};
}

ReconstructionHealthArtifactURLs writeHealthArtifacts(const ReconstructionHealthReport& report,
                                                      const fs::path& projectFolder) {
  const auto urls = healthArtifactURLs(projectFolder);
  // Both texts are made before anything on disk changes.
  const auto json = encodeHealthReportFile(report);
  const auto csv = makePerImageHealthCSV(report);
  fs::create_directories(urls.directoryURL.parent_path());
  const auto fresh = siblingName(urls.directoryURL, "new");
  try {
    fs::create_directory(fresh);
    writeFileAtomically(fresh / urls.reportURL.filename(), json);
    writeFileAtomically(fresh / urls.perImageCSVURL.filename(), csv);
    installPreparedItem(fresh, urls.directoryURL);
  } catch (...) {
    // The error-code overload keeps a failed cleanup from replacing the exception that is rethrown
    // below.
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
    throw;
  }
  return urls;
}

ReconstructionHealthReport analyzeProjectHealth(const fs::path& projectFolder, const CancellationToken& cancellation) {
  cancellation.throwIfCancelled();
  auto report = computeReconstructionHealth(reconstructionOutputDirectoryURL(projectFolder) / "sparse");
  writeHealthArtifacts(report, projectFolder);
  return report;
}

std::future<ReconstructionHealthReport> computeProjectReconstructionHealth(const fs::path& projectFolder) {
  // The path is captured by value because the caller's reference may be gone before the thread
  // runs. Destroying the future of std::async waits for the task to end.
  return std::async(std::launch::async, [projectFolder] {
    // Background work: yield the processor to the interface and the tool (a per-thread nice value).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    return analyzeProjectHealth(projectFolder, CancellationToken());
  });
}

}  // namespace ot
