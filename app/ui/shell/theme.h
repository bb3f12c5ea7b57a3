#pragma once
// The colours that the window, the picker and the sidebar share.

#include <QColor>

namespace ot::theme {

// The application background behind every view.
inline QColor windowBackgroundColor(bool dark) {
  return dark ? QColor::fromRgbF(0.035f, 0.037f, 0.040f) : QColor::fromRgbF(0.968f, 0.960f, 0.935f);
}
inline QColor sidebarDividerColor(bool dark) {
  return dark ? QColor::fromRgbF(1, 1, 1, 0.12f) : QColor::fromRgbF(0, 0, 0, 0.12f);
}
inline QColor primaryTextColor(bool dark) { return dark ? QColor(Qt::white) : QColor(Qt::black); }
inline QColor secondaryTextColor(bool dark) {
  return dark ? QColor::fromRgbF(1, 1, 1, 0.58f) : QColor::fromRgbF(0, 0, 0, 0.55f);
}

}  // namespace ot::theme
