#include "app/entry/unfinished_work_at_start.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/common/unfinished_work.h"
#include "app/processing/stopped_import.h"
#include "app/viewer/splat_export_leftovers.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

std::string quotedList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ", ") + quoted(names[i]);
  return list;
}

// The files a stopped export had moved in that stay, since they could not be removed.
std::string notTakenOutText(const SettledExports& settled) {
  std::string list;
  for (const auto& [name, reason] : settled.notTakenOut) list += (list.empty() ? "" : ", ") + quoted(name) + " (" + reason + ")";
  return "Orvale Tamrik could not remove what the stopped export had moved into the folder: " + list +
         ". These files are not a whole export; remove them from the folder.";
}

std::string exportPutBackText(const UnfinishedWork& work, const SettledExports& settled) {
  const std::string putBack = "Orvale Tamrik was stopped while an export into the folder " + quoted(work.folder) +
                              " was replacing " + quotedList(settled.putBack) + ". The earlier export is back in its place";
  if (!settled.notTakenOut.empty()) return putBack + ". " + notTakenOutText(settled);
  return putBack + ", as it was; nothing of the new one was kept.";
}

// What a stopped export left, by what its destination holds now against what it held when the
// export began. Empty where the export had finished before an earlier version's replace note.
std::string exportStoppedText(const UnfinishedWork& work, const SettledExports& settled) {
  if (!settled.putBack.empty()) return exportPutBackText(work, settled);
  const std::string stopped = "Orvale Tamrik was stopped while it exported " + quoted(work.name) +
                              " into the folder " + quoted(work.folder) + ". ";
  if (!settled.notSettled.empty())
    return stopped + "Orvale Tamrik cannot look into that folder now (" + settled.notSettled +
           "), so what the export left there stays as it is; it is settled at a start that finds the folder.";
  if (work.kind == UnfinishedWorkKind::exportReplacement) return {};
  const std::string finished = stopped + "It had finished: " + quoted(work.name) + " in the folder is the new export, whole.";
  if (settled.finished) return finished;
  if (!settled.notTakenOut.empty()) return stopped + "The export did not finish. " + notTakenOutText(settled);
  const auto now = itemIdentity(fs::path(work.folder) / work.name);
  if (!now) return stopped + "The export did not finish, and nothing of it is in the folder.";
  if (now == work.earlierIdentity)
    return stopped + "The export did not finish: " + quoted(work.name) + " in the folder is the earlier one, as it was.";
  // An export that named its files as they went in, whose index is not among them: it is another's.
  if (work.added)
    return stopped + "The export did not finish, and nothing of it is in the folder; " + quoted(work.name) +
           " there came from elsewhere and stays as it is.";
  return finished;
}

// Whether `item` is the replaced reconstruction's trainings: the hidden folder they were moved
// into, or one of them in its place.
bool isReplacedTrainings(const UnfinishedWork& work, const std::string& item) {
  return item == work.replacedTrainings || fs::path(item).parent_path() == fs::path(work.folder) / "Training";
}

bool keepsReplacedTrainings(const UnfinishedWork& work, const SettledImport& settled) {
  return std::ranges::any_of(settled.notRemoved, [&](const auto& left) { return isReplacedTrainings(work, left.first); });
}

// What the settle could not remove, for the person to remove.
std::string notRemovedText(const UnfinishedWork& work, const SettledImport& settled) {
  std::string text;
  for (const auto& [item, why] : settled.notRemoved)
    text += " Orvale Tamrik could not remove " + quoted(item) +
            (isReplacedTrainings(work, item) ? ", which holds trainings of the reconstruction the import replaced ("
                                             : ", which the import had made (") +
            why + "); remove it yourself.";
  return text;
}

// The trainings the import could not remove, which this settle did.
std::string replacedTrainingsRemovedText(const SettledImport& settled) {
  return settled.removedReplacedTrainings
             ? " The trainings of the reconstruction it replaced, which it could not remove then, are removed now."
             : "";
}

