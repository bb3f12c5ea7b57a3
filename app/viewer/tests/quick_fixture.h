#pragma once
// The application of the viewer's tests that use Qt Quick windows (under Xvfb).

#include <QQuickWindow>

#include "app/viewer/tests/gl_fixture.h"

namespace ot::testing {

// The application of the tests that show the viewer in Qt Quick windows: OpenGL 4.5 core for
// every surface and Qt Quick's OpenGL scene graph. Made once, on first use.
inline QGuiApplication& viewerQuickApplication() {
  static QGuiApplication* app = [] {
    QSurfaceFormat::setDefaultFormat(viewerSurfaceFormat());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    static int argc = 1;
    static char name[] = "ot_viewer_window_tests";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

}  // namespace ot::testing
