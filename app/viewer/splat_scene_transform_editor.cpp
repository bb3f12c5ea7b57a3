/*
 * Holds the working scene transform behind the editor panel and reports it to its owner through
 * callbacks. Slider drags and one-degree steps go through setRotation, typed numbers through
 * commitTranslation; both store the new value, emit transformChanged and then preview. Previews of
 * edits and saves carry a sanitized copy, while transform_ keeps the value as entered.
 */
#include "app/viewer/splat_scene_transform_editor.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ot {

namespace splat_transform_slider {
double trackWidth(double width) { return std::max(width - 18.0, 1.0); }

// The track starts 9 points in, so x is shifted before the division, and positions beyond either
// end clamp to -180 or 180. For width 218 the track is 200: x = 134 gives t = 0.625, and 0.625 *
// 360 - 180 = 45 degrees.
float angleAt(double x, double width) {
  const double t = std::clamp((x - 9.0) / trackWidth(width), 0.0, 1.0);
  return static_cast<float>(std::round(t * 360.0 - 180.0));
}

double fraction(float angle) { return (double(angle) + 180.0) / 360.0; }
float incremented(float angle) { return std::min(angle + 1.0f, 180.0f); }
float decremented(float angle) { return std::max(angle - 1.0f, -180.0f); }
}  // namespace splat_transform_slider

namespace {
// An axis other than 0 and 1 lands on z, so callers check validAxis first.
float& component(Float3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
float component(const Float3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
bool validAxis(int axis) { return axis >= 0 && axis <= 2; }
}  // namespace

SplatSceneTransformEditorModel::SplatSceneTransformEditorModel(GaussianSplatSceneTransform initial, PreviewAction onPreview,
                                                               std::function<void()> onCancel, PreviewAction onSave,
                                                               QObject* parent)
    : QObject(parent),
      transform_(initial),
      onPreview_(std::move(onPreview)),
      onCancel_(std::move(onCancel)),
      onSave_(std::move(onSave)) {}

double SplatSceneTransformEditorModel::rotation(int axis) const {
  return validAxis(axis) ? component(transform_.rotationDegrees, axis) : 0.0;
}

void SplatSceneTransformEditorModel::setRotation(int axis, double degrees) {
  if (!validAxis(axis)) return;
  const float value = static_cast<float>(degrees);
  // Compared after narrowing to float, so a double that rounds to the stored value causes no
  // signal and no preview.
  if (component(transform_.rotationDegrees, axis) == value) return;
  component(transform_.rotationDegrees, axis) = value;
  emit transformChanged();
  preview();
}

void SplatSceneTransformEditorModel::dragSlider(int axis, double x, double width) {
  setRotation(axis, splat_transform_slider::angleAt(x, width));
}

void SplatSceneTransformEditorModel::adjustSlider(int axis, int direction) {
  if (!validAxis(axis) || direction == 0) return;
  const float angle = component(transform_.rotationDegrees, axis);
  setRotation(axis, direction > 0 ? splat_transform_slider::incremented(angle) : splat_transform_slider::decremented(angle));
}

double SplatSceneTransformEditorModel::sliderFraction(double angle) {
  return splat_transform_slider::fraction(static_cast<float>(angle));
}

double SplatSceneTransformEditorModel::sliderTrackWidth(double width) { return splat_transform_slider::trackWidth(width); }

QString SplatSceneTransformEditorModel::sliderAccessibleValue(int axis) const {
  return QString::number(std::lround(rotation(axis))) + QStringLiteral(" degrees");
}

QString SplatSceneTransformEditorModel::formattedRotation(int axis) const {
  return QLocale().toString(rotation(axis), 'f', 0);
}

QString SplatSceneTransformEditorModel::formattedTranslation(int axis) const {
  if (!validAxis(axis)) return {};
  const double value = component(transform_.translation, axis);
  QString text = QLocale().toString(value, 'f', 3);
  // 0 to 3 fraction digits: trailing zeros and a bare separator go.
  const QString point = QLocale().decimalPoint();
  // With a point as separator, 2.000 becomes "2." and then "2", and 1.250 becomes "1.25".
  if (text.contains(point)) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(point)) text.chop(point.size());
  }
  // -0.0004 is rounded to -0.000 and trimmed to "-0", which is shown as plain zero.
  if (text == QStringLiteral("-0")) text = QStringLiteral("0");
  return text;
}

void SplatSceneTransformEditorModel::commitTranslation(int axis, const QString& text) {
  if (!validAxis(axis)) return;
  bool ok = false;
  double value = QLocale().toDouble(text.trimmed(), &ok);
  // Where the locale's decimal separator is a comma, "1,5" is read by the first attempt; a text it
  // rejects gets this second one with a point.
  if (!ok) value = QLocale::c().toDouble(text.trimmed(), &ok);
  if (!ok) return;
  const float next = static_cast<float>(value);
  if (component(transform_.translation, axis) == next) return;
  component(transform_.translation, axis) = next;
  emit transformChanged();
  preview();
}

void SplatSceneTransformEditorModel::reset() {
  const bool changed = !(transform_ == GaussianSplatSceneTransform{});
  transform_ = {};
  if (changed) emit transformChanged();
  // Unlike the setters, this previews even when the transform already held its defaults; just the
  // signal depends on a change.
  if (onPreview_) onPreview_(transform_);
}

void SplatSceneTransformEditorModel::cancel() {
  if (onCancel_) onCancel_();
}

void SplatSceneTransformEditorModel::save() {
  // A non-finite component blocks the save; transform_ itself is not sanitized by saving.
  if (!canSave()) return;
  if (onSave_) onSave_(transform_.sanitized());
}

void SplatSceneTransformEditorModel::preview() {
  if (onPreview_) onPreview_(transform_.sanitized());
}

}  // namespace ot
