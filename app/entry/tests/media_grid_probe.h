#pragma once
// What a window test reads off the main window's media grid: the visible item of a name, its
// text, and the photo tiles' thumbnails once each has its picture or has failed.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cmake/test_main/quick_window.h"

namespace ot::testing {

inline QQuickItem* visibleItem(QQuickWindow* window, const char* name) {
  for (QQuickItem* one : findItems(window, name)) {
    if (one->isVisible()) return one;
  }
  return nullptr;
}

inline std::string visibleText(QQuickWindow* window, const char* name) {
  QQuickItem* one = visibleItem(window, name);
  return one ? one->property("text").toString().toStdString() : std::string();
}

// The grid's thumbnails by file name, once `count` tiles have settled; a failure names how many did.
inline std::map<std::string, QQuickItem*> settledThumbnails(QQuickWindow* window, std::size_t count,
                                                            int timeoutMilliseconds = 30000) {
  std::map<std::string, QQuickItem*> byName;
  const bool settled = QTest::qWaitFor(
      [&] {
        byName.clear();
        for (QQuickItem* view : findItems(window, "tileThumbnail")) {
          if (!view->isVisible()) continue;
          if (!view->property("hasPicture").toBool() && !view->property("hasFailed").toBool()) return false;
          byName[std::filesystem::path(view->property("path").toString().toStdString()).filename().string()] = view;
        }
        return byName.size() == count;
      },
      timeoutMilliseconds);
  EXPECT_TRUE(settled) << byName.size() << " of " << count << " tiles settled";
  return byName;
}

}  // namespace ot::testing
