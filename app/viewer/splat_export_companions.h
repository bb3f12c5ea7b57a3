#pragma once
// What an export replaces in its folder: the item at its destination and, for a multi-file
// format, the files beside it that are that export's, and which other index beside it names one
// of them as its own. Asked before the conversion (the person is asked about all of them once)
// and again by the installer, so the two agree.

#include <filesystem>
#include <string>
#include <vector>

#include "app/viewer/splat_export_format.h"

namespace ot {

struct ExportReplacement {
  // The item at the destination first, then its companions in name order; links count as items
  // and are not followed.
  std::vector<std::filesystem::path> items;
  // Other indexes beside it that name one of `items` as theirs, in name order.
  std::vector<std::filesystem::path> otherIndexes;
};

// The companions are those named after the index now (isCompanionName), and those an earlier
// export of that index wrote under an earlier name (earlierCompanionNamePrefixes) that its index
// names and no other index beside it does.
ExportReplacement existingExportReplacement(SplatExportFormat format, const std::filesystem::path& destination);
std::vector<std::filesystem::path> existingExportItems(SplatExportFormat format, const std::filesystem::path& destination);

// The names of the files beside `index` that its content refers to: the "files" lists of a SOG
// meta file, the "filenames" and "environment" of an LOD index, each by its first path
// component. None for a file that is not a readable JSON index.
std::vector<std::string> indexReferences(const std::filesystem::path& index);

}  // namespace ot
