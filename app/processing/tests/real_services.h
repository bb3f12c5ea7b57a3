#pragma once
// The processing object's real neighbours, wired as the application wires them, over a
// temporary Application Support folder and the build tree's tools and engine: the real-road
// tests and the processing benchmark share it. Telemetry records, the open panel answers with
// a chosen folder, and the host is the machine itself.
#include <filesystem>
#include <functional>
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
    services.media = &media;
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
  CaptureMediaServices media;
  RecordingTelemetry telemetry;
  SystemHostInfo host;
  RecordingUrlOpener opener;
  FolderPanel panel;
  ProjectWorkspaceProcessing::Services services;
};

}  // namespace ot::testing
