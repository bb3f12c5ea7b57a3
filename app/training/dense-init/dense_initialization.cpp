/*
 * Builds a complete training dataset with a denser starting point cloud, or decides that there is
 * nothing to build from. The checks run first and write nothing to the project: database, sparse
 * model, pair selection, then triangulation of the matches. When enough dense points remain, the
 * dataset is staged in a working folder together with the point cloud and a report, and that
 * folder is swapped in as a whole. A decision not to build gives no result, while read, database
 * and file errors are thrown.
 */
#include "app/training/dense-init/dense_initialization.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/common/path_swap.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

namespace ot {

namespace fs = std::filesystem;

// The quoted names are the keys of the stored report, so renaming one changes the file format. A
// member added to the struct needs an entry here as well. The specialization stands before the
// coding line below, which relies on it.
template <>
struct JsonFields<DenseInitializationReport> {
  using R = DenseInitializationReport;
  static constexpr std::string_view what = "dense initialization report";
  static constexpr std::tuple list{
      JsonField{"generatedAt", &R::generatedAt},
      JsonField{"sourceDatasetPath", &R::sourceDatasetPath},
      JsonField{"selectedPairCount", &R::selectedPairCount},
      JsonField{"sourceSparsePointCount", &R::sourceSparsePointCount},
      JsonField{"sparsePointCount", &R::sparsePointCount},
      JsonField{"densePointCount", &R::densePointCount},
      JsonField{"totalInitializerPointCount", &R::totalInitializerPointCount},
      JsonField{"maxOutputPoints", &R::maxOutputPoints},
      JsonField{"maxReprojectionErrorPixels", &R::maxReprojectionErrorPixels},
      JsonField{"maxSparseReprojectionErrorPixels", &R::maxSparseReprojectionErrorPixels},
      JsonField{"minimumParallaxDegrees", &R::minimumParallaxDegrees},
      JsonField{"minimumDenseTrackLength", &R::minimumDenseTrackLength},
      JsonField{"minimumSparseTrackLength", &R::minimumSparseTrackLength}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(DenseInitializationReport)

fs::path denseInitializationFolderURL(const fs::path& projectFolder) {
  return projectFolder / "Training" / "Vrenna" / "dense-init";
}

void removeDenseInitializationFolders(const fs::path& projectFolder) {
  std::error_code ignored;
  const auto folder = denseInitializationFolderURL(projectFolder);
  fs::remove_all(folder, ignored);
  // The working folder is a sibling of "dense-init"; a run that failed before the swap can leave
  // it behind.
  fs::remove_all(folder.parent_path() / "dense-init-working", ignored);
}

// Walks the tree and creates parent folders as files turn up, so subfolders without a mirrored
// file do not appear in the destination. Linked files share their content with the source: writing
// into one in place would change both.
void mirrorFolderTree(const fs::path& source, const fs::path& destination, bool imagesOnly,
                      const CancellationToken& cancellation) {
  // The photos a training input can hold (an imported dataset's GIF photos included).
  static const std::set<std::string> kImageExtensions = {"jpg", "jpeg", "png", "heic", "tif", "tiff", "webp", "gif"};
  fs::create_directories(destination);
  std::error_code error;
  fs::recursive_directory_iterator it(source, error);
  if (error) throw fs::filesystem_error("Couldn't list the folder", source, std::make_error_code(std::errc::no_such_file_or_directory));
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) throw fs::filesystem_error("Couldn't list the folder", source, error);
    cancellation.throwIfCancelled();
    const auto name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      std::error_code typeError;
      // Without this the walk would go on into a hidden folder and pick up its files, since
      // `continue` passes over the folder entry alone.
      if (it->is_directory(typeError)) it.disable_recursion_pending();
      continue;
    }
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || typeError) continue;
    if (imagesOnly) {
      std::string extension = it->path().extension().string();
      // extension() includes the dot: ".JPG" becomes "JPG" here and "jpg" below, which matches the
      // lower-case set.
      if (!extension.empty()) extension.erase(0, 1);
      for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (!kImageExtensions.contains(extension)) continue;
    }
    const auto relative = it->path().lexically_relative(source);
    // lexically_relative compares path texts: "images/cam1/a.jpg" below "images" gives
    // "cam1/a.jpg". When it gives nothing or leads out of the source, the plain file name is used
    // so that the target stays below the destination.
    const fs::path target = destination / (relative.empty() || *relative.begin() == ".." ? fs::path(name) : relative);
    fs::create_directories(target.parent_path());
    std::error_code linkError;
    fs::create_hard_link(it->path(), target, linkError);
    if (linkError) fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
  }
}

