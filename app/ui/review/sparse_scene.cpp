#include "app/ui/review/sparse_scene.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/ui/review/disc_splatter.h"
#include "app/ui/shell/theme/palette.h"

namespace ot {
namespace {

Vector3 add(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vector3 sub(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vector3 mul(const Vector3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vector3& a) { return std::sqrt(dot(a, a)); }
Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vector3 normalise(const Vector3& v) {
  const double n = length(v);
  if (!(n > 1e-6)) return {1, 0, 0};
  return mul(v, 1 / n);
}
bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}

std::vector<SparseReconstruction::Camera> sortedByID(const std::vector<SparseReconstruction::Camera>& cameras) {
  std::vector<SparseReconstruction::Camera> sorted = cameras;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return sorted;
}

}  // namespace

SceneBasis sceneCameraBasis(double yaw, double pitch) {
  const Vector3 forward = normalise({std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)});
  const Vector3 right = normalise({forward[2], 0, -forward[0]});
  const Vector3 up = normalise(cross(forward, right));
  return {right, up, forward};
}

SceneOrientation initialSceneOrientation(const SparseReconstruction* reconstruction) {
  const SceneOrientation fallback{SparseSceneCamera::initialYaw, SparseSceneCamera::initialPitch};
  if (!reconstruction) return fallback;
  const SceneDisplayFrame displayFrame = SceneDisplayFrame::forReconstruction(reconstruction);
  Vector3 sum{0, 0, 0};
  for (const auto& camera : reconstruction->cameras) {
    const Vector3 forward = displayFrame(camera.forward);
    if (finite(forward)) sum = add(sum, forward);
  }
  const double n = length(sum);
  if (!(n > 1e-6)) return fallback;
  const Vector3 unit = mul(sum, 1 / n);
  return {std::atan2(unit[0], unit[2]), std::asin(clamp(unit[1], -0.92, 0.92))};
}

int sceneProgressDotCount(double progress) {
  if (!std::isfinite(progress) || !(progress > 0)) return 0;
  const double n = progress > 1 ? 80 : std::max(progress, 0.08) * 80;
  return std::max(static_cast<int>(n), 8);
}

std::vector<SparseReconstruction::Camera> sampleSceneCameras(const std::vector<SparseReconstruction::Camera>& cameras,
                                                             std::set<std::int64_t> highlighted, int limit) {
  std::vector<SparseReconstruction::Camera> sorted = sortedByID(cameras);
  if (sorted.size() <= static_cast<std::size_t>(limit)) return sorted;
  std::vector<SparseReconstruction::Camera> result;
  std::set<std::int64_t> taken;
  for (std::int64_t id : highlighted) {
    for (const auto& camera : sorted) {
      if (camera.id == id) {
        if (taken.insert(id).second) result.push_back(camera);
        break;
      }
    }
  }
  const double last = double(sorted.size() - 1);
  for (int j = 0; j < limit; ++j) {
    const auto& camera = sorted[static_cast<std::size_t>(std::round(double(j) / double(limit - 1) * last))];
    if (taken.insert(camera.id).second) result.push_back(camera);
  }
  return result;
}

void SparseSceneCamera::setReconstruction(const SparseReconstruction* reconstruction) {
  // The previous model may be gone already: only the remembered flag speaks for it.
  reconstruction_ = reconstruction;
  displayFrame_ = SceneDisplayFrame::forReconstruction(reconstruction);
  // A scene after an empty view is first seen the way its photos look at it, from where they
  // were taken, not from the empty view's fixed orientation. A later model (a run's next) keeps
  // the view the person has.
  const bool showsContent = hasContent();
  if (showsContent && !showedContent_) reset();
  showedContent_ = showsContent;
}

const SparseReconstruction::Camera* SparseSceneCamera::cameraWithID(std::int64_t id) const {
  if (!reconstruction_) return nullptr;
  for (const auto& camera : reconstruction_->cameras)
    if (camera.id == id) return &camera;
  return nullptr;
}

const SparseReconstruction::Camera* SparseSceneCamera::previewCamera() const {
  if (hovered_) return &*hovered_;
  return selectedCameraID_ ? cameraWithID(*selectedCameraID_) : nullptr;
}

void SparseSceneCamera::setOrientation(double yaw, double pitch, double zoom) {
  yaw_ = dragStartYaw_ = yaw;
  pitch_ = dragStartPitch_ = pitch;
  zoom_ = zoom;
}

bool SparseSceneCamera::hasContent() const {
  return reconstruction_ && (!reconstruction_->cameras.empty() || !reconstruction_->points.empty());
}

Vector3 SparseSceneCamera::currentTarget() const {
  Vector3 target{0, 0, 0};
  if (sceneTarget_) target = *sceneTarget_;
  else if (reconstruction_)
    target = displayFrame_(reconstruction_->cameras.empty() ? reconstruction_->sceneCenter : reconstruction_->cameraCenter);
  return finite(target) ? target : Vector3{0, 0, 0};
}

double SparseSceneCamera::orbitRadius(const Vector3& target) const {
  if (!reconstruction_) return 0.001;
  const Vector3 centre = displayFrame_(reconstruction_->sceneCenter);
  const double viewRadius = std::isfinite(reconstruction_->viewRadius) ? reconstruction_->viewRadius : 1;
  if (target == centre) return std::max(viewRadius, 0.001);
  double farthest = 0;
  for (const auto& camera : reconstruction_->cameras) {
    const double distance = length(sub(displayFrame_(camera.position), target));
    if (std::isfinite(distance)) farthest = std::max(farthest, distance);
  }
  const double c = 0.22 * farthest;
  double d = length(sub(target, centre)) + viewRadius;
  if (!std::isfinite(d)) d = viewRadius;
  return std::max({c, d, 0.001});
}

double SparseSceneCamera::scale(const QSizeF& size) const {
  return std::min(size.width(), size.height()) * 0.82 * zoom_ / std::max(orbitRadius(currentTarget()), 0.001);
}

std::optional<QPointF> SparseSceneCamera::project(const Vector3& p, const QSizeF& size) const {
  const Vector3 target = currentTarget();
  const SceneBasis basis = sceneCameraBasis(yaw_, pitch_);
  const double s = scale(size);
  const Vector3 d = sub(p, target);
  const double x = size.width() / 2 + s * dot(basis.right, d);
  const double y = size.height() / 2 - s * dot(basis.up, d);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return QPointF(x, y);
}

std::vector<SceneCameraHitTarget> SparseSceneCamera::hitTargets(const QSizeF& size) const {
  std::vector<SceneCameraHitTarget> targets;
  if (!reconstruction_) return targets;
  targets.reserve(reconstruction_->cameras.size());
  for (const auto& camera : reconstruction_->cameras) {
    const auto point = project(displayFrame_(camera.position), size);
    if (!point) continue;
    targets.push_back({camera.id, *point, selectedCameraID_ == camera.id ? 18.0 : 14.0});
  }
  return targets;
}

void SparseSceneCamera::rotate(double dx, double dy) {
  yaw_ = dragStartYaw_ + dx * 0.008;
  pitch_ = clamp(dragStartPitch_ - dy * 0.008, -1.35, 1.35);
}

void SparseSceneCamera::secondaryDrag(double dx, double dy, const QSizeF& size, SceneNavigationMode mode) {
  if (mode == SceneNavigationMode::fly) rotate(dx, dy);
  else pan(dx, dy, size);
}

void SparseSceneCamera::pan(double dx, double dy, const QSizeF& size) {
  if (!hasContent()) return;
  const Vector3 target = currentTarget();
  if (!dragStartTarget_) dragStartTarget_ = target;
  const SceneBasis basis = sceneCameraBasis(yaw_, pitch_);
  const double s = std::min(size.width(), size.height()) * 0.82 * zoom_ / std::max(orbitRadius(target), 0.001);
  if (!(s > 0) || !std::isfinite(s)) return;
  sceneTarget_ = add(sub(*dragStartTarget_, mul(basis.right, dx / s)), mul(basis.up, dy / s));
}

void SparseSceneCamera::dragEnded() {
  dragStartYaw_ = yaw_;
  dragStartPitch_ = pitch_;
  dragStartTarget_.reset();
}

void SparseSceneCamera::scroll(double delta) {
  if (delta == 0 || !std::isfinite(delta)) return;
  zoom_ = clamp(zoom_ * std::exp(delta * 0.0045), 0.01, 1500);
}

void SparseSceneCamera::magnify(double magnification) {
  if (!std::isfinite(magnification)) return;
  zoom_ = clamp(zoom_ * std::max(1 + magnification, 0.2), 0.01, 1500);
}

void SparseSceneCamera::keyMovement(const std::set<SceneViewportKeyCommand>& commands, double timeStep,
                                    double multiplier) {
  if (commands.empty() || !(timeStep > 0) || !hasContent()) return;
  const Vector3 target = currentTarget();
  const double r = orbitRadius(target);
  const SceneBasis basis = sceneCameraBasis(yaw_, pitch_);
  Vector3 v{0, 0, 0};
  for (SceneViewportKeyCommand command : commands) {
    switch (command) {
      case SceneViewportKeyCommand::forward: v = add(v, basis.forward); break;
      case SceneViewportKeyCommand::back: v = sub(v, basis.forward); break;
      case SceneViewportKeyCommand::left: v = sub(v, basis.right); break;
      case SceneViewportKeyCommand::right: v = add(v, basis.right); break;
      case SceneViewportKeyCommand::up: v = add(v, basis.up); break;
      case SceneViewportKeyCommand::down: v = sub(v, basis.up); break;
      case SceneViewportKeyCommand::reset: break;
    }
  }
  const double n = length(v);
  if (!(n > 1e-6) || !std::isfinite(n)) return;
  const double speed = multiplier * std::max(0.7 * r / std::max(zoom_, 0.2), 0.05);
  const double t = std::min(timeStep, 0.05);
  sceneTarget_ = add(target, mul(v, speed * t / n));
}

void SparseSceneCamera::hover(std::optional<std::int64_t> id) {
  const SparseReconstruction::Camera* camera = id ? cameraWithID(*id) : nullptr;
  hovered_ = camera ? std::optional(*camera) : std::nullopt;
}

void SparseSceneCamera::select(std::int64_t id) {
  selectedCameraID_ = id;
  hover(id);
}

void SparseSceneCamera::reset() {
  const SceneOrientation orientation = initialSceneOrientation(reconstruction_);
  setOrientation(orientation.yaw, orientation.pitch, 1);
  if (reconstruction_ && !reconstruction_->cameras.empty()) sceneTarget_ = displayFrame_(reconstruction_->cameraCenter);
  else if (reconstruction_ && !reconstruction_->points.empty()) sceneTarget_ = displayFrame_(reconstruction_->sceneCenter);
  else sceneTarget_.reset();
  dragStartTarget_.reset();
}

void drawSparseScene(QPainter& painter, const QSizeF& size, const SparseSceneCamera& camera, double progress,
                     bool dark) {
  const theme::Palette& palette = theme::palette(dark);
  const double w = size.width(), h = size.height();
  painter.save();
  DiscSplatter discs(painter);
  // Background and grid depend only on the size and the scheme: drawn once, then copied.
  thread_local QImage backdrop;
  thread_local bool backdropDark = false;
  const QSize pixels(int(std::ceil(w)), int(std::ceil(h)));
  if (backdrop.size() != pixels || backdropDark != dark) {
    backdrop = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    backdrop.fill(palette.reviewPanel);
    backdropDark = dark;
    QPainter grid(&backdrop);
    grid.setPen(QPen(dark ? theme::white(0.055) : theme::black(0.065), 1));
    for (double x = -h; x <= w + h; x += 44) grid.drawLine(QPointF(x, 0), QPointF(x + h, h));
    for (double y = 0; y <= h; y += 44) grid.drawLine(QPointF(0, y), QPointF(w, y));
  }
  discs.copyOpaque(backdrop);
  painter.setRenderHint(QPainter::Antialiasing, true);

  const SparseReconstruction* model = camera.reconstruction();
  const QColor primary = palette.primaryText;
  if (!model || (model->cameras.empty() && model->points.empty())) {
    const int n = sceneProgressDotCount(progress);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
      const double a = 0.62 * i;
      const double q = (i % 18) * 9.5 + 24;
      const QPointF centre(0.52 * w + std::cos(a) * q, 0.52 * h + std::sin(0.74 * a) * q * 0.58);
      const double o = (i % 8) * 0.035 + 0.16;
      painter.setBrush(withAlpha(primary, dark ? o : std::min(o + 0.14, 0.62)));
      painter.drawEllipse(centre, 1.3, 1.3);
    }
    painter.restore();
    return;
  }

