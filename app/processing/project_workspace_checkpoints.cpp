// ProjectWorkspaceProcessing: the checkpoint poll, the saved exports, and restoring a project's
// workflow when it is opened.
#include "app/processing/project_workspace_processing.h"

#include <utility>

#include "app/common/atomic_file.h"
#include "app/processing/workspace_processing_support.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {

using namespace workspace_processing;

// ---- The checkpoint poll -------------------------------------------------------------------------

void ProjectWorkspaceProcessing::checkpointPollTick() {
  const std::optional<std::string> key = checkpointPollKey_;
  pollTrainingCheckpoints();
  // The refresh can change the identity (the training ended meanwhile), which has already
  // started the next tick: this loop ends then, as it does once the training no longer runs.
  if (checkpointPollKey_ != key || checkpointPollKey_ != checkpointPollTaskID() ||
      !training_.trainingState.isRunning())
    return;
  checkpointTick_->start(std::chrono::seconds(2), [this] { checkpointPollTick(); });
}

// ---- Saved exports and restore -------------------------------------------------------------------

void ProjectWorkspaceProcessing::refreshTrainingCheckpoints(const OrvaleProject& project, bool prune) {
  const std::filesystem::path folder = trainingExportsURL(project.url);
  // Exports are deleted only while this project's own training run is active; every other
  // refresh only lists them.
  const bool mayPrune = prune && activeTrainingProjectID_ == project.id;
  std::vector<port::VrennaTrainingCheckpoint> list =
      mayPrune ? services_.engine->pruneTrainingExports(folder, 3) : services_.engine->listTrainingExports(folder);
  std::optional<std::filesystem::path> newest;
  if (!list.empty()) {
    newest = list.front().url;
  } else {
    const auto all = services_.engine->listTrainingExports(folder);
    if (!all.empty()) newest = all.front().url;
  }
  updateTrainingState(project.id, [&](TrainingWorkspaceState& s) {
    applyCheckpointList(s, std::move(list), newest, project.url);
  });
}

void ProjectWorkspaceProcessing::pollTrainingCheckpoints() {
  if (!hasShown_) return;
  refreshTrainingCheckpoints(currentProject(), true);
}

std::string ProjectWorkspaceProcessing::checkpointPollTaskID() const {
  std::string step;
  switch (selectedStep_) {
    case PipelineStep::media: step = "Media"; break;
    case PipelineStep::reconstruct: step = "Reconstruct"; break;
    case PipelineStep::train: step = "Train"; break;
    case PipelineStep::preview: step = "Inspect"; break;
  }
  return shown_.id.toString() + ":" + (restoredProjectID_ == shown_.id ? "restored" : "switching") + ":" + step +
         ":vrenna:" + (training_.trainingState.isRunning() ? "running" : "settled") + ":" +
         (training_.trainingIsPaused ? "paused" : "active");
}

std::optional<std::filesystem::path> ProjectWorkspaceProcessing::restoredSparseModelURL(
    const OrvaleProject& project) const {
  auto hasModel = [this](const std::filesystem::path& root) {
    try {
      const auto counts = services_.reconstruction->readSparseModelCounts(root);
      return counts && counts->first >= 1 && counts->second >= 1;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!services_.reconstruction->excludedTrainingImageNames(project.sources).empty()) {
    const std::filesystem::path filtered = trainingInputDatasetFolder(project.url) / "sparse";
    if (hasModel(filtered)) return filtered;
  }
  const std::filesystem::path promoted = finalSparseOutputURL(project);
  if (hasModel(promoted)) return promoted;
  return std::nullopt;
}

void ProjectWorkspaceProcessing::restoreReconstructionState(const OrvaleProject& project) {
  const Uuid id = project.id;
  const std::filesystem::path file = ReconstructionDecisionArtifactStore::decisionReportURL(project.url);
  std::optional<ReconstructionDecisionReport> report;
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    try {
      report = ReconstructionDecisionReport::fromJson(parseJson(readFile(file, 64u << 20), "decision report"));
    } catch (const std::exception&) {
      contextByID_.erase(id);
      restoreMarkedUnverified_ = true;
      updateReconstructionState(id, transition::markReconstructionDecisionUnverified);
      updateTrainingState(id, transition::markTrainingNeedsNewReconstruction);
      return;
    }
  }
  resolveTrainingContext(project, report);
  const std::optional<std::filesystem::path> model = restoredSparseModelURL(project);
  const std::optional<ReconstructionOutcome> outcome = report ? report->outcome : std::nullopt;
  if (outcome) {
    updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) { applyRestoredReconstruction(s, model, outcome); });
    const auto context = contextByID_.find(id);
    if (context != contextByID_.end() && context->second.isStructurallyTrainable) {
      restoreTrainingState(project);
    } else {
      resetProjectTrainingState(id);
    }
  } else if (model) {
    updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
      applyRestoredReconstruction(s, model, std::nullopt);
    });
    restoreTrainingState(project);
  } else {
    resetProjectReconstructionState(id);
    resetProjectTrainingState(id);
  }
}

void ProjectWorkspaceProcessing::resolveTrainingContext(const OrvaleProject& project,
                                                        const std::optional<ReconstructionDecisionReport>& report) {
  if (auto context = services_.authorization->resolve(report, project.url)) {
    contextByID_[project.id] = std::move(*context);
  } else {
    contextByID_.erase(project.id);
  }
}

void ProjectWorkspaceProcessing::restoreTrainingState(const OrvaleProject& project) {
  const Uuid id = project.id;
  refreshTrainingCheckpoints(project, true);  // lists only: no run of this project is active here
  std::optional<std::filesystem::path> latest;
  if (const auto it = trainingByID_.find(id); it != trainingByID_.end()) latest = it->second.latestGaussianSplatCheckpointURL;
  if (!latest && hasShown_ && id == shown_.id) latest = training_.latestGaussianSplatCheckpointURL;
  if (!latest) {
    resetProjectTrainingState(id);
    return;
  }
  const std::optional<port::VrennaTrainingStatus> status = services_.engine->readTrainingStatus(project.url);
  if (!status) {
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyTrainingCompleteFromExport(s, *latest); });
    return;
  }
  if (status->reconstructionTrainingAuthorization) {
    authorizationByID_[id] = *status->reconstructionTrainingAuthorization;
  } else {
    authorizationByID_.erase(id);
  }
  if (status->state == port::VrennaTrainingStatus::State::complete) {
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyRestoredTrainingComplete(s, *latest, *status); });
  } else {
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyRestoredSavedExport(s, *latest, *status); });
  }
}

PipelineStep ProjectWorkspaceProcessing::initialPipelineStep(const OrvaleProject& project) const {
  if (project.sourcesExcludingExtractedFrames().empty()) return PipelineStep::media;
  if (activeReconstructionProjectID_ == project.id || recon_.processState.isRunning()) return PipelineStep::reconstruct;
  if (activeTrainingProjectID_ == project.id || training_.trainingState.isRunning()) return PipelineStep::train;
  if (savedTrainingExportURL()) return PipelineStep::preview;
  return hasTrainableContext() ? PipelineStep::train : PipelineStep::media;
}

std::optional<std::filesystem::path> ProjectWorkspaceProcessing::savedTrainingExportURL() const {
  return ot::savedTrainingExportURL(training_, shown_.url);
}

}  // namespace ot
