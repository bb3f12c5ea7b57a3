// ProjectWorkspaceProcessing: COLMAP dataset imports, the add-media actions, skipped images and
// the media snapshot with its selection.
#include "app/processing/project_workspace_processing.h"

#include <set>
#include <utility>

#include "app/common/atomic_file.h"
#include "app/common/file_error.h"
#include "app/common/logger.h"
#include "app/processing/reviewed_images.h"
#include "app/processing/stopped_import.h"
#include "app/processing/workspace_processing_support.h"
#include "app/projects/project_store_error.h"
#include "app/reconstruction/sfm-database/training_dataset.h"

namespace ot {

using namespace workspace_processing;

// ---- COLMAP dataset import -----------------------------------------------------------------------

namespace {

// Why the imported photos could not be recorded, in words a person can act on: a folder of their
// mirror that could not be made is told by the project's "Media" folder and the cause, not by the
// hidden name of the mirror being built and a system call's wording.
std::string photosNotRecordedCause(std::exception_ptr error, const std::filesystem::path& projectFolder) {
  try {
    std::rethrow_exception(error);
  } catch (const std::filesystem::filesystem_error& e) {
    const auto media = reviewedImagesFolder(projectFolder).parent_path();
    const auto cause = fileFaultCause(e.code().value(), FileAction::save);
    const auto path = e.path1().lexically_normal();
    if (cause && (path == media || relativePathUnderRoot(media, path)))
      return "Orvale Tamrik could not write their mirror into the project's folder \u201cMedia\u201d because " + *cause +
             ".";
  } catch (...) {
  }
  return describe(error);
}

// What of the trainings of the reconstruction an import replaced it could not remove, where it is
// and who removes it: the next start, where the import's note stays to name the hidden folder
// they were moved into; a training left in its place, which the project may train again, is the
// person's to remove.
std::string trainingsNotRemovedText(const port::COLMAPDatasetImportResult& result, bool removedAtNextStart) {
  std::string text;
  for (const auto& [item, why] : result.trainingsNotRemoved) {
    const bool noted = removedAtNextStart && result.unfinishedWork &&
                       result.unfinishedWork->work().replacedTrainings == item.string();
    text += std::string(text.empty() ? "" : ", and ") + "\u201c" + item.string() + "\u201d is left (" + why + ")" +
            (noted ? "; Orvale Tamrik removes it at its next start, or you may remove it yourself"
                   : "; it is no training of the imported dataset: remove it yourself");
  }
  return text.empty() ? text
                      : "Orvale Tamrik could not remove all the trainings of the reconstruction it replaced: " + text + ".";
}

}  // namespace

void ProjectWorkspaceProcessing::importCOLMAPDataset(const port::COLMAPDatasetSource& source) {
  if (recon_.processState.isRunning()) return;
  const OrvaleProject project = currentProject();
  const Uuid id = project.id;
  if (!store_.beginProcessingActivity(Kind::importing, id)) return;
  clearReconstructionTask();
  clearTrainingTask();
  resetProjectTrainingState(id);
  activeReconstructionProjectID_ = id;
  const TaskHandle task = newTask();
  processTask_ = task;
  stepBeforeImport_ = selectedStep_;
  setSelectedStep(PipelineStep::reconstruct, id);
  const Timestamp started = now();
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
    s.processState = ProjectProcessState::running(PipelineStep::reconstruct);
    s.processProgress = 0.04;
    s.processDetail = "Importing COLMAP dataset";
    s.processOutputURL = finalSparseOutputURL(project);
    s.processStartedAt = started;
    s.processFinishedAt.reset();
    s.isStoppingProcess = false;
    s.processSubprocess.reset();
  });
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project, source](const CancellationToken& token) {
    auto progress = [this, runId, id = project.id](const std::string& text, double fraction) {
      post([this, runId, id, text, fraction] {
        if (!holds(processTask_, runId)) return;
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
          transition::setReconstructionProgress(s, fraction, text);
        });
      });
    };
    std::optional<port::COLMAPDatasetImportResult> result;
    std::exception_ptr error;
    try {
      // The stop control cancels this token, which the transfer checks between its steps.
      result = services_.reconstruction->importDataset(source, project, progress, token);
    } catch (...) {
      error = std::current_exception();
    }
    post([this, runId, project, result, error] { endImport(runId, project, result, error); });
  });
  notifyShown();
}

