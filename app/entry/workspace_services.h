#pragma once
// The neighbours of the project workspace's processing in the application: the real tools,
// media work, training rules and engine client found where the application's folders say, the
// host, the Trash and the maker's web address. Usage telemetry stays off until the telemetry
// client is bound here.

#include <memory>

#include "app/platform/app_folders.h"
#include "app/platform/host_info.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/project_workspace_processing.h"

namespace ot {

// Records nothing: no usage telemetry is sent.
class DisabledTelemetry final : public port::TelemetryServices {
 public:
  port::TelemetryBegin beginOperation(const std::string&) override;
  void endOperation(const std::string&, port::TelemetryBegin, port::TelemetryProperties) override {}
  void track(const std::string&, std::optional<Uuid>, std::map<std::string, std::string>) override {}
};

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
  CaptureMediaServices media_;
  DisabledTelemetry telemetry_;
  SystemHostInfo host_;
};

}  // namespace ot
