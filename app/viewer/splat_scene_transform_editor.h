#pragma once
// The scene transform editor: the working transform of the floating panel in which the user turns
// the trained scene about its axes and moves it. It never touches files: it reports live
// previews, a cancel and a save to its owner (the viewer workspace), which stores the transform.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "app/viewer/scene_transform.h"

namespace ot {

// The rotation slider's maths (24 points high, its track inset 9 points on each side).
namespace splat_transform_slider {
// The track width T for the offered width (at least 1 point).
double trackWidth(double width);
// The whole-degree angle (-180..180) of a click or drag at x.
float angleAt(double x, double width);
// Where an angle sits on the track, 0..1.
double fraction(float angle);
// The accessibility adjustments: +1 or -1 degree within the limits.
float incremented(float angle);
float decremented(float angle);
}  // namespace splat_transform_slider

class SplatSceneTransformEditorModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The viewer workspace opens the editor.")
  Q_PROPERTY(double rotationX READ rotationX NOTIFY transformChanged)
  Q_PROPERTY(double rotationY READ rotationY NOTIFY transformChanged)
  Q_PROPERTY(double rotationZ READ rotationZ NOTIFY transformChanged)
  Q_PROPERTY(double translationX READ translationX NOTIFY transformChanged)
  Q_PROPERTY(double translationY READ translationY NOTIFY transformChanged)
  Q_PROPERTY(double translationZ READ translationZ NOTIFY transformChanged)
  Q_PROPERTY(bool canSave READ canSave NOTIFY transformChanged)

 public:
  using PreviewAction = std::function<void(const GaussianSplatSceneTransform&)>;
  SplatSceneTransformEditorModel(GaussianSplatSceneTransform initial, PreviewAction onPreview, std::function<void()> onCancel,
                                 PreviewAction onSave, QObject* parent = nullptr);

  const GaussianSplatSceneTransform& transform() const { return transform_; }
  double rotationX() const { return transform_.rotationDegrees.x; }
  double rotationY() const { return transform_.rotationDegrees.y; }
  double rotationZ() const { return transform_.rotationDegrees.z; }
  double translationX() const { return transform_.translation.x; }
  double translationY() const { return transform_.translation.y; }
  double translationZ() const { return transform_.translation.z; }
  bool canSave() const { return transform_.isFinite(); }

  // axis: 0 = X, 1 = Y, 2 = Z.
  Q_INVOKABLE double rotation(int axis) const;
  Q_INVOKABLE void setRotation(int axis, double degrees);
  // A click or drag on a slider `width` points wide at x.
  Q_INVOKABLE void dragSlider(int axis, double x, double width);
  // direction > 0 increments, < 0 decrements, 0 does nothing.
  Q_INVOKABLE void adjustSlider(int axis, int direction);
  Q_INVOKABLE static double sliderFraction(double angle);
  Q_INVOKABLE static double sliderTrackWidth(double width);
  // "46 degrees"
  Q_INVOKABLE QString sliderAccessibleValue(int axis) const;
  // The angle in the user's locale without fraction digits.
  Q_INVOKABLE QString formattedRotation(int axis) const;
  // The translation in the user's locale with 0 to 3 fraction digits.
  Q_INVOKABLE QString formattedTranslation(int axis) const;
  // A committed text: a number (in the user's locale, else plain) changes the component and
  // previews once; anything else leaves it unchanged.
  Q_INVOKABLE void commitTranslation(int axis, const QString& text);
  Q_INVOKABLE void reset();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void save();

 signals:
  void transformChanged();

 private:
  void preview();

  GaussianSplatSceneTransform transform_;
  PreviewAction onPreview_;
  std::function<void()> onCancel_;
  PreviewAction onSave_;
};

}  // namespace ot