// The photos discarded in the review since the import, which stay discarded.
std::string keptDiscardsText(const SettledImport& settled) {
  if (settled.keptDiscards.empty()) return {};
  const bool one = settled.keptDiscards.size() == 1;
  return std::string(", and ") + (one ? "the photo" : "the photos") + " discarded in the review since (" +
         quotedList(settled.keptDiscards) + (one ? ") stays" : ") stay") + " discarded";
}

// An import that had ended itself but for its photos: what it did then was told then, and nothing
// of it was stopped.
std::string endedImportText(const UnfinishedWork& work, const SettledImport& settled) {
  const std::string unrecorded = "Orvale Tamrik had imported a COLMAP dataset into the project " + quoted(work.name) +
                                 " but had not recorded its photos as the project's. ";
  const std::string removed = replacedTrainingsRemovedText(settled);
  if (settled.outcome == StoppedImportOutcome::finished && settled.wasRecorded)
    return "Orvale Tamrik had imported a COLMAP dataset into the project " + quoted(work.name) +
           " and recorded its photos: the project uses the imported dataset" + keptDiscardsText(settled) + "." +
           removed + (settled.notRemoved.empty() ? " Nothing the import had set aside is left." : "");
  switch (settled.outcome) {
    case StoppedImportOutcome::finished:
      return unrecorded + "They are recorded now: the project uses the imported dataset" + keptDiscardsText(settled) +
             "." + removed;
    case StoppedImportOutcome::notSourced:
      return unrecorded + "They still could not be recorded (" + settled.reason +
             "); import the dataset again to use its photos." + removed;
    case StoppedImportOutcome::sourcesChanged:
      return unrecorded + "The project's photos were changed since, so they stay as they are; import the dataset "
                          "again to use its photos." + removed;
    case StoppedImportOutcome::swept:
    case StoppedImportOutcome::notReachable:
      break;
  }
  return unrecorded + "The project's reconstruction was replaced since, so its photos stay as they are." + removed;
}

std::string importOutcomeText(const UnfinishedWork& work, const SettledImport& settled) {
  if (settled.outcome == StoppedImportOutcome::notReachable)
    return "Orvale Tamrik cannot reach the project " + quoted(work.name) + " now: " + settled.reason +
           ". What its last import left unfinished is put right at a start that finds it.";
  if (settled.hadEnded) return endedImportText(work, settled);
  if (work.refused.value_or(false))
    return settled.notRemoved.empty()
               ? "Orvale Tamrik removed what an import into the project " + quoted(work.name) +
                     " that did not go in had left; the project keeps what it had before."
               : "An import into the project " + quoted(work.name) +
                     " did not go in; the project keeps what it had before.";
  const std::string stopped =
      "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project " + quoted(work.name) + ". ";
  // What the import replaced and what went of it; what could not go is named after.
  const std::string earlierRemoved = keepsReplacedTrainings(work, settled)
                                         ? "its earlier reconstruction was removed"
                                         : "its earlier reconstruction and trainings were removed";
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
             "the project uses the imported dataset, and " + earlierRemoved + ".";
    case StoppedImportOutcome::notSourced:
      return stopped + "The imported dataset had already replaced the project's reconstruction, and " + earlierRemoved +
             ", but the project's photos could not be changed to the imported ones (" + settled.reason +
             "). Import the dataset again to finish.";
    case StoppedImportOutcome::sourcesChanged:
      return stopped + "The imported dataset had already replaced the project's reconstruction, and " + earlierRemoved +
             ". The project's photos were changed after the import began, so they stay as they are; import the "
             "dataset again to use its photos.";
    case StoppedImportOutcome::notReachable:
      break;
  }
  return stopped;
}

std::string importSettledText(const UnfinishedWork& work, const SettledImport& settled) {
  return importOutcomeText(work, settled) + notRemovedText(work, settled);
}

constexpr std::string_view kNoticeExtension = ".txt";
// A notice is a paragraph or two.
constexpr std::size_t kMaxNoticeBytes = std::size_t{1} << 20;

