/*
 * Fits a window's outer frame into its screen's inset visible area. Two functions compute plain
 * rectangles and sizes without touching a window, and the other two read the screen, apply the
 * result and do nothing for a null window. The minimum size is set before the first fit.
 */
#include "app/ui/shell/window_fitting.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace ot {

// Size is settled first, since the position clamps use the new width and height. In a visible area
// of 1440 x 900 at 0, 0, a 1200 x 700 frame at 300, 100 becomes 1408 x 800 at 16, 84.
QRect fittedWindowFrame(const QRect& frame, const QRect& visibleArea) {
  const QRect area = visibleArea.marginsRemoved(QMargins(screenMargin, screenMargin, screenMargin, screenMargin));
  const int width = std::min(std::max(frame.width(), minimumFittedWindowWidth), area.width());
  const int height = std::min(std::max(frame.height(), minimumFittedWindowHeight), area.height());
  int x = frame.x();
  int y = frame.y();
  if (x < area.left()) x = area.left();
  // QRect's right() is left() + width() - 1, so the edge is computed from the width instead.
  if (x + width > area.left() + area.width()) x = area.left() + area.width() - width;
  if (y < area.top()) y = area.top();
  if (y + height > area.top() + area.height()) y = area.top() + area.height() - height;
  return QRect(x, y, width, height);
}

QSize minimumWindowSize(const QRect& visibleArea) {
  const int inset = 2 * screenMargin;
  return QSize(std::max(1, std::min(minimumFittedWindowWidth, visibleArea.width() - inset)),
               std::max(1, std::min(minimumFittedWindowHeight, visibleArea.height() - inset)));
}

void fitWindowToVisibleScreenFrame(QWindow* window) {
  if (!window) return;
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // Fit the outer frame (decorations included) and keep the content inside it.
  const QRect frame = window->frameGeometry();
  const QMargins decorations = window->frameMargins();
  const QRect fitted = fittedWindowFrame(frame, screen->availableGeometry());
  if (fitted == frame) return;
  window->setFramePosition(fitted.topLeft());
  // resize() takes the content size: a 1600 x 900 frame with a 30 pixel title bar leaves 1600 x
  // 870.
  window->resize(fitted.size().shrunkBy(decorations));
}

}  // namespace ot

namespace ot {

void configureWindowChrome(QWindow* window) {
  if (!window) return;
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen) window->setMinimumSize(minimumWindowSize(screen->availableGeometry()));
  fitWindowToVisibleScreenFrame(window);
  // The window is also the timer's context, so the call is dropped if the window is destroyed
  // first.
  QTimer::singleShot(200, window, [window] { fitWindowToVisibleScreenFrame(window); });
}

}  // namespace ot
