#include "app/reconstruction/sfm-database/dataset_masks.h"

#include <algorithm>
#include <set>
#include <string>

#include "app/common/ascii_text.h"
#include "app/reconstruction/sfm-database/dataset_model.h"
#include "app/reconstruction/sfm-database/training_dataset.h"

namespace ot::COLMAPDatasetTransfer {

namespace {

namespace fs = std::filesystem;

bool passesThroughMasks(const std::string& relative) {
  const auto parts = imageNameParts(relative);
  return parts.size() > 1 &&
         std::any_of(parts.begin(), parts.end() - 1, [](std::string_view part) { return equalsIgnoringAsciiCase(part, "masks"); });
}

}  // namespace

void tellDatasetMasks(std::vector<LeftOutItem>& leftOut, const fs::path& root, const fs::path& imageFolder) {
  std::set<std::string> told;
  for (auto& item : leftOut) {
    told.insert(item.name);
    // Only a picture the model does not use, below the image folder, in a masks folder there.
    if (item.reason != "the model does not use it" || !item.takenAs.empty()) continue;
    const auto below = relativePathUnderRoot(imageFolder, root / item.name);
    if (below && passesThroughMasks(*below)) item.reason = kDatasetMaskReason;
  }
  if (imageFolder.lexically_normal() == root.lexically_normal()) return;
  std::error_code error;
  for (fs::directory_iterator it(imageFolder.parent_path(), error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!equalsIgnoringAsciiCase(it->path().filename().string(), "masks") || it->is_symlink(typeError) ||
        !it->is_directory(typeError) || typeError)
      continue;
    for (const auto& file : imageFiles(it->path(), root))
      if (auto name = relativePath(root, file); told.insert(name).second) leftOut.push_back({std::move(name), kDatasetMaskReason});
  }
}

}  // namespace ot::COLMAPDatasetTransfer
