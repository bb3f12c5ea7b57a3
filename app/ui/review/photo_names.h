#pragma once
// The names people know their photos by. Staging renames every input ("00001-IMG_1000.jpg"), and
// the model, its image folder and the health report keep those names; the run's input manifest
// records, per input, both the staged name and where the photo lies in its source.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/reconstruction/evaluation/input_manifest.h"

namespace ot {

// Staged name -> the photo's name in its source: its path below the folder it was added from (or
// its file name); a video frame is named by its video and time ("Walk.mp4 at 0:03.2").
using PhotoNames = std::unordered_map<std::string, std::string>;
PhotoNames photoNamesByStagedName(const ReconstructionInputManifest& manifest);

// The project's run manifest mapped as above; without one (an imported dataset), the person's
// names of the images its import renamed. Empty when neither is there or it cannot be read (the
// model's names are shown then, as an imported dataset's own names are).
PhotoNames loadProjectPhotoNames(const std::filesystem::path& projectFolder);

// The name to show for a staged image name: its source name when known, else the name itself.
std::string photoDisplayName(const PhotoNames& names, std::string_view stagedName);

}  // namespace ot
