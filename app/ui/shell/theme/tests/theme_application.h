#pragma once
// The one application of the theme's test program, on Qt's offscreen platform: made by whichever
// test needs it first.
#include <cstdlib>

#include <QGuiApplication>

namespace ot::testing {

inline QGuiApplication& themeTestApplication() {
  static int argc = 1;
  static char name[] = "ot_theme_tests";
  static char* argv[] = {name, nullptr};
  static char platform[] = "QT_QPA_PLATFORM=offscreen";
  static QGuiApplication* app = (putenv(platform), new QGuiApplication(argc, argv));
  return *app;
}

}  // namespace ot::testing
