#pragma once
// Many small filled discs and short strokes, fast: when a painter paints on a premultiplied ARGB image through a
// plain scale-and-move transform without clipping, the discs are blended straight into its pixels
// with antialiased edges (coverage from the distance to the rim); otherwise QPainter draws them.
// The 3D view's points and the route's segments and halos go through it.

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <initializer_list>
#include <utility>

namespace ot {

class DiscSplatter {
 public:
  explicit DiscSplatter(QPainter& painter);
  // A disc of `radius` (in the painter's units) centred on `centre`; non-finite centres are skipped.
  void disc(QPointF centre, double radius, const QColor& colour);
  // A disc over a larger halo disc around the same centre, in one pass over the pixels.
  void haloedDisc(QPointF centre, double haloRadius, const QColor& halo, double radius, const QColor& colour);
  // A rectangle blended with `colour` (which may be translucent).
  void fill(const QRectF& rect, const QColor& colour);
  // A straight stroke of `width` from a to b (its ends rounded by the antialiasing).
  void segment(QPointF a, QPointF b, double width, const QColor& colour);
  // Draws `image` (premultiplied ARGB) at the origin; rows are copied straight where they can be.
  void copyOpaque(const QImage& image);
  bool isDirect() const { return image_ != nullptr; }

 private:
  // Blends up to two discs around one centre, back to front, in one pass over the pixels.
  void splat(QPointF centre, std::initializer_list<std::pair<double, QColor>> discs);

  QPainter& painter_;
  QImage* image_ = nullptr;
  double scaleX_ = 1, scaleY_ = 1, dx_ = 0, dy_ = 0;
};

}  // namespace ot
