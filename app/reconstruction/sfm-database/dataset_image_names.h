#pragma once
// An imported dataset's image names as training looks them up. Training finds a model's image by
// the end of a file's path, whatever its case (the engine's file lookup), and keeps one file of
// names that differ only in case. So two model images whose names differ only in case would
// train from one photo, a file that differs from a model image's name only in case could be
// trained from in its place, and a model image the dataset holds no file for is dropped from
// training: the import refuses the first, leaves the second out and tells the third by name.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot::COLMAPDatasetTransfer {

// The form under which training's lookup takes a path below the image folder: lower-cased as
// training does, backslashes as separators.
std::string trainingLookupKey(std::string_view path);

// The pairs of the model's names that training takes for one image (each name with the first
// one before it that it collides with), in the model's order.
std::vector<std::pair<std::string, std::string>> namesDifferingOnlyInCase(const std::vector<std::string>& modelNames);

// Of `files` (paths below the image folder), each one whose name training takes for another's,
// with the one kept in its place: of each such set, the one the model names as it is spelled is
// kept, or, when the model names none so, the first in byte order.
std::vector<std::pair<std::string, std::string>> filesDifferingOnlyInCase(const std::vector<std::string>& files,
                                                                         const std::set<std::string>& names);

// The model's names that training would find no file for among `files` (paths below the image
// folder, which the project keeps as "images"), sorted.
std::vector<std::string> namesWithoutFile(const std::set<std::string>& names, const std::vector<std::string>& files);

}  // namespace ot::COLMAPDatasetTransfer
