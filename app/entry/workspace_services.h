#pragma once
// The neighbours of the project workspace's processing in the application: the real tools,
// media work, training rules and engine client found where the application's folders say, the
// host, the Trash, the maker's web address and the application's usage telemetry (which asks
// for the user's consent itself).

#include <memory>

#include "app/platform/app_folders.h"
#include "app/platform/host_info.h"
#include "app/processing/desktop_telemetry_services.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/project_workspace_processing.h"

namespace ot {

class WorkspaceServiceSet {
 public:
  explicit WorkspaceServiceSet(AppFolders folders);
  // The services without their settings, URL opener and open panels, which the window adds.
  ProjectWorkspaceProcessing::Services services();

 private:
  AppFolders folders_;
  ToolReconstructionServices reconstruction_;
  JudgementAuthorizationServices authorization_;
  VrennaEngineServices engine_;
  // Shared with the views' loads, which may end after the window that started them.
  std::shared_ptr<CaptureMediaServices> media_ = std::make_shared<CaptureMediaServices>();
  DesktopTelemetryServices telemetry_;
  SystemHostInfo host_;
};

}  // namespace ot
