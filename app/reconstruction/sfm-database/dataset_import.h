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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/projects/project.h"
#include "app/reconstruction/evaluation/enum_coding.h"
#include "app/reconstruction/records/described_error.h"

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
};

namespace COLMAPDatasetTransfer {
struct UnreadableImage;
}

class COLMAPDatasetTransferError : public DescribedError<COLMAPDatasetTransferErrorCase> {
 public:
  explicit COLMAPDatasetTransferError(Case kind);
  // rawPhotos, naming the photos (their names as the model gives them).
  static COLMAPDatasetTransferError rawPhotos(const std::vector<std::string>& names);
  // unreadableImages, naming the first few images with their reasons.
  static COLMAPDatasetTransferError unreadableImages(const std::vector<COLMAPDatasetTransfer::UnreadableImage>& images);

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
};

using ProgressHandler = std::function<void(const COLMAPDatasetTransferEvent&)>;

// `tool` converts a text model (the bundled tool when none is given); it is looked for only
// then, and missing it is missingCOLMAPWorker. Throws COLMAPDatasetTransferError,
// CancellationError, PictureReaderUnavailable, or file and process errors unchanged. Camera RAW
// photos (ARW, DNG) that the model names are refused (rawPhotos): training reads no RAW, and a
// converted copy would need its cameras measured again; RAW files the model does not name are not
// taken. Every other image is read through a picture reader first, and converted when training
// cannot read it as it is (see copyDatasetImages); one that the model uses and no reader can read
// refuses the import (unreadableImages), before the project's reconstruction changes.
ImportResult importDataset(const COLMAPDatasetSource& source, const OrvaleProject& project,
                           const ProgressHandler& progress, const CancellationToken& cancellation = {},
                           std::optional<std::filesystem::path> tool = std::nullopt);

// The best-scoring complete model below `root`; throws noSparseModel.
ModelCandidate bestModelCandidate(const std::filesystem::path& root);

std::int64_t modelCandidateScore(const std::filesystem::path& folder, const std::filesystem::path& root,
                                 ModelFormat format);
std::set<std::string> modelImageNames(const ModelCandidate& model);
std::set<std::string> textModelImageNames(const std::filesystem::path& imagesTxt);
std::vector<std::filesystem::path> imageFiles(const std::filesystem::path& root);
bool isRawPhoto(const std::filesystem::path& file);
std::vector<ImageFolderCandidate> imageFolderCandidates(const std::filesystem::path& root, const ModelCandidate& model,
                                                        const std::set<std::string>& names);
std::string relativePath(const std::filesystem::path& base, const std::filesystem::path& item);
std::int64_t pathDistance(const std::filesystem::path& a, const std::filesystem::path& b);

// Expands a zip archive into `destination`, refusing entries that are absolute, climb out with
// "..", are links, or would inflate beyond `maximumBytes` in all.
void extractZipArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                       std::uint64_t maximumBytes);

}  // namespace COLMAPDatasetTransfer

}  // namespace ot
