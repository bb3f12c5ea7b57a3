#pragma once
// What a dataset import killed on its way left in a project, settled by its note at the next
// start (app/common/unfinished_work.h). Only the folders the note names are touched, never
// another window's running import in the same project.
//
// Before its reconstruction was in, the import leaves the project as it was: its hidden folder
// and its temporary folder are removed. Once its reconstruction had replaced the earlier one
// (the note's prepared folder is now the project's "GLOMAP"), the import is finished as it would
// have finished: the earlier reconstruction under the hidden name and the trainings of it are
// removed, and the project's sources name the imported pictures.
#include <string>

#include "app/common/unfinished_work.h"

namespace ot {

enum class StoppedImportOutcome {
  swept,           // the project keeps what it had before
  finished,        // the project has the imported dataset
  notSourced,      // the project has the imported dataset, but its sources could not be saved
};

struct SettledImport {
  StoppedImportOutcome outcome = StoppedImportOutcome::swept;
  std::string reason;  // why the sources could not be saved (notSourced)
};

// Never throws: what cannot be removed is logged and left.
SettledImport settleStoppedImport(const UnfinishedWork& work);

}  // namespace ot