void ProjectWorkspaceProcessing::endImport(std::uint64_t runId, const OrvaleProject& project,
                                           std::optional<port::COLMAPDatasetImportResult> result,
                                           std::exception_ptr error) {
  if (!holds(processTask_, runId)) return;
  const Uuid id = project.id;
  auto release = [&] {
    if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
    processTask_.reset();
  };
  std::optional<OrvaleProject> saved;
  std::exception_ptr notRecorded;
  // Why the import's note could not say that its reconstruction is in, where it could not.
  std::optional<std::string> noteOutOfDate;
  // Whether the note stays for the next start, which removes what it names.
  bool noteKept = false;
  if (!error) {
    try {
      saved = store_.saveSources(id, {importedImagesSource(result->imagesURL, project.url, result->mirror)});
    } catch (...) {
      notRecorded = std::current_exception();
    }
    // The import's last step is done, or this run cannot do it: an earlier import of this project
    // that left its photos to the next start is settled by this one, but for what it could not
    // remove (the trainings it replaced, set aside), which its note still names for that start.
    if (const auto earlier = importsLeftToTheNextStart_.find(id); earlier != importsLeftToTheNextStart_.end()) {
      (void)endImportNote(*earlier->second, true);
      importsLeftToTheNextStart_.erase(earlier);
    }
    if (const auto& note = result->unfinishedWork) {
      switch (endImportNote(*note, saved.has_value())) {
        case ImportNoteEnd::done: break;
        // Let go now: no later import of the project takes it for its own to end.
        case ImportNoteEnd::leftForItsFolders: noteKept = true; break;
        case ImportNoteEnd::leftToTheNextStart:
          noteKept = true;
          importsLeftToTheNextStart_.emplace(id, note);
          break;
        // The photos are left to the person.
        case ImportNoteEnd::goneOutOfDate: noteOutOfDate = note->failure(); break;
      }
    }
  }
  const std::string trainingsLeft = error ? std::string() : trainingsNotRemovedText(*result, noteKept);
  if (notRecorded) {
    // The imported model is in and the earlier reconstruction and trainings are gone; only the
    // project's photos are still the old ones. The steps show the project as its folder is now.
    const std::string cause = photosNotRecordedCause(notRecorded, project.url);
    release();
    stepBeforeImport_.reset();
    restoreReconstructionState(currentProjectOr(project));
    resetProjectTrainingState(id);
    const std::string remedy =
        noteOutOfDate
            ? " Orvale Tamrik could not keep its note of the import up to date either (" + *noteOutOfDate +
                  "), so it cannot record them at its next start: resolve that, then import the dataset again."
            : " Orvale Tamrik records them at its next start: resolve that, then quit Orvale Tamrik and open it again.";
    setError(std::string("The imported model replaced the project's reconstruction, and its earlier reconstruction ") +
                 (trainingsLeft.empty() ? "and trainings were removed" : "was removed") +
                 ", but the project's photos could not be changed to the imported ones: " + cause + remedy +
                 (trainingsLeft.empty() ? "" : " " + trainingsLeft),
             "Imported Photos Not Recorded");
    store_.endProcessingActivity(id);
    notifyShown();
    return;
  }
  if (error) {
    // A refused or stopped import leaves the project as it was: its steps are read from its
    // folder again and it shows the step it showed before; only the alert tells what failed.
    const std::optional<std::string> message =
        isCancellation(error) ? std::nullopt : std::optional(describe(error));
    release();
    restoreReconstructionState(currentProjectOr(project));
    if (stepBeforeImport_) setSelectedStep(*stepBeforeImport_, id);
    stepBeforeImport_.reset();
    if (message) setError(*message, "Dataset Not Imported");
    store_.endProcessingActivity(id);
    notifyShown();
    return;
  }
  stepBeforeImport_.reset();
  if (!trainingsLeft.empty()) setError("The dataset was imported, but " + trainingsLeft, "Earlier Trainings Not Removed");
  if (shown_.id == id) {
    shown_ = *saved;
    mediaRefreshToken_ = Uuid::random();
    // The imported photos replace every source: no item the inspector showed is listed any more.
    setSelectedMediaItem(std::nullopt);
    emit projectSelectionRequested(QString::fromStdString(id.toString()));
  }
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
    s.processOutputURL = result->outputURL;
    s.processProgress = 0.96;
    s.processDetail = "Checking the scene";
    s.processSubprocess.reset();
  });
  // The health report is written on a worker; the import ends when it is done.
  const TaskHandle health = *processTask_;
  spawn(health, [this, runId, project = *saved](const CancellationToken&) {
    bool made = false;
    try {
      made = services_.reconstruction->computeProjectReconstructionHealth(project);
    } catch (const std::exception& e) {
      log().notice(std::string("No health report for the imported dataset: ") + e.what());
    }
    post([this, runId, id = project.id, made] {
      if (!holds(processTask_, runId)) return;
      const Timestamp ended = now();
      updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
        s.processState = ProjectProcessState::complete();
        s.processProgress = 1.0;
        s.processDetail = made ? "Imported dataset \u00b7 Ready to inspect" : "Imported dataset";
        s.processFinishedAt = ended;
        s.processSubprocess.reset();
      });
      // The steps read the imported model as they do when the project is opened again: Train
      // opens at once instead of after a switch to another project and back.
      if (const OrvaleProject* stored = store_.project(id)) resolveTrainingContext(*stored, std::nullopt);
      resetProjectTrainingState(id);
      if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
      processTask_.reset();
      store_.endProcessingActivity(id);
      notifyShown();
    });
  });
}