  // Points: one projection set up for the whole pass.
  const SceneDisplayFrame& displayFrame = camera.displayFrame();
  const Vector3 target = camera.currentTarget();
  const SceneBasis basis = sceneCameraBasis(camera.yaw(), camera.pitch());
  const double s = camera.scale(size);
  auto project = [&](const Vector3& p) -> std::optional<QPointF> {
    const Vector3 d = sub(p, target);
    const double x = w / 2 + s * dot(basis.right, d);
    const double y = h / 2 - s * dot(basis.up, d);
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return QPointF(x, y);
  };
  painter.setPen(Qt::NoPen);
  const QColor halo = theme::black(0.22);
  const double pointAlpha = dark ? 0.82 : 0.92;
  for (const auto& point : model->renderPoints) {
    const auto p = project(displayFrame(point.position));
    if (!p || !std::isfinite(point.color[0]) || !std::isfinite(point.color[1]) || !std::isfinite(point.color[2]))
      continue;
    const QColor colour =
        QColor::fromRgbF(float(std::clamp(point.color[0], 0.0, 1.0)), float(std::clamp(point.color[1], 0.0, 1.0)),
                         float(std::clamp(point.color[2], 0.0, 1.0)), float(pointAlpha));
    if (dark) discs.disc(*p, 1.15, colour);
    else discs.haloedDisc(*p, 1.8, halo, 1.15, colour);
  }

