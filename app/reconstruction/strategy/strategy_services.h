#pragma once
// Everything a reconstruction run asks of the tool runner, the candidate evaluation, the sparse
// model services and the media, gathered in one record of functions. The strategy reaches
// those subsystems only through it, so its whole control flow can run against stand-ins, and
// one place wires the real functions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/media/capture/capture_media.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/projects/project.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/evaluation/candidate_selector.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"
#include "app/reconstruction/records/run_input.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sfm-database/pair_graph_ablation.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {

// What every step of a run hands to the services it calls: the run's context (telemetry
// recorder, budget controller, machine) and its cancellation.
struct ReconstructionRunScope {
  ReconstructionRunContext context;
  CancellationToken cancellation;

  // The same run with a new, empty telemetry recorder; the budget controller stays shared.
  ReconstructionRunScope withFreshTelemetry() const;
  void throwIfCancelled() const { cancellation.throwIfCancelled(); }
};

// The result of levelling a promoted model.
struct ReconstructionAutoLevelOutcome {
  bool applied = false;
  std::string summary;  // the levelling's own summary line
};

struct ReconstructionStrategyServices {
  using Path = std::filesystem::path;

  // Tools and one-by-one candidates.
  std::function<Path(const std::string& name)> bundledToolURL;
  std::function<ReconstructionCandidateExecution(const ReconstructionRunScope&, const Path& tool,
                                                 const ReconstructionWorkspace&, const OrvaleProject&,
                                                 ReconstructionMatchingMode, const ReconstructionRunOptions&,
                                                 const ReconstructionEventHandler&)>
      executeCandidate;
  std::function<std::string(const ReconstructionRunInput&)> describeReconstructionInput;

  // Evaluation, decision and selection under the standard policy.
  std::function<ReconstructionCandidateEvaluation(const std::string& candidateID,
                                                  const ReconstructionCandidateExecution&)>
      evaluateCandidateExecution;
  std::function<ReconstructionEvaluatedAutomaticCandidate(const ReconstructionAutomaticCandidate&,
                                                          const OrvaleProject&, const std::string& failureText)>
      makeFailedCandidateEvaluation;
  std::function<ReconstructionCandidateDecision(const ReconstructionCandidateEvaluation&)> decide;
  std::function<ReconstructionCandidateSelector::Selection(const std::vector<ReconstructionCandidateDecision>&,
                                                 const std::optional<std::string>& protectedBaselineID)>
      select;

  // Levelling of the promoted "0" model with the photos of the images folder; throws.
  std::function<ReconstructionAutoLevelOutcome(const Path& model, const Path& imagesFolder)> autoLevel;
  // The final move of a run's result into its published place; throws and keeps the old one.
  std::function<void(const Path& workingFolder, const Path& finalFolder)> publish;

  // The shared-sequence path.
  std::function<StagedReconstructionImages(const ReconstructionRunScope&, const OrvaleProject&, const Path& workingURL,
                                           const ReconstructionEventHandler&)>
      stageInputImages;
  std::function<ReconstructionCameraGroupPlan(const std::vector<ReconstructionCameraGroupInput>&,
                                              const std::string& strategyName, Timestamp)>
      makeSharedCameraGroupPlan;
  std::function<ReconstructionCameraGroupPlan(const std::vector<ReconstructionCameraGroupInput>&, Timestamp)>
      makeAutomaticCameraGroupPlan;
  std::function<void(const ReconstructionCameraGroupPlan&, const Path& folder)> writeCameraGroupPlan;
  std::function<void(const ReconstructionRunScope&, const ToolCommand&, const ReconstructionEventHandler&)>
      runToolCommand;
  std::function<void(const ReconstructionRunScope&, const Path& tool, const Path& database, std::int64_t imageCount,
                     std::int64_t pairCountHint, bool longEstimate, const std::string& title,
                     const ReconstructionEventHandler&, double progressEnd, double progressStart)>
      runViewGraphCalibrator;
  std::function<std::vector<std::string>(const Path& database, const Path& imageFolder,
                                         const ReconstructionCameraGroupPlan&, const ReconstructionRunOptions&)>
      featureExtractorArguments;
  std::function<std::vector<std::string>(const Path& database, bool guided, std::int64_t overlap,
                                         ReconstructionMatchingMode)>
      matcherArguments;
  std::function<std::vector<std::string>(const Path& database, const StagedReconstructionImages&, const Path& output,
                                         const std::optional<Path>& imageList, const ReconstructionRunOptions&,
                                         bool extraGlobalArguments)>
      mapperArguments;
  std::function<Path(const Path& tool, const Path& database, const Path& workingFolder, ReconstructionMatchingMode,
                     const ReconstructionRunOptions&, const ReconstructionCameraGroupPlan&,
                     std::int64_t plannedPairCount)>
      captureVerifiedObservationSnapshot;
  std::function<ReconstructionPairGraphAblationApplication(
      const ReconstructionRunScope&, ReconstructionPairGraphAblationMode, const Path& tool, const Path& workingFolder,
      const Path& database, const StagedReconstructionImages&, const std::vector<ReconstructionPlannedPairEvidence>&,
      const ReconstructionEventHandler&)>
      runPairGraphAblation;
  // Copies the base to "<working>/.candidate-databases/<sanitized id>.db" and returns that path.
  std::function<Path(const Path& base, const Path& workingFolder, const std::string& candidateID)> candidateDatabaseURL;
  std::function<std::optional<Path>(const Path& sparseOutput)> resolveSparseModel;
  std::function<std::optional<SparseModelCounts>(const Path& sparseOutput)> readSparseModelCounts;
  std::function<ReconstructionHealthReport(const Path& sparseOutput)> computeReconstructionHealth;
  std::function<ReconstructionCandidateExecution(const ReconstructionRunScope&, const Path& workspace,
                                                 const Path& sparseOutput,
                                                 const std::optional<ReconstructionHealthReport>&,
                                                 const ReconstructionInputManifest&, const Path& database,
                                                 Timestamp startedAt)>
      readDatabaseSnapshot;
  std::function<std::optional<ReconstructionHealthReport>(
      const ReconstructionRunScope&, const Path& tool, const Path& workingFolder, const Path& database,
      const StagedReconstructionImages&, const Path& sparseOutput, const std::optional<ReconstructionHealthReport>&,
      std::int64_t imageCount, const std::optional<Path>& imageList, const ReconstructionEventHandler&)>
      runMapperFallback;
  std::function<void(const std::vector<Path>& imageURLs, const std::set<std::string>& excluded, const Path& file)>
      writeImageList;

  // Dense video frames.
  std::function<double(const Path& video)> videoDurationSeconds;  // NaN when it cannot be read
  std::function<std::int64_t(const Path& video, const Path& projectFolder)> countExtractedFrames;
  std::function<void(const CapturePreviewItem&, const Path& projectFolder, VideoFrameExtractionPreset,
                     std::int64_t maxFrameCount, const VideoFrameExtractionProgressHandler&, const CancellationToken&)>
      extractVideoKeyframes;
  std::function<void(const VideoFrameExtractionProgress&, const ReconstructionEventHandler&)> reportDenseFrameProgress;
};

}  // namespace ot
