#include "app/processing/processing_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/projects/capture_source.h"

namespace ot {

std::string processStateName(const ProjectProcessState& state) {
  switch (state.kase) {
    case ProjectProcessState::Case::idle: return "idle";
    case ProjectProcessState::Case::complete: return "complete";
    case ProjectProcessState::Case::running:
      return "running(" + std::string(pipelineStepName(state.step)) + ")";
    case ProjectProcessState::Case::failed:
      return "failed(" + std::string(pipelineStepName(state.step)) + ")";
  }
  return "idle";
}

const ReconstructionWorkspaceState& ReconstructionWorkspaceState::initial() {
  static const ReconstructionWorkspaceState value{};
  return value;
}

const TrainingWorkspaceState& TrainingWorkspaceState::initial() {
  static const TrainingWorkspaceState value{};
  return value;
}

namespace transition {

void markReconstructionStarting(ReconstructionWorkspaceState& s, Timestamp now) {
  s.processState = ProjectProcessState::running(PipelineStep::reconstruct);
  s.processProgress = 0.08;
  s.processDetail = "Starting reconstruction";
  s.processOutputURL.reset();
  s.processStartedAt = now;
  s.processFinishedAt.reset();
  s.isStoppingProcess = false;
  s.processSubprocess.reset();
}

void markReconstructionStopping(ReconstructionWorkspaceState& s) {
  s.processDetail = "Stopping reconstruction";
  s.isStoppingProcess = true;
  s.processSubprocess.reset();
}

void markReconstructionCancelled(ReconstructionWorkspaceState& s, bool stopRequested, Timestamp now) {
  s.processState = ProjectProcessState::idle();
  s.processProgress = 0;
  s.processDetail = stopRequested ? std::string(kReconstructionStoppedDetail) : "Ready to reconstruct";
  s.processFinishedAt = now;
  s.isStoppingProcess = false;
  s.processSubprocess.reset();
}

void markReconstructionFailed(ReconstructionWorkspaceState& s, const std::string& description, Timestamp now) {
  s.processState = ProjectProcessState::failed(PipelineStep::reconstruct);
  s.processFailedStage = s.processSubprocess ? s.processSubprocess->stage : ReconstructionProcessStage::photos;
  s.processDetail = description;
  s.processFinishedAt = now;
  s.isStoppingProcess = false;
  s.processSubprocess.reset();
}

void markReconstructionToolsMissing(ReconstructionWorkspaceState& s) {
  s.processState = ProjectProcessState::failed(PipelineStep::reconstruct);
  s.processFailedStage = ReconstructionProcessStage::photos;
  s.processProgress = 0;
  s.processDetail = "Reconstruction tools are missing from this build.";
  s.processSubprocess.reset();
}

void markReconstructionDecisionUnverified(ReconstructionWorkspaceState& s) {
  s.processState = ProjectProcessState::complete();
  s.processProgress = 1.0;
  s.processDetail = "Reconstruction decision could not be verified";
  s.processOutputURL.reset();
  s.processStartedAt.reset();
  s.processFinishedAt.reset();
  s.isStoppingProcess = false;
  s.processSubprocess.reset();
}

void clearReconstructionTimes(ReconstructionWorkspaceState& s) {
  s.processStartedAt.reset();
  s.processFinishedAt.reset();
}

void markApplyingSkippedImage(ReconstructionWorkspaceState& s, Timestamp now) {
  s.processState = ProjectProcessState::running(PipelineStep::reconstruct);
  s.processProgress = 0.96;
  s.processDetail = "Applying skipped image";
  s.processStartedAt = now;
  s.processFinishedAt.reset();
  s.isStoppingProcess = false;
  s.processSubprocess.reset();
}

void markSkippedImageFailed(ReconstructionWorkspaceState& s, const std::string& description, Timestamp now) {
  s.processState = ProjectProcessState::failed(PipelineStep::reconstruct);
  // The scene was built and is being checked again without the image.
  s.processFailedStage = ReconstructionProcessStage::quality;
  s.processProgress = 0;
  s.processDetail = description;
  s.processFinishedAt = now;
  s.processSubprocess.reset();
}

void markCOLMAPImportFailed(ReconstructionWorkspaceState& s, const std::string& description, Timestamp now) {
  s.processState = ProjectProcessState::failed(PipelineStep::reconstruct);
  s.processFailedStage = ReconstructionProcessStage::photos;
  s.processDetail = description;
  s.processFinishedAt = now;
  s.processSubprocess.reset();
}

void setReconstructionProgress(ReconstructionWorkspaceState& s, double progress, const std::string& detail) {
  s.processProgress = progress;
  s.processDetail = detail;
}

void markTrainingStopping(TrainingWorkspaceState& s) {
  s.trainingDetail = "Stopping \u2014 keeping the latest saved export";
  s.trainingIsPaused = false;
  s.trainingIsStopping = true;
}

void markTrainingPaused(TrainingWorkspaceState& s, bool paused) {
  s.trainingDetail = paused ? "Paused" : "Training";
  s.trainingIsPaused = paused;
}

void markTrainingResetting(TrainingWorkspaceState& s) {
  const bool running = s.trainingState.isRunning();
  s.trainingDetail = running ? "Stopping current training" : "Resetting training";
  s.trainingIsPaused = false;
  s.trainingIsStopping = running;
}

void markTrainingResetFailed(TrainingWorkspaceState& s, const std::string& description, Timestamp now) {
  s.trainingState = ProjectProcessState::failed(PipelineStep::train);
  s.trainingProgress = 0;
  s.trainingDetail = "Could not reset training: " + description;
  s.trainingFinishedAt = now;
}

void markTrainingEngineMissing(TrainingWorkspaceState& s) {
  s.trainingState = ProjectProcessState::failed(PipelineStep::train);
  s.trainingProgress = 0;
  s.trainingDetail = "Vrenna is missing from this build.";
}

void markTrainingEngineLoadFailed(TrainingWorkspaceState& s, const std::string& description) {
  s.trainingState = ProjectProcessState::failed(PipelineStep::train);
  s.trainingProgress = 0;
  s.trainingDetail = description;
}

void markTrainingFailed(TrainingWorkspaceState& s, const std::string& description, Timestamp now) {
  s.trainingState = ProjectProcessState::failed(PipelineStep::train);
  s.trainingDetail = description;
  s.trainingIsPaused = false;
  s.trainingIsStopping = false;
  s.trainingCanRecover = false;
  s.activeTrainingPowerMode.reset();
  s.trainingFinishedAt = now;
}

void markReadyToTrainLatest(TrainingWorkspaceState& s) {
  s.trainingDetail = "Ready to train the latest reconstruction";
  s.trainingCanRecover = false;
}

void markTrainingDatasetUnusable(TrainingWorkspaceState& s) {
  s.trainingState = ProjectProcessState::idle();
  s.trainingProgress = 0;
  s.trainingDetail = "This reconstruction does not contain a structurally usable training dataset.";
}

void markTrainingNeedsNewReconstruction(TrainingWorkspaceState& s) {
  s = TrainingWorkspaceState::initial();
  s.trainingDetail = "Run reconstruction again before training";
}

}  // namespace transition

std::string_view reconstructionOutcomeDetail(ReconstructionOutcome outcome) {
  switch (outcome) {
    case ReconstructionOutcome::normal: return "Reconstruction complete";
    case ReconstructionOutcome::usablePartial: return "Partial reconstruction ready for review";
    case ReconstructionOutcome::notRecommended: return "Reconstruction needs review";
    case ReconstructionOutcome::unsafe: return "Reconstruction is unsafe to train";
  }
  return "Reconstruction complete";
}

void applyReconstructionEvent(ReconstructionWorkspaceState& s, const ReconstructionEvent& event) {
  if (s.processProgress <= event.progress) s.processProgress = event.progress;
  s.processDetail = event.detail;
  if (!event.subprocess) return;
  const ReconstructionSubprocessProgress& next = *event.subprocess;
  if (s.processSubprocess && s.processSubprocess->id == next.id && s.processSubprocess->fraction > next.fraction) {
    ReconstructionSubprocessProgress& kept = *s.processSubprocess;
    kept.stage = next.stage;
    kept.title = next.title;
    kept.detail = next.detail;
    kept.updatedAt = next.updatedAt;
    if (next.completedUnitCount) kept.completedUnitCount = next.completedUnitCount;
    if (next.totalUnitCount) kept.totalUnitCount = next.totalUnitCount;
    if (next.estimatedDurationSeconds) kept.estimatedDurationSeconds = next.estimatedDurationSeconds;
    return;
  }
  s.processSubprocess = next;
}

void applyReconstructionFinished(ReconstructionWorkspaceState& s, const ReconstructionResult& result,
                                 Timestamp now) {
  s.processOutputURL = result.promotedOutputURL;
  s.processState = ProjectProcessState::complete();
  s.processProgress = 1.0;
  s.processDetail = std::string(reconstructionOutcomeDetail(result.outcome));
  s.processFinishedAt = now;
  s.isStoppingProcess = false;
  s.processSubprocess.reset();
}

void applyRestoredReconstruction(ReconstructionWorkspaceState& s, const std::optional<std::filesystem::path>& model,
                                 std::optional<ReconstructionOutcome> outcome) {
  s.processState = ProjectProcessState::complete();
  s.processProgress = 1.0;
  s.processDetail = std::string(reconstructionOutcomeDetail(outcome.value_or(ReconstructionOutcome::normal)));
  s.processOutputURL = model;
  s.processStartedAt.reset();
  s.processFinishedAt.reset();
  s.processSubprocess.reset();
  s.isStoppingProcess = false;
}

void applyTrainingStart(TrainingWorkspaceState& s, const port::VrennaTrainingOptions& options, bool resume,
                        Timestamp now) {
  s.trainingState = ProjectProcessState::running(PipelineStep::train);
  s.trainingProgress = 0.02;
  s.trainingDetail = resume ? "Resuming training" : "Starting training";
  s.trainingIsPaused = false;
  s.trainingIsStopping = false;
  s.trainingCanRecover = false;
  s.activeTrainingPowerMode = options.powerMode;
  s.trainingStartedAt = now;
  s.trainingFinishedAt.reset();
  s.trainingTimingSamples.clear();
  s.trainingStep = 0;
  s.trainingViewCount = 0;
  s.trainingSplatCount = 0;
  s.trainingTotalSteps = options.totalTrainSteps.value_or(0);
  s.trainingPreview.reset();
}

void applyTrainingCompleted(TrainingWorkspaceState& s, const std::optional<std::filesystem::path>& outputURL,
                            Timestamp now) {
  s.trainingState = ProjectProcessState::complete();
  s.trainingProgress = 1.0;
  s.trainingDetail = "Training complete";
  s.trainingIsPaused = false;
  s.trainingIsStopping = false;
  s.trainingCanRecover = false;
  s.activeTrainingPowerMode.reset();
  s.trainingFinishedAt = now;
  if (!s.trainingOutputURL) s.trainingOutputURL = outputURL;
  if (!s.latestGaussianSplatCheckpointURL) s.latestGaussianSplatCheckpointURL = outputURL;
}

void applyTrainingStopped(TrainingWorkspaceState& s, const std::optional<std::filesystem::path>& latestExport,
                          Timestamp now) {
  s.trainingState = ProjectProcessState::idle();
  s.trainingDetail = latestExport ? "Training stopped \u2014 latest saved export is available"
                                  : "Training stopped before an export was saved";
  s.trainingIsPaused = false;
  s.trainingIsStopping = false;
  s.trainingCanRecover = false;
  s.activeTrainingPowerMode.reset();
  s.trainingFinishedAt = now;
}

bool applyTrainingEvent(TrainingWorkspaceState& s, const port::VrennaTrainingEvent& event, Timestamp now) {
  using Kind = port::VrennaTrainingEventKind;
  if (event.step >= 1 && event.step < s.trainingStep) return false;
  if (event.preview) s.trainingPreview = std::make_shared<const VrennaTrainingPreview>(*event.preview);
  if (event.progress && *event.progress >= s.trainingProgress) s.trainingProgress = *event.progress;
  if (event.step >= 1) s.trainingStep = std::max(s.trainingStep, event.step);
  if (event.totalSteps >= 1) s.trainingTotalSteps = std::max(s.trainingTotalSteps, event.totalSteps);
  if (event.trainViewCount >= 1) s.trainingViewCount = event.trainViewCount;
  if (event.splatCount >= 1) s.trainingSplatCount = event.splatCount;
  if (event.step >= 1) recordTrainingTimingSample(s.trainingTimingSamples, s.trainingStep, s.trainingSplatCount, now);
  switch (event.kind) {
    case Kind::datasetLoaded:
    case Kind::trainingStep:
    case Kind::refined:
    case Kind::completed:
    case Kind::failed:
    case Kind::stopped:
    case Kind::evaluationResult:
    case Kind::phaseTiming:
      s.trainingDetail = event.detail;
      return false;
    case Kind::checkpointSaved:
      s.trainingDetail = "Saved export";
      return true;
    case Kind::started:
      if (s.trainingStep == 0) s.trainingDetail = event.detail;
      return false;
    default:
      return false;
  }
}

void recordTrainingTimingSample(std::vector<TrainingTimingSample>& samples, std::int64_t step,
                                std::int64_t splatCount, Timestamp now) {
  using namespace std::chrono;
  if (step < 1) return;
  if (!samples.empty()) {
    const TrainingTimingSample& last = samples.back();
    if (last.step >= step) return;
    if (now - last.date < seconds(4) && step - last.step < 50) return;
  }
  samples.push_back({step, now, std::max<std::int64_t>(splatCount, 0)});
  const Timestamp oldest = now - seconds(1200);
  std::erase_if(samples, [&](const TrainingTimingSample& sample) { return sample.date < oldest; });
  if (samples.size() > 180) samples.erase(samples.begin(), samples.end() - 180);
}

bool isInsideTrainingExports(const std::filesystem::path& url, const std::filesystem::path& projectFolder) {
  const std::string folder = standardizedPath(trainingExportsURL(projectFolder)) + "/";
  return standardizedPath(url).starts_with(folder);
}

std::optional<std::filesystem::path> savedTrainingExportURL(const TrainingWorkspaceState& s,
                                                            const std::filesystem::path& projectFolder) {
  for (const auto& url : {s.latestGaussianSplatCheckpointURL, s.trainingOutputURL}) {
    if (url && isInsideTrainingExports(*url, projectFolder)) return url;
  }
  return std::nullopt;
}

void applyCheckpointList(TrainingWorkspaceState& s, std::vector<port::VrennaTrainingCheckpoint> list,
                         const std::optional<std::filesystem::path>& newest,
                         const std::filesystem::path& projectFolder) {
  s.trainingCheckpoints = std::move(list);
  if (newest) {
    s.latestGaussianSplatCheckpointURL = newest;
  } else if (s.latestGaussianSplatCheckpointURL) {
    std::error_code error;
    const bool keep = isInsideTrainingExports(*s.latestGaussianSplatCheckpointURL, projectFolder) &&
                      std::filesystem::exists(*s.latestGaussianSplatCheckpointURL, error);
    if (!keep) s.latestGaussianSplatCheckpointURL.reset();
  }
  s.trainingOutputURL = s.latestGaussianSplatCheckpointURL;
}

std::int64_t checkpointStepFromFileName(const std::filesystem::path& url) {
  const std::string stem = url.stem().string();
  std::size_t begin = stem.size();
  while (begin > 0 && stem[begin - 1] >= '0' && stem[begin - 1] <= '9') --begin;
  if (begin == stem.size()) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(stem.data() + begin, stem.data() + stem.size(), value);
  if (error != std::errc{} || end != stem.data() + stem.size()) return 0;
  return value;
}

namespace {
void clearRestoredFlags(TrainingWorkspaceState& s) {
  s.trainingIsPaused = false;
  s.trainingIsStopping = false;
  s.trainingCanRecover = false;
}
}  // namespace

void applyRestoredTrainingComplete(TrainingWorkspaceState& s, const std::filesystem::path& latest,
                                   const port::VrennaTrainingStatus& status) {
  const std::int64_t exportStep = checkpointStepFromFileName(latest);
  const std::int64_t total = status.totalSteps.value_or(defaultTrainingTotalSteps);
  clearRestoredFlags(s);
  s.trainingState = ProjectProcessState::complete();
  s.trainingDetail = "Training complete";
  s.trainingStep = exportStep;
  s.trainingTotalSteps = std::max(total, exportStep);
  s.trainingProgress = 1.0;
}

void applyRestoredSavedExport(TrainingWorkspaceState& s, const std::filesystem::path& latest,
                              const port::VrennaTrainingStatus& status) {
  const std::int64_t exportStep = checkpointStepFromFileName(latest);
  const std::int64_t total = status.totalSteps.value_or(defaultTrainingTotalSteps);
  const std::int64_t step = std::max(status.checkpointStep, exportStep);
  const std::int64_t steps = std::max(total, step);
  clearRestoredFlags(s);
  s.trainingState = ProjectProcessState::idle();
  s.trainingDetail = "Saved export available \u2014 start a fresh run";
  s.trainingStep = step;
  s.trainingTotalSteps = steps;
  s.trainingProgress = steps >= 1 ? std::min(static_cast<double>(step) / static_cast<double>(steps), 1.0) : 0.0;
}

void applyTrainingCompleteFromExport(TrainingWorkspaceState& s, const std::filesystem::path& latest) {
  const std::int64_t exportStep = checkpointStepFromFileName(latest);
  clearRestoredFlags(s);
  s.trainingState = ProjectProcessState::complete();
  s.trainingDetail = "Training complete";
  s.trainingStep = exportStep;
  s.trainingTotalSteps = std::max(defaultTrainingTotalSteps, exportStep);
  s.trainingProgress = 1.0;
}

std::int64_t videoFrameCap(double durationSeconds) {
  if (durationSeconds <= 150) return 320;
  if (durationSeconds <= 360) return 480;
  return 600;
}

std::int64_t plannedVideoFrameCount(double durationSeconds) {
  if (!std::isfinite(durationSeconds) || durationSeconds <= 0) return 0;
  const double frames = std::max(1.0, std::ceil(2 * durationSeconds));
  return std::min<std::int64_t>(videoFrameCap(durationSeconds), static_cast<std::int64_t>(std::min(frames, 1e9)));
}

std::int64_t preparedVideoFrameThreshold(double durationSeconds) {
  return static_cast<std::int64_t>(static_cast<double>(plannedVideoFrameCount(durationSeconds)) * 0.9);
}


}  // namespace ot
