#pragma once
// Takes an existing COLMAP dataset (a folder, or a zip archive of one) as a project's
// reconstruction: finds its sparse model (binary or text) and image folder by scoring every
// folder, converts a text model with the tool's model_converter, and writes images, binary model
// and database into "Reconstruction/GLOMAP" as a run leaves them, levelled. The new folder is
// built beside the old one and swapped in at the end, so a failed import keeps the old
// reconstruction.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/common/cancellation.h"
#include "app/common/unfinished_work.h"
#include "app/projects/project.h"
#include "app/reconstruction/evaluation/enum_coding.h"
#include "app/reconstruction/records/described_error.h"
#include "app/reconstruction/sfm-database/dataset_image_names.h"
#include "app/reconstruction/sfm-database/replaced_trainings.h"

namespace ot {

struct COLMAPDatasetSource {
  enum class Kind { folder, zip };
  Kind kind = Kind::folder;
  std::filesystem::path url;
};

struct COLMAPDatasetTransferEvent {
  double progress = 0;
  std::string detail;
};

enum class COLMAPDatasetTransferErrorCase {
  archiveExtractionFailed,
  archiveCreationFailed,
  noSparseModel,
  noImages,
  modelConversionFailed,
  missingCOLMAPWorker,
  // The model names camera RAW photos, which training cannot read.
  rawPhotos,
  // The model uses images that no picture reader could read.
  unreadableImages,
  // A model file cannot be read to its end, or holds values no camera has.
  damagedModel,
  // The model names images outside its image folder.
  imageNamesOutside,
  // The model uses files that are links to places outside the dataset's folder.
  linksOutside,
  // The model names images whose names differ only in case, which training takes for one.
  imageNamesDifferOnlyInCase,
  // Two of the model's images name one file (one name twice, or one path spelled two ways).
  imagesNamingOneFile,
  // The model holds no images.
  modelWithoutImages,
  // The model's image folder is a link out of the dataset, and the pictures beside it that would
  // be taken in its place are not of their cameras' sizes.
  picturesNotFittingCameras,
  // A file of the import could not be written into the project, or read for it.
  fileNotCopied,
};

namespace COLMAPDatasetTransfer {

// One item of a dataset that was not taken as it is, with why.
struct LeftOutItem {
  std::string name;    // its path below the folder it was looked for in
  std::string reason;  // in the words of a "Left out NAME: ..." line, or of a "Renamed" one
  // For a picture taken under another name: that name, as a path in the dataset like `name`.
  std::string takenAs;
  bool operator==(const LeftOutItem&) const = default;
};

}  // namespace COLMAPDatasetTransfer

class COLMAPDatasetTransferError : public DescribedError<COLMAPDatasetTransferErrorCase> {
 public:
  explicit COLMAPDatasetTransferError(Case kind);
  // archiveExtractionFailed, naming the archive by its file name, and why (a sentence).
  static COLMAPDatasetTransferError archiveExtractionFailed(const std::filesystem::path& archive, const std::string& cause);
  // rawPhotos, naming the photos (their names as the model gives them).
  static COLMAPDatasetTransferError rawPhotos(const std::vector<std::string>& names);
  // unreadableImages, naming the first few images with their reasons.
  static COLMAPDatasetTransferError unreadableImages(const std::vector<COLMAPDatasetTransfer::LeftOutItem>& images);
  // damagedModel, naming the model file (cameras.bin, images.bin, points3D.bin) and why.
  static COLMAPDatasetTransferError damagedModel(const std::string& file, const std::string& cause);
  // imageNamesOutside, naming the first few names as the model gives them.
  static COLMAPDatasetTransferError imageNamesOutside(const std::vector<std::string>& names);
  // linksOutside, naming the first few links by their paths in the dataset.
  static COLMAPDatasetTransferError linksOutside(const std::vector<std::string>& names);
  // imageNamesDifferOnlyInCase, naming the first few pairs of images by id and name.
  static COLMAPDatasetTransferError imageNamesDifferOnlyInCase(
      const std::vector<COLMAPDatasetTransfer::ImagesNamingOneFile>& pairs);
  static COLMAPDatasetTransferError modelWithoutImages();
  // picturesNotFittingCameras: the model's own image folder, the folder taken in its place, and
  // the first few pictures with their sizes.
  static COLMAPDatasetTransferError picturesNotFittingCameras(const std::string& ownFolder, const std::string& takenFolder,
                                                              const std::vector<COLMAPDatasetTransfer::LeftOutItem>& pictures);
  // fileNotCopied, naming the file (a picture by its path below the image folder) and the cause;
  // `written` when writing it into the project failed, else reading it from the dataset.
  static COLMAPDatasetTransferError fileNotCopied(const std::string& file, bool written, std::error_code cause);
  // imagesNamingOneFile, naming the first few pairs of images by id and name.
  static COLMAPDatasetTransferError imagesNamingOneFile(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ids,
                                                        const std::vector<std::string>& names);

