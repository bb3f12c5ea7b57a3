#pragma once
// What a dataset import stopped on its way left in a project, settled by its note at the next
// start (app/common/unfinished_work.h): killed, quit before its last step ran, or unable to save
// the project's sources at its end. Only the folders the note names are touched, never another
// window's running import in the same project.
//
// Before its reconstruction was in, the import leaves the project as it was: its hidden folders
// and its temporary folder are removed. Once its reconstruction had replaced the earlier one
// (the note's prepared folder is now the project's "GLOMAP"), the import is finished as it would
// have finished: the earlier reconstruction under the hidden name and the trainings of it are
// removed, and the project's sources name the imported pictures, unless they were changed since
// the import began; photos discarded in the review since stay discarded. Where the import had ended itself but for its photos, its trainings were gone
// then, and what the project trained since stays; what it could not remove of them, in the hidden
// folder its note names, goes now. A project whose folder is not there now (its
// drive away) is left alone, its note kept for a start that finds it.
//
// An import that ended refused but could not remove what it had made keeps its note too: the
// start removes those folders, and nothing else. Every start that settles an import's note
// removes what a killed run left half written beside the project's file.
//
// A note of a version that named none of its folders was written as its import began and never
// again: its folders are found by the form of their names (those another note names are left
// alone), and its reconstruction was in when the project's holds an import record written since.
#include <string>
#include <utility>
#include <vector>

#include "app/common/unfinished_work.h"
#include "app/projects/capture_source.h"

namespace ot {

enum class StoppedImportOutcome {
  swept,           // the project keeps what it had before
  finished,        // the project has the imported dataset
  notSourced,      // the project has the imported dataset, but its sources could not be saved
  sourcesChanged,  // the project has the imported model; its sources were changed after the import began
  notReachable,    // the project's folder is not there now: nothing was touched, the note stays
};

struct SettledImport {
  StoppedImportOutcome outcome = StoppedImportOutcome::swept;
  std::string reason;  // why the sources could not be saved (notSourced), why the project is not there (notReachable)
  // The import had ended itself but for its photos (quit, or stopped before it recorded them): it
  // had replaced the reconstruction and removed its trainings then, and this settle removed none.
  bool hadEnded = false;
  // The project's sources were the imported pictures already (recorded by the import, or by a
  // start stopped before it let the note go): this settle only removed what was left.
  bool wasRecorded = false;
  // The photos the person discarded in the review since the import, which stay discarded once
  // its photos are recorded: their paths in the project's mirror of the imported pictures.
  std::vector<std::string> keptDiscards;
  // The trainings of the reconstruction the import replaced, which it could not remove itself,
  // were removed by this settle from the hidden folder they had been moved into.
  bool removedReplacedTrainings = false;
  // What the import had made that could not be removed, each with why.
  std::vector<std::pair<std::string, std::string>> notRemoved;
};

// Notes in `work` what the project's sources are as the import begins, for the start that may
// record its photos: their paths, a digest of their records and what they exclude.
void noteSourcesBefore(UnfinishedWork& work, const std::vector<CaptureSource>& sources);

// What becomes of an import's note once its last step, saving the project's sources, is done
// (`saved`) or failed: done, it goes, unless a folder it names is still there (a removal that
// failed on the way): then it is left for the next start to remove that. Failed, it is left to
// the next start to record the photos, where it says that the reconstruction is in; one that
// could not say so goes too, since that start would take a training made from now on for the
// replaced reconstruction's.
enum class ImportNoteEnd { done, leftToTheNextStart, leftForItsFolders, goneOutOfDate };
ImportNoteEnd endImportNote(UnfinishedWorkNote& note, bool saved);

// Never throws: what cannot be removed is logged, left and named in the result.
SettledImport settleStoppedImport(const LeftUnfinishedWork& left);

}  // namespace ot
