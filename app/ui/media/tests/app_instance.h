#pragma once
// The one Qt application object of a media-views test program, made on first use.
#include <QGuiApplication>

namespace ot::testing {

inline QCoreApplication& coreApplication() {
  if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "media-views-test";
  static char* argv[] = {name, nullptr};
#if defined(OT_GUI_TEST)
  static QCoreApplication* app = new QGuiApplication(argc, argv);
#else
  static QCoreApplication* app = new QCoreApplication(argc, argv);
#endif
  return *app;
}

}  // namespace ot::testing
