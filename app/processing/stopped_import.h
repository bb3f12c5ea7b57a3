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
// the import began.
//
// A note of a version that named none of its folders was written as its import began and never
// again: its folders are found by the form of their names (those another note names are left
// alone), and its reconstruction was in when the project's holds an import record written since.
#include <string>
#include <utility>
#include <vector>

#include "app/common/unfinished_work.h"

namespace ot {

enum class StoppedImportOutcome {
  swept,           // the project keeps what it had before
  finished,        // the project has the imported dataset
  notSourced,      // the project has the imported dataset, but its sources could not be saved
  sourcesChanged,  // the project has the imported model; its sources were changed after the import began
};

struct SettledImport {
  StoppedImportOutcome outcome = StoppedImportOutcome::swept;
  std::string reason;  // why the sources could not be saved (notSourced)
  // What the import had made that could not be removed, each with why.
  std::vector<std::pair<std::string, std::string>> notRemoved;
};

// Never throws: what cannot be removed is logged, left and named in the result.
SettledImport settleStoppedImport(const LeftUnfinishedWork& left);

}  // namespace ot
