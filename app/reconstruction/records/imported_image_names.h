#pragma once
// The names an imported dataset's images had in the person's folder. The import writes each image
// that training cannot read as it is as a JPEG ("frame_00003.tif" becomes "frame_00003.jpg") and
// gives the model the new name; the imported dataset's record beside the reconstruction keeps the
// person's name of each image it renamed, so that the views show the person's own names. Projects
// imported by earlier versions keep them in a file of their own, "imported-image-names.json".

#include <filesystem>
#include <map>
#include <string>

namespace ot {

// The model's name of an image -> the person's name of it, from the imported dataset's record in
// the reconstruction's output folder, or from the file of an earlier version's import; empty
// when there is none. Throws JsonError for a malformed file of an earlier version.
std::map<std::string, std::string> readImportedImageNames(const std::filesystem::path& outputFolder);

}  // namespace ot
