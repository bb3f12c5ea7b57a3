/*
 * Clears away the trainings of a replaced reconstruction by renaming each into a folder with a
 * fresh UUID in its name and then deleting that folder whole. Naming the folder touches no disk;
 * the removal creates it once there is a training to move. Failures are collected as path and
 * message, so one stuck item does not keep the others from being tried.
 */
#include "app/reconstruction/sfm-database/replaced_trainings.h"

#include <system_error>

#include "app/common/item_identity.h"
#include "app/projects/uuid.h"

namespace fs = std::filesystem;

namespace ot::COLMAPDatasetTransfer {

fs::path newReplacedTrainingsFolder(const fs::path& projectFolder) {
  return projectFolder / "Training" / (std::string(kReplacedTrainingsFolderPrefix) + Uuid::random().toString());
}

ItemsNotRemoved removeTrainingsOfReplacedReconstruction(const fs::path& projectFolder,
                                                        const std::optional<fs::path>& aside) {
  ItemsNotRemoved left;
  for (const char* name : {"Vrenna", "ZuruzeDored"}) {
    const fs::path training = projectFolder / "Training" / name;
    if (!itemThere(training)) continue;
    std::error_code error;
    if (aside) {
      // Reports no error when the folder already exists, so the second training can join the
      // first.
      fs::create_directory(*aside, error);
      if (!error) fs::rename(training, *aside / name, error);
    }
    if (aside && !error) continue;
    // Where it cannot be moved aside (its folder unwritable, itself a mount point) it goes in place,
    // as far as it can.
    fs::remove_all(training, error);
    if (error) left.emplace_back(training, error.message());
  }
  if (aside && itemThere(*aside)) {
    std::error_code error;
    fs::remove_all(*aside, error);
    if (error) left.emplace_back(*aside, error.message());
  }
  return left;
}

}  // namespace ot::COLMAPDatasetTransfer
