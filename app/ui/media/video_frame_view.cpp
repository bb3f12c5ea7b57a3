/*
 * Keeps the latest frame and paints it centred in the item at its own aspect. Each new frame asks
 * for a repaint, while changes of size or window announce that the pixel box may differ.
 */
#include "app/ui/media/video_frame_view.h"

#include <QPainter>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace ot {

VideoFrameView::VideoFrameView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &QQuickItem::widthChanged, this, &VideoFrameView::pixelBoxChanged);
  connect(this, &QQuickItem::heightChanged, this, &VideoFrameView::pixelBoxChanged);
  connect(this, &QQuickItem::windowChanged, this, &VideoFrameView::pixelBoxChanged);
}

void VideoFrameView::setFrame(QImage frame) {
  frame_ = std::move(frame);
  update();
  emit frameChanged();
}

QSize VideoFrameView::pixelBox() const {
  const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize box(static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
  // A side that rounds to zero makes the whole box empty.
  return box.width() > 0 && box.height() > 0 ? box : QSize();
}

void VideoFrameView::paint(QPainter* painter) {
  if (frame_.isNull() || width() <= 0 || height() <= 0) return;
  // A 192 by 108 frame in a 480 by 360 item becomes 480 by 270, with 45 left above and below.
  const QSizeF fitted = QSizeF(frame_.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
  const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(target, frame_);
}

}  // namespace ot
