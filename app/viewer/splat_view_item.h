#pragma once
// GaussianSplatViewItem: the viewer in Qt Quick. An OpenGL framebuffer item whose GUI-thread
// side holds the camera (GaussianSplatRenderer), maps mouse, wheel, pinch and key events to it,
// keeps the animation flags and switches between drawing on demand (one update per request) and
// continuously (an update every frame while camera dynamics, a focus animation or the tour
// run). Its render-thread side (SplatGLRenderer) takes a snapshot of each frame in
// synchronize(); a pick runs in the next render and its answer is posted back.

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <set>

#include "app/viewer/splat_renderer.h"

namespace ot {

class GaussianSplatViewItem;

// The shared object through which a workspace shows a scene transform in its viewer; a transform
// shown before a viewer connects takes effect when one does. GUI thread.
class GaussianSplatSceneTransformPreviewController : public QObject {
  Q_OBJECT
  QML_ELEMENT
 public:
  using Apply = std::function<void(const GaussianSplatSceneTransform&)>;
  explicit GaussianSplatSceneTransformPreviewController(QObject* parent = nullptr) : QObject(parent) {}
  void show(const GaussianSplatSceneTransform& transform);
  Q_INVOKABLE void show(double rx, double ry, double rz, double tx, double ty, double tz);
  const std::optional<GaussianSplatSceneTransform>& pendingTransform() const { return pendingTransform_; }
  // The viewer's connection: replaces the apply action and applies a pending transform at once.
  void connectViewer(GaussianSplatViewItem* item);
  bool hasApplyAction() const { return static_cast<bool>(applyTransform_); }