// Photos may be links, but model files and the database are copied, so writes to the staged ones
// leave the source as it is. Model files that the source lacks are passed over.
void stageDenseInitializationDataset(const fs::path& source, const fs::path& destination,
                                     const CancellationToken& cancellation) {
  mirrorFolderTree(source / "images", destination / "images", true, cancellation);
  fs::create_directories(destination / "sparse" / "0");
  for (const char* name : {"cameras.bin", "images.bin", "points3D.bin", "rigs.bin", "frames.bin"}) {
    const auto file = source / "sparse" / "0" / name;
    if (fs::exists(file)) fs::copy_file(file, destination / "sparse" / "0" / name, fs::copy_options::overwrite_existing);
  }
  if (fs::exists(source / "database.db")) {
    fs::copy_file(source / "database.db", destination / "database.db", fs::copy_options::overwrite_existing);
    // What the tool's write-ahead log holds is not in the file yet: the copy takes the log along,
    // and SQLite replays it when the copy is opened.
    const fs::path log = source / "database.db-wal";
    std::error_code error;
    // For a missing log file_size returns its largest value, which is also above zero; the error
    // code tells the two apart. The call on the left sets it, so the order of the two tests
    // matters.
    if (fs::file_size(log, error) > 0 && !error)
      fs::copy_file(log, destination / "database.db-wal", fs::copy_options::overwrite_existing);
  }
}

// Keeps points in model order until `limit` is reached. A point is dropped when the health model
// does not know it, when its error is not finite or too large, or when too few images see it: with
// limits of 2 px and 3 images, a point at 1.2 px seen in 2 images is dropped.
std::vector<DensePLYPoint> filteredSparseInitializerPoints(const std::vector<SparseReconstruction::Point>& sparsePoints,
                                                           const COLMAPHealthModel& healthModel,
                                                           const DenseInitializationSettings& settings,
                                                           std::int64_t limit) {
  std::vector<DensePLYPoint> points;
  // The test in the loop comes after the push, so without this a limit of zero would let one point
  // in.
  if (limit <= 0) return points;
  for (const auto& point : sparsePoints) {
    const auto health = healthModel.points.find(point.id);
    if (health == healthModel.points.end()) continue;
    const double error = health->second.reprojectionError;
    if (!std::isfinite(error) || error > settings.maxSparseReprojectionErrorPixels) continue;
    if (static_cast<std::int64_t>(health->second.trackImageIDs.size()) < settings.minimumSparseTrackLength) continue;
    points.push_back(densePLYPoint(point));
    if (static_cast<std::int64_t>(points.size()) >= limit) break;
  }
  return points;
}

void writeDenseInitializationReport(const DenseInitializationReport& report, const fs::path& file) {
  writeFileAtomically(file, encodeJson(report.toJson()));
}

