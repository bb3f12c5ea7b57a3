#pragma once
// An imported dataset's image names as training takes them. Training finds a model's image by its
// path below the image folder, whatever its case, and only where no file is there by the one file
// whose path ends with the name (engine/include/orvale_vrenna_names.h, the rule the engine itself
// follows); it keeps one file of names that differ only in case. So two model images whose names
// differ only in case would train from one photo, a file that differs from a model image's name
// only in case could be trained from in its place, and a model image the dataset holds no file
// for is dropped from training: the import refuses the first, leaves the second out, and tells
// the third by name, as it tells a file taken in place of a missing one.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/include/orvale_vrenna_names.h"

namespace ot::COLMAPDatasetTransfer {

// One image record of a model: its id, its name as stored, and the size of its camera.
struct ModelImage {
  std::uint32_t id = 0;
  std::string name;
  std::uint64_t cameraWidth = 0, cameraHeight = 0;
};

// Two of a model's images whose names training takes for one file, in the model's order.
struct ImagesNamingOneFile {
  ModelImage first, second;
  bool onlyCaseDiffers = false;  // the names differ, and only in case; else they are one name, or
                                 // one path spelled two ways ("./a.jpg" and "a.jpg")
};

// Each image whose name training takes for an earlier image's, with the first of those, in the
// model's order: two views of them would train from one photo.
std::vector<ImagesNamingOneFile> imagesNamingOneFile(const std::vector<ModelImage>& images);

// Of `files` (paths below the image folder), each one whose name training takes for another's,
// with the one kept in its place: of each such set, the one the model names as it is spelled is
// kept, or, when the model names none so, the first in byte order.
std::vector<std::pair<std::string, std::string>> filesDifferingOnlyInCase(const std::vector<std::string>& files,
                                                                         const std::set<std::string>& names);

// A model's image name with the file training takes for it.
struct ModelImageFile {
  std::string name;
  orvale_vrenna::ImageFileMatch match = orvale_vrenna::ImageFileMatch::none;
  std::string file;           // its path below the image folder: when it is exact or onlyFileEndingSo,
                              // else the one file ending so for anotherViewsFile
  std::size_t endingSo = 0;   // for severalEndingSo, how many files end so
  bool taken() const;         // exact or onlyFileEndingSo
};

// The file each of the model's names takes among `files` (paths below the image folder, with no
// two that differ only in case), in the order of the names.
std::vector<ModelImageFile> filesOfModelNames(const std::set<std::string>& names, const std::vector<std::string>& files);

// Those of `files` (paths below the image folder) that a model name may take: one at a name's
// path, or one whose path ends with a name. A model that may use a file the import cannot take
// (a link out of the dataset) is refused rather than trained without it.
std::vector<std::string> filesNamesMayTake(const std::set<std::string>& names, const std::vector<std::string>& files);

}  // namespace ot::COLMAPDatasetTransfer
