/*
 * Draws rectangles, line segments and antialiased discs by writing pixels straight into the
 * painter's image, or through the painter where that is not possible. The constructor makes this
 * choice once: image_ is set only for an unclipped, premultiplied 32-bit image whose transform
 * just scales and moves. It also stores that transform, so the direct path does not see a
 * transform or clip set on the painter later. Direct drawing maps coordinates to device pixels,
 * limits them to the image and, apart from copyOpaque(), mixes colours through blend().
 */
#include "app/ui/review/disc_splatter.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace ot {

DiscSplatter::DiscSplatter(QPainter& painter) : painter_(painter) {
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || painter.hasClipping()) return;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied) return;
  const QTransform transform = painter.deviceTransform();
  // Rotation and shear would need the matrix's other terms; up to TxScale the two factors and the
  // offset describe the whole mapping.
  if (transform.type() > QTransform::TxScale) return;
  image_ = image;
  scaleX_ = transform.m11();
  scaleY_ = transform.m22();
  dx_ = transform.dx();
  dy_ = transform.dy();
}

// The direct path overwrites pixels without blending, so the source has to be opaque for both
// paths to give the same result. It needs an unscaled, unmoved painter and equal formats, and
// copies only the area that both images have.
void DiscSplatter::copyOpaque(const QImage& source) {
  if (!image_ || scaleX_ != 1 || scaleY_ != 1 || dx_ != 0 || dy_ != 0 || source.format() != image_->format()) {
    painter_.drawImage(QPointF(0, 0), source);
    return;
  }
  const int rows = std::min(source.height(), image_->height());
  const int bytes = std::min(source.width(), image_->width()) * 4;
  for (int y = 0; y < rows; ++y) std::memcpy(image_->scanLine(y), source.constScanLine(y), std::size_t(bytes));
}

namespace {

// Blends a premultiplied colour (0..255 per channel, `alpha` 0..1) with coverage into a pixel.
inline void blend(QRgb& pixel, float red, float green, float blue, float alpha, float coverage) {
  // Opaque red at coverage 0.5 over opaque white keeps half of the white: red stays 255, green and
  // blue become 128 and alpha stays 255. Adding 0.5 makes the cast to int round to nearest.
  const float keep = 1 - alpha * coverage;
  const QRgb d = pixel;
  pixel = qRgba(int(red * coverage + float(qRed(d)) * keep + 0.5f), int(green * coverage + float(qGreen(d)) * keep + 0.5f),
                int(blue * coverage + float(qBlue(d)) * keep + 0.5f),
                int(alpha * 255 * coverage + float(qAlpha(d)) * keep + 0.5f));
}

}  // namespace

void DiscSplatter::fill(const QRectF& rect, const QColor& colour) {
  if (!image_) {
    painter_.fillRect(rect, colour);
    return;
  }
  // Grows to whole pixels, each filled at full coverage: x from 1.2 to 2.7 fills columns 1 and 2,
  // with no soft edge.
  const QRect target = QRectF(rect.x() * scaleX_ + dx_, rect.y() * scaleY_ + dy_, rect.width() * scaleX_,
                              rect.height() * scaleY_)
                           .toAlignedRect()
                           .intersected(image_->rect());
  const float alpha = float(colour.alphaF());
  const float red = float(colour.redF()) * alpha * 255, green = float(colour.greenF()) * alpha * 255,
              blue = float(colour.blueF()) * alpha * 255;
  for (int y = target.top(); y <= target.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image_->scanLine(y));
    for (int x = target.left(); x <= target.right(); ++x) blend(row[x], red, green, blue, alpha, 1);
  }
}

void DiscSplatter::segment(QPointF a, QPointF b, double width, const QColor& colour) {
  if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) return;
  if (!image_) {
    painter_.save();
    painter_.setPen(QPen(colour, width));
    painter_.drawLine(a, b);
    painter_.restore();
    return;
  }
  const float ax = float(a.x() * scaleX_ + dx_), ay = float(a.y() * scaleY_ + dy_);
  const float bx = float(b.x() * scaleX_ + dx_), by = float(b.y() * scaleY_ + dy_);
  const float half = float(width * std::abs(scaleX_)) / 2, reach = half + 0.5f;
  const int x0 = std::max(0, int(std::floor(std::min(ax, bx) - reach))), x1 = std::min(image_->width() - 1, int(std::ceil(std::max(ax, bx) + reach)));
  const int y0 = std::max(0, int(std::floor(std::min(ay, by) - reach))), y1 = std::min(image_->height() - 1, int(std::ceil(std::max(ay, by) + reach)));
  if (x0 > x1 || y0 > y1) return;
  const float alpha = float(colour.alphaF());
  const float red = float(colour.redF()) * alpha * 255, green = float(colour.greenF()) * alpha * 255,
              blue = float(colour.blueF()) * alpha * 255;
  const float vx = bx - ax, vy = by - ay, length2 = vx * vx + vy * vy;
  // A thin line covers at most its width of a pixel.
  const float thin = std::min(1.0f, 2 * half);
  const float length = std::sqrt(length2);
  for (int y = y0; y <= y1; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image_->scanLine(y));
    const float py = float(y) + 0.5f - ay;
    // Only the pixels of this row within reach of the line through a and b can be covered.
    int from = x0, to = x1;
    if (std::abs(vy) > 1e-4f) {
      // `centre` is where the line crosses this row, and length / |vy| turns the distance across
      // the line into one along the row. For a direction of (3, 4) and a reach of 1.5 that is 1.5
      // * 5 / 4 = 1.875, plus 1 as a margin. Nearly level lines skip this, as the division would
      // blow up.
      const float centre = ax + py * vx / vy, spread = reach * length / std::abs(vy) + 1;
      from = std::max(x0, int(std::floor(centre - spread)));
      to = std::min(x1, int(std::ceil(centre + spread)));
    }
    for (int x = from; x <= to; ++x) {
      const float px = float(x) + 0.5f - ax;
      // The nearest point of the segment, held between its ends, which rounds them off; when a and
      // b coincide t is 0 and a dot remains.
      const float t = length2 > 0 ? std::clamp((px * vx + py * vy) / length2, 0.0f, 1.0f) : 0.0f;
      const float ex = px - t * vx, ey = py - t * vy;
      // At width 2 the reach is 1.5, so coverage is 1 up to 0.5 from the line, 0.5 at distance 1
      // and 0 at 1.5.
      const float coverage = std::min(thin, reach - std::sqrt(ex * ex + ey * ey));
      if (coverage > 0) blend(row[x], red, green, blue, alpha, coverage);
    }
  }
}