// ---- Media ---------------------------------------------------------------------------------------

void ProjectWorkspaceProcessing::addPhotos() {
  if (store_.isProcessing() || !services_.panels) return;
  choosePhotoURLs(*services_.panels, [this](std::vector<std::filesystem::path> urls) {
    if (urls.empty()) return;
    std::vector<CaptureSource> sources;
    for (const auto& url : urls) {
      sources.push_back(CaptureSource::make(CaptureSourceKind::imageFile, lastPathComponent(url), url.string()));
    }
    addMediaSources(std::move(sources));
  });
}

void ProjectWorkspaceProcessing::addMediaFolder() {
  if (store_.isProcessing() || !services_.panels) return;
  chooseMediaFolderURL(*services_.panels, [this](std::optional<std::filesystem::path> url) {
    if (url) linkMediaFolder(*url);
  });
}

void ProjectWorkspaceProcessing::addVideo() {
  if (store_.isProcessing() || !services_.panels) return;
  chooseVideoURL(*services_.panels, [this](std::optional<std::filesystem::path> url) {
    if (!url) return;
    addMediaSources({CaptureSource::make(CaptureSourceKind::video, lastPathComponent(*url), url->string())});
  });
}

void ProjectWorkspaceProcessing::linkMediaFolder(const std::filesystem::path& folder) {
  if (store_.isProcessing()) return;
  bool isDataset = false;
  try {
    isDataset = services_.reconstruction->hasSparseModelCandidate(folder);
  } catch (const std::exception&) {
    isDataset = false;  // a failed probe links the folder as photos
  }
  if (isDataset) {
    importCOLMAPDataset({port::COLMAPDatasetSource::Kind::folder, folder});
    return;
  }
  addMediaSources({CaptureSource::make(CaptureSourceKind::imageFolder, lastPathComponent(folder), folder.string())});
}

void ProjectWorkspaceProcessing::addMediaSources(std::vector<CaptureSource> sources) {
  if (store_.isProcessing() || sources.empty()) return;
  const OrvaleProject project = currentProject();
  OrvaleProject saved;
  try {
    std::set<std::string> known;
    for (const CaptureSource& source : project.sources) known.insert(source.path);
    for (const CaptureSource& source : sources) {
      if (source.kind != CaptureSourceKind::video || known.contains(source.path)) continue;
      removeScopedItemIfExists(framesRootPath(project.url) / videoFramesFolderName(source.path), project.url);
    }
    saved = store_.addSources(project.id, sources);
  } catch (const std::exception& e) {
    setError(userFacingDescription(e));
    return;
  }
  shown_ = saved;
  emit projectSelectionRequested(QString::fromStdString(saved.id.toString()));
  mediaRefreshToken_ = Uuid::random();
  resetPipelineAfterMediaChange();
  std::set<CaptureSourceKind> kinds;
  for (const CaptureSource& source : sources) kinds.insert(source.kind);
  const std::string kind = kinds.size() == 1 ? std::string(captureSourceKindName(*kinds.begin())) : "mixed";
  services_.telemetry->track("media_imported", std::nullopt, {{"media_kind", kind}});
}

void ProjectWorkspaceProcessing::excludeReconstructionImage(const std::filesystem::path& imageURL) {
  if (store_.isProcessing()) return;
  const OrvaleProject project = currentProject();
  OrvaleProject saved;
  try {
    saved = store_.saveSources(project.id, sourcesExcludingImage(imageURL, project));
  } catch (const std::exception& e) {
    setError(userFacingDescription(e));
    return;
  }
  if (shown_.id == saved.id) shown_ = saved;
  emit projectSelectionRequested(QString::fromStdString(saved.id.toString()));
  // The grid no longer lists the skipped image, so the inspector lets it go.
  setSelectedMediaItem(std::nullopt);
  mediaRefreshToken_ = Uuid::random();
  removeTrainingFolder(saved);
  updateReconstructionState(saved.id, transition::clearReconstructionTimes);
  resetProjectTrainingState(saved.id);
  setSelectedStep(PipelineStep::reconstruct, saved.id);
  startApplyingSkippedImage(saved);
}

