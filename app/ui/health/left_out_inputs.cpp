/*
 * Takes the lines from the run's input manifest when there is one, and turns to the imported
 * dataset's record just when there is none.
 */
#include "app/ui/health/left_out_inputs.h"

#include "app/common/logger.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace fs = std::filesystem;

std::vector<std::string> loadLeftOutInputLines(const fs::path& projectFolder) {
  try {
    if (const auto manifest = readInputManifest(reconstructionOutputDirectoryURL(projectFolder)))
      return leftOutInputLines(*manifest);
    std::vector<std::string> lines;
    if (const auto imported = readImportedDatasetRecord(projectFolder); imported && imported->leftOut)
      for (const auto& entry : *imported->leftOut) lines.push_back(entry.line());
    return lines;
  } catch (const std::exception& failure) {
    // A read of either record that throws ends here, so the caller gets an empty list.
    Logger("health", "left-out-inputs").notice(std::string("Input manifest not read: ") + failure.what());
    return {};
  }
}

}  // namespace ot