 private:
  Apply applyTransform_;
  std::optional<GaussianSplatSceneTransform> pendingTransform_;
};

class GaussianSplatViewItem : public QQuickFramebufferObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString controlMode READ controlModeName WRITE setControlModeName NOTIFY settingsChanged)
  Q_PROPERTY(bool showsCameraOverlay MEMBER showsCameraOverlay_ WRITE setShowsCameraOverlay NOTIFY settingsChanged)
  Q_PROPERTY(bool showsGroundGrid MEMBER showsGroundGrid_ WRITE setShowsGroundGrid NOTIFY settingsChanged)
  Q_PROPERTY(bool showsTransformAxes MEMBER showsTransformAxes_ WRITE setShowsTransformAxes NOTIFY settingsChanged)
  Q_PROPERTY(bool prefersReducedMotion READ prefersReducedMotion WRITE setPrefersReducedMotion NOTIFY settingsChanged)
  Q_PROPERTY(bool autoPlaybackActive READ isAutoPlaybackActive WRITE setAutoPlaybackActive NOTIFY autoPlaybackActiveChanged)
  Q_PROPERTY(bool inspectionLocked READ isInspectionLocked NOTIFY settingsChanged)
  Q_PROPERTY(bool continuousDrawing READ isDrawingContinuously NOTIFY drawingModeChanged)
  Q_PROPERTY(QString resetToken READ resetToken WRITE setResetToken NOTIFY settingsChanged)
  // Why the GPU side cannot draw the splats (shown in their place); empty while it can.
  Q_PROPERTY(QString rendererError READ rendererError NOTIFY rendererErrorChanged)
  // A GaussianSplatRegisteredCamera to look through (the view locks to it), or nothing.
  Q_PROPERTY(QVariant inspectionCamera READ inspectionCameraValue WRITE setInspectionCameraValue NOTIFY settingsChanged)

 public:
  explicit GaussianSplatViewItem(QQuickItem* parent = nullptr);
  ~GaussianSplatViewItem() override;
  Renderer* createRenderer() const override;

  // Bridge operations (the preview view's updates).
  bool setCloud(std::shared_ptr<const GaussianSplatCloud> cloud, std::optional<GaussianSplatSceneContext> context);
  bool setSceneTransform(const GaussianSplatSceneTransform& transform);
  void setInspectionCamera(const std::optional<GaussianSplatRegisteredCamera>& camera);
  QVariant inspectionCameraValue() const;
  void setInspectionCameraValue(const QVariant& camera);
  void setResetToken(const QString& token);  // a changed token resets the camera (not the first one)
  QString resetToken() const { return resetToken_.value_or(QString()); }
  void setControlMode(GaussianSplatControlMode mode);
  GaussianSplatControlMode controlMode() const { return camera_.controlMode(); }
  QString controlModeName() const;
  void setControlModeName(const QString& name);
  void setShowsCameraOverlay(bool on);
  void setShowsGroundGrid(bool on);
  void setShowsTransformAxes(bool on);
  bool prefersReducedMotion() const { return camera_.prefersReducedMotion(); }
  void setPrefersReducedMotion(bool on);
  bool isAutoPlaybackActive() const { return autoPlaybackActive_; }
  void setAutoPlaybackActive(bool on);
  bool isInspectionLocked() const { return camera_.inspectionCamera().has_value(); }
  bool isDrawingContinuously() const;
  void requestRedraw();
  QString rendererError() const { return rendererError_; }
  void setRendererError(const QString& message);
  void stopCameraMotion();
  void stopAutoPlayback(bool notify);

  // The per-frame steps, run while the render thread synchronizes (GUI thread blocked).
  void stepFrame();
  // The pick answer of a double click; continues the focus when it hit.
  void handlePickResult(std::uint64_t request, std::optional<Float3> hit);

  // Tests and the benchmark.
  GaussianSplatRenderer& camera() { return camera_; }
  const std::set<GaussianSplatFlyCommand>& pressedFlyCommands() const { return pressedFlyCommands_; }
  float flyMovementSpeedMultiplier() const { return flyMovementSpeedMultiplier_; }
  bool isFocusAnimationActive() const { return focusAnimationActive_; }
  bool isCameraDynamicsActive() const { return cameraDynamicsActive_; }
  bool isDraggingCamera() const { return draggingCamera_; }
  void setClock(ViewerClock clock) { clock_ = std::move(clock); }
  struct FrameStats {
    std::uint64_t frames = 0;
    std::uint64_t sorts = 0;
  };
  FrameStats frameStats() const;

 signals:
  void settingsChanged();
  void autoPlaybackActiveChanged();
  void autoPlaybackStopped();
  void drawingModeChanged();
  void rendererErrorChanged();
  void pickRequested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  friend class GaussianSplatViewRenderer;
  ViewPoint viewPoint(QPointF position) const;
  void beginCameraDynamics();
  void cancelFocusFlag();
  void setContinuous(bool on);
  void updateCursor();
  void updateMultiplier(Qt::KeyboardModifiers modifiers);
  void notifyAutoPlaybackStopped();
  double now() const { return clock_(); }

  ViewerClock clock_ = systemUptimeSeconds;
  GaussianSplatRenderer camera_;
  std::uint64_t overlayRevision_ = 0;
  QString rendererError_;
  bool showsCameraOverlay_ = false;
  bool showsGroundGrid_ = false;
  bool showsTransformAxes_ = false;
  std::optional<QString> resetToken_;
  std::set<GaussianSplatFlyCommand> pressedFlyCommands_;
  float flyMovementSpeedMultiplier_ = 1.0f;
  bool focusAnimationActive_ = false;
  bool cameraDynamicsActive_ = false;
  double cameraDynamicsTimestamp_ = 0;
  bool draggingCamera_ = false;
  bool autoPlaybackActive_ = false;
  double autoPlaybackTimestamp_ = 0;
  bool continuous_ = false;
  // A double click asks the render thread for a pick at (u, v), y up.
  struct PickRequest {
    std::uint64_t id = 0;
    float u = 0, v = 0;
  };
  std::optional<PickRequest> pendingPick_;
  std::uint64_t pickCounter_ = 0;
  mutable std::mutex statsMutex_;
  FrameStats stats_;
};

}  // namespace ot
