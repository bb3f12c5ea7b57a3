#pragma once
// The images of an imported COLMAP dataset, as the project receives them. Training decodes the
// images its model uses inside the application's process, with decoders that are not written to
// withstand hostile files and that read only JPEG, PNG and WebP of the formats a dataset brings.
// So every image is first read through a picture reader: one that training reads as it is is
// copied once it decodes through; any other (TIFF, HEIC, GIF, 16-bit or CMYK pictures) is written
// as a JPEG of its full stored size, so the model's cameras still fit it, under the same name
// with ".jpg" for its extension, and the model's name for it changes with it. An image that the
// model uses and no reader can read refuses the import; one it does not use is copied as it is
// (training never opens it, and the media views read it through the readers).
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/media/picture_reader.h"

namespace ot::COLMAPDatasetTransfer {

struct UnreadableImage {
  std::string name;    // its path below the image folder
  std::string reason;  // in the words of a "Left out NAME: ..." line
  bool operator==(const UnreadableImage&) const = default;
};

struct DatasetImagesCopy {
  // The converted images: each name a model may give one (its path below the image folder, or
  // its file name alone) with its new name.
  std::map<std::string, std::string> renamed;
  // Sorted by name, copied as they are.
  std::vector<UnreadableImage> unreadable;
};

// Whether training reads a picture with this header as it is: an 8-bit JPEG of grey or colour,
// an 8-bit PNG or a WebP.
bool trainingReadsAsItIs(const PictureHeader& header);

// Copies the images below `source` but camera RAW files into `destination` at the same relative
// paths, reading and converting them on a few threads. `progress` gets the share done, at most
// once a second. Throws CancellationError, PictureReaderUnavailable, and file errors unchanged.
DatasetImagesCopy copyDatasetImages(const std::filesystem::path& source, const std::filesystem::path& destination,
                                    const std::function<void(double)>& progress, const CancellationToken& cancellation);

// Those of `images` that a model with these image names uses (every one when it has none).
std::vector<UnreadableImage> usedImages(const std::vector<UnreadableImage>& images, const std::set<std::string>& names);

// Gives the images of a binary "images.bin" their new names; written atomically.
void renameModelImages(const std::filesystem::path& imagesFile, const std::map<std::string, std::string>& renamed);

}  // namespace ot::COLMAPDatasetTransfer
