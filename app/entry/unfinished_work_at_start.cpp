#include "app/entry/unfinished_work_at_start.h"

#include <vector>

#include "app/common/unfinished_work.h"
#include "app/processing/stopped_import.h"
#include "app/viewer/splat_export_leftovers.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

std::string exportPutBackText(const UnfinishedWork& work, const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ", ") + quoted(names[i]);
  return "Orvale Tamrik was stopped while an export into the folder " + quoted(work.folder) + " was replacing " +
         list + ". The earlier export is back in its place, as it was; nothing of the new one was kept.";
}

std::string importSettledText(const UnfinishedWork& work, const SettledImport& settled) {
  const std::string stopped =
      "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project " + quoted(work.name) + ". ";
  switch (settled.outcome) {
    case StoppedImportOutcome::swept:
      return stopped +
             "What the import had prepared was removed, and the project keeps what it had before. Import the dataset "
             "again to use it.";
    case StoppedImportOutcome::finished:
      return stopped +
             "The imported dataset had already replaced the project's reconstruction, so the import was finished now: "
             "the project uses the imported dataset, and its earlier reconstruction and trainings were removed.";
    case StoppedImportOutcome::notSourced:
      return stopped +
             "The imported dataset had already replaced the project's reconstruction, and its earlier reconstruction "
             "and trainings were removed, but the project's photos could not be changed to the imported ones (" +
             settled.reason + "). Import the dataset again to finish.";
  }
  return stopped;
}

}  // namespace

std::string settleUnfinishedWork(const fs::path& notesFolder) {
  std::vector<std::string> told;
  for (const LeftUnfinishedWork& left : leftUnfinishedWork(notesFolder)) {
    const UnfinishedWork& work = left.work;
    switch (work.kind) {
      case UnfinishedWorkKind::exportReplacement:
        // Where the new export got its index in, it was finished and the earlier one goes quietly.
        if (const auto names = settleStoppedExports(work.folder); !names.empty())
          told.push_back(exportPutBackText(work, names));
        break;
      case UnfinishedWorkKind::datasetImport:
        told.push_back(importSettledText(work, settleStoppedImport(work)));
        break;
    }
    removeUnfinishedWorkNote(left.note);
  }
  std::string text;
  for (const std::string& paragraph : told) text += (text.empty() ? "" : "\n\n") + paragraph;
  return text;
}

}  // namespace ot
