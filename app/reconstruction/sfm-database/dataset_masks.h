#pragma once
// A dataset's own masks: the pictures of a folder named "masks" (in any case) inside its image
// folder or beside it, which no model name takes. Training here takes a mask only from the
// project's own image folder, found by a rule the import does not share with it, so the import
// brings no dataset's masks in: each is told by name, so the person knows that no view is
// masked, rather than read as a picture the model happens not to use.
#include <filesystem>
#include <vector>

#include "app/reconstruction/sfm-database/dataset_import.h"

namespace ot::COLMAPDatasetTransfer {

// The words of such a mask's "Left out" line.
inline constexpr char kDatasetMaskReason[] =
    "it is one of the dataset's masks, and the import brings no masks in, so training masks no view with it";

// `leftOut` (paths below `root`) with each mask inside `imageFolder` told as a mask, and the
// pictures of a "masks" folder beside `imageFolder` added, each once.
void tellDatasetMasks(std::vector<LeftOutItem>& leftOut, const std::filesystem::path& root,
                      const std::filesystem::path& imageFolder);

}  // namespace ot::COLMAPDatasetTransfer
