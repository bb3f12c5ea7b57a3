#include "app/ui/review/scene_capture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace ot {

SceneInteractionCapture::SceneInteractionCapture(Clock clock) : clock_(std::move(clock)), timestamp_(clock_()) {}

std::optional<std::int64_t> SceneInteractionCapture::hitTest(QPointF p) const {
  for (const SceneCameraHitTarget& target : cameraTargets) {
    if (std::hypot(target.point.x() - p.x(), target.point.y() - p.y()) <= target.radius) return target.id;
  }
  return std::nullopt;
}

void SceneInteractionCapture::hoverMove(QPointF point) {
  const auto hit = hitTest(point);
  if (hit == hover_) return;
  hover_ = hit;
  if (callbacks.onHoverCameraID) callbacks.onHoverCameraID(hover_);
}

void SceneInteractionCapture::hoverLeave() {
  hover_.reset();
  if (callbacks.onHoverCameraID) callbacks.onHoverCameraID(std::nullopt);
}

void SceneInteractionCapture::press(SceneButton button, QPointF point) {
  if (button != SceneButton::primary) {
    isSecondaryDrag_ = true;
    dragStart_ = point;
    return;
  }
  hoverMove(point);
  if (const auto hit = hitTest(point)) {
    if (callbacks.onSelectCameraID) callbacks.onSelectCameraID(*hit);
    dragStart_.reset();  // a drag that follows starts at its first move
    return;
  }
  isSecondaryDrag_ = false;
  dragStart_ = point;
}

void SceneInteractionCapture::drag(QPointF point, bool alt, bool secondaryButtonEvent) {
  if (!dragStart_) dragStart_ = point;
  const QPointF translation = point - *dragStart_;
  if (alt) {
    if (callbacks.onPanDragChanged) callbacks.onPanDragChanged(translation);
  } else if (secondaryButtonEvent || isSecondaryDrag_) {
    if (callbacks.onSecondaryDragChanged) callbacks.onSecondaryDragChanged(translation);
  } else if (callbacks.onPrimaryDragChanged) {
    callbacks.onPrimaryDragChanged(translation);
  }
}

void SceneInteractionCapture::release(SceneButton button) {
  if (button != SceneButton::primary) isSecondaryDrag_ = false;
  dragStart_.reset();
  if (callbacks.onDragEnded) callbacks.onDragEnded();
}

std::optional<SceneViewportKeyCommand> SceneInteractionCapture::commandFor(int key, const QString& text) {
  switch (key) {
    case Qt::Key_Up: return SceneViewportKeyCommand::forward;
    case Qt::Key_Down: return SceneViewportKeyCommand::back;
    case Qt::Key_Left: return SceneViewportKeyCommand::left;
    case Qt::Key_Right: return SceneViewportKeyCommand::right;
    default: break;
  }
  const QString lower = text.toLower();
  if (lower == QLatin1String("w")) return SceneViewportKeyCommand::forward;
  if (lower == QLatin1String("s")) return SceneViewportKeyCommand::back;
  if (lower == QLatin1String("a")) return SceneViewportKeyCommand::left;
  if (lower == QLatin1String("d")) return SceneViewportKeyCommand::right;
  if (lower == QLatin1String("e")) return SceneViewportKeyCommand::up;
  if (lower == QLatin1String("q")) return SceneViewportKeyCommand::down;
  if (lower == QLatin1String("0")) return SceneViewportKeyCommand::reset;
  return std::nullopt;
}

bool SceneInteractionCapture::keyPress(int key, const QString& text, bool shift, bool autoRepeat) {
  const auto command = commandFor(key, text);
  if (!command) return false;
  if (*command == SceneViewportKeyCommand::reset) {
    if (callbacks.onKeyCommand) callbacks.onKeyCommand(SceneViewportKeyCommand::reset, 1.0);
    return true;
  }
  // A held key repeats as release and press pairs; the key stays held throughout.
  if (autoRepeat) return true;
  pressed_.insert(*command);
  multiplier_ = shift ? 3 : 1;
  startMovement();
  return true;
}

bool SceneInteractionCapture::keyRelease(int key, const QString& text, bool autoRepeat) {
  const auto command = commandFor(key, text);
  if (!command || *command == SceneViewportKeyCommand::reset) return false;
  if (autoRepeat) return true;
  pressed_.erase(*command);
  if (pressed_.empty()) stopMovement();
  return true;
}