  // Camera path in id order.
  const std::vector<SparseReconstruction::Camera> byID = sortedByID(model->cameras);
  if (!byID.empty()) {
    QPainterPath path;
    bool started = false;
    for (const auto& cam : byID) {
      const auto p = project(displayFrame(cam.position));
      if (!p) continue;
      if (!started) path.moveTo(*p), started = true;
      else path.lineTo(*p);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(primary, dark ? 0.26 : 0.34), 1.2));
    painter.drawPath(path);
  }

  // Pyramids.
  std::set<std::int64_t> highlighted;
  if (camera.selectedCameraID()) highlighted.insert(*camera.selectedCameraID());
  if (camera.hoveredCameraID()) highlighted.insert(*camera.hoveredCameraID());
  const double r = camera.orbitRadius(target);
  const double g = std::max(0.0016 * r / std::sqrt(std::max(camera.zoom(), 1.0)), 0.0008);
  for (const auto& cam : sampleSceneCameras(model->cameras, highlighted)) {
    const Vector3 position = displayFrame(cam.position);
    const Vector3 right = displayFrame(cam.right), up = displayFrame(cam.up), forward = displayFrame(cam.forward);
    const Vector3 c = add(position, mul(forward, g));
    const Vector3 a = mul(right, 0.38 * g), b = mul(up, 0.26 * g);
    const std::optional<QPointF> corners[4] = {project(add(sub(c, a), b)), project(add(add(c, a), b)),
                                               project(sub(add(c, a), b)), project(sub(sub(c, a), b))};
    const auto apex = project(position);
    if (!apex || !corners[0] || !corners[1] || !corners[2] || !corners[3]) continue;
    const bool isHighlighted = highlighted.contains(cam.id);
    const QColor style = isHighlighted ? palette.accent : withAlpha(primary, dark ? 0.36 : 0.46);
    const double width = isHighlighted ? 1.4 : 0.85;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(style, 0.62), width));
    for (const auto& corner : corners) painter.drawLine(*apex, *corner);
    painter.setPen(QPen(style, width));
    const QPointF quad[4] = {*corners[0], *corners[1], *corners[2], *corners[3]};
    painter.drawPolygon(quad, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style);
    painter.drawEllipse(*apex, 2.8, 2.8);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(style, isHighlighted ? 0.3 : 0.14), 1));
    painter.drawEllipse(*apex, 5.8, 5.8);
  }
  painter.restore();
}

}  // namespace ot
