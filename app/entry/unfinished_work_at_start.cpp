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

// What a stopped export left, by what its destination holds now against what it held when the
// export began. Empty where the export had finished before an earlier version's replace note.
std::string exportStoppedText(const UnfinishedWork& work, const SettledExports& settled) {
  if (!settled.putBack.empty()) return exportPutBackText(work, settled.putBack);
  const std::string stopped = "Orvale Tamrik was stopped while it exported " + quoted(work.name) +
                              " into the folder " + quoted(work.folder) + ". ";
  if (!settled.notSettled.empty())
    return stopped + "Orvale Tamrik cannot look into that folder now (" + settled.notSettled +
           "), so what the export left there stays as it is; it is settled at a start that finds the folder.";
  if (work.kind == UnfinishedWorkKind::exportReplacement) return {};
  const auto now = itemIdentity(fs::path(work.folder) / work.name);
  if (!now) return stopped + "The export did not finish, and nothing of it is in the folder.";
  if (now == work.earlierIdentity)
    return stopped + "The export did not finish: " + quoted(work.name) + " in the folder is the earlier one, as it was.";
  return stopped + "It had finished: " + quoted(work.name) + " in the folder is the new export, whole.";
}

// What the settle could not remove, for the person to remove.
std::string notRemovedText(const SettledImport& settled) {
  std::string text;
  for (const auto& [item, why] : settled.notRemoved)
    text += " Orvale Tamrik could not remove " + quoted(item) + ", which the import had made (" + why +
            "); remove it yourself.";
  return text;
}

std::string importOutcomeText(const UnfinishedWork& work, const SettledImport& settled) {
  const std::string stopped =
      "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project " + quoted(work.name) + ". ";
  switch (settled.outcome) {
    case StoppedImportOutcome::swept:
      return stopped +
             (settled.notRemoved.empty() ? "What the import had prepared was removed, and the project keeps what it "
                                           "had before."
                                         : "The project keeps what it had before.") +
             " Import the dataset again to use it.";
    case StoppedImportOutcome::finished:
      return stopped +
             "The imported dataset had already replaced the project's reconstruction, so the import was finished now: "
             "the project uses the imported dataset, and its earlier reconstruction and trainings were removed.";
    case StoppedImportOutcome::notSourced:
      return stopped +
             "The imported dataset had already replaced the project's reconstruction, and its earlier reconstruction "
             "and trainings were removed, but the project's photos could not be changed to the imported ones (" +
             settled.reason + "). Import the dataset again to finish.";
    case StoppedImportOutcome::sourcesChanged:
      return stopped +
             "The imported dataset had already replaced the project's reconstruction, and its earlier reconstruction "
             "and trainings were removed. The project's photos were changed after the import began, so they stay as "
             "they are; import the dataset again to use its photos.";
  }
  return stopped;
}

std::string importSettledText(const UnfinishedWork& work, const SettledImport& settled) {
  return importOutcomeText(work, settled) + notRemovedText(settled);
}

}  // namespace

std::string settleUnfinishedWork(const fs::path& notesFolder) {
  std::vector<std::string> told;
  for (const LeftUnfinishedWork& left : leftUnfinishedWork(notesFolder)) {
    const UnfinishedWork& work = left.work;
    switch (work.kind) {
      case UnfinishedWorkKind::exportReplacement:
      case UnfinishedWorkKind::splatExport: {
        const SettledExports settled = settleStoppedExports(work.folder);
        if (const std::string text = exportStoppedText(work, settled); !text.empty()) told.push_back(text);
        // A folder that cannot be settled now keeps its note for a start that can.
        if (!settled.notSettled.empty()) continue;
        break;
      }
      case UnfinishedWorkKind::datasetImport:
        told.push_back(importSettledText(work, settleStoppedImport(left)));
        break;
    }
    removeUnfinishedWorkNote(left.note);
  }
  std::string text;
  for (const std::string& paragraph : told) text += (text.empty() ? "" : "\n\n") + paragraph;
  return text;
}

}  // namespace ot