void DiscSplatter::disc(QPointF centre, double radius, const QColor& colour) {
  if (!std::isfinite(centre.x()) || !std::isfinite(centre.y())) return;
  if (!image_) {
    painter_.save();
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(colour);
    painter_.drawEllipse(centre, radius, radius);
    painter_.restore();
    return;
  }
  splat(centre, {{radius, colour}});
}

void DiscSplatter::haloedDisc(QPointF centre, double haloRadius, const QColor& halo, double radius,
                              const QColor& colour) {
  if (!image_ || !std::isfinite(centre.x()) || !std::isfinite(centre.y())) {
    disc(centre, haloRadius, halo);
    disc(centre, radius, colour);
    return;
  }
  // Order matters: the halo is blended first, so the disc lies over it.
  splat(centre, {{haloRadius, halo}, {radius, colour}});
}

// Callers make sure that image_ is set and the centre is finite. At most two discs are drawn;
// further ones are ignored.
void DiscSplatter::splat(QPointF centre, std::initializer_list<std::pair<double, QColor>> discs) {
  struct Layer {
    float red, green, blue, alpha, inner2, outer, outer2;
  };
  Layer layers[2];
  int count = 0;
  double largest = 0;
  for (const auto& [radius, colour] : discs) {
    if (count == 2) break;
    const float a = float(colour.alphaF()), r = float(radius * std::abs(scaleX_));
    // For r = 3 the rim runs from 2.5 to 3.5, and a pixel centre at distance 3 gets coverage 0.5.
    // Comparing squares spares the root elsewhere. Without the max, a radius below 0.5 would give
    // a negative inner edge whose square is positive.
    const float inner = std::max(0.0f, r - 0.5f), outer = r + 0.5f;
    layers[count++] = {float(colour.redF()) * a * 255, float(colour.greenF()) * a * 255,
                       float(colour.blueF()) * a * 255, a, inner * inner, outer, outer * outer};
    largest = std::max(largest, double(r));
  }
  const double cx = centre.x() * scaleX_ + dx_, cy = centre.y() * scaleY_ + dy_;
  // Pixels whose centres lie within r + 0.5 of the centre.
  const int x0 = std::max(0, int(std::ceil(cx - largest - 1))), x1 = std::min(image_->width() - 1, int(std::floor(cx + largest)));
  // With cy = 10 and a radius of 3 the rows are 6 to 13, whose centres 6.5 and 13.5 lie exactly
  // 3.5 away.
  const int y0 = std::max(0, int(std::ceil(cy - largest - 1))), y1 = std::min(image_->height() - 1, int(std::floor(cy + largest)));
  if (x0 > x1 || y0 > y1) return;
  uchar* const bits = image_->bits();
  const qsizetype stride = image_->bytesPerLine();
  const float fx = float(cx), fy = float(cy);
  for (int y = y0; y <= y1; ++y) {
    auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
    const float ddy = float(y) + 0.5f - fy;
    for (int x = x0; x <= x1; ++x) {
      const float ddx = float(x) + 0.5f - fx;
      const float d2 = ddx * ddx + ddy * ddy;
      float d = -1;  // the square root, taken once and only at a rim
      for (int i = 0; i < count; ++i) {
        const Layer& l = layers[i];
        if (d2 >= l.outer2) continue;
        // Coverage falls from 1 to 0 across the pixel that the rim passes through.
        float coverage = 1;
        if (d2 > l.inner2) {
          if (d < 0) d = std::sqrt(d2);
          coverage = std::min(1.0f, l.outer - d);
        }
        blend(row[x], l.red, l.green, l.blue, l.alpha, coverage);
      }
    }
  }
}

}  // namespace ot
