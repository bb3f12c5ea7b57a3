#pragma once
// The main window over the real media services (snapshots, thumbnails, the readers, frame
// extraction) and fakes for the rest: the fixture of the window tests that show a person's own
// files. Each test program's fixture derives from it and starts its application first.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/quick_window.h"

namespace ot::testing {

class RealMediaWindow : public ::testing::Test {
 protected:
  // Opens the main window, light and without motion.
  void SetUp() override {
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = media;
    f.makeModel(true, services);
    window = openMainWindow(qml, f, 1440);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }

  QQuickItem* visibleItem(const char* name) { return testing::visibleItem(window, name); }
  std::string text(const char* name) { return testing::visibleText(window, name); }

  MainWindowFixture f{true};
  FakeNeighbours fakes;
  std::shared_ptr<CaptureMediaServices> media = std::make_shared<CaptureMediaServices>();
  QQmlApplicationEngine qml;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
};

}  // namespace ot::testing
