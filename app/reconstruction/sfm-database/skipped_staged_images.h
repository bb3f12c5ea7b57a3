#pragma once
// The names that staging gave the photos a user skipped after a reconstruction. The model and
// its "images" folder know the staged names ("00001-IMG-1000.jpg"), the project the source
// paths ("/photos/IMG 1000.JPG"); the run's input manifest records both, per input.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/projects/project.h"
#include "app/reconstruction/evaluation/input_manifest.h"

namespace ot {

// The staged name of every manifest input that the sources now skip: an image-folder input whose
// path the source lists as excluded, and every input of a single-photo source that the project no
// longer has (skipping such a photo removes its source). Manifest sources are matched to the
// project's sources by their path; a manifest of an older version, which lacks the paths, and a
// folder that moved fall back to the stable identifier only where that pairs them unambiguously.
// A source that cannot be told apart from another of its name counts as not skipped.
std::unordered_set<std::string> skippedStagedImageNames(const OrvaleProject& project,
                                                        const ReconstructionInputManifest& manifest);

// Reads "input-manifest.json" of a reconstruction folder and maps through it; without a manifest
// (an imported dataset, whose images keep their names) the set is empty. Throws when the manifest
// is there but cannot be read: a skip must not be lost silently.
std::unordered_set<std::string> skippedStagedImageNames(const OrvaleProject& project,
                                                        const std::filesystem::path& reconstructionFolder);

// The path in the project's sources of the photo that staging named `stagedName`: the single
// photo itself, or the file below its folder. None for a frame of a video, a source the project
// no longer has, or a name the manifest does not hold.
std::optional<std::filesystem::path> sourcePathOfStagedImage(const OrvaleProject& project,
                                                             const ReconstructionInputManifest& manifest,
                                                             std::string_view stagedName);
// Reads the reconstruction folder's manifest as above; none without one. Throws when it is
// there but cannot be read.
std::optional<std::filesystem::path> sourcePathOfStagedImage(const OrvaleProject& project,
                                                             const std::filesystem::path& reconstructionFolder,
                                                             std::string_view stagedName);

}  // namespace ot
