#include "app/entry/unfinished_work_at_start.h"

#include <system_error>
#include <vector>

#include "app/common/logger.h"
#include "app/common/unfinished_work.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/viewer/splat_export_leftovers.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// The names a dataset import gives its folders: ".GLOMAP-import-UUID" in the project's
// "Reconstruction", "OrvaleTamrikCOLMAPImport-UUID" in the temporary folder.
constexpr std::string_view kPreparedImport = ".GLOMAP-import-";
constexpr std::string_view kTemporaryImport = "OrvaleTamrikCOLMAPImport-";

const Logger& log() {
  static const Logger logger("entry", "unfinished-work");
  return logger;
}

bool isNamed(const fs::path& item, std::string_view prefix) {
  const std::string name = item.filename().string();
  return name.starts_with(prefix) && Uuid::parse(std::string_view(name).substr(prefix.size())).has_value();
}

// Removes the folders directly in `parent` named `prefix` + UUID; a link of that name is removed
// itself, never followed. Returns how many went.
int removeFoldersNamed(const fs::path& parent, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error))
    if (isNamed(it->path(), prefix)) found.push_back(it->path());
  int removed = 0;
  for (const fs::path& item : found) {
    fs::remove_all(item, error);
    if (error) {
      log().error("Could not remove " + item.string() + ", left by a stopped import: " + error.message());
      continue;
    }
    log().info("Removed " + item.string() + ", left by a stopped import");
    ++removed;
  }
  return removed;
}

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

std::string exportPutBackText(const UnfinishedWork& work, const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ", ") + quoted(names[i]);
  return "Orvale Tamrik was stopped while an export into the folder " + quoted(work.folder) + " was replacing " +
         list + ". The earlier export is back in its place, as it was; nothing of the new one was kept.";
}

std::string importSweptText(const UnfinishedWork& work) {
  return "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project " + quoted(work.name) +
         ". What the import had prepared was removed, and the project keeps what it had before. Import the dataset "
         "again to use it.";
}

}  // namespace

std::string settleUnfinishedWork(const fs::path& notesFolder, const fs::path& temporaryFolder) {
  std::vector<std::string> told;
  bool importStopped = false;
  for (const LeftUnfinishedWork& left : leftUnfinishedWork(notesFolder)) {
    const UnfinishedWork& work = left.work;
    switch (work.kind) {
      case UnfinishedWorkKind::exportReplacement:
        // Where the new export got its index in, it was finished and the earlier one goes quietly.
        if (const auto names = settleStoppedExports(work.folder); !names.empty())
          told.push_back(exportPutBackText(work, names));
        break;
      case UnfinishedWorkKind::datasetImport:
        removeFoldersNamed(reconstructionOutputDirectoryURL(work.folder).parent_path(), kPreparedImport);
        importStopped = true;
        told.push_back(importSweptText(work));
        break;
    }
    removeUnfinishedWorkNote(left.note);
  }
  if (importStopped && !isUnfinishedWorkRunning(notesFolder, UnfinishedWorkKind::datasetImport))
    removeFoldersNamed(temporaryFolder, kTemporaryImport);
  std::string text;
  for (const std::string& paragraph : told) text += (text.empty() ? "" : "\n\n") + paragraph;
  return text;
}

}  // namespace ot