// The exits without a result all come before the working folder is touched, so an earlier dense
// set stays in place. An exception later on can leave the working folder, which the next run that
// gets this far clears.
std::optional<DenseInitializationResult> prepareDenseInitialization(const fs::path& projectFolder,
                                                                    const fs::path& datasetFolder,
                                                                    std::optional<std::int64_t> pointBudget,
                                                                    const CancellationToken& cancellation) {
  const Logger& log = denseInitializationLogger();
  const auto settings = DenseInitializationSettings::make(pointBudget);
  const fs::path sparseFolder = datasetFolder / "sparse", imagesFolder = datasetFolder / "images",
                 database = datasetFolder / "database.db";
  std::error_code error;
  if (!fs::exists(database, error)) {
    log.info(fmt::format("Skipping dense initialization because no COLMAP database was found at {}", database.string()));
    return std::nullopt;
  }
  const auto unusable = [&] {
    log.info("Skipping dense initialization because the sparse model is not usable");
    return std::nullopt;
  };
  const auto model = readCOLMAPHealthModel(sparseFolder);
  if (!model) return unusable();
  const auto sparse = loadSparseReconstruction(sparseFolder);
  if (!sparse || model->images.size() < 3 || sparse->points.empty()) return unusable();

  // Database rows are limited to images of the sparse model; a pair with another image would have
  // no pose to triangulate from.
  std::set<std::int64_t> registered;
  for (const auto& image : model->images) registered.insert(image.imageID);
  const auto read = readDenseKeypointsAndPairs(database, registered, cancellation);
  if (read.pairs.empty()) {
    log.info("Skipping dense initialization because the COLMAP database has no verified pairs");
    return std::nullopt;
  }
  const auto selected = selectDensePairs(read.pairs, model->images, settings);
  if (selected.empty()) {
    log.info("Skipping dense initialization because no reference-neighbor pairs were selected");
    return std::nullopt;
  }
  // The match lists are read in a second pass so that memory holds those of the selected pairs
  // only.
  const auto matches = loadSelectedPairMatches(database, selected, cancellation);
  const auto dense = triangulateDensePoints(*model, *sparse, read.keypoints, matches, imagesFolder, settings, cancellation);
  const auto denseCount = static_cast<std::int64_t>(dense.size());
  if (denseCount < settings.minimumAcceptedDensePoints) {
    log.info(fmt::format("Skipping dense initialization because accepted dense points were too low accepted={} minimum={}",
                         denseCount, settings.minimumAcceptedDensePoints));
    return std::nullopt;
  }

  const fs::path vrenna = projectFolder / "Training" / "Vrenna";
  const fs::path working = vrenna / "dense-init-working";
  fs::remove_all(working, error);
  const fs::path workingDataset = working / "input-dataset";
  fs::create_directories(workingDataset);
  stageDenseInitializationDataset(datasetFolder, workingDataset, cancellation);
  // The sparse points get what the dense ones leave. triangulateDensePoints already sets aside
  // room for the whole sparse model: with 1,000,000 allowed and 200,000 sparse points it stops at
  // 800,000, which leaves at least 200,000 here.
  const std::int64_t limit = std::max<std::int64_t>(settings.maxOutputPoints - denseCount, 0);
  auto initPoints = filteredSparseInitializerPoints(sparse->points, *model, settings, limit);
  const auto sparseCount = static_cast<std::int64_t>(initPoints.size());
  initPoints.insert(initPoints.end(), dense.begin(), dense.end());
  writeDenseInitPLY(initPoints, workingDataset / "init.ply");
  const DenseInitializationReport report{
      .generatedAt = std::chrono::system_clock::now(),
      .sourceDatasetPath = datasetFolder.string(),
      .selectedPairCount = static_cast<std::int64_t>(selected.size()),
      .sourceSparsePointCount = static_cast<std::int64_t>(sparse->points.size()),
      .sparsePointCount = sparseCount,
      .densePointCount = denseCount,
      .totalInitializerPointCount = sparseCount + denseCount,
      .maxOutputPoints = settings.maxOutputPoints,
      .maxReprojectionErrorPixels = settings.maxReprojectionErrorPixels,
      .maxSparseReprojectionErrorPixels = settings.maxSparseReprojectionErrorPixels,
      .minimumParallaxDegrees = settings.minimumParallaxDegrees,
      .minimumDenseTrackLength = settings.minimumDenseTrackLength,
      .minimumSparseTrackLength = settings.minimumSparseTrackLength,
  };
  // Written inside the working folder so that the report and the dataset it describes are
  // installed in one step.
  writeDenseInitializationReport(report, working / "dense-init-report.json");
  const fs::path final = denseInitializationFolderURL(projectFolder);
  // Flushed and swapped in whole: a failure or a power loss keeps the earlier dense set.
  installPreparedItem(working, final);
  // The result names the installed folder, since paths below the working folder do not outlast the
  // swap.
  const fs::path finalDataset = final / "input-dataset";
  log.info(fmt::format(
      "Prepared dense initialization dataset={} source_sparse_points={} filtered_sparse_points={} dense_points={} "
      "min_track={}",
      finalDataset.string(), sparse->points.size(), sparseCount, denseCount, settings.minimumDenseTrackLength));
  return DenseInitializationResult{.datasetURL = finalDataset,
                                   .initPLYURL = finalDataset / "init.ply",
                                   .reportURL = final / "dense-init-report.json",
                                   .sparsePointCount = sparseCount,
                                   .densePointCount = denseCount};
}

}  // namespace ot
