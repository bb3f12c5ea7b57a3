/*
 * Builds the application's service objects once and hands the workspace a bundle of pointers to
 * them.
 */
#include "app/entry/workspace_services.h"

#include <QUrl>

#include "app/platform/maker_web.h"
#include "app/platform/trash.h"

namespace ot {

// Members are built in declaration order, so reconstruction_ must stay declared ahead of engine_,
// which takes it.
WorkspaceServiceSet::WorkspaceServiceSet(AppFolders folders)
    : folders_(folders),
      reconstruction_(folders),
      engine_(folders, reconstruction_),
      telemetry_(DesktopTelemetry::shared()) {}

// Except for the shared media_, the pointers aim at members, so this set must outlive every user
// of the bundle.
ProjectWorkspaceProcessing::Services WorkspaceServiceSet::services() {
  ProjectWorkspaceProcessing::Services s;
  s.reconstruction = &reconstruction_;
  s.authorization = &authorization_;
  s.engine = &engine_;
  s.media = media_;
  s.telemetry = &telemetry_;
  s.host = &host_;
  s.cloudBaseURL = QUrl(QString::fromStdString(makerWebAddress()));
  s.trash = [](const std::filesystem::path& item) { return moveToTrash(item).has_value(); };
  return s;
}

}  // namespace ot
