#pragma once
// What the processing workflow asks of its neighbours, one small interface each: the
// reconstruction tools and dataset files, the training context and authorization rules, the
// training-engine client, the media work and usage telemetry. The application binds the real
// services; tests bind fakes. Every blocking call runs on a worker thread with a cancellation
// token; the workflow never calls one on the main thread.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/cancellation.h"
#include "app/common/stored_json.h"
#include "app/media/capture/capture_media.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/projects/project.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/judgement/training_context.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_options.h"
#include "app/training/training_run_settings.h"
#include "app/training/vrenna_training_control.h"
#include "app/training/vrenna_training_events.h"
#include "app/reconstruction/runner/run_locations.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/training/vrenna_training_exports.h"
#include "app/training/vrenna_training_job.h"
#include "app/training/vrenna_training_options.h"
#include "app/training/vrenna_training_status.h"

namespace ot::port {

// ---- Training context and authorization -----------------------------------------------------

// The training context, gate and prompt of the judgement library.
using TrainingContext = ReconstructionTrainingContext;
using TrainingGate = ReconstructionTrainingGate;
using TrainingPrompt = ReconstructionTrainingPrompt;

class TrainingAuthorizationServices {
 public:
  virtual ~TrainingAuthorizationServices() = default;
  // Never throws: no usable context gives none.
  virtual std::optional<TrainingContext> resolve(const std::optional<ReconstructionDecisionReport>& report,
                                                 const std::filesystem::path& projectFolder) = 0;
  virtual TrainingGate trainingGate(const TrainingContext& context, ReconstructionTrainingRequestMode mode,
                                    bool confirmsPartialReconstructions) = 0;
  virtual bool isValid(const ReconstructionTrainingAuthorization& authorization, const TrainingContext& context,
                       ReconstructionTrainingRequestMode mode) = 0;
  // The dataset an authorization names inside the project; none for a refused relative path.
  virtual std::optional<std::filesystem::path> datasetURL(const ReconstructionTrainingAuthorization& authorization,
                                                          const std::filesystem::path& projectFolder) = 0;
  // Appends the authorization to the project's decision report; throws on failure.
  virtual void appendTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                           const std::filesystem::path& projectFolder) = 0;
};

// ---- Training-engine client --------------------------------------------------------------------

// The training client's records.
using ot::VrennaTrainingCheckpoint;
using ot::VrennaTrainingEvent;
using ot::VrennaTrainingEventKind;
using ot::VrennaTrainingOptions;
using ot::VrennaTrainingPreview;
using ot::VrennaTrainingRefinementStrategy;
using ot::VrennaTrainingResult;
using ot::VrennaTrainingRunnerError;
using ot::VrennaTrainingStatus;

// The bound engine of one run. Shared: the run keeps it alive while the workflow may drop it.
class TrainingControl {
 public:
  virtual ~TrainingControl() = default;
  virtual void setPaused(bool paused) = 0;
  virtual void cancel() = 0;
  virtual void setPreviewImageName(const std::optional<std::string>& name) = 0;
};

using TrainingEventHandler = std::function<void(const VrennaTrainingEvent&)>;

class TrainingEngineServices {
 public:
  virtual ~TrainingEngineServices() = default;
  virtual bool isTrainingEngineAvailable() = 0;
  // Throws VrennaTrainingRunnerError.
  virtual std::shared_ptr<TrainingControl> bindTrainingEngine() = 0;
  // Blocking, on a worker thread. An engine stop throws VrennaTrainingRunnerError::cancelled; a
  // cancelled token cancels the engine and then throws CancellationError.
  virtual VrennaTrainingResult runTrainingJob(const OrvaleProject& project,
                                              std::shared_ptr<TrainingControl> control, bool resume,
                                              const VrennaTrainingOptions& options,
                                              const TrainingEventHandler& onEvent,
                                              const CancellationToken& token) = 0;
  virtual std::vector<VrennaTrainingCheckpoint> listTrainingExports(const std::filesystem::path& exportsFolder) = 0;
  virtual std::vector<VrennaTrainingCheckpoint> pruneTrainingExports(const std::filesystem::path& exportsFolder,
                                                                     std::int64_t keep) = 0;
  // The project's "training-status.json", or none when missing or undecodable.
  virtual std::optional<VrennaTrainingStatus> readTrainingStatus(const std::filesystem::path& projectFolder) = 0;
  // Removes "Training/Vrenna" (after a stale "init.ply" of the training input); throws.
  virtual void removeTrainingOutputs(const OrvaleProject& project) = 0;
};


