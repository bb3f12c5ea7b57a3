#include "app/ui/health/left_out_inputs.h"

#include "app/common/logger.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace fs = std::filesystem;

std::vector<std::string> leftOutInputLines(const ReconstructionInputManifest& manifest) {
  std::vector<std::string> lines;
  for (const ReconstructionInputItem& item : manifest.items) {
    // Staging marks a photo it could not take as failed. The manifest keeps no reason; nearly
    // always it is the decode check refusing the file (one that passed it and then could not be
    // copied is rare, and its own message is in the run's log).
    if (!item.wasLeftOutInStaging()) continue;
    const std::string name = fs::path(item.originalIdentifier).filename().string();
    lines.push_back("Left out " + (name.empty() ? item.originalIdentifier : name) +
                    ": it is damaged or not a picture");
  }
  return lines;
}

std::vector<std::string> loadLeftOutInputLines(const fs::path& projectFolder) {
  try {
    const auto manifest = readInputManifest(reconstructionOutputDirectoryURL(projectFolder));
    return manifest ? leftOutInputLines(*manifest) : std::vector<std::string>{};
  } catch (const std::exception& failure) {
    Logger("health", "left-out-inputs").notice(std::string("Input manifest not read: ") + failure.what());
    return {};
  }
}

}  // namespace ot
