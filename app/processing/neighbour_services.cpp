#include "app/processing/neighbour_services.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "app/common/logger.h"
#include "app/common/unfinished_work.h"
#include "app/media/readers/video_frame_check.h"
#include "app/media/readers/video_reader.h"
#include "app/processing/reviewed_images.h"
#include "app/processing/stopped_import.h"
#include "app/projects/project_store_error.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/strategy/default_services.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/judgement/training_authorization.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {

namespace {

const Logger& log() {
  static const Logger logger("processing", "dataset-import");
  return logger;
}

// Without its note, a stop on the import's way would leave what it made for good, or a start
// would take the project's earlier reconstruction for the import's own.
[[noreturn]] void refuseWithoutNote(const UnfinishedWorkNote& note) {
  // What to do depends on why: room helps a full disk only.
  const auto remedy = [&]() -> std::string {
    switch (note.failureCode()) {
      case ENOSPC:
      case EDQUOT: return "Make room there";
      case EROFS: return "That folder is on a disk that is read only: make it writable";
      case EACCES:
      case EPERM: return "Give yourself permission to write in that folder";
      case ENOTDIR:
      case EEXIST: return "A file stands where that folder, or a folder above it, should be: move the file away";
      default: return "Resolve that";
    }
  }();
  throw std::runtime_error("Orvale Tamrik could not keep its note of the import in the folder \u201c" +
                           note.folder().string() + "\u201d (" + note.failure() +
                           "), which it needs to put the project right if it is stopped on the way, so the import did "
                           "not go on and the project keeps what it had. " + remedy + ", then import the dataset "
                           "again.");
}

// What an import that ended refused, or stopped, could not remove of what it had made (a disk that
// turned read only): its note stays, so that the next start removes it, and the refusal says where
// it is. Throws the import's refusal with those words added; returns where it left nothing.
void keepWhatARefusalLeft(std::exception_ptr refusal, UnfinishedWork& work, UnfinishedWorkNote& note,
                          const std::vector<std::filesystem::path>& made) {
  std::vector<std::string> left;
  for (const std::filesystem::path& item : made)
    if (itemThere(item)) left.push_back("\u201c" + item.string() + "\u201d");
  if (left.empty() || !note.isKept()) return;
  work.refused = true;
  const bool noted = note.update(work);
  note.keepForNextStart();
  std::string list;
  for (std::size_t i = 0; i < left.size(); ++i) list += (i == 0 ? "" : i + 1 == left.size() ? " and " : ", ") + left[i];
  log().error("A refused import left " + list + (noted ? "; the next start removes it" : "; its note is out of date"));
  try {
    std::rethrow_exception(refusal);
  } catch (const CancellationError&) {
    throw;  // a stop from the window is told by the window
  } catch (const std::exception& error) {
    throw std::runtime_error(userFacingDescription(error) + " Orvale Tamrik could not remove what the import had "
                             "begun to make: " + list + (left.size() == 1 ? " is" : " are") +
                             " left; Orvale Tamrik removes " + (left.size() == 1 ? "it" : "them") +
                             " at its next start, or you may remove " + (left.size() == 1 ? "it" : "them") +
                             " yourself.");
  }
}

}  // namespace

std::optional<port::TrainingContext> JudgementAuthorizationServices::resolve(
    const std::optional<ReconstructionDecisionReport>& report, const std::filesystem::path& projectFolder) {
  return ReconstructionTrainingContext::resolve(report, projectFolder);
}

port::TrainingGate JudgementAuthorizationServices::trainingGate(const port::TrainingContext& context,
                                                                ReconstructionTrainingRequestMode mode,
                                                                bool confirmsPartialReconstructions) {
  return context.trainingGate(mode, confirmsPartialReconstructions);
}

bool JudgementAuthorizationServices::isValid(const ReconstructionTrainingAuthorization& authorization,
                                             const port::TrainingContext& context,
                                             ReconstructionTrainingRequestMode mode) {
  return isValidTrainingAuthorization(authorization, context, mode);
}

std::optional<std::filesystem::path> JudgementAuthorizationServices::datasetURL(
    const ReconstructionTrainingAuthorization& authorization, const std::filesystem::path& projectFolder) {
  return authorization.datasetURL(projectFolder);
}

void JudgementAuthorizationServices::appendTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                                                 const std::filesystem::path& projectFolder) {
  ReconstructionDecisionArtifactStore::appendTrainingAuthorization(authorization, projectFolder);
}

double CaptureMediaServices::videoDurationSeconds(const std::filesystem::path& video) {
  return VideoReader(video).durationSeconds();
}

std::optional<std::string> CaptureMediaServices::videoRefusal(const std::filesystem::path& video) {
  return videoWithoutPictureReason(video);
}

