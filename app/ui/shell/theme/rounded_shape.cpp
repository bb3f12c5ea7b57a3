#include "app/ui/shell/theme/rounded_shape.h"

#include <algorithm>

namespace ot::theme {

bool roundedRectContains(QSizeF size, double radius, QPointF point) {
  const double x = point.x(), y = point.y(), w = size.width(), h = size.height();
  if (x < 0 || y < 0 || x > w || y > h) return false;
  const double r = std::clamp(radius, 0.0, std::min(w, h) / 2);
  // Distance into the corner square, measured from the corner circle's centre; outside a corner
  // square the rectangle's own edges decide.
  const double dx = x < r ? r - x : (x > w - r ? x - (w - r) : 0.0);
  const double dy = y < r ? r - y : (y > h - r ? y - (h - r) : 0.0);
  return dx * dx + dy * dy <= r * r;
}

}  // namespace ot::theme
