#pragma once
// The back-to-front order in which the training preview canvas paints the engine's preview
// points: it has no depth buffer, so the farthest points go first. Plain function, no Qt.

#include <array>
#include <vector>

#include "app/training/vrenna_training_events.h"

namespace ot {

// Stable sort by depth = (p - centre) . axis, smallest (farthest from the viewer, who looks
// along -axis) first; equal depths keep the engine's order. A point whose depth is not a
// number counts as farthest of all, so the comparison stays a strict weak order.
void sortPreviewPointsBackToFront(std::vector<VrennaTrainingPreview::Point>& points,
                                  const std::array<double, 3>& centre, const std::array<double, 3>& axis);

}  // namespace ot
