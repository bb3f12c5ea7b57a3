#pragma once
// Driving the file panels that Qt Quick draws itself (where the desktop offers none, as under
// Xvfb) with the pointer and the keyboard, as a person would: their rows, buttons and name field.
#include <functional>

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include "cmake/test_main/quick_window.h"

namespace ot::testing {

inline void collectVisible(QQuickItem* item, const std::function<bool(QQuickItem*)>& wanted, QList<QQuickItem*>& found) {
  if (!item->isVisible()) return;
  if (wanted(item)) found << item;
  for (QQuickItem* child : item->childItems()) collectVisible(child, wanted, found);
}

inline QList<QQuickItem*> visibleItems(QQuickWindow* window, const std::function<bool(QQuickItem*)>& wanted) {
  QList<QQuickItem*> found;
  collectVisible(window->contentItem(), wanted, found);
  return found;
}

// The open panel's own item (a popup's item, owned by the panel Qt draws), or null.
inline QQuickItem* openPanel(QQuickWindow* window) {
  const QList<QQuickItem*> found = visibleItems(window, [](QQuickItem* item) {
    return item->inherits("QQuickPopupItem") && item->parent() &&
           (item->parent()->inherits("QQuickFileDialogImpl") || item->parent()->inherits("QQuickFolderDialogImpl"));
  });
  return found.value(0);
}

inline QList<QQuickItem*> panelItems(QQuickWindow* window, const std::function<bool(QQuickItem*)>& wanted) {
  QList<QQuickItem*> found;
  if (QQuickItem* panel = openPanel(window)) collectVisible(panel, wanted, found);
  return found;
}

// The rows of the open panel's list, top to bottom.
inline QList<QQuickItem*> panelRows(QQuickWindow* window) {
  return panelItems(window, [](QQuickItem* item) { return item->inherits("QQuickFileDialogDelegate"); });
}

// The row of the open panel that shows the file or folder of that name, or null.
inline QQuickItem* panelRow(QQuickWindow* window, const QString& name) {
  for (QQuickItem* row : panelRows(window))
    if (QFileInfo(row->property("file").toUrl().toLocalFile()).fileName() == name) return row;
  return nullptr;
}

// The open panel's button with that text, or null.
inline QQuickItem* panelButton(QQuickWindow* window, const QString& text) {
  const QList<QQuickItem*> found = panelItems(window, [&](QQuickItem* item) {
    return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
  });
  return found.value(0);
}

inline void doubleClickItem(QQuickWindow* window, QQuickItem* item) {
  ASSERT_TRUE(item);
  QTest::mouseDClick(window, Qt::LeftButton, {}, centreOf(item));
  QTest::qWait(100);
}

// Clicks into the save panel's name field, selects what it holds and types `name` over it.
inline void typeFileName(QQuickWindow* window, const QString& name) {
  const QList<QQuickItem*> fields =
      panelItems(window, [](QQuickItem* item) { return item->objectName() == "fileNameTextField"; });
  ASSERT_FALSE(fields.isEmpty());
  clickItem(window, fields.first());
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  for (const QChar c : name) QTest::keyClick(window, c.toLatin1());
  QTest::qWait(40);
}

}  // namespace ot::testing
