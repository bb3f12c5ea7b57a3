#pragma once
// The route map of the path review: the cameras seen from straight above as the 3D view sees
// them (its display frame's ground), projected onto the route area, at most
// 72 clickable markers spread over the route, and the canvas that draws the whole route (segments
// coloured by the worse of their two frames, a halo per frame).

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <optional>
#include <vector>

#include "app/ui/review/review_frames.h"
#include "app/ui/review/scene_display_frame.h"

namespace ot {

struct ReconstructionReviewRouteLayout {
  SceneDisplayFrame displayFrame;                    // the 3D view's frame of the model
  double minX = -1, maxX = 1, minY = -1, maxY = 1;  // ground bounds: across, then ahead
  QRectF rect;                                       // drawing rectangle in the area's coordinates
};

// Frames whose ground position is not finite take no part in the bounds.
ReconstructionReviewRouteLayout makeRouteLayout(const std::vector<ReconstructionReviewFrame>& frames,
                                                const SceneDisplayFrame& displayFrame, double width, double height);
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