// ---- Reconstruction tools and dataset files -------------------------------------------------

using COLMAPDatasetSource = ot::COLMAPDatasetSource;
using COLMAPDatasetImportResult = COLMAPDatasetTransfer::ImportResult;

using ImportProgressHandler = std::function<void(const std::string& text, double fraction)>;

class ReconstructionServices {
 public:
  virtual ~ReconstructionServices() = default;
  virtual bool hasExecutableTool(const std::string& name) = 0;
  // Blocking, on a worker thread; a cancelled token terminates and waits for the tool, then
  // throws CancellationError. Events are delivered on the calling thread, in order.
  virtual ReconstructionResult runReconstruction(const OrvaleProject& project, ReconstructionMatchingMode mode,
                                                 const ReconstructionRunOptions& options,
                                                 const ReconstructionEventHandler& onEvent,
                                                 const CancellationToken& token) = 0;
  // (registered images, 3D points) of the best model under `root`; none without a model; throws.
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> readSparseModelCounts(
      const std::filesystem::path& root) = 0;
  virtual std::set<std::string> excludedTrainingImageNames(const std::vector<CaptureSource>& sources) = 0;
  virtual std::filesystem::path prepareTrainingInputDataset(const OrvaleProject& project,
                                                            const std::filesystem::path& reconstructionRoot,
                                                            const std::filesystem::path& trainingInput) = 0;
  virtual void removeTrainingInputDataset(const std::filesystem::path& projectFolder) = 0;
  // Whether a folder holds a COLMAP sparse model (binary or text).
  virtual bool hasSparseModelCandidate(const std::filesystem::path& folder) = 0;
  // Blocking, on a worker thread; checks the token at its start and between its steps.
  virtual COLMAPDatasetImportResult importDataset(const COLMAPDatasetSource& source, const OrvaleProject& project,
                                                  const ImportProgressHandler& progress,
                                                  const CancellationToken& token) = 0;
  // Writes the project's health report; returns whether a report was made.
  virtual bool computeProjectReconstructionHealth(const OrvaleProject& project) = 0;
};


// ---- Media -----------------------------------------------------------------------------------

class MediaServices {
 public:
  virtual ~MediaServices() = default;
  // Seconds; throws MediaError when the readers refuse the video.
  virtual double videoDurationSeconds(const std::filesystem::path& video) = 0;
  // Why the video gives no picture, in the readers' words (they refuse the file, or its data
  // holds no frame that decodes), or nothing when it gives one.
  virtual std::optional<std::string> videoRefusal(const std::filesystem::path& video) = 0;
  virtual std::int64_t countExtractedFrames(const std::filesystem::path& video,
                                            const std::filesystem::path& projectFolder) = 0;
  virtual VideoFrameExtractionResult extractVideoKeyframes(const CapturePreviewItem& item,
                                                           const std::filesystem::path& projectFolder,
                                                      VideoFrameExtractionPreset preset,
                                                      std::optional<std::int64_t> maxFrameCount,
                                                      const VideoFrameExtractionProgressHandler& progress,
                                                      const CancellationToken& token) = 0;
  virtual CaptureMediaSnapshot makeSnapshot(const std::vector<CaptureSource>& sources,
                                            const std::filesystem::path& projectFolder,
                                            const CancellationToken& token) = 0;
};

// ---- Usage telemetry -------------------------------------------------------------------------

struct TelemetryOperation {
  Uuid id;
};

using TelemetryBegin = std::shared_future<std::optional<TelemetryOperation>>;
using TelemetryProperties = std::vector<std::pair<std::string, std::string>>;

// Consent is checked inside; nothing here fails toward the caller or blocks it.
class TelemetryServices {
 public:
  virtual ~TelemetryServices() = default;
  virtual TelemetryBegin beginOperation(const std::string& event) = 0;
  // Waits (off the caller's thread) for the begin and ends the operation when one was begun.
  virtual void endOperation(const std::string& event, TelemetryBegin begin, TelemetryProperties properties) = 0;
  virtual void track(const std::string& event, std::optional<Uuid> operation,
                     std::map<std::string, std::string> properties) = 0;
};

}  // namespace ot::port
