#pragma once
// An imported dataset's sparse model, read whole before anything of the dataset is copied: a
// model that cannot be read to its end, that reads two ways (bytes after a file's last record, one
// camera, image or point id given to two records), whose cameras hold values no camera has, or
// whose image names lead out of its image folder refuses the import, so a project never holds a
// model that training and the health report would read only in part, differently from each other,
// or outside the project.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconstruction/sfm-database/dataset_image_names.h"

namespace ot::COLMAPDatasetTransfer {

// Reads the binary model in `folder` (cameras.bin, images.bin, points3D.bin) whole, every track
// and observation included, and returns its images in file order. Throws
// COLMAPDatasetTransferError (damagedModel) naming the file and why, by its name with
// `shownExtension` (".txt" for a model converted from text, whose person knows only those files);
// std::system_error when a file cannot be opened.
std::vector<ModelImage> readWholeModel(const std::filesystem::path& folder, std::string_view shownExtension = ".bin");

// What Windows tools write at the start of a UTF-8 text file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The components of a model's image name, a path below the image folder, in order: split at "/"
// and at "\\" (a model made on Windows uses them), empty and "." components dropped, ".." kept.
std::vector<std::string_view> imageNameParts(std::string_view name);

// The extension a dataset's picture is taken by: its file name from the last dot, as spelled, or
// nothing. A name made of dots and an extension (".jpg", "..jpg") has one too: std::filesystem
// gives ".jpg" none, while it is a JPEG the model may name.
std::string_view nameExtension(std::string_view fileName);

// Whether a model's image name, a path below the image folder, stays below it: not absolute and
// never climbing above it with "..". Backslashes count as separators, as a model made on Windows
// uses them.
bool imageNameStaysInside(std::string_view name);

}  // namespace ot::COLMAPDatasetTransfer
