#pragma once
// The training input dataset: a copy of a reconstruction's published model ("sparse/0") and its
// images in COLMAP layout, without the images the user skipped (their files, their records in
// "images.bin", and the 3D points that lose their support), with the masks an imported dataset
// brought in. Images, masks and the database are hard links; the model files are copied or
// rewritten. The new dataset is built beside the old one and swapped in whole, so a training that
// reads the old one never sees a half-built folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/projects/project.h"
#include "app/reconstruction/records/described_error.h"

namespace ot {

enum class COLMAPSparseDatasetFilterErrorCase { noImages, noUsableSourceModel, emptyFilteredModel };

class COLMAPSparseDatasetFilterError : public DescribedError<COLMAPSparseDatasetFilterErrorCase> {
 public:
  static COLMAPSparseDatasetFilterError noImages();
  static COLMAPSparseDatasetFilterError noUsableSourceModel();
  static COLMAPSparseDatasetFilterError emptyFilteredModel();

 private:
  using DescribedError::DescribedError;
};

// <project>/Training/Vrenna/input-dataset
std::filesystem::path trainingInputDatasetURL(const std::filesystem::path& projectFolder);

// The path of every skipped picture below its linked folder, with slashes: what an imported
// dataset's model and image folder name it by. A path outside its folder names nothing.
std::unordered_set<std::string> excludedTrainingImageNames(const std::vector<CaptureSource>& sources);

// Rebuilds `destination` from `source` and returns it: the folder to train on, holding the one
// model the training and the viewer share.
std::filesystem::path prepareTrainingInputDataset(const OrvaleProject& project, const std::filesystem::path& source,
                                                  const std::filesystem::path& destination);

// Removes the dataset folder; ignores every failure.
void removeTrainingInputDataset(const std::filesystem::path& projectFolder) noexcept;

std::optional<std::string> relativePathUnderRoot(const std::filesystem::path& root, const std::filesystem::path& file);
void linkTrainingImages(const std::filesystem::path& sourceImages, const std::filesystem::path& destinationImages,
                        const std::unordered_set<std::string>& excludedNames);
std::unordered_set<std::uint32_t> excludedImageIDs(const std::filesystem::path& imagesFile,
                                                   const std::unordered_set<std::string>& excludedNames);
std::unordered_set<std::int64_t> retainedPointIDs(const std::filesystem::path& pointsFile,
                                                  const std::unordered_set<std::uint32_t>& excludedImageIDs);

}  // namespace ot