void SceneInteractionCapture::releaseAllKeys() {
  pressed_.clear();
  stopMovement();
}

void SceneInteractionCapture::startMovement() {
  if (pressed_.empty() || moving_) return;
  timestamp_ = clock_();
  moving_ = true;
  if (setTicking) setTicking(true);
  tick();
}

void SceneInteractionCapture::stopMovement() {
  if (moving_ && setTicking) setTicking(false);
  moving_ = false;
  timestamp_ = clock_();
}

void SceneInteractionCapture::tick() {
  if (pressed_.empty()) {
    stopMovement();
    return;
  }
  const double now = clock_();
  const double dt = std::clamp(now - timestamp_, 0.0, 0.05);
  timestamp_ = now;
  if (callbacks.onKeyMovement) callbacks.onKeyMovement(pressed_, dt, multiplier_);
}

namespace {
double monotonicSeconds() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return double(timer.nsecsElapsed()) / 1e9;
}
}  // namespace

SceneInteractionItem::SceneInteractionItem(QQuickItem* parent) : QQuickItem(parent), capture_(monotonicSeconds) {
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
  setAcceptHoverEvents(true);
  setFlag(ItemIsFocusScope, false);
  setActiveFocusOnTab(false);
  timer_.setInterval(1000 / 60);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { capture_.tick(); });
  capture_.setTicking = [this](bool on) { on ? timer_.start() : timer_.stop(); };
}

void SceneInteractionItem::mousePressEvent(QMouseEvent* event) {
  forceActiveFocus(Qt::MouseFocusReason);
  const SceneButton button = event->button() == Qt::LeftButton    ? SceneButton::primary
                             : event->button() == Qt::RightButton ? SceneButton::secondary
                                                                  : SceneButton::other;
  capture_.press(button, event->position());
  event->accept();
}

void SceneInteractionItem::mouseMoveEvent(QMouseEvent* event) {
  const bool secondary = (event->buttons() & (Qt::RightButton | Qt::MiddleButton)) && !(event->buttons() & Qt::LeftButton);
  capture_.drag(event->position(), event->modifiers() & Qt::AltModifier, secondary);
  event->accept();
}

void SceneInteractionItem::mouseReleaseEvent(QMouseEvent* event) {
  capture_.release(event->button() == Qt::LeftButton ? SceneButton::primary : SceneButton::secondary);
  event->accept();
}

void SceneInteractionItem::hoverMoveEvent(QHoverEvent* event) { capture_.hoverMove(event->position()); }

void SceneInteractionItem::hoverLeaveEvent(QHoverEvent*) { capture_.hoverLeave(); }

void SceneInteractionItem::wheelEvent(QWheelEvent* event) {
  // Precise devices report pixels; a wheel notch is 120 eighths of a degree, one line.
  const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
  capture_.scroll(delta);
  event->accept();
}

void SceneInteractionItem::keyPressEvent(QKeyEvent* event) {
  if (!capture_.keyPress(event->key(), event->text(), event->modifiers() & Qt::ShiftModifier, event->isAutoRepeat())) {
    if (event->key() == Qt::Key_Shift) capture_.shiftChanged(true);
    event->ignore();
  }
}

void SceneInteractionItem::keyReleaseEvent(QKeyEvent* event) {
  if (!capture_.keyRelease(event->key(), event->text(), event->isAutoRepeat())) {
    if (event->key() == Qt::Key_Shift) capture_.shiftChanged(false);
    event->ignore();
  }
}

void SceneInteractionItem::focusOutEvent(QFocusEvent* event) {
  // A key released while another item has the focus is never seen here.
  capture_.releaseAllKeys();
  QQuickItem::focusOutEvent(event);
}

bool SceneInteractionItem::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      capture_.magnify(gesture->value());
      return true;
    }
  }
  return QQuickItem::event(event);
}

void SceneInteractionItem::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) {
    capture_.releaseAllKeys();
    watchWindow(value.window);
  } else if (change == ItemVisibleHasChanged && !value.boolValue) {
    capture_.releaseAllKeys();
  }
  QQuickItem::itemChange(change, value);
}

void SceneInteractionItem::watchWindow(QQuickWindow* window) {
  disconnect(windowActive_);
  if (!window) return;
  // A key released while the window is inactive is never delivered: deactivation lets go of all.
  windowActive_ = connect(window, &QWindow::activeChanged, this, [this, window] {
    if (!window->isActive()) capture_.releaseAllKeys();
  });
}

}  // namespace ot
