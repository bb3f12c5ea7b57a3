#pragma once
// The photos a finished run left out while it prepared its images (damaged files, files that are
// no picture), as lines a person reads beside the result: "Left out notes.jpg: ...". Read from
// the run's input manifest, which marks each such input as failed in staging.
#include <filesystem>
#include <string>
#include <vector>

#include "app/reconstruction/evaluation/input_manifest.h"

namespace ot {

// One line per left-out input, in manifest order.
std::vector<std::string> leftOutInputLines(const ReconstructionInputManifest& manifest);

// The lines of the project's promoted run; none without a readable manifest. Reads a file: run
// it off the main thread.
std::vector<std::string> loadLeftOutInputLines(const std::filesystem::path& projectFolder);

}  // namespace ot
