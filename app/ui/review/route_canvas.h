#pragma once
// The route map of the path review: the cameras' x and z projected onto the route area, at most
// 72 clickable markers spread over the route, and the canvas that draws the whole route (segments
// coloured by the worse of their two frames, a halo per frame).

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <optional>
#include <vector>

#include "app/ui/review/review_frames.h"

namespace ot {

struct ReconstructionReviewRouteLayout {
  double minX = -1, maxX = 1, minY = -1, maxY = 1;  // world x and z bounds
  QRectF rect;                                       // drawing rectangle in the area's coordinates
};

// Frames with a non-finite x or z take no part in the bounds.
ReconstructionReviewRouteLayout makeRouteLayout(const std::vector<ReconstructionReviewFrame>& frames, double width,
                                                double height);
// None for a position that is not finite.
std::optional<QPointF> routePoint(const Vector3& position, const ReconstructionReviewRouteLayout& layout);
std::vector<ReconstructionReviewFrame> routeMarkerFrames(const std::vector<ReconstructionReviewFrame>& frames,
                                                         int limit);
// The colour of a state in a scheme, and the worse of two states.
QColor reviewStateColor(ReconstructionReviewFrameState state, bool dark);
ReconstructionReviewFrameState worseState(ReconstructionReviewFrameState a, ReconstructionReviewFrameState b);

// Draws background, segments and halos into a canvas of `size`.
void drawRouteCanvas(QPainter& painter, const QSizeF& size, const std::vector<ReconstructionReviewFrame>& frames,
                     std::optional<std::int64_t> selectedFrameID, const ReconstructionReviewRouteLayout& layout,
                     bool dark);

}  // namespace ot
