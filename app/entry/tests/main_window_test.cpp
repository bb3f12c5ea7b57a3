#include "app/entry/main_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace ot {
namespace {

TEST(MainWindow, ShowsTheTitledWindowOnTheApplicationBackground) {
  int argc = 1;
  char name[] = "ot_entry_gui_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Orvale Tamrik");
  EXPECT_TRUE(window->isVisible());

  const QImage shot = window->grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString folder = qEnvironmentVariable("OT_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  shot.save(folder + "/main-window.png");
  const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
  EXPECT_NEAR(centre.redF(), 0.035, 0.01);
  EXPECT_NEAR(centre.blueF(), 0.04, 0.01);
}

}  // namespace
}  // namespace ot
