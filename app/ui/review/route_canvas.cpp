/*
 * Maps camera positions onto a flat route map and paints it. makeRouteLayout fits padded ground
 * bounds into an inset rectangle, and routePoint projects a position with that layout or returns
 * nothing if it is not finite. drawRouteCanvas paints lines and halos for all frames, while
 * routeMarkerFrames thins the list for callers that place markers. Markers and painting line up
 * only if both use a layout made from the same frames and size.
 */
#include "app/ui/review/route_canvas.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/ui/review/disc_splatter.h"
#include "app/ui/shell/theme/palette.h"

namespace ot {
namespace {

// Padding for one side: 18% of the span but at least 0.25. A span of 10 gives 1.8; a span of 0, as
// with a single camera, gives 0.25 and so a range of 0.5 instead of none.
double margin(double span) {
  const double value = span * 0.18;
  return value <= 0.25 ? 0.25 : value;
}

double roundHalfAway(double value) { return std::round(value); }  // std::round rounds halves away from zero

QColor withAlpha(QColor color, double alpha) {
  // Scales the colour's own alpha rather than replacing it: 0.5 with a factor of 0.18 gives 0.09.
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

}  // namespace

ReconstructionReviewRouteLayout makeRouteLayout(const std::vector<ReconstructionReviewFrame>& frames,
                                                const SceneDisplayFrame& displayFrame, double width, double height) {
  double minX = INFINITY, maxX = -INFINITY, minZ = INFINITY, maxZ = -INFINITY;
  for (const auto& frame : frames) {
    const auto [x, z] = displayFrame.onGround(frame.camera.position);
    if (!std::isfinite(x) || !std::isfinite(z)) continue;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
  }
  // With no finite position the minimum is still above the maximum, so a box from -1 to 1 stands
  // in.
  if (!(minX <= maxX)) minX = -1, maxX = 1, minZ = -1, maxZ = 1;
  const double mx = margin(maxX - minX), mz = margin(maxZ - minZ);
  ReconstructionReviewRouteLayout layout;
  layout.displayFrame = displayFrame;
  // The layout's Y range holds the second ground coordinate, called z here.
  layout.minX = minX - mx;
  layout.maxX = maxX + mx;
  layout.minY = minZ - mz;
  layout.maxY = maxZ + mz;
  const double w = width - 36, h = height - 36;
  // The inset is 18 on each side with a floor of 10: a width of 300 leaves 264, and a width of 40
  // would leave 4 and gets 10.
  layout.rect = QRectF(18, 18, w <= 10 ? 10 : w, h <= 10 ? 10 : h);
  return layout;
}

std::optional<QPointF> routePoint(const Vector3& position, const ReconstructionReviewRouteLayout& layout) {
  const auto [across, ahead] = layout.displayFrame.onGround(position);
  if (!std::isfinite(across) || !std::isfinite(ahead)) return std::nullopt;
  double dx = layout.maxX - layout.minX, dz = layout.maxY - layout.minY;
  // Keeps the divisions below away from zero for a layout with an empty or reversed range.
  if (dx <= 0.0001) dx = 0.0001;
  if (dz <= 0.0001) dz = 0.0001;
  // Each axis is scaled on its own, so the route fills the rectangle and angles are not kept. With
  // minX -1.8, maxX 11.8, left 18 and width 264, an across of 5 lands at 18 + 6.8 / 13.6 * 264 =
  // 150. The vertical axis counts up from the bottom, so larger ahead values sit higher.
  const QPointF point(layout.rect.left() + (across - layout.minX) / dx * layout.rect.width(),
                      layout.rect.bottom() - (ahead - layout.minY) / dz * layout.rect.height());
  if (!std::isfinite(point.x()) || !std::isfinite(point.y())) return std::nullopt;
  return point;
}

std::vector<ReconstructionReviewFrame> routeMarkerFrames(const std::vector<ReconstructionReviewFrame>& frames,
                                                         int limit) {
  // A limit below 2 means no thinning, which also keeps limit - 1 from being zero in the division
  // below.
  if (limit < 2 || frames.size() <= static_cast<std::size_t>(limit)) return frames;
  std::vector<ReconstructionReviewFrame> markers;
  std::set<std::int64_t> taken;
  const double last = double(frames.size() - 1);
  for (int i = 0; i < limit; ++i) {
    // Spreads the picks evenly and includes both ends: 10 frames with a limit of 3 give 0, 4.5 and
    // 9, rounded to 0, 5 and 9.
    const auto position = static_cast<std::size_t>(roundHalfAway(double(i) / double(limit - 1) * last));
    const auto& frame = frames[position];
    // Frames that share an id yield one marker, so the result can be shorter than the limit.
    if (taken.insert(frame.id).second) markers.push_back(frame);
  }
  return markers;
}

QColor reviewStateColor(ReconstructionReviewFrameState state, bool dark) {
  const theme::Palette& palette = theme::palette(dark);
  switch (state) {
    case ReconstructionReviewFrameState::connected: return palette.systemGreen;
    case ReconstructionReviewFrameState::review: return palette.systemOrange;
    case ReconstructionReviewFrameState::gap: break;
  }
  // Gap ends up here, and so would a value outside the enum.
  return palette.systemRed;
}

// Compares the enumerators' numbers, so renumbering them would change which end colours a segment.
ReconstructionReviewFrameState worseState(ReconstructionReviewFrameState a, ReconstructionReviewFrameState b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

void drawRouteCanvas(QPainter& painter, const QSizeF& size, const std::vector<ReconstructionReviewFrame>& frames,
                     std::optional<std::int64_t> selectedFrameID, const ReconstructionReviewRouteLayout& layout,
                     bool dark) {
  const theme::Palette& palette = theme::palette(dark);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  DiscSplatter strokes(painter);
  strokes.fill(QRectF(QPointF(0, 0), size), palette.reviewWell);
  std::vector<std::optional<QPointF>> points;
  points.reserve(frames.size());
  // Frames without a point keep an empty slot, so points and frames share indexes.
  for (const auto& frame : frames) points.push_back(routePoint(frame.camera.position, layout));
  if (frames.size() >= 2) {
    const QColor thin = withAlpha(palette.primaryText, 0.18);
    for (std::size_t i = 1; i < frames.size(); ++i) {
      // The line breaks at a frame without a point; its neighbours are not joined across it.
      if (!points[i - 1] || !points[i]) continue;
      // A segment takes the worse state of its two ends, so a flagged frame colours the line on
      // both sides of it.
      const auto state = worseState(frames[i - 1].state, frames[i].state);
      strokes.segment(*points[i - 1], *points[i], 1.5, withAlpha(reviewStateColor(state, dark), 0.48));
      strokes.segment(*points[i - 1], *points[i], 0.5, thin);
    }
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!points[i]) continue;
    // An empty selection equals no id, so every disc then gets the small, faint form.
    const bool selected = selectedFrameID == frames[i].id;
    strokes.disc(*points[i], selected ? 11 : 5, withAlpha(reviewStateColor(frames[i].state, dark), selected ? 0.18 : 0.07));
  }
  painter.restore();
}

}  // namespace ot
