/*
 * Prepares the QML engine with the import path, the view modules, the thumbnail provider, the
 * tooltip and the model, and only then loads the root window, since the load creates the objects
 * that use them.
 */
#include "app/entry/main_window.h"

#include "app/entry/main_window_model.h"
#include "app/ui/diagnostics/diagnostic_report_model.h"
#include "app/ui/health/health_host_model.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/authorization_sheet_model.h"
#include "app/ui/workspace/media_stage_layout.h"
#include "app/viewer/splat_view_workspace_model.h"

namespace ot {

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, MainWindowModel& model) {
  // The modules of every folder live under this resource prefix.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  useTamrikTheme();
  useMediaViews();
  useMediaStageViews();
  // The stage views the workspace hosts by type.
  useTrainingViews();
  useDiagnosticViews();
  useHealthViews();
  useViewerViews();
  addMediaThumbnailProvider(engine);
  installTamrikToolTip(engine);
  engine.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model))}});
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/OrvaleTamrik/Entry/qml/Main.qml")));
  if (engine.rootObjects().isEmpty()) return nullptr;
  // The cast also gives nullptr when the root object is not a window, so the caller's one null
  // check covers both failures.
  return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

}  // namespace ot
