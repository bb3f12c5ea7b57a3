#pragma once
// The processing object's real neighbours, wired as the application wires them, over a
// temporary Application Support folder and the build tree's tools and engine: the real-road
// tests and the processing benchmark share it. Telemetry records, the open panel answers with
// a chosen folder, and the host is the machine itself.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/platform/app_folders.h"
#include "app/platform/host_info.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/project_workspace_processing.h"
#include "app/processing/tests/processing_fakes.h"

namespace ot::testing {

class FolderPanel final : public OpenPanelPresenter {
 public:
  std::vector<std::filesystem::path> answer;
  void present(const OpenPanelRequest&, std::function<void(std::vector<std::filesystem::path>)> done) override {
    done(answer);
  }
};

// The real engine service, remembering the options of its latest training job and that job's event
// handler (so a test can hand the run an event after its end). `adjust`, when given, changes the
// options the job then runs with, as a test's short run does.
class RecordingEngine final : public port::TrainingEngineServices {
 public:
  using Adjust = std::function<void(VrennaTrainingOptions&)>;
  explicit RecordingEngine(port::TrainingEngineServices& real, Adjust adjust = {})
      : real_(real), adjust_(std::move(adjust)) {}
  bool isTrainingEngineAvailable() override { return real_.isTrainingEngineAvailable(); }
  std::shared_ptr<port::TrainingControl> bindTrainingEngine() override { return real_.bindTrainingEngine(); }
  VrennaTrainingResult runTrainingJob(const OrvaleProject& project, std::shared_ptr<port::TrainingControl> control,
                                      bool resume, const VrennaTrainingOptions& options,
                                      const port::TrainingEventHandler& onEvent, const CancellationToken& token) override {
    {
      std::lock_guard lock(mutex_);
      options_ = options;
      handler_ = onEvent;
    }
    VrennaTrainingOptions run = options;
    if (adjust_) adjust_(run);
    return real_.runTrainingJob(project, std::move(control), resume, run, onEvent, token);
  }
  std::vector<VrennaTrainingCheckpoint> listTrainingExports(const std::filesystem::path& folder) override {
    return real_.listTrainingExports(folder);
  }
  std::vector<VrennaTrainingCheckpoint> pruneTrainingExports(const std::filesystem::path& folder,
                                                             std::int64_t keep) override {
    return real_.pruneTrainingExports(folder, keep);
  }
  std::optional<VrennaTrainingStatus> readTrainingStatus(const std::filesystem::path& project) override {
    return real_.readTrainingStatus(project);
  }
  void removeTrainingOutputs(const OrvaleProject& project) override { real_.removeTrainingOutputs(project); }
  // As the processing object asked, before `adjust`.
  std::optional<VrennaTrainingOptions> options() const {
    std::lock_guard lock(mutex_);
    return options_;
  }
  port::TrainingEventHandler handler() const {
    std::lock_guard lock(mutex_);
    return handler_;
  }

 private:
  port::TrainingEngineServices& real_;
  Adjust adjust_;
  mutable std::mutex mutex_;
  std::optional<VrennaTrainingOptions> options_;
  port::TrainingEventHandler handler_;
};

struct RealServicesWorkspace {
  explicit RealServicesWorkspace(const std::filesystem::path& root)
      : store(defaults, [root] { return std::optional(root / "Support"); }),
        folders(OT_BUILD_DIR, root / "Support"),
        reconstruction(folders),
        engine(folders, reconstruction) {
    defaults.setValue(localProcessingAdvisoryVersionKey, 1);
    std::filesystem::create_directories(root / "Support");
    services.reconstruction = &reconstruction;
    services.authorization = &authorization;
    services.engine = &engine;
    services.media = media;
    services.telemetry = &telemetry;
    services.defaults = &defaults;
    services.host = &host;
    services.urlOpener = &opener;
    services.panels = &panel;
  }
  MemorySettings defaults;
  ProjectStore store;
  AppFolders folders;
  ToolReconstructionServices reconstruction;
  JudgementAuthorizationServices authorization;
  VrennaEngineServices engine;
  std::shared_ptr<CaptureMediaServices> media = std::make_shared<CaptureMediaServices>();
  RecordingTelemetry telemetry;
  SystemHostInfo host;
  RecordingUrlOpener opener;
  FolderPanel panel;
  ProjectWorkspaceProcessing::Services services;
};

}  // namespace ot::testing
