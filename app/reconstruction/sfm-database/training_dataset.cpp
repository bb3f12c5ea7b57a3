#include "app/reconstruction/sfm-database/training_dataset.h"

#include <algorithm>
#include <system_error>

#include "app/common/ascii_text.h"
#include "app/common/path_swap.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/skipped_staged_images.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// GIF and WebP photos come in through a dataset import (which takes them as they are) and the
// engine decodes both; leaving them out would drop photos that "images.bin" still names.
bool isTrainingImage(const fs::path& file) {
  const auto extension = asciiLowercased(file.extension().string());
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".heic" ||
         extension == ".tif" || extension == ".tiff" || extension == ".gif" || extension == ".webp";
}

std::string withSlashes(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

bool usable(const fs::path& sparse) {
  try {
    const auto counts = readSparseModelCounts(sparse);
    return counts && counts->usable();
  } catch (const std::exception&) {
    return false;
  }
}

// A hard link where the file system allows one (the dataset is rebuilt at every training start),
// else a copy.
void linkOrCopyFile(const fs::path& from, const fs::path& to) {
  std::error_code linkError;
  fs::create_hard_link(from, to, linkError);
  if (linkError) fs::copy_file(from, to);
}

// Linked like the images, since the database can be large; its readers (dense seeds) only ever
// read it. A database whose write-ahead log still holds part of its content is copied with that
// log instead, so the two stay a consistent pair whatever later happens to the reconstruction's
// own file.
void placeDatabase(const fs::path& from, const fs::path& to) {
  const fs::path log = from.string() + "-wal";
  std::error_code error;
  if (fs::file_size(log, error) == 0 || error) {
    linkOrCopyFile(from, to);
    return;
  }
  fs::copy_file(from, to);
  fs::copy_file(log, to.string() + "-wal");
}

// The masks an imported dataset brought in beside its images, each where training's rule finds it
// for its own photo alone: the mask of a photo left out then passes for none of those that stay.
void linkMasks(const fs::path& sourceMasks, const fs::path& destinationMasks) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(sourceMasks, error))) return;
  for (fs::recursive_directory_iterator it(sourceMasks, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || typeError || it->is_symlink(typeError)) continue;
    const auto target = destinationMasks / it->path().lexically_relative(sourceMasks);
    fs::create_directories(target.parent_path());
    linkOrCopyFile(it->path(), target);
  }
}

}  // namespace

COLMAPSparseDatasetFilterError COLMAPSparseDatasetFilterError::noImages() {
  return {Case::noImages, "No reconstruction images were found."};
}
COLMAPSparseDatasetFilterError COLMAPSparseDatasetFilterError::noUsableSourceModel() {
  return {Case::noUsableSourceModel, "The reconstruction has no usable sparse model."};
}
COLMAPSparseDatasetFilterError COLMAPSparseDatasetFilterError::emptyFilteredModel() {
  return {Case::emptyFilteredModel, "Skipping those images removed the usable sparse model."};
}

fs::path trainingInputDatasetURL(const fs::path& projectFolder) {
  return projectFolder / "Training" / "Vrenna" / "input-dataset";
}

std::optional<std::string> relativePathUnderRoot(const fs::path& root, const fs::path& file) {
  auto rootText = root.lexically_normal().string();
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
  const auto fileText = file.lexically_normal().string();
  if (!fileText.starts_with(rootText + "/")) return std::nullopt;
  return fileText.substr(rootText.size() + 1);
}

std::unordered_set<std::string> excludedTrainingImageNames(const std::vector<CaptureSource>& sources) {
  // A view is left out by its own path: two folders of a dataset may each hold an "x.jpg", and
  // leaving one out must not take the other's view with it.
  std::unordered_set<std::string> names;
  for (const auto& source : sources) {
    if (source.kind != CaptureSourceKind::imageFolder) continue;
    for (const auto& excluded : source.excludedPaths)
      if (const auto relative = relativePathUnderRoot(source.path, excluded)) names.insert(withSlashes(*relative));
  }
  return names;
}

