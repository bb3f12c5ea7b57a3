#pragma once
// The steps of one attempt of the adaptive pipeline: importing a match list into the tool's
// database with geometric verification, calibrating the view graph, solving a sparse model into
// the attempt's folder, and evaluating that folder. The tool commands and the model operations
// are reached through `AdaptiveSparseServices`, so tests can stand in for the tool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/cancellation.h"
#include "app/reconstruction/adaptive/bow_retrieval.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"
#include "app/reconstruction/records/run_options.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sfm-database/observation_snapshot.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {

struct AdaptiveLevelingOutcome {
  bool applied = false;
  std::string summary;  // the levelling's summary text
};

// What the pipeline reaches outside itself. `standard` binds the real tool runner, model files,
// health analysis, snapshot store, retrieval and levelling to one run.
struct AdaptiveSparseServices {
  std::function<void(const ToolCommand&)> runTool;
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& sparseRoot)> resolveModel;
  std::function<std::optional<SparseModelCounts>(const std::filesystem::path& sparseRoot)> readModelCounts;
  std::function<ReconstructionHealthReport(const std::filesystem::path& sparseRoot)> computeHealth;
  std::function<std::optional<std::int64_t>(const std::filesystem::path& database)> countVerifiedPairs;
  std::function<void(const ReconstructionPairPlan&)> notePlannedPairs;
  std::function<void(const ReconstructionStageObservation&)> recordStage;
  std::function<std::string(const std::filesystem::path& file)> fileDigest;
  std::function<void(const std::filesystem::path& database, const std::filesystem::path& workspace,
                     const ReconstructionObservationSnapshotConfiguration&)>
      captureSnapshot;
  std::function<std::shared_ptr<const DatasetLocalBOWRetrievalProvider>(
      const std::filesystem::path& database, const std::vector<std::filesystem::path>& images,
      const std::filesystem::path& artifactFolder)>
      makeRetrievalProvider;
  std::function<std::vector<ReconstructionImageDescriptor>(const std::vector<std::filesystem::path>&)> describeImages;
  std::function<AdaptiveLevelingOutcome(const std::filesystem::path& modelFolder,
                                        const std::filesystem::path& imagesFolder)>
      level;
  std::function<std::string()> thermalState;
  // The machine whose processors size the tool's worker counts and whose memory sizes the rescue
  // batches; the running system when null.
  const HostInfo* host = nullptr;

  const HostInfo& hostInfo() const { return host ? *host : systemHostInfo(); }

  static AdaptiveSparseServices standard(const ReconstructionRunContext& context, const ReconstructionEventHandler& onEvent,
                                         const CancellationToken& cancellation);
};

// Where an attempt runs: the tool, its database, the staged images, the options, the handler.
struct AdaptiveAttemptContext {
  std::filesystem::path tool;
  std::filesystem::path workspace;
  std::filesystem::path database;
  const StagedReconstructionImages* staged = nullptr;
  const ReconstructionRunOptions* options = nullptr;
  ReconstructionEventHandler onEvent;
  const AdaptiveSparseServices* services = nullptr;

  std::int64_t imageCount() const { return static_cast<std::int64_t>(staged->images.size()); }
  void send(const ReconstructionEvent& event) const {
    if (onEvent) onEvent(event);
  }
};

struct AdaptiveProgressRange {
  double start = 0;
  double end = 1;
};

// Seconds: clamp(18 + 0.16 m, 25, 1500) for an import of m pairs; clamp(42 + 2.25 n, 55, 3600)
// for a solve of n images.
double adaptiveImportDurationEstimate(std::int64_t pairCount);
double adaptiveSolveDurationEstimate(std::int64_t imageCount);

void importAdaptivePairs(const AdaptiveAttemptContext& context, const std::filesystem::path& matchList,
                         std::int64_t pairCount, bool guidedMatching, const std::string& title,
                         AdaptiveProgressRange range);
void calibrateAdaptiveViewGraph(const AdaptiveAttemptContext& context, std::int64_t pairFigure, bool fullEstimate,
                                const std::string& title, AdaptiveProgressRange range);
// Creates the attempt folder and runs the mapper into it.
void solveAdaptiveAttempt(const AdaptiveAttemptContext& context, const std::filesystem::path& attemptFolder,
                          const std::optional<std::filesystem::path>& imageList, const std::string& title,
                          AdaptiveProgressRange range);
// Resolves the best model to "0"; an empty model throws emptySparseModel; a health report that
// cannot be computed leaves the attempt without one.
ReconstructionAttemptResult evaluateAdaptiveAttempt(const AdaptiveAttemptContext& context,
                                                    const std::filesystem::path& attemptFolder);

}  // namespace ot