std::int64_t CaptureMediaServices::countExtractedFrames(const std::filesystem::path& video,
                                                        const std::filesystem::path& projectFolder) {
  return ot::countExtractedFrames(video, projectFolder);
}

VideoFrameExtractionResult CaptureMediaServices::extractVideoKeyframes(const CapturePreviewItem& item,
                                                                  const std::filesystem::path& projectFolder,
                                                                  VideoFrameExtractionPreset preset,
                                                                  std::optional<std::int64_t> maxFrameCount,
                                                                  const VideoFrameExtractionProgressHandler& progress,
                                                                  const CancellationToken& token) {
  return ot::extractVideoKeyframes(item.url, projectFolder, preset, maxFrameCount, progress, token);
}

CaptureMediaSnapshot CaptureMediaServices::makeSnapshot(const std::vector<CaptureSource>& sources,
                                                        const std::filesystem::path& projectFolder,
                                                        const CancellationToken& token) {
  return makeCaptureMediaSnapshot(sources, projectFolder, &token);
}

// ---- Reconstruction ----------------------------------------------------------------------------

bool ToolReconstructionServices::hasExecutableTool(const std::string& name) {
  return ot::hasExecutableTool(name, folders_.toolsFolder());
}

ReconstructionResult ToolReconstructionServices::runReconstruction(const OrvaleProject& project,
                                                                   ReconstructionMatchingMode mode,
                                                                   const ReconstructionRunOptions& options,
                                                                   const ReconstructionEventHandler& onEvent,
                                                                   const CancellationToken& token) {
  ReconstructionStrategyServices services = makeReconstructionStrategyServices();
  services.bundledToolURL = [tools = folders_.toolsFolder()](const std::string& name) {
    return bundledToolURL(name, tools);
  };
  return ot::runReconstruction(project, options, mode, onEvent, services, token);
}

std::optional<std::pair<std::int64_t, std::int64_t>> ToolReconstructionServices::readSparseModelCounts(
    const std::filesystem::path& root) {
  const auto counts = ot::readSparseModelCounts(root);
  if (!counts) return std::nullopt;
  return std::pair{counts->imageCount, counts->pointCount};
}

std::set<std::string> ToolReconstructionServices::excludedTrainingImageNames(
    const std::vector<CaptureSource>& sources) {
  const auto names = ot::excludedTrainingImageNames(sources);
  return {names.begin(), names.end()};
}

std::filesystem::path ToolReconstructionServices::prepareTrainingInputDataset(const OrvaleProject& project,
                                                                            const std::filesystem::path& source,
                                                                            const std::filesystem::path& destination) {
  return ot::prepareTrainingInputDataset(project, source, destination);
}

void ToolReconstructionServices::removeTrainingInputDataset(const std::filesystem::path& projectFolder) {
  std::error_code error;
  std::filesystem::remove_all(trainingInputDatasetFolder(projectFolder), error);
}

