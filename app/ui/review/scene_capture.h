#pragma once
// The input of the 3D review view: which button drags (left = primary, right = secondary, middle
// = other; Alt stands for Option and pans), scroll and pinch amounts, held movement keys ticked
// at 60 Hz with measured, clamped time steps, and the camera marker under the pointer. It knows
// nothing of 3D: it calls plain callbacks. SceneInteractionCapture is the logic (tests drive it
// with an injected clock); SceneInteractionItem is the Qt Quick item that feeds it events.

#include <QPointF>
#include <QQuickItem>
#include <QTimer>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "app/ui/review/sparse_scene.h"

namespace ot {

struct SceneInteractionCallbacks {
  std::function<void(QPointF)> onPrimaryDragChanged;
  std::function<void(QPointF)> onSecondaryDragChanged;
  std::function<void(QPointF)> onPanDragChanged;
  std::function<void()> onDragEnded;
  std::function<void(double)> onScroll;
  std::function<void(double)> onMagnify;
  std::function<void(SceneViewportKeyCommand, double)> onKeyCommand;
  std::function<void(const std::set<SceneViewportKeyCommand>&, double, double)> onKeyMovement;
  std::function<void(std::optional<std::int64_t>)> onHoverCameraID;
  std::function<void(std::int64_t)> onSelectCameraID;
};

enum class SceneButton { primary, secondary, other };

class SceneInteractionCapture {
 public:
  using Clock = std::function<double()>;  // monotonic seconds

  explicit SceneInteractionCapture(Clock clock);

  SceneInteractionCallbacks callbacks;
  std::vector<SceneCameraHitTarget> cameraTargets;
  // Asked to start or stop the 60 Hz ticks.
  std::function<void(bool)> setTicking;

  std::optional<std::int64_t> hitTest(QPointF point) const;

  void press(SceneButton button, QPointF point);
  void drag(QPointF point, bool alt, bool secondaryButtonEvent);
  void release(SceneButton button);
  void hoverMove(QPointF point);
  void hoverLeave();
  void scroll(double delta) { if (callbacks.onScroll) callbacks.onScroll(delta); }
  void magnify(double magnification) { if (callbacks.onMagnify) callbacks.onMagnify(magnification); }
  // Returns false for keys it does not map (they go on to other handlers).
  bool keyPress(int key, const QString& text, bool shift, bool autoRepeat);
  bool keyRelease(int key, const QString& text, bool autoRepeat);
  void shiftChanged(bool shift) { multiplier_ = shift ? 3 : 1; }
  void releaseAllKeys();
  void tick();

  bool isMoving() const { return moving_; }
  const std::set<SceneViewportKeyCommand>& pressedKeys() const { return pressed_; }
  std::optional<std::int64_t> hoveredCameraID() const { return hover_; }
  double multiplier() const { return multiplier_; }

  static std::optional<SceneViewportKeyCommand> commandFor(int key, const QString& text);

 private:
  void startMovement();
  void stopMovement();

  Clock clock_;
  std::optional<QPointF> dragStart_;
  bool isSecondaryDrag_ = false;
  std::optional<std::int64_t> hover_;
  std::set<SceneViewportKeyCommand> pressed_;
  bool moving_ = false;
  double timestamp_;
  double multiplier_ = 1;
};

// The transparent item over the scene canvas. Owners set `capture().callbacks` and the targets.
class SceneInteractionItem : public QQuickItem {
  Q_OBJECT

 public:
  explicit SceneInteractionItem(QQuickItem* parent = nullptr);
  SceneInteractionCapture& capture() { return capture_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void watchWindow(QQuickWindow* window);

  SceneInteractionCapture capture_;
  QTimer timer_;
  QMetaObject::Connection windowActive_;
};

}  // namespace ot
