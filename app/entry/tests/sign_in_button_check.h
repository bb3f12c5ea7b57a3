#pragma once
// What the sign-in view's screenshots check of its button.
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <gtest/gtest.h>

namespace ot::testing {

// The sign-in button's label row: centred in the button, with the spinner drawn (dark pixels on
// the light fill or light ones on the dark fill) only while a sign-in runs.
inline void expectSignInButton(QQuickWindow* window, const QImage& shot, bool working) {
  auto* button = window->findChild<QQuickItem*>("signInButton");
  ASSERT_NE(button, nullptr);
  auto* content = button->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(content && !content->childItems().isEmpty());
  QQuickItem* row = content->childItems().constFirst();
  const QPointF rowCentre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
  const QPointF buttonCentre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
  EXPECT_NEAR(rowCentre.x(), buttonCentre.x(), 1.0);
  EXPECT_NEAR(rowCentre.y(), buttonCentre.y(), 1.0);
  QQuickItem* spinner = nullptr;
  for (QQuickItem* child : row->childItems())
    if (child->objectName() == "buttonProgress") spinner = child;
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->isVisible(), working);
  if (!working) return;
  const QRect area = spinner->mapRectToScene(QRectF(0, 0, spinner->width(), spinner->height())).toAlignedRect();
  const QColor fill = shot.pixelColor(button->mapToScene(QPointF(4, button->height() / 2)).toPoint());
  int marked = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (std::abs(shot.pixelColor(x, y).lightness() - fill.lightness()) > 100) ++marked;
  EXPECT_GT(marked, 20) << "the spinner is not drawn";
}

}  // namespace ot::testing