bool ToolReconstructionServices::hasSparseModelCandidate(const std::filesystem::path& folder) {
  try {
    COLMAPDatasetTransfer::bestModelCandidate(folder);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

port::COLMAPDatasetImportResult ToolReconstructionServices::importDataset(const port::COLMAPDatasetSource& source,
                                                                         const OrvaleProject& project,
                                                                         const port::ImportProgressHandler& progress,
                                                                         const CancellationToken& token) {
  // From before the import makes its folders until the project's sources name its pictures, its
  // note lets the next start after a kill sweep those folders, or finish the import where its
  // reconstruction was already in (app/processing/stopped_import.h). Every folder it makes is
  // named there before it is made, and it goes no further than its note.
  const auto folders = COLMAPDatasetTransfer::newImportFolders(project.url);
  const auto mirror = newReviewedImagesPreparedFolder(project.url);
  UnfinishedWork work{.kind = UnfinishedWorkKind::datasetImport,
                      .folder = project.url.string(),
                      .name = project.name,
                      .prepared = folders.prepared.string(),
                      .temporary = folders.temporary.string(),
                      .mirror = mirror.string(),
                      .replacedTrainings = folders.replacedTrainings.string(),
                      .process = ::getpid()};
  noteSourcesBefore(work, project.sources);
  const auto note = std::make_shared<UnfinishedWorkNote>(unfinishedWorkFolder(folders_), work);
  if (!note->isKept()) refuseWithoutNote(*note);
  std::optional<COLMAPDatasetTransfer::ImportResult> imported;
  try {
    imported = COLMAPDatasetTransfer::importDataset(
        source, project, [&progress](const COLMAPDatasetTransferEvent& event) { progress(event.detail, event.progress); },
        token, folders_.toolsFolder() / "colmap", folders, [&] {
          work.preparedIdentity = itemIdentity(folders.prepared);
          if (!note->update(work)) refuseWithoutNote(*note);
        });
  } catch (...) {
    keepWhatARefusalLeft(std::current_exception(), work, *note, {folders.prepared, folders.temporary, mirror});
    throw;
  }
  auto& result = *imported;
  // What a failed call left of the replaced reconstruction's trainings is tried once more before
  // the note says they are gone, after which no start takes a training in their place for one of
  // theirs; what is still left then is in the hidden folder the note names, which a start removes,
  // or where the person is told it is.
  if (!result.trainingsNotRemoved.empty())
    result.trainingsNotRemoved =
        COLMAPDatasetTransfer::removeTrainingsOfReplacedReconstruction(project.url, folders.replacedTrainings);
  for (const auto& [item, why] : result.trainingsNotRemoved)
    log().error("Could not remove " + item.string() + ", of the reconstruction the import replaced: " + why);
  // The reconstruction is in and the trainings of the one it replaced are gone, or set aside out
  // of the way of a training made from now on; the sources are
  // saved by the caller, which may never get to it. What the project trains from now on is the
  // person's: the note says so, and the start that records the photos leaves it. A note that
  // cannot say so (isUpToDate) is let go by the caller rather than left to a start, which would
  // take a training made meanwhile for the replaced reconstruction's.
  work.replacedTrainingsRemoved = true;
  if (!note->update(work))
    log().error("The note of the import in " + project.url.string() + " could not say that its reconstruction is in (" +
                note->failure() + ")");
  note->keepForNextStart();
  result.unfinishedWork = note;
  result.mirror = mirror;
  return result;
}

bool ToolReconstructionServices::computeProjectReconstructionHealth(const OrvaleProject& project) {
  ot::computeProjectReconstructionHealth(project).get();
  return true;
}

// ---- Training engine ----------------------------------------------------------------------------

namespace {

class BoundControl final : public port::TrainingControl {
 public:
  explicit BoundControl(std::shared_ptr<VrennaTrainingControl> control) : control_(std::move(control)) {}
  void setPaused(bool paused) override { control_->setPaused(paused); }
  void cancel() override { control_->cancel(); }
  void setPreviewImageName(const std::optional<std::string>& name) override { control_->setPreviewImageName(name); }
  const std::shared_ptr<VrennaTrainingControl>& control() const { return control_; }

 private:
  std::shared_ptr<VrennaTrainingControl> control_;
};

}  // namespace

std::filesystem::path VrennaEngineServices::engineLibrary() const {
  return folders_.engineLibraryFolder() / "liborvale_tamrik_vrenna.so";
}

bool VrennaEngineServices::isTrainingEngineAvailable() {
  std::error_code error;
  return std::filesystem::exists(engineLibrary(), error);
}

std::shared_ptr<port::TrainingControl> VrennaEngineServices::bindTrainingEngine() {
  return std::make_shared<BoundControl>(ot::bindTrainingEngine(engineLibrary()));
}

VrennaTrainingResult VrennaEngineServices::runTrainingJob(const OrvaleProject& project,
                                                          std::shared_ptr<port::TrainingControl> control, bool resume,
                                                          const VrennaTrainingOptions& options,
                                                          const port::TrainingEventHandler& onEvent,
                                                          const CancellationToken& token) {
  auto* bound = dynamic_cast<BoundControl*>(control.get());
  if (!bound) throw VrennaTrainingRunnerError::missingSymbol();
  // The job itself stops only before the engine starts; a running engine stops through its
  // control, after which the run reports a cancellation rather than the engine's own stop.
  CancellationCallback stopEngine(token, [bound] { bound->cancel(); });
  VrennaTrainingJobServices services;
  services.prepareTrainingInputDataset = [this](const OrvaleProject& p, const std::filesystem::path& source,
                                                const std::filesystem::path& destination) {
    return reconstruction_.prepareTrainingInputDataset(p, source, destination);
  };
  try {
    return ot::runTrainingJob(project, bound->control(), resume, options, onEvent, token, services);
  } catch (const VrennaTrainingRunnerError& error) {
    if (error.kind() == VrennaTrainingRunnerErrorCase::cancelled && token.isCancelled()) throw CancellationError();
    throw;
  }
}

std::vector<VrennaTrainingCheckpoint> VrennaEngineServices::listTrainingExports(const std::filesystem::path& folder) {
  return latestTrainingExport(folder);
}

std::vector<VrennaTrainingCheckpoint> VrennaEngineServices::pruneTrainingExports(const std::filesystem::path& folder,
                                                                                 std::int64_t keep) {
  return listTrainingCheckpoints(folder, keep);
}

std::optional<VrennaTrainingStatus> VrennaEngineServices::readTrainingStatus(const std::filesystem::path& projectFolder) {
  OrvaleProject project;
  project.url = projectFolder;
  return ot::readTrainingStatus(trainingStatusURL(project));
}

void VrennaEngineServices::removeTrainingOutputs(const OrvaleProject& project) { ot::removeTrainingOutputs(project); }

}  // namespace ot
