#include "app/processing/stopped_import.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/common/logger.h"
#include "app/common/path_swap.h"
#include "app/processing/reviewed_images.h"
#include "app/projects/project_store.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/sfm-database/dataset_import.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

const Logger& log() {
  static const Logger logger("processing", "unfinished-import");
  return logger;
}

// `item` itself goes, a link too, never what it points to.
void removeLeftover(const std::optional<std::string>& item) {
  if (!item || item->empty()) return;
  std::error_code error;
  fs::remove_all(*item, error);
  if (error) log().error("Could not remove " + *item + ", left by a stopped import: " + error.message());
  else log().info("Removed " + *item + ", left by a stopped import");
}

// What an install on a file system that cannot exchange two folders set aside of the earlier
// reconstruction, by the killed run's own names.
std::vector<fs::path> setAsideReconstructions(const UnfinishedWork& work, const fs::path& output) {
  std::vector<fs::path> found;
  if (!work.process) return found;
  const std::string prefix = setAsideNamePrefix(output, static_cast<long>(*work.process));
  std::error_code error;
  for (fs::directory_iterator it(output.parent_path(), error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  return found;
}

// There the install moves the earlier reconstruction aside and then the new one in: killed in
// between, the new one is whole under its hidden name, and goes in now.
bool moveInWhereTheInstallWasCutShort(const UnfinishedWork& work, const fs::path& output) {
  if (!work.prepared || itemIdentity(output) || itemIdentity(*work.prepared) != work.preparedIdentity ||
      setAsideReconstructions(work, output).empty())
    return false;
  try {
    renameNoReplace(*work.prepared, output);
    return true;
  } catch (const fs::filesystem_error& error) {
    log().error(std::string("Could not move in the reconstruction a stopped import had prepared: ") + error.what());
    return false;
  }
}

}  // namespace

SettledImport settleStoppedImport(const UnfinishedWork& work) {
  const fs::path project = work.folder;
  const fs::path output = reconstructionOutputDirectoryURL(project);
  const bool installed = work.preparedIdentity && (itemIdentity(output) == work.preparedIdentity ||
                                                   moveInWhereTheInstallWasCutShort(work, output));
  // Before the swap the hidden folder holds the import's unfinished copy; after it, the earlier
  // reconstruction. Either way it goes.
  removeLeftover(work.prepared);
  removeLeftover(work.temporary);
  if (!installed) return {};
  for (const fs::path& aside : setAsideReconstructions(work, output)) removeLeftover(aside.string());
  COLMAPDatasetTransfer::removeTrainingsOfReplacedReconstruction(project);
  try {
    writeProjectSources(readProjectManifestIn(project), {importedImagesSource(output / "images", project)});
  } catch (const std::exception& error) {
    log().error("Could not save the sources of " + project.string() + " after a stopped import: " + error.what());
    return {StoppedImportOutcome::notSourced, error.what()};
  }
  return {StoppedImportOutcome::finished, {}};
}

}  // namespace ot
