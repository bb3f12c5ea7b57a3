#pragma once
// The images of an imported COLMAP dataset, as the project receives them. Training decodes the
// images its model uses inside the application's process, with decoders that are not written to
// withstand hostile files. So every image is first read through a picture reader, and the
// engine's own rule (engine/include/orvale_vrenna_pictures.h), asked with the reader's header
// facts, tells what becomes of it: one that training reads as it is is copied once it decodes
// through; any other (TIFF, HEIC, GIF, 16-bit or CMYK pictures, animations) is written as a JPEG
// of its full stored size and first frame, so the model's cameras still fit it, under the same
// name with ".jpg" for its extension (or another name that no file and no model name has, so that
// no other view trains from it), and the model's name for it changes with it. One past
// training's decode limit, one that would need converting and is larger than a JPEG can hold,
// and one that no reader can read, refuses the import; a picture no model name takes is left out,
// never read or converted. Only
// files whose resolved path stays inside the image folder's dataset are read, each opened once
// (dataset_files.h): the readers read the project's copy of it.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/sfm-database/dataset_image_names.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "engine/include/orvale_vrenna_pictures.h"

namespace ot::COLMAPDatasetTransfer {

struct DatasetImagesCopy {
  // The model's names that change, each with its new name (a path below the image folder): so
  // that the model names each file as it is spelled, a converted picture's name, one taken in
  // place of a file the dataset lacks, and one spelled otherwise than its file (in case, or with
  // "./").
  std::map<std::string, std::string> renamed;
  // The converted pictures, and the hidden ones and those of folders named "masks" under a name
  // of their own: the new name of
  // each with its path below the image folder.
  std::map<std::string, std::string> converted;
  // By their paths below the image folder, sorted: those no reader can read (or that could not
  // be opened), not copied; those past training's decode limit, copied as they are.
  std::vector<LeftOutItem> unreadable;
  std::vector<LeftOutItem> tooLarge;
  // By their paths below the image folder, sorted: those whose size is not their camera's, when
  // the sizes were given; not copied.
  std::vector<LeftOutItem> notFittingTheirCameras;
  // Not taken, by their paths below the dataset: files whose names training takes for another
  // image's (dataset_image_names.h), and files no model name takes.
  std::vector<LeftOutItem> leftOut;
  // Taken under another name, by their paths below the dataset with their new names: pictures
  // in a folder named "masks", which training's dataset reader takes for masks, and pictures
  // whose names hold a "\", which training reads as a folder's end.
  std::vector<LeftOutItem> renamedForTraining;
  // The model's names that take no file at their own paths: one taken in place of it, or none;
  // but not those told above with the file they mean.
  std::vector<ModelImageFile> notAtTheirPaths;
  // Each picture put into `destination`, by its path below the image folder: its path below
  // `destination`, and its stored size (a converted copy keeps it).
  struct TakenPicture {
    std::string installed;
    int width = 0, height = 0;
  };
  std::map<std::string, TakenPicture> taken;
};

// Whether training reads the picture `file` with this header as it is, must have it converted,
// or cannot read it at its size: the engine's own rule, asked with the header's facts at the
// resolution training runs at.
orvale_vrenna::PictureVerdict trainingVerdict(const PictureHeader& header, const std::filesystem::path& file);
// The same for a mask, which training decodes whole whatever its name.
orvale_vrenna::PictureVerdict trainingMaskVerdict(const PictureHeader& header);

// The folder beside `destination` where copyDatasetImages keeps the copies it reads, at the same
// paths below it, until each is put in its place.
std::filesystem::path readingFolder(const std::filesystem::path& destination);

// Copies those of `files`, the images below `source` as imageFiles(source, dataset) listed them,
// that the model's names take (every one but camera RAW files when it has none) into
// `destination` at the same relative paths, reading and converting them on a few threads; of
// images whose names differ only in case, the one the model names as it is spelled. With
// `cameraSizes` (a model name's camera width and height), a picture whose stored size is not its
// camera's is listed and not copied. `progress` gets the share done, at most once a second.
// Throws CancellationError, PictureReaderUnavailable, and file errors unchanged.
using CameraSizes = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;
DatasetImagesCopy copyDatasetImages(const std::filesystem::path& source, const std::filesystem::path& dataset,
                                    const std::vector<std::filesystem::path>& files,
                                    const std::filesystem::path& destination, const std::set<std::string>& names,
                                    const std::function<void(double)>& progress, const CancellationToken& cancellation,
                                    const CameraSizes& cameraSizes = {});


// Gives the images of a binary "images.bin" their new names; written atomically.
void renameModelImages(const std::filesystem::path& imagesFile, const std::map<std::string, std::string>& renamed);

}  // namespace ot::COLMAPDatasetTransfer
