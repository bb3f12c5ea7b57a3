#pragma once
// The tooltips a window shows, and the texts of the window that one of them covers.

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot::testing {

// The tooltip popups (QQuickToolTip) whose items are on screen, each once.
inline void collectShownToolTips(QQuickItem* item, QList<QObject*>& tips) {
  if (!item->isVisible() || item->opacity() <= 0) return;
  // A tooltip is drawn by its popup's items, whose QObject parent is the ToolTip itself.
  if (QObject* popup = item->parent(); popup && popup->inherits("QQuickToolTip") && !tips.contains(popup)) tips << popup;
  for (QQuickItem* child : item->childItems()) collectShownToolTips(child, tips);
}

inline QList<QObject*> shownToolTips(QQuickWindow* window) {
  QList<QObject*> tips;
  collectShownToolTips(window->contentItem(), tips);
  return tips;
}

inline QStringList shownToolTipTexts(QQuickWindow* window) {
  QStringList texts;
  for (QObject* tip : shownToolTips(window)) texts << tip->property("text").toString();
  return texts;
}

// The scene rectangle the tooltip `tip` is drawn in (its background).
inline QRectF toolTipRect(QObject* tip) {
  auto* background = tip->property("background").value<QQuickItem*>();
  return background ? background->mapRectToScene(QRectF(0, 0, background->width(), background->height())) : QRectF();
}

inline void collectCoveredTexts(QQuickItem* item, const QRectF& area, QObject* tip, QStringList& covered) {
  if (!item->isVisible() || item->opacity() <= 0 || item->parent() == tip) return;
  if (item->inherits("QQuickText")) {
    const QString text = item->property("text").toString();
    // Where the text is drawn inside its item, by its alignment.
    const qreal width = item->property("contentWidth").toReal(), height = item->property("contentHeight").toReal();
    const int horizontal = item->property("horizontalAlignment").toInt();
    const int vertical = item->property("verticalAlignment").toInt();
    const qreal x = horizontal == Qt::AlignHCenter ? (item->width() - width) / 2
                    : horizontal == Qt::AlignRight ? item->width() - width : 0;
    const qreal y = vertical == Qt::AlignVCenter ? (item->height() - height) / 2
                    : vertical == Qt::AlignBottom ? item->height() - height : 0;
    const QRectF drawn = item->mapRectToScene(QRectF(x, y, width, height));
    if (!text.trimmed().isEmpty() && drawn.intersects(area)) covered << text;
  }
  for (QQuickItem* child : item->childItems()) collectCoveredTexts(child, area, tip, covered);
}

// The visible texts of the window that the shown tooltip `tip` lies on.
inline QStringList textsCoveredBy(QQuickWindow* window, QObject* tip) {
  QStringList covered;
  collectCoveredTexts(window->contentItem(), toolTipRect(tip), tip, covered);
  return covered;
}

// The tooltip shown once the pointer, coming from elsewhere, rests on `target`; null when none
// shows within a condition wait.
inline QObject* toolTipShownOver(QQuickWindow* window, QQuickItem* target) {
  QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 4));
  QTest::qWait(100);
  QTest::mouseMove(window, centreOf(target));
  QObject* shown = nullptr;
  (void)ot::testing::waitFor([&] { return (shown = shownToolTips(window).value(0)) != nullptr; });
  return shown;
}

// Screenshots NAME-light.png and NAME-dark.png with the pointer where it is, its tooltip shown.
inline void shootWithToolTip(QQuickWindow* window, const QString& name) {
  for (bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    screenshot(window, name + (dark ? "-dark.png" : "-light.png"));
  }
  TamrikTheme::instance()->setDark(false);
}

}  // namespace ot::testing
