#pragma once
// Driving the file panels that Qt Quick draws itself (where the desktop offers none, as under
// Xvfb) with the pointer and the keyboard, as a person would: their rows, buttons and name field.
#include <functional>

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include "cmake/test_main/qt_wait.h"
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

// Types `text` one key a character, as typeFileName does, into the focused field.
inline void typeKeys(QQuickWindow* window, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) QTest::keyClick(window, c.toLatin1());
    else QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// The save panel's name field, or null.
inline QQuickItem* panelNameField(QQuickWindow* window) {
  return panelItems(window, [](QQuickItem* item) { return item->objectName() == "fileNameTextField"; }).value(0);
}

// The folder the open panel shows.
inline QUrl panelFolder(QQuickWindow* window) {
  QQuickItem* panel = openPanel(window);
  return panel ? panel->parent()->property("currentFolder").toUrl() : QUrl();
}

// Clicks into the save panel's name field, selects what it holds and types `name` over it, one
// key a character (a letter beyond ASCII as the text of its key, as an input method sends it).
inline void typeFileName(QQuickWindow* window, const QString& name) {
  QQuickItem* field = panelNameField(window);
  ASSERT_TRUE(field);
  clickItem(window, field);
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  typeKeys(window, name);
  QTest::qWait(40);
}

// The open panel's folder bar (its breadcrumbs, up button and location field), or null.
inline QQuickItem* panelFolderBar(QQuickWindow* window) {
  return panelItems(window, [](QQuickItem* item) { return item->inherits("QQuickFolderBreadcrumbBar"); }).value(0);
}

// Opens the panel's location field with Ctrl+L, types `path` over the folder it shows there and
// presses Return.
inline void typeLocation(QQuickWindow* window, const QString& path) {
  QQuickItem* bar = panelFolderBar(window);
  ASSERT_TRUE(bar);
  auto* field = qvariant_cast<QQuickItem*>(bar->property("textField"));
  ASSERT_TRUE(field);
  // The shortcut is the window's: it answers only while the window is the active one.
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
  ASSERT_TRUE(ot::testing::waitFor([&] { return field->isVisible() && field->hasActiveFocus(); }))
      << "Ctrl+L opened no location field";
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  typeKeys(window, path);
  QTest::keyClick(window, Qt::Key_Return);
  QTest::qWait(100);
}

}  // namespace ot::testing
