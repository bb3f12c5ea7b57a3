#pragma once
// The media step's arrangement: the browser (add-media panel or media grid) beside the media
// inspector on a wide stage, above it on a narrow one. Logical pixels.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace ot {

struct MediaStageLayout {
  bool isWide = false;
  double browserWidth = 0;
  double browserHeight = 0;
  double inspectorWidth = 0;
  double inspectorHeight = 0;
  bool operator==(const MediaStageLayout&) const = default;
};

inline constexpr double mediaStageWideWidth = 840;
inline constexpr double mediaStageSpacing = 16;

// Wide (840 and more): the inspector takes 31 % of the width, 300 to 420, the browser the rest
// less the spacing. Narrow: the inspector takes 42 % of the height, 260 to 360, the browser the
// full width and the height left (at least 260).
MediaStageLayout mediaStageLayout(double width, double height);

// The layout for the stage view: set the offered size, read the parts.
class MediaStageLayoutModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double stageWidth READ stageWidth WRITE setStageWidth NOTIFY layoutChanged)
  Q_PROPERTY(double stageHeight READ stageHeight WRITE setStageHeight NOTIFY layoutChanged)
  Q_PROPERTY(bool isWide READ isWide NOTIFY layoutChanged)
  Q_PROPERTY(double browserWidth READ browserWidth NOTIFY layoutChanged)
  Q_PROPERTY(double browserHeight READ browserHeight NOTIFY layoutChanged)
  Q_PROPERTY(double inspectorWidth READ inspectorWidth NOTIFY layoutChanged)
  Q_PROPERTY(double inspectorHeight READ inspectorHeight NOTIFY layoutChanged)
  Q_PROPERTY(double spacing READ spacing CONSTANT)

 public:
  using QObject::QObject;
  double stageWidth() const { return width_; }
  double stageHeight() const { return height_; }
  void setStageWidth(double width) { setSize(width, height_); }
  void setStageHeight(double height) { setSize(width_, height); }
  void setSize(double width, double height);
  bool isWide() const { return layout_.isWide; }
  double browserWidth() const { return layout_.browserWidth; }
  double browserHeight() const { return layout_.browserHeight; }
  double inspectorWidth() const { return layout_.inspectorWidth; }
  double inspectorHeight() const { return layout_.inspectorHeight; }
  double spacing() const { return mediaStageSpacing; }

 signals:
  void layoutChanged();

 private:
  double width_ = 0;
  double height_ = 0;
  MediaStageLayout layout_ = mediaStageLayout(0, 0);
};

// Links the workspace's QML types (the media stage views) into the program.
void useMediaStageViews();

}  // namespace ot
