#pragma once
// The per-project processing state of the workspace: the reconstruction and training records,
// the named transitions with their exact status texts, and the pure arithmetic the runs apply
// to them (event merging, timing samples, restored states, frame budgets). No Qt, no files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/stored_json.h"
#include "app/processing/processing_services.h"
#include "app/projects/pipeline_step.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/records/events.h"
#include "app/training/training_run_settings.h"

namespace ot {

// running and failed carry the step concerned; whether a state runs looks at the case only.
struct ProjectProcessState {
  enum class Case { idle, running, failed, complete };
  Case kase = Case::idle;
  PipelineStep step = PipelineStep::media;

  static ProjectProcessState idle() { return {}; }
  static ProjectProcessState complete() { return {Case::complete, PipelineStep::media}; }
  static ProjectProcessState running(PipelineStep step) { return {Case::running, step}; }
  static ProjectProcessState failed(PipelineStep step) { return {Case::failed, step}; }
  bool isRunning() const { return kase == Case::running; }
  bool operator==(const ProjectProcessState&) const = default;
};

// "idle", "complete", "running(train)", ...: for logs and the views.
std::string processStateName(const ProjectProcessState& state);

struct TrainingTimingSample {
  std::int64_t step = 0;
  Timestamp date{};
  std::int64_t splatCount = 0;
  bool operator==(const TrainingTimingSample&) const = default;
};

struct ReconstructionWorkspaceState {
  ProjectProcessState processState;
  double processProgress = 0;
  std::string processDetail = "Ready to reconstruct";
  std::optional<std::filesystem::path> processOutputURL;
  std::optional<Timestamp> processStartedAt;
  std::optional<Timestamp> processFinishedAt;
  bool isStoppingProcess = false;
  std::optional<ReconstructionSubprocessProgress> processSubprocess;
  // Read while processState is failed: the stage the run had reached when it failed (the
  // preparation of its photos when it failed before reporting one).
  ReconstructionProcessStage processFailedStage = ReconstructionProcessStage::photos;

  static const ReconstructionWorkspaceState& initial();
  bool operator==(const ReconstructionWorkspaceState&) const = default;
};

struct TrainingWorkspaceState {
  ProjectProcessState trainingState;
  double trainingProgress = 0;
  std::string trainingDetail = "Ready to train";
  std::optional<std::filesystem::path> trainingOutputURL;
  std::optional<Timestamp> trainingStartedAt;
  std::optional<Timestamp> trainingFinishedAt;
  std::vector<TrainingTimingSample> trainingTimingSamples;
  bool trainingIsPaused = false;
  bool trainingIsStopping = false;
  bool trainingCanRecover = false;
  std::int64_t trainingStep = 0;
  std::int64_t trainingTotalSteps = 0;
  std::int64_t trainingViewCount = 0;
  std::int64_t trainingSplatCount = 0;
  std::shared_ptr<const VrennaTrainingPreview> trainingPreview;
  std::vector<port::VrennaTrainingCheckpoint> trainingCheckpoints;
  std::optional<std::filesystem::path> latestGaussianSplatCheckpointURL;
  std::optional<VrennaTrainingPowerMode> activeTrainingPowerMode;

