#pragma once
// A dataset's own masks: the pictures below its folder that lie in a folder named "masks" (in any
// case) and that no model name takes for a photo. Training masks a view with the file that passes
// for its picture's mask by the engine's own rule (engine/include/orvale_vrenna_masks.h), which
// may give one mask to pictures of one name in several folders. So the import reads the dataset
// by that rule, and a mask that passes there for exactly one photo the project takes, and is the
// only one that passes for it, comes in beside the project's images where the rule finds it for
// that photo alone: "masks/images/" then the photo's path in the project, with the mask's own
// extension added. The import then asks the same rule, over every file of the dataset it wrote,
// that each photo's own mask and no other passes for it. A mask is read like a photo (opened once
// without following links, inside the dataset, read by a picture reader and decoded through) and
// must be a picture training reads as it is, of its photo's size: training would stretch one of
// another size over it. Every other mask is told by name, with why training does not use it.
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/reconstruction/sfm-database/dataset_import.h"

namespace ot::COLMAPDatasetTransfer {

// A photo the project takes: its path in the dataset, its path in the project below "images",
// and its stored size.
struct ProjectPhoto {
  std::string inDataset;
  std::string inProject;
  int width = 0, height = 0;
};

// Where a photo's mask goes in the project, from its path there below "images" and the mask's
// file name: a path below the project's reconstruction folder.
std::string projectMaskPath(const std::string& photoInProject, const std::string& maskFileName);

// Brings the masks below `root` for `photos` into `prepared` (the reconstruction being made,
// whose "images" holds the photos), reading each through a copy in `reading`. `leftOut` (paths
// below `root`) gets one line for each mask that does not come in, in place of any line it held
// for that picture. Returns how many came in. Throws CancellationError, PictureReaderUnavailable,
// and errors writing into `prepared`.
std::size_t bringDatasetMasksIn(std::vector<LeftOutItem>& leftOut, const std::filesystem::path& root,
                                const std::vector<ProjectPhoto>& photos, const std::filesystem::path& prepared,
                                const std::filesystem::path& reading, const CancellationToken& cancellation);

}  // namespace ot::COLMAPDatasetTransfer
