#include "app/ui/health/left_out_inputs.h"

#include "app/common/logger.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace fs = std::filesystem;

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
