#pragma once
// Where a run finds the tool and leaves its results, and the one-line summary of its input.

#include <filesystem>
#include <string>
#include <vector>

#include "app/projects/project.h"
#include "app/reconstruction/records/run_input.h"

namespace ot {

// The executable `name` in the application's "Tools" folder; throws
// ReconstructionRunnerError::missingBundledTool when it is missing or not executable.
std::filesystem::path bundledToolURL(const std::string& name);
std::filesystem::path bundledToolURL(const std::string& name, const std::filesystem::path& toolsFolder);

// Removes every item (folders with their content); ignores every failure.
void removeItems(const std::vector<std::filesystem::path>& items) noexcept;

// "sequence-like, 40 images, 0 video sources, 0 generated frames, 1 image directories,
// ordered-name ratio 0.90"
std::string describeReconstructionInput(const ReconstructionRunInput& input);

// <project>/Reconstruction/GLOMAP/sparse, whether it exists or not.
std::filesystem::path finalSparseOutputURL(const OrvaleProject& project);

}  // namespace ot
