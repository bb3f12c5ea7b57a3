/*
 * Locates the executables a run starts, joins the path of its sparse result, clears leftovers and
 * sums up its input as text. The functions share no state, and the short form of the tool lookup
 * hands the running executable's tools folder to the long one.
 */
#include "app/reconstruction/runner/run_locations.h"

#include "app/common/number_format.h"
#include "app/platform/app_folders.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"

namespace ot {

std::filesystem::path bundledToolURL(const std::string& name, const std::filesystem::path& toolsFolder) {
  // Checked before the path is handed out, so a missing tool is reported by name here and not as a
  // process that fails to start.
  if (!hasExecutableTool(name, toolsFolder)) throw ReconstructionRunnerError::missingBundledTool(name);
  return toolsFolder / name;
}

std::filesystem::path bundledToolURL(const std::string& name) {
  return bundledToolURL(name, AppFolders::forRunningExecutable().toolsFolder());
}

void removeItems(const std::vector<std::filesystem::path>& items) noexcept {
  for (const auto& item : items) removeItemQuietly(item);
}

std::string describeReconstructionInput(const ReconstructionRunInput& input) {
  return std::string(input.isSequenceLike() ? "sequence-like" : "unordered/mixed") + ", " +
         std::to_string(input.imageCount) + " images, " + std::to_string(input.videoSourceCount) +
         " video sources, " + std::to_string(input.generatedFrameCount) + " generated frames, " +
         std::to_string(input.imageDirectoryCount) + " image directories, ordered-name ratio " +
         formatFixed(input.orderedNameRatio, 2);
}

std::filesystem::path finalSparseOutputURL(const OrvaleProject& project) {
  return project.url / "Reconstruction" / "GLOMAP" / "sparse";
}

}  // namespace ot