void linkTrainingImages(const fs::path& sourceImages, const fs::path& destinationImages,
                        const std::unordered_set<std::string>& excludedNames) {
  std::error_code error;
  fs::recursive_directory_iterator it(sourceImages, fs::directory_options::none, error);
  if (error) throw COLMAPSparseDatasetFilterError::noImages();
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& entry = *it;
    const auto name = entry.path().filename().string();
    if (name.starts_with(".")) {
      if (entry.is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    std::error_code typeError;
    if (!entry.is_regular_file(typeError) || typeError || !isTrainingImage(entry.path())) continue;
    const auto relative = withSlashes(relativePathUnderRoot(sourceImages, entry.path()).value_or(name));
    if (excludedNames.contains(relative)) continue;
    const auto target = destinationImages / relative;
    fs::create_directories(target.parent_path());
    linkOrCopyFile(entry.path(), target);
  }
}

std::unordered_set<std::uint32_t> excludedImageIDs(const fs::path& imagesFile,
                                                   const std::unordered_set<std::string>& excludedNames) {
  const auto bytes = readSparseModelFile(imagesFile);
  COLMAPBinaryCursor cursor(bytes, imagesFile);
  const auto count = cursor.readCount();
  std::unordered_set<std::uint32_t> ids;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto id = cursor.readLittleEndianUInt32();
    cursor.skipBytes(56);
    cursor.readLittleEndianUInt32();
    const auto name = cursor.readName();
    cursor.skipRecords(cursor.readCount(), 24);
    if (matchesExcludedName(name, excludedNames)) ids.insert(id);
  }
  return ids;
}

std::unordered_set<std::int64_t> retainedPointIDs(const fs::path& pointsFile,
                                                  const std::unordered_set<std::uint32_t>& excludedImageIDs) {
  const auto bytes = readSparseModelFile(pointsFile);
  COLMAPBinaryCursor cursor(bytes, pointsFile);
  const auto count = cursor.readCount();
  std::unordered_set<std::int64_t> ids;
  ids.reserve(cursor.reservation(count, 1500000, 51));
  for (std::int64_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::int64_t>(cursor.readLittleEndianUInt64());
    cursor.skipBytes(35);
    const auto length = cursor.readCount();
    std::int64_t kept = 0;
    for (std::int64_t t = 0; t < length; ++t) {
      if (!excludedImageIDs.contains(cursor.readLittleEndianUInt32())) ++kept;
      cursor.skipBytes(4);
    }
    if (kept >= 2) ids.insert(id);
  }
  return ids;
}

fs::path prepareTrainingInputDataset(const OrvaleProject& project, const fs::path& source, const fs::path& destination) {
  // The source names match an imported dataset, which keeps them; the staged names match a
  // reconstruction of the application's own.
  auto excluded = excludedTrainingImageNames(project.sources);
  excluded.merge(skippedStagedImageNames(project, source));
  if (!usable(source / "sparse")) throw COLMAPSparseDatasetFilterError::noUsableSourceModel();

  // Built beside the destination and swapped in whole at the end. Even with nothing skipped the
  // engine gets this copy, never the reconstruction folder: that folder also keeps every
  // candidate's own model under "diagnostics", and the engine, which takes the model with the
  // most images, would train a candidate's unlevelled model instead of the published one.
  fs::create_directories(destination.parent_path());
  const auto building = destination.parent_path() / ("." + destination.filename().string() + ".building");
  removeItemQuietly(building);
  try {
    const auto model = building / "sparse" / "0";
    fs::create_directories(building / "images");
    fs::create_directories(model);
    linkTrainingImages(source / "images", building / "images", excluded);
    linkMasks(source / "masks", building / "masks");
    const auto sourceModel = source / "sparse" / "0";
    fs::copy_file(sourceModel / "cameras.bin", model / "cameras.bin");
    if (excluded.empty()) {
      fs::copy_file(sourceModel / "images.bin", model / "images.bin");
      fs::copy_file(sourceModel / "points3D.bin", model / "points3D.bin");
    } else {
      const auto imageIDs = excludedImageIDs(sourceModel / "images.bin", excluded);
      const auto pointIDs = retainedPointIDs(sourceModel / "points3D.bin", imageIDs);
      writeFilteredImagesFile(sourceModel / "images.bin", model / "images.bin", excluded, pointIDs);
      writeFilteredPointsFile(sourceModel / "points3D.bin", model / "points3D.bin", imageIDs, pointIDs);
    }
    std::error_code error;
    if (fs::exists(source / "database.db", error)) placeDatabase(source / "database.db", building / "database.db");
    if (!usable(building / "sparse")) throw COLMAPSparseDatasetFilterError::emptyFilteredModel();
    installPreparedItem(building, destination);
  } catch (...) {
    removeItemQuietly(building);
    throw;
  }
  return destination;
}

void removeTrainingInputDataset(const fs::path& projectFolder) noexcept {
  removeItemQuietly(trainingInputDatasetURL(projectFolder));
}

}  // namespace ot
