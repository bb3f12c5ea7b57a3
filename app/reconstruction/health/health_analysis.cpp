#include "app/reconstruction/health/health_analysis.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/common/cancellation.h"
#include "app/reconstruction/health/health_computation.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> folderCounter{0};

fs::path siblingName(const fs::path& folder, std::string_view purpose) {
  return folder.parent_path() /
         fmt::format(".{}.{}-{}-{}", folder.filename().string(), purpose, ::getpid(), folderCounter.fetch_add(1));
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Puts `fresh` in the place of `target`. With an existing target both are exchanged in one
// step and the old one, now under the fresh name, is removed.
void swapInFolder(const fs::path& fresh, const fs::path& target) {
  std::error_code error;
  if (!fs::exists(target, error)) {
    fs::rename(fresh, target);
    return;
  }
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(fresh, error);
    return;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    throw std::system_error(errno, std::generic_category(), fmt::format("Could not replace \"{}\"", target.string()));
  // File systems without the exchange: move the old folder aside first.
  const auto aside = siblingName(target, "old");
  fs::rename(target, aside);
  try {
    fs::rename(fresh, target);
  } catch (...) {
    fs::rename(aside, target, error);
    throw;
  }
  fs::remove_all(aside, error);
}

}  // namespace

ReconstructionHealthReport computeReconstructionHealth(const fs::path& folder) {
  auto model = readCOLMAPHealthModel(folder);
  if (!model) throw ReconstructionHealthError::noSparseModel();
  return ReconstructionHealthComputation(std::move(*model)).compute();
}

ReconstructionHealthArtifactURLs healthArtifactURLs(const fs::path& projectFolder) {
  const auto directory = projectFolder / "Reconstruction" / "GLOMAP" / "health";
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
    swapInFolder(fresh, urls.directoryURL);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
    throw;
  }
  syncFolder(urls.directoryURL.parent_path());
  return urls;
}

ReconstructionHealthReport analyzeProjectHealth(const fs::path& projectFolder, const CancellationToken& cancellation) {
  cancellation.throwIfCancelled();
  auto report = computeReconstructionHealth(projectFolder / "Reconstruction" / "GLOMAP" / "sparse");
  writeHealthArtifacts(report, projectFolder);
  return report;
}

std::future<ReconstructionHealthReport> computeProjectReconstructionHealth(const fs::path& projectFolder) {
  return std::async(std::launch::async, [projectFolder] {
    // Background work: yield the processor to the interface and the tool (a per-thread nice value).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    return analyzeProjectHealth(projectFolder, CancellationToken());
  });
}

}  // namespace ot
