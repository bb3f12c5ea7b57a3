#pragma once
// The names an imported dataset's images had in the person's folder. The import writes each image
// that training cannot read as it is as a JPEG ("frame_00003.tif" becomes "frame_00003.jpg") and
// gives the model the new name; this record, beside the imported reconstruction, keeps the
// person's name of each image it renamed, so that the views show the person's own names.

#include <filesystem>
#include <map>
#include <string>

namespace ot {

// "imported-image-names.json" in the reconstruction's output folder.
std::filesystem::path importedImageNamesURL(const std::filesystem::path& outputFolder);

// `names`: the model's name of an image -> the person's name of it. Written atomically.
void writeImportedImageNames(const std::filesystem::path& outputFolder, const std::map<std::string, std::string>& names);

// The record's names; empty when there is none. Throws JsonError for a malformed record.
std::map<std::string, std::string> readImportedImageNames(const std::filesystem::path& outputFolder);

}  // namespace ot
