#pragma once
// The dense initial point cloud of a fresh training run: when the reconstruction has the tool's
// database, a usable sparse model and verified pairs, and enough dense points are accepted, a
// complete training dataset of its own in "Training/Vrenna/dense-init/input-dataset" with an
// "init.ply" of the filtered sparse points followed by the dense points, and a report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/common/cancellation.h"
#include "app/common/stored_json.h"
#include "app/reconstruction/health/health_model.h"
#include "app/training/dense-init/dense_triangulation.h"

namespace ot {

struct DenseInitializationResult {
  std::filesystem::path datasetURL;
  std::filesystem::path initPLYURL;
  std::filesystem::path reportURL;
  std::int64_t sparsePointCount = 0;
  std::int64_t densePointCount = 0;
};

struct DenseInitializationReport {
  Timestamp generatedAt{};
  std::string sourceDatasetPath;
  std::int64_t selectedPairCount = 0;
  std::int64_t sourceSparsePointCount = 0;
  std::int64_t sparsePointCount = 0;
  std::int64_t densePointCount = 0;
  std::int64_t totalInitializerPointCount = 0;
  std::int64_t maxOutputPoints = 0;
  double maxReprojectionErrorPixels = 1.5;
  double maxSparseReprojectionErrorPixels = 2.0;
  double minimumParallaxDegrees = 0.5;
  std::int64_t minimumDenseTrackLength = 3;
  std::int64_t minimumSparseTrackLength = 3;

  bool operator==(const DenseInitializationReport&) const = default;
  Json toJson() const;
  static DenseInitializationReport fromJson(const Json& json);
};

// "Training/Vrenna/dense-init" of the project.
std::filesystem::path denseInitializationFolderURL(const std::filesystem::path& projectFolder);
// Removes "dense-init" and "dense-init-working"; failures are ignored.
void removeDenseInitializationFolders(const std::filesystem::path& projectFolder);
// None (with a log line) when there is nothing to build from or too few dense points; throws
// read, database, file-system and cancellation errors.
std::optional<DenseInitializationResult> prepareDenseInitialization(const std::filesystem::path& projectFolder,
                                                                    const std::filesystem::path& datasetFolder,
                                                                    std::optional<std::int64_t> pointBudget,
                                                                    const CancellationToken& cancellation = {});

// The images (hard links where possible), "sparse/0" model files and the database. Throws.
void stageDenseInitializationDataset(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const CancellationToken& cancellation = {});
// Every regular file below `source` (hidden ones skipped; with imagesOnly, photos only) linked
// or copied to the same place below `destination`. Throws.
void mirrorFolderTree(const std::filesystem::path& source, const std::filesystem::path& destination, bool imagesOnly,
                      const CancellationToken& cancellation = {});
std::vector<DensePLYPoint> filteredSparseInitializerPoints(const std::vector<SparseReconstruction::Point>& sparsePoints,
                                                           const COLMAPHealthModel& healthModel,
                                                           const DenseInitializationSettings& settings,
                                                           std::int64_t limit);
void writeDenseInitializationReport(const DenseInitializationReport& report, const std::filesystem::path& file);

}  // namespace ot
