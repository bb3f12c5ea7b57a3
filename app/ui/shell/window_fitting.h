#pragma once
// Keeps the main window usable on its screen: at least 1500 x 800, never beyond the screen's
// visible area inset by 16 on each side, and always inside that area.

#include <QRect>
#include <QSize>

class QWindow;

namespace ot {

inline constexpr int minimumFittedWindowWidth = 1500;
inline constexpr int minimumFittedWindowHeight = 800;
inline constexpr int screenMargin = 16;

// The frame `frame` should take on a screen whose visible area is `visibleArea`.
QRect fittedWindowFrame(const QRect& frame, const QRect& visibleArea);

// The minimum size to require of the window: 1500 x 800, but never more than the inset visible
// area, so that a small screen can still hold the whole window.
QSize minimumWindowSize(const QRect& visibleArea);

// Fits the window on its screen (else the primary screen); does nothing without either, and
// leaves a window whose frame already fits untouched.
void fitWindowToVisibleScreenFrame(QWindow* window);

}  // namespace ot

namespace ot {

// Styles the main window: a minimum size of 1500 x 800 that never exceeds its screen, then fits
// it to its screen at once and again after 200 ms (when the platform has placed it).
void configureWindowChrome(QWindow* window);

}  // namespace ot
