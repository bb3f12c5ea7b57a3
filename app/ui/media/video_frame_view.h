#pragma once
// The playback view's picture: the frame a player hands it, fitted inside the item keeping its
// aspect (letterboxed over whatever lies beneath). The player asks its frames at the size this
// item has in device pixels, so they are drawn about one to one.
#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>
#include <QtQml/qqmlregistration.h>

namespace ot {

class VideoFrameView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)

 public:
  explicit VideoFrameView(QQuickItem* parent = nullptr);

  void setFrame(QImage frame);
  const QImage& frame() const { return frame_; }
  bool hasFrame() const { return !frame_.isNull(); }
  // The item's size in device pixels, the box frames are fitted to; empty before it is laid out.
  QSize pixelBox() const;

  void paint(QPainter* painter) override;

 signals:
  void frameChanged();
  // The item's size in device pixels changed.
  void pixelBoxChanged();

 private:
  QImage frame_;
};

}  // namespace ot
