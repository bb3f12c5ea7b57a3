#pragma once
// The photos a finished run left out while it prepared its images (damaged files, files that are
// no picture, files that could not be copied), as lines a person reads beside the result:
// "Left out notes.jpg: why". Read from the run's input manifest, which marks each such input as
// failed in staging with its reason (leftOutInputLines). A model imported from a COLMAP dataset
// has no manifest: its lines are the entries the import left out, from the import's note.
#include <filesystem>
#include <string>
#include <vector>

#include "app/reconstruction/evaluation/input_manifest.h"

namespace ot {

// The lines of the project's promoted run; none without a readable manifest. Reads a file: run
// it off the main thread.
std::vector<std::string> loadLeftOutInputLines(const std::filesystem::path& projectFolder);

}  // namespace ot