void ProjectWorkspaceProcessing::removeTrainingFolder(const OrvaleProject& project) {
  const std::filesystem::path training = project.url / "Training";
  const std::filesystem::path exports = trainingExportsURL(project.url);
  std::error_code error;
  // Saved exports are the user's results: they go to the Trash, and stay in place when the
  // Trash cannot take them; the rest of the training outputs is rebuilt anyway.
  bool exportsKept = false;
  if (std::filesystem::exists(exports, error)) {
    exportsKept = !(services_.trash && services_.trash(exports));
    if (exportsKept) log().notice("The saved exports could not be moved to the Trash; they stay in the project.");
  }
  if (!exportsKept) {
    std::filesystem::remove_all(training, error);
  } else {
    // Everything but the exports and the folders that lead to them.
    for (std::filesystem::path folder = exports; folder != training; folder = folder.parent_path()) {
      for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path(), error)) {
        if (entry.path() != folder) std::filesystem::remove_all(entry.path(), error);
      }
    }
  }
  services_.reconstruction->removeTrainingInputDataset(project.url);
}

void ProjectWorkspaceProcessing::startApplyingSkippedImage(const OrvaleProject& project) {
  const Uuid id = project.id;
  if (!store_.beginProcessingActivity(Kind::reconstructing, id)) return;
  if (processTask_) processTask_->cancel();
  activeReconstructionProjectID_ = id;
  const Timestamp started = now();
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) { transition::markApplyingSkippedImage(s, started); });
  const TaskHandle task = newTask();
  processTask_ = task;
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project](const CancellationToken&) {
    // The rebuild is not cancelled with the task: it finishes and its result is dropped.
    std::optional<std::filesystem::path> sparse;
    std::exception_ptr error;
    try {
      sparse = services_.reconstruction->prepareTrainingInputDataset(
                   project, reconstructionOutputRootURL(project), trainingInputDatasetFolder(project.url)) /
               "sparse";
    } catch (...) {
      error = std::current_exception();
    }
    post([this, runId, id = project.id, sparse, error] {
      const bool current = holds(processTask_, runId);
      if (current && !error) {
        const Timestamp ended = now();
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
          s.processState = ProjectProcessState::complete();
          s.processProgress = 1.0;
          s.processDetail = "Image skipped for training";
          s.processOutputURL = sparse;
          s.processFinishedAt = ended;
          s.processSubprocess.reset();
        });
      } else if (current && !isCancellation(error)) {
        const std::string message = describe(error);
        const Timestamp ended = now();
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
          transition::markSkippedImageFailed(s, message, ended);
        });
        setError(message);
      }
      if (!current) return;  // replaced or cleared: nothing else is this rebuild's
      if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
      processTask_.reset();
      store_.endProcessingActivity(id);
      notifyShown();
    });
  });
}

void ProjectWorkspaceProcessing::setSelectedMediaItem(const std::optional<CapturePreviewItem>& item) {
  if (selectedMediaItem_ == item) return;
  selectedMediaItem_ = item;
  emit selectionChanged();
}

void ProjectWorkspaceProcessing::renewMediaRefreshToken() {
  mediaRefreshToken_ = Uuid::random();
  reloadMediaSnapshot();
  emit shownStateChanged();
}

void ProjectWorkspaceProcessing::reloadMediaSnapshot() {
  if (!hasShown_) return;
  const OrvaleProject project = currentProject();
  std::string key = project.url.string() + "\n" + mediaRefreshToken_.toString();
  for (const CaptureSource& source : project.sources) {
    key += "\n" + source.path;
    for (const std::string& excluded : source.excludedPaths) key += "\t" + excluded;
  }
  mediaReload_.run(
      key,
      // The run keeps the service, not this object: it may outlive both this object and the
      // service's owner.
      [media = services_.media, sources = project.sources, folder = project.url](const CancellationToken& token) {
        return media->makeSnapshot(sources, folder, token);
      },
      [this, folder = project.url, key, sources = project.sources](CaptureMediaSnapshot snapshot) {
        if (currentProject().url != folder) return;
        checkMediaUsability(key, sources, snapshot);
        if (snapshot == mediaSnapshot_) return;
        mediaSnapshot_ = std::move(snapshot);
        emit mediaSnapshotChanged();
      });
}

void ProjectWorkspaceProcessing::checkMediaUsability(const std::string& key, const std::vector<CaptureSource>& sources,
                                                     const CaptureMediaSnapshot& snapshot) {
  // The readers are asked about a video off the GUI thread; until they answer, the media count
  // as they did before.
  mediaCheck_.run(
      key,
      [media = services_.media, sources, snapshot](const CancellationToken& token) {
        return judgeMediaUsability(
            sources, snapshot, [&media](const std::filesystem::path& video) { return media->videoRefusal(video); }, token);
      },
      [this, key](MediaUsability usability) {
        if (usability == mediaUsability_ && key == mediaUsabilityKey_) return;
        mediaUsability_ = std::move(usability);
        mediaUsabilityKey_ = key;
        emit shownStateChanged();
      });
}

}  // namespace ot