 private:
  COLMAPDatasetTransferError(Case kind, std::string description);
};

namespace COLMAPDatasetTransfer {

enum class ModelFormat { binary, text };

}  // namespace COLMAPDatasetTransfer

// Raw values "Binary" and "Text" (rawValue, enumFromRawValue).
template <>
struct EnumNames<COLMAPDatasetTransfer::ModelFormat> {
  static constexpr std::string_view typeName = "model format";
  static constexpr std::array<std::string_view, 2> names{"Binary", "Text"};
};

namespace COLMAPDatasetTransfer {

struct ModelCandidate {
  std::filesystem::path url;
  ModelFormat format = ModelFormat::binary;
  std::int64_t score = 0;
};

struct ImageFolderCandidate {
  std::filesystem::path url;
  std::int64_t imageCount = 0;
  std::int64_t score = 0;
};

struct ImportResult {
  std::filesystem::path outputURL;  // G/"sparse"
  std::filesystem::path imagesURL;  // G/"images"
  std::int64_t imageCount = 0;
  ModelFormat modelFormat = ModelFormat::binary;
  // What of the dataset was not taken, by its path in the dataset (or in the archive), with why,
  // sorted: links to places outside the dataset's folder, archive entries that are links or lead
  // out of the archive, files of the image folder that are no pictures the import takes, that no
  // reader can read, camera RAW photos and files whose names differ only in case from another
  // image's. None of them is used by the model. And the images the model uses that the dataset
  // holds no file for, which training leaves out.
  std::vector<LeftOutItem> leftOut;
  // The images the import converted, by the model's new name of each: their names in the
  // person's dataset, to show them by.
  std::map<std::string, std::string> personsImageNames;
  // Held until the project's sources name the imported pictures, the import's last step: the
  // note of the running import (app/common/unfinished_work.h), which a start after a kill reads,
  // and the hidden folder it names for the mirror of the imported pictures those sources link.
  // Once the reconstruction is in, the note outlives the result: the step that saves the sources
  // lets it go (`done`), and a result dropped before leaves it for the next start to finish.
  std::shared_ptr<UnfinishedWorkNote> unfinishedWork;
  std::optional<std::filesystem::path> mirror;
  // What of the trainings of the reconstruction it replaced could not be removed, with why.
  ItemsNotRemoved trainingsNotRemoved;
};

// The folders an import makes, named before it starts so that the note of the running import
// can name them: its temporary folder, and the hidden folder in the project's "Reconstruction"
// where it prepares the reconstruction that then replaces "GLOMAP" in one step.
struct ImportFolders {
  std::filesystem::path temporary;
  std::filesystem::path prepared;
  // Where the trainings of the reconstruction it replaces go on their way out (replaced_trainings.h).
  std::filesystem::path replacedTrainings;
};
ImportFolders newImportFolders(const std::filesystem::path& projectFolder);
// How those folders' names begin, each followed by a UUID.
inline constexpr std::string_view kTemporaryImportFolderPrefix = "OrvaleTamrikCOLMAPImport-";
inline constexpr std::string_view kPreparedImportFolderPrefix = ".GLOMAP-import-";

using ProgressHandler = std::function<void(const COLMAPDatasetTransferEvent&)>;

// `tool` converts a text model (the bundled tool when none is given); it is looked for only
// then, and missing it is missingCOLMAPWorker. Throws COLMAPDatasetTransferError,
// CancellationError, PictureReaderUnavailable, or file and process errors unchanged. Camera RAW
// photos (ARW, DNG) that the model names are refused (rawPhotos): training reads no RAW, and a
// converted copy would need its cameras measured again; RAW files the model does not name are not
// taken. Every other image is read through a picture reader first, and converted when training
// cannot read it as it is (see copyDatasetImages); one that the model uses and no reader can read
// refuses the import (unreadableImages), before the project's reconstruction changes. A model
// whose image names differ only in case is refused (imageNamesDifferOnlyInCase), as is one that
// uses a file behind a link out of the dataset, the file itself or a folder above it
// (linksOutside). Each file taken is opened once, without following links (dataset_files.h).
// The import works in `folders` (new ones when none are given) and calls `preparedMade` once the
// prepared folder is there, before anything goes into it.
ImportResult importDataset(const COLMAPDatasetSource& source, const OrvaleProject& project,
                           const ProgressHandler& progress, const CancellationToken& cancellation = {},
                           std::optional<std::filesystem::path> tool = std::nullopt,
                           std::optional<ImportFolders> folders = std::nullopt,
                           const std::function<void()>& preparedMade = {});

// The best-scoring complete model below `root`, a model behind a link that leads outside it too
// (which the import then refuses, naming the link); throws noSparseModel.
ModelCandidate bestModelCandidate(const std::filesystem::path& root);

std::int64_t modelCandidateScore(const std::filesystem::path& folder, const std::filesystem::path& root,
                                 ModelFormat format);
std::set<std::string> modelImageNames(const ModelCandidate& model);
std::set<std::string> textModelImageNames(const std::filesystem::path& imagesTxt);
// The dataset images below `root` (not in hidden folders), only those whose resolved path stays
// inside `within` (`root` when empty): a link to a place outside it is left out.
std::vector<std::filesystem::path> imageFiles(const std::filesystem::path& root, const std::filesystem::path& within = {});
// The files below `root` (not in hidden folders, links not followed) that are no dataset images
// by their extensions.
std::vector<std::filesystem::path> nonPictureFiles(const std::filesystem::path& root);
// The links below `root` (not in hidden folders) whose resolved path leaves it, or that lead
// nowhere.
std::vector<std::filesystem::path> linksLeadingOutside(const std::filesystem::path& root);
// Whether `item` resolves to a place inside `root` (both resolved first).
bool staysInside(const std::filesystem::path& item, const std::filesystem::path& root);
bool isRawPhoto(const std::filesystem::path& file);
std::vector<ImageFolderCandidate> imageFolderCandidates(const std::filesystem::path& root, const ModelCandidate& model,
                                                        const std::set<std::string>& names);
std::string relativePath(const std::filesystem::path& base, const std::filesystem::path& item);
std::int64_t pathDistance(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace COLMAPDatasetTransfer

}  // namespace ot
