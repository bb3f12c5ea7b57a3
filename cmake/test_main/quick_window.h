#pragma once
// Helpers of the tests that drive real Qt Quick windows: finding items by object name in visual
// order (Repeater delegates are no QObject children of the window), clicking them with the
// pointer and saving screenshots into the build tree's "screenshots" folder.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace ot::testing {

inline void collectItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
  if (item->objectName() == name) found << item;
  for (QQuickItem* child : item->childItems()) collectItems(child, name, found);
}

inline QList<QQuickItem*> findItems(QQuickWindow* window, const QString& name) {
  QList<QQuickItem*> found;
  collectItems(window->contentItem(), name, found);
  return found;
}

// The first visible item of that name, else the first of that name, else null (a failure).
inline QQuickItem* findItem(QQuickWindow* window, const QString& name) {
  const QList<QQuickItem*> found = findItems(window, name);
  for (QQuickItem* item : found)
    if (item->isVisible()) return item;
  EXPECT_FALSE(found.isEmpty()) << name.toStdString();
  return found.value(0);
}

inline QPoint centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

inline void clickItem(QQuickWindow* window, QQuickItem* item) {
  ASSERT_TRUE(item);
  QTest::mouseMove(window, centreOf(item));
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item));
  QTest::qWait(40);
}

// The window as it is drawn now, without running the event loop: usable in the middle of a
// call that queued work must not interrupt.
inline QImage screenshotNow(QQuickWindow* window, const QString& fileName) {
  const QImage shot = window->grabWindow();
  const QString folder = qEnvironmentVariable("OT_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  shot.save(folder + "/" + fileName);
  return shot;
}

inline QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

inline QImage screenshot(QQuickWindow* window, const QString& fileName) {
  QTest::qWait(300);  // hover and layout animations settle
  return screenshotNow(window, fileName);
}

// Activates `window`, presses Ctrl+Q in it and runs the application's event loop until it quits.
// Whether the key ended the loop: a guard ends it otherwise, once as long as any condition wait.
inline bool quitWithCtrlQ(QQuickWindow* window) {
  window->requestActivate();
  if (!QTest::qWaitForWindowActive(window)) return false;
  bool quitByKey = true;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    quitByKey = false;
    QCoreApplication::quit();
  });
  guard.start(30000);
  QTimer::singleShot(0, window, [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
  QCoreApplication::exec();
  return quitByKey;
}

}  // namespace ot::testing