  static const TrainingWorkspaceState& initial();
  bool operator==(const TrainingWorkspaceState&) const = default;
};

inline constexpr std::int64_t defaultTrainingTotalSteps = 30'000;

// Reconstruction transitions; each edits one project's record.
namespace transition {
void markReconstructionStarting(ReconstructionWorkspaceState& s, Timestamp now);
void markReconstructionStopping(ReconstructionWorkspaceState& s);
void markReconstructionCancelled(ReconstructionWorkspaceState& s, bool stopRequested, Timestamp now);
void markReconstructionFailed(ReconstructionWorkspaceState& s, const std::string& description, Timestamp now);
void markReconstructionToolsMissing(ReconstructionWorkspaceState& s);
void markReconstructionDecisionUnverified(ReconstructionWorkspaceState& s);
void clearReconstructionTimes(ReconstructionWorkspaceState& s);
void markApplyingSkippedImage(ReconstructionWorkspaceState& s, Timestamp now);
void markSkippedImageFailed(ReconstructionWorkspaceState& s, const std::string& description, Timestamp now);
void markCOLMAPImportFailed(ReconstructionWorkspaceState& s, const std::string& description, Timestamp now);
void setReconstructionProgress(ReconstructionWorkspaceState& s, double progress, const std::string& detail);

void markTrainingStopping(TrainingWorkspaceState& s);
void markTrainingPaused(TrainingWorkspaceState& s, bool paused);
void markTrainingResetting(TrainingWorkspaceState& s);
void markTrainingResetFailed(TrainingWorkspaceState& s, const std::string& description, Timestamp now);
void markTrainingEngineMissing(TrainingWorkspaceState& s);
void markTrainingEngineLoadFailed(TrainingWorkspaceState& s, const std::string& description);
void markTrainingFailed(TrainingWorkspaceState& s, const std::string& description, Timestamp now);
void markReadyToTrainLatest(TrainingWorkspaceState& s);
void markTrainingDatasetUnusable(TrainingWorkspaceState& s);
void markTrainingNeedsNewReconstruction(TrainingWorkspaceState& s);
}  // namespace transition

// The detail a finished run shows for its outcome.
std::string_view reconstructionOutcomeDetail(ReconstructionOutcome outcome);

// Merges one runner event: progress never goes back, the detail follows every event, a
// subprocess record of the same id with a lower fraction keeps the stored fraction and start.
void applyReconstructionEvent(ReconstructionWorkspaceState& s, const ReconstructionEvent& event);
// The finished state of a successful run.
void applyReconstructionFinished(ReconstructionWorkspaceState& s, const ReconstructionResult& result,
                                 Timestamp now);
// Restored states: a finished run's outcome (or none for "Reconstruction complete").
void applyRestoredReconstruction(ReconstructionWorkspaceState& s,
                                 const std::optional<std::filesystem::path>& model,
                                 std::optional<ReconstructionOutcome> outcome);

// The start of a run, its completion and the engine's stop.
void applyTrainingStart(TrainingWorkspaceState& s, const port::VrennaTrainingOptions& options, bool resume,
                        Timestamp now);
void applyTrainingCompleted(TrainingWorkspaceState& s, const std::optional<std::filesystem::path>& outputURL,
                            Timestamp now);
void applyTrainingStopped(TrainingWorkspaceState& s, const std::optional<std::filesystem::path>& latestExport,
                          Timestamp now);
// Applies one engine event; returns whether a checkpoint was saved. Events may arrive out of
// order: one older than the recorded step is dropped whole, and nothing goes back.
bool applyTrainingEvent(TrainingWorkspaceState& s, const port::VrennaTrainingEvent& event, Timestamp now);
// At most one sample per 4 s unless 50 steps passed; none older than 1,200 s; at most 180.
void recordTrainingTimingSample(std::vector<TrainingTimingSample>& samples, std::int64_t step,
                                std::int64_t splatCount, Timestamp now);

// The saved exports of a project as the state shows them.
void applyCheckpointList(TrainingWorkspaceState& s, std::vector<port::VrennaTrainingCheckpoint> list,
                         const std::optional<std::filesystem::path>& newest,
                         const std::filesystem::path& projectFolder);
// Whether `url` lies inside the project's "Training/Vrenna/exports" (the folder itself is not).
bool isInsideTrainingExports(const std::filesystem::path& url, const std::filesystem::path& projectFolder);
// The first of the record's newest export and run output that lies inside the project's
// exports folder; none when neither does.
std::optional<std::filesystem::path> savedTrainingExportURL(const TrainingWorkspaceState& s,
                                                            const std::filesystem::path& projectFolder);
// The trailing decimal digits of a file name without its extension; 0 when there are none.
std::int64_t checkpointStepFromFileName(const std::filesystem::path& url);

// Restored training states from the newest export and the saved status.
void applyRestoredTrainingComplete(TrainingWorkspaceState& s, const std::filesystem::path& latest,
                                   const port::VrennaTrainingStatus& status);
void applyRestoredSavedExport(TrainingWorkspaceState& s, const std::filesystem::path& latest,
                              const port::VrennaTrainingStatus& status);
void applyTrainingCompleteFromExport(TrainingWorkspaceState& s, const std::filesystem::path& latest);

// Frames a video of `durationSeconds` should have: min(cap, max(1, ceil(2 d))), the cap 320 up
// to 150 s, 480 up to 360 s, else 600. Not a positive finite duration: 0.
std::int64_t plannedVideoFrameCount(double durationSeconds);
std::int64_t videoFrameCap(double durationSeconds);
// A video counts as prepared from planned x 0.9 frames (cut to an integer).
std::int64_t preparedVideoFrameThreshold(double durationSeconds);

}  // namespace ot