const Logger& noticeLogger() {
  static const Logger logger("entry", "start-notices");
  return logger;
}

fs::path noticeFile(const fs::path& noticesFolder, const fs::path& note) {
  return noticesFolder / fs::path(note.filename()).replace_extension(kNoticeExtension);
}

// Kept under the note's own name: a start killed after it kept the words and before it removed
// the note settles the note again, and the first words, which say what was done, stay. Where they
// cannot be kept (a full disk), this start shows them all the same.
void keepNotice(const fs::path& noticesFolder, const fs::path& note, const std::string& told) {
  if (told.empty()) return;
  const fs::path file = noticeFile(noticesFolder, note);
  try {
    if (itemIdentity(file)) return;
    fs::create_directories(noticesFolder);
    writeFileAtomically(file, told);
  } catch (const std::exception& failure) {
    noticeLogger().error("Could not keep the notice " + file.string() + " for the person: " + failure.what());
  }
}

}  // namespace

fs::path startNoticesFolder(const fs::path& notesFolder) { return notesFolder / "Start Notices"; }

std::optional<fs::path> projectSettledBy(const UnfinishedWork& work) {
  if (work.kind != UnfinishedWorkKind::datasetImport) return std::nullopt;
  return fs::path(work.folder);
}

std::string settleLeftUnfinishedWork(const LeftUnfinishedWork& left, const fs::path& noticesFolder) {
  const UnfinishedWork& work = left.work;
  std::string told;
  switch (work.kind) {
    case UnfinishedWorkKind::exportReplacement:
    case UnfinishedWorkKind::splatExport: {
      const SettledExports settled =
          settleStoppedExports(work.folder, StoppedExportAdditions{work.name, work.added.value_or(std::vector<NamedItem>{})});
      told = exportStoppedText(work, settled);
      // A folder that cannot be settled now keeps its note for a start that can.
      if (!settled.notSettled.empty()) return told;
      break;
    }
    case UnfinishedWorkKind::datasetImport: {
      const SettledImport settled = settleStoppedImport(left);
      told = importSettledText(work, settled);
      // A project that is not there keeps its note for a start that finds it.
      if (settled.outcome == StoppedImportOutcome::notReachable) return told;
      break;
    }
  }
  keepNotice(noticesFolder, left.note, told);
  removeUnfinishedWorkNote(left.note);
  return told;
}

bool isStartNoticeKept(const fs::path& noticesFolder, const fs::path& note) {
  return itemIdentity(noticeFile(noticesFolder, note)).has_value();
}

std::string settleUnfinishedWork(const fs::path& notesFolder) {
  std::string text;
  for (const LeftUnfinishedWork& left : leftUnfinishedWork(notesFolder))
    if (const std::string told = settleLeftUnfinishedWork(left, startNoticesFolder(notesFolder)); !told.empty())
      text += (text.empty() ? "" : "\n\n") + told;
  return text;
}

StartNotices keptStartNotices(const fs::path& notesFolder) {
  StartNotices notices;
  std::error_code error;
  for (fs::directory_iterator it(startNoticesFolder(notesFolder), error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == kNoticeExtension && it->is_regular_file(error)) notices.files.push_back(it->path());
  // Note names begin with their run's process and a counter: a stable order, oldest run first.
  std::ranges::sort(notices.files);
  for (const fs::path& file : notices.files) {
    try {
      const std::string paragraph = readFile(file, kMaxNoticeBytes);
      if (!paragraph.empty()) notices.text += (notices.text.empty() ? "" : "\n\n") + paragraph;
    } catch (const std::exception& failure) {
      noticeLogger().error("Could not read the kept notice " + file.string() + ": " + failure.what());
    }
  }
  return notices;
}

void forgetStartNotices(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    std::error_code error;
    fs::remove(file, error);
    if (error) noticeLogger().error("Could not remove the kept notice " + file.string() + ": " + error.message());
  }
}

}  // namespace ot
