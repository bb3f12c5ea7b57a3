#pragma once
// The rounded rectangle that panels and buttons are drawn, clipped and hit in.

#include <QPointF>
#include <QSizeF>

namespace ot::theme {

// Whether `point` (in the shape's own coordinates, origin at its top left) lies in the rounded
// rectangle of `size` whose corners are quarter circles of `radius` (at most half the shorter
// side). The edge counts as inside.
bool roundedRectContains(QSizeF size, double radius, QPointF point);

}  // namespace ot::theme
