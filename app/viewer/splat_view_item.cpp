/*
 * Draws the splat cloud in a Qt Quick framebuffer item and turns mouse, wheel, pinch and key input
 * into moves of one camera. Input handlers run on the GUI thread, change camera_ and ask for a
 * frame. For that frame synchronize() advances the motion with stepFrame() and copies what drawing
 * needs, and render() then works from the copies on the render thread. Answers such as pick hits
 * return to the item as queued calls. Drawing is continuous while a held fly key, camera motion, a
 * focus animation or the tour needs it, and otherwise happens on request.
 */
#include "app/viewer/splat_view_item.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLFramebufferObject>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QWheelEvent>

#include <cmath>

#include "app/viewer/splat_gl_renderer.h"

namespace ot {

// Preview controller ------------------------------------------------------------------------

void GaussianSplatSceneTransformPreviewController::show(const GaussianSplatSceneTransform& transform) {
  // Kept even when no viewer is connected yet; connectViewer replays the latest transform to the
  // viewer that arrives later.
  pendingTransform_ = transform.sanitized();
  if (applyTransform_) applyTransform_(*pendingTransform_);
}

void GaussianSplatSceneTransformPreviewController::show(double rx, double ry, double rz, double tx, double ty, double tz) {
  show(GaussianSplatSceneTransform{{float(rx), float(ry), float(rz)}, {float(tx), float(ty), float(tz)}});
}

void GaussianSplatSceneTransformPreviewController::connectViewer(GaussianSplatViewItem* item) {
  // The stored action can outlive the item, so it holds a QPointer, which turns null when the item
  // is destroyed.
  QPointer<GaussianSplatViewItem> weak(item);
  applyTransform_ = [weak](const GaussianSplatSceneTransform& transform) {
    if (!weak) return;  // the viewer has gone: a harmless action
    if (weak->setSceneTransform(transform)) weak->requestRedraw();
  };
  if (pendingTransform_) applyTransform_(*pendingTransform_);
}

// Render-thread side --------------------------------------------------------------------------

class GaussianSplatViewRenderer : public QQuickFramebufferObject::Renderer {
 public:
  QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
    // The target has a colour attachment only, with no depth or stencil buffer.
    return new QOpenGLFramebufferObject(size);
  }

  // Qt blocks the GUI thread during this call, so the item and its camera can be read and changed
  // here without a lock. What render() needs from the camera must be copied now, because the GUI
  // thread may change it again while render() runs.
  void synchronize(QQuickFramebufferObject* base) override {
    auto* item = static_cast<GaussianSplatViewItem*>(base);
    item_ = item;
    // Comes before the copies below, so that the uniforms, direction and signature show the camera
    // after this frame's step.
    item->stepFrame();
    const qreal ratio = item->window() ? item->window()->effectiveDevicePixelRatio() : 1.0;
    // Sizes are in device pixels: an item 800 wide at a ratio of 1.5 gives 1200.
    width_ = std::llround(item->width() * ratio);
    height_ = std::llround(item->height() * ratio);
    GaussianSplatRenderer& camera = item->camera_;
    uniforms_ = camera.makeUniforms(double(width_), double(height_));
    forward_ = camera.cameraBasis().forward;
    // Names the cloud, camera state and size of this frame; render() passes the same value to the
    // sort, the draw and the pick.
    signature_ = {camera.cloudGeneration(), camera.cameraRevision(), width_, height_};
    // Both counters start at 0, so nothing is taken before the first cloud. The shared pointer
    // keeps the cloud alive until render() has uploaded it, even if the item gets another one
    // meanwhile.
    if (camera.cloudGeneration() != uploadedGeneration_) {
      pendingCloud_ = camera.cloud();
      uploadedGeneration_ = camera.cloudGeneration();
    }
    // The vertex lists are copied just when the revision has moved, as it does in setCloud, and
    // not for each camera move.
    if (item->overlayRevision_ != overlayRevision_) {
      grid_ = camera.groundGridVertices();
      cameraLines_ = camera.cameraLineVertices();
      axes_ = camera.transformAxesVertices();
      overlaysChanged_ = true;
      overlayRevision_ = item->overlayRevision_;
    }
    showsGrid_ = item->showsGroundGrid_;
    showsCameras_ = item->showsCameraOverlay_;
    showsAxes_ = item->showsTransformAxes_;
    // The focus point belongs to orbit mode and is left out while the tour drives the camera.
    focusPoint_.reset();
    if (camera.controlMode() == GaussianSplatControlMode::orbit && !item->autoPlaybackActive_) focusPoint_ = camera.target();
    // Taking the request and clearing it at once means that one double click is answered by one
    // frame.
    pick_ = item->pendingPick_;
    item->pendingPick_.reset();
  }

  void render() override {
    // Created in the first render() call, where the GL context is current. The failure text is
    // then posted once to the GUI thread.
    if (!gl_) {
      gl_ = std::make_unique<SplatGLRenderer>();
      // The person sees why nothing is drawn: the message goes to the item on its own thread.
      QPointer<GaussianSplatViewItem> item(item_);
      QMetaObject::invokeMethod(
          qApp, [item, message = QString::fromStdString(gl_->failure())] {
            if (item) item->setRendererError(message);
          },
          Qt::QueuedConnection);
    }
    if (pendingCloud_) {
      gl_->uploadCloud(*pendingCloud_, uploadedGeneration_);
      pendingCloud_.reset();
    }
    // All three lists are uploaded, hidden ones included, so switching an overlay on later needs
    // no new upload.
    if (overlaysChanged_) {
      gl_->uploadOverlay(0, grid_);
      gl_->uploadOverlay(1, cameraLines_);
      gl_->uploadOverlay(2, axes_);
      overlaysChanged_ = false;
    }
    SplatFrameOverlays overlays;
    if (showsGrid_) overlays.groundGrid = &grid_;
    if (showsCameras_) overlays.cameraLines = &cameraLines_;
    if (showsAxes_) overlays.transformAxes = &axes_;
    overlays.focusPoint = focusPoint_;
    bool sorted = false;
    // The sort runs before the draw of the same frame. Without programs it is skipped, sorted
    // stays false and renderFrame is still called.
    if (gl_->hasPrograms()) gl_->encodeDepthSort(uniforms_, forward_, signature_, &sorted);
    gl_->renderFrame(uniforms_, forward_, signature_, overlays);
    if (pick_) {
      // Uses the uniforms and signature of the frame just drawn, so the hit is found for the view
      // that render() has just produced. The id travels with the answer so that handlePickResult
      // can tell whether it is still wanted.
      const auto hit = gl_->pickWorldPosition(uniforms_, forward_, signature_, pick_->u, pick_->v);
      QPointer<GaussianSplatViewItem> item(item_);
      const std::uint64_t id = pick_->id;
      QMetaObject::invokeMethod(
          qApp, [item, id, hit] {
            if (item) item->handlePickResult(id, hit);
          },
          Qt::QueuedConnection);
      pick_.reset();
    }
    {
      // The GUI thread may call frameStats() during render(), so both sides take the mutex.
      std::lock_guard lock(item_->statsMutex_);
      ++item_->stats_.frames;
      if (sorted) ++item_->stats_.sorts;
    }
    // Qt Quick draws its scene with the same GL context and expects its own state, so this stays
    // the last step.
    QQuickOpenGLUtils::resetOpenGLState();
  }

 private:
  // Refreshed by each synchronize(), which Qt calls before the render() that uses it.
  GaussianSplatViewItem* item_ = nullptr;
  std::unique_ptr<SplatGLRenderer> gl_;
  std::shared_ptr<const GaussianSplatCloud> pendingCloud_;
  // A newly created renderer starts at 0 and therefore takes an already loaded cloud again in its
  // first synchronize().
  std::uint64_t uploadedGeneration_ = 0;
  std::uint64_t overlayRevision_ = 0;
  bool overlaysChanged_ = false;
  std::vector<GaussianSplatCameraLineVertex> grid_, cameraLines_, axes_;
  bool showsGrid_ = false, showsCameras_ = false, showsAxes_ = false;
  std::optional<Float3> focusPoint_;
  Uniforms uniforms_;
  Float3 forward_;
  GaussianSplatSortSignature signature_;
  std::int64_t width_ = 1, height_ = 1;
  std::optional<GaussianSplatViewItem::PickRequest> pick_;
};

// GUI-thread side ----------------------------------------------------------------------------

GaussianSplatViewItem::GaussianSplatViewItem(QQuickItem* parent)
    : QQuickFramebufferObject(parent), camera_([this] { return clock_(); }) {
  setAcceptedMouseButtons(Qt::AllButtons);
  setFlag(ItemAcceptsInputMethod, false);
  setFlag(ItemIsFocusScope, false);
  setActiveFocusOnTab(true);
  // The framebuffer is bottom-up like every GL target; Qt Quick shows textures top-down.
  setMirrorVertically(true);
  // Both stamps come from the clock that camera_ also reads, so item and camera measure time on
  // one scale.
  cameraDynamicsTimestamp_ = now();
  autoPlaybackTimestamp_ = now();
  updateCursor();
}

GaussianSplatViewItem::~GaussianSplatViewItem() = default;

QQuickFramebufferObject::Renderer* GaussianSplatViewItem::createRenderer() const { return new GaussianSplatViewRenderer; }

GaussianSplatViewItem::FrameStats GaussianSplatViewItem::frameStats() const {
  std::lock_guard lock(statsMutex_);
  return stats_;
}

bool GaussianSplatViewItem::setCloud(std::shared_ptr<const GaussianSplatCloud> cloud,
                                     std::optional<GaussianSplatSceneContext> context) {
  if (!camera_.setCloud(std::move(cloud), std::move(context))) return false;
  // The camera's overlay lists may differ after a new cloud or context; the new revision makes the
  // next synchronize() copy them.
  ++overlayRevision_;
  requestRedraw();
  return true;
}

bool GaussianSplatViewItem::setSceneTransform(const GaussianSplatSceneTransform& transform) {
  const bool changed = camera_.setSceneTransform(transform);
  if (changed) requestRedraw();
  return changed;
}

void GaussianSplatViewItem::setInspectionCamera(const std::optional<GaussianSplatRegisteredCamera>& camera) {
  const bool wasLocked = isInspectionLocked();
  if (camera_.setInspectionCamera(camera)) requestRedraw();
  // Signalled when the lock begins or ends; going from one inspected camera straight to another
  // leaves the lock as it was and emits nothing.
  if (wasLocked != isInspectionLocked()) emit settingsChanged();
}

void GaussianSplatViewItem::setRendererError(const QString& message) {
  if (message == rendererError_) return;
  rendererError_ = message;
  emit rendererErrorChanged();
}

QVariant GaussianSplatViewItem::inspectionCameraValue() const {
  const auto& camera = camera_.inspectionCamera();
  return camera ? QVariant::fromValue(*camera) : QVariant();
}

void GaussianSplatViewItem::setInspectionCameraValue(const QVariant& camera) {
  // A value that holds no registered camera, such as an invalid QVariant, ends the inspection.
  setInspectionCamera(camera.canConvert<GaussianSplatRegisteredCamera>()
                          ? std::optional(camera.value<GaussianSplatRegisteredCamera>())
                          : std::nullopt);
}

void GaussianSplatViewItem::setResetToken(const QString& token) {
  // For the tokens "a", "a", "b" the first is stored, the second is ignored and the third resets
  // the camera.
  if (resetToken_ && *resetToken_ == token) return;
  const bool first = !resetToken_.has_value();
  resetToken_ = token;
  if (first) return;  // the creation stores the token without a reset
  cancelFocusFlag();
  camera_.resetCamera();
  requestRedraw();
}

QString GaussianSplatViewItem::controlModeName() const {
  return QString::fromUtf8(std::string(controlModeRawValue(camera_.controlMode())).c_str());
}

void GaussianSplatViewItem::setControlModeName(const QString& name) {
  if (auto mode = controlModeFromRawValue(name.toStdString())) setControlMode(*mode);
}

void GaussianSplatViewItem::setControlMode(GaussianSplatControlMode mode) {
  if (mode == camera_.controlMode()) return;
  // The tour ends before the mode changes, so the camera takes over the last tour pose first.
  // Asking for the current mode returns above and leaves a running tour alone.
  stopAutoPlayback(true);
  cancelFocusFlag();
  camera_.setControlMode(mode);
  // Fly keys are not used in orbit mode, so held ones are dropped here along with the remaining
  // velocity.
  if (mode == GaussianSplatControlMode::orbit) stopCameraMotion();
  updateCursor();
  requestRedraw();
  emit settingsChanged();
}

void GaussianSplatViewItem::setShowsCameraOverlay(bool on) {
  if (on == showsCameraOverlay_) return;
  showsCameraOverlay_ = on;
  requestRedraw();
  emit settingsChanged();
}

void GaussianSplatViewItem::setShowsGroundGrid(bool on) {
  if (on == showsGroundGrid_) return;
  showsGroundGrid_ = on;
  requestRedraw();
  emit settingsChanged();
}

void GaussianSplatViewItem::setShowsTransformAxes(bool on) {
  if (on == showsTransformAxes_) return;
  showsTransformAxes_ = on;
  requestRedraw();
  emit settingsChanged();
}

void GaussianSplatViewItem::setPrefersReducedMotion(bool on) {
  if (on == camera_.prefersReducedMotion()) return;
  camera_.setPrefersReducedMotion(on);
  emit settingsChanged();
}

bool GaussianSplatViewItem::isDrawingContinuously() const { return continuous_; }

void GaussianSplatViewItem::setContinuous(bool on) {
  if (on != continuous_) {
    continuous_ = on;
    emit drawingModeChanged();
  }
  // Asks for a frame even if drawing was already continuous; just the signal depends on a change.
  if (on) update();
}

// Asks for one frame. It also ends continuous drawing once no key, focus animation, camera motion
// or tour is left to need it.
void GaussianSplatViewItem::requestRedraw() {
  if (pressedFlyCommands_.empty() && !focusAnimationActive_ && !cameraDynamicsActive_ && !autoPlaybackActive_)
    setContinuous(false);
  update();
}

void GaussianSplatViewItem::beginCameraDynamics() {
  cameraDynamicsActive_ = true;
  // While frames are already running the stamp is kept, so a burst of wheel events does not
  // shorten the time of the next step.
  if (!continuous_) cameraDynamicsTimestamp_ = now();  // the first step must not see the idle time
  setContinuous(true);
}

// Clears the item's flag and, if nothing else needs frames, continuous drawing. The focus
// animation inside camera_ is not touched here.
void GaussianSplatViewItem::cancelFocusFlag() {
  if (!focusAnimationActive_) return;
  focusAnimationActive_ = false;
  if (!cameraDynamicsActive_ && !autoPlaybackActive_ && pressedFlyCommands_.empty()) setContinuous(false);
}

void GaussianSplatViewItem::stopCameraMotion() {
  // A key still held down must be released and pressed again to count, because keyPressEvent
  // ignores auto-repeat.
  pressedFlyCommands_.clear();
  camera_.stopVelocities();
  cameraDynamicsActive_ = false;
  cameraDynamicsTimestamp_ = now();
  if (!focusAnimationActive_ && !autoPlaybackActive_) setContinuous(false);
}

void GaussianSplatViewItem::notifyAutoPlaybackStopped() {
  // Told later on the GUI thread, never inside the event handler or the frame step.
  QMetaObject::invokeMethod(this, [this] { emit autoPlaybackStopped(); }, Qt::QueuedConnection);
}

void GaussianSplatViewItem::setAutoPlaybackActive(bool on) {
  if (on == autoPlaybackActive_) return;
  if (!on) {
    // The caller asked for this stop itself, so autoPlaybackStopped is not sent; stops caused by
    // user input pass true.
    stopAutoPlayback(false);
    return;
  }
  // Motion and focus end before the tour starts, so that they do not move the camera along with
  // it.
  stopCameraMotion();
  cancelFocusFlag();
  if (camera_.startAutoPlayback()) {
    autoPlaybackActive_ = true;
    autoPlaybackTimestamp_ = now();
    emit autoPlaybackActiveChanged();
    setContinuous(true);
  } else {
    // The tour could not start and the flag stayed false, so autoPlaybackActiveChanged has nothing
    // to report; this signal tells the owner instead.
    notifyAutoPlaybackStopped();
  }
}

void GaussianSplatViewItem::stopAutoPlayback(bool notify) {
  if (!autoPlaybackActive_) return;
  autoPlaybackActive_ = false;
  camera_.stopAutoPlaybackOrientation();
  if (!cameraDynamicsActive_ && !focusAnimationActive_) setContinuous(false);
  update();
  emit autoPlaybackActiveChanged();
  if (notify) notifyAutoPlaybackStopped();
}

// Advances the tour, then the camera motion, then the focus animation. It runs inside
// synchronize(), with the GUI thread blocked.
void GaussianSplatViewItem::stepFrame() {
  if (autoPlaybackActive_) {
    // A step covers 0 to 0.05 seconds: after a stall of 0.4 seconds the tour moves on by 0.05 and
    // does not jump.
    const double t = std::clamp(now() - autoPlaybackTimestamp_, 0.0, 0.05);
    autoPlaybackTimestamp_ = now();
    if (camera_.autoCameraPath()) camera_.advanceAutoPlayback(t);
    else stopAutoPlayback(true);
  }
  if (cameraDynamicsActive_ || !pressedFlyCommands_.empty()) {
    const double t = std::clamp(now() - cameraDynamicsTimestamp_, 0.0, 0.05);
    cameraDynamicsTimestamp_ = now();
    if (camera_.advanceCameraDynamics(pressedFlyCommands_, t, flyMovementSpeedMultiplier_)) {
      cameraDynamicsActive_ = true;
    } else {
      // The camera reports no more motion, but a held key keeps the dynamics running for the next
      // frame.
      cameraDynamicsActive_ = !pressedFlyCommands_.empty();
      if (pressedFlyCommands_.empty() && !focusAnimationActive_ && !autoPlaybackActive_) setContinuous(false);
    }
  }
  const bool wasFocusing = camera_.isFocusAnimating();
  camera_.stepFocusAnimation();
  // The change from animating to not animating marks the end, which happens in one frame only.
  if (wasFocusing && !camera_.isFocusAnimating()) {
    focusAnimationActive_ = false;
    if (!cameraDynamicsActive_ && !autoPlaybackActive_) setContinuous(false);
    // Queued because a threaded render loop runs this on the render thread, while
    // QQuickItem::update belongs on the GUI thread.
    QMetaObject::invokeMethod(this, &QQuickItem::update, Qt::QueuedConnection);
  }
  // Continuous drawing asks for the next frame as soon as this one is taken.
  if (continuous_) QMetaObject::invokeMethod(this, &QQuickItem::update, Qt::QueuedConnection);
}

void GaussianSplatViewItem::handlePickResult(std::uint64_t request, std::optional<Float3> hit) {
  if (request != pickCounter_) return;  // a newer double click superseded it
  if (!camera_.beginFocus(hit)) return;  // a miss does nothing
  // Leftover velocity and held keys would pull against the animation. The focus flag is set after
  // this call, which may end continuous drawing for a moment.
  stopCameraMotion();
  focusAnimationActive_ = true;
  setContinuous(true);
}

// Qt counts y down from the top and the camera counts it up: in an item 600 high, y = 150 becomes
// 450.
ViewPoint GaussianSplatViewItem::viewPoint(QPointF p) const { return {p.x(), height() - p.y()}; }

void GaussianSplatViewItem::updateCursor() {
  // Depends on the mode and on draggingCamera_, so callers change those first.
  if (camera_.controlMode() == GaussianSplatControlMode::orbit)
    setCursor(draggingCamera_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  else
    setCursor(Qt::CrossCursor);
}

void GaussianSplatViewItem::updateMultiplier(Qt::KeyboardModifiers modifiers) {
  // Shift wins when both keys are held: 4 with Shift, 0.25 with Alt alone, otherwise 1.
  flyMovementSpeedMultiplier_ = (modifiers & Qt::ShiftModifier) ? 4.0f : ((modifiers & Qt::AltModifier) ? 0.25f : 1.0f);
}

void GaussianSplatViewItem::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // While an inspection camera is locked in, the event stays accepted, so the press does not reach
  // items underneath.
  if (isInspectionLocked()) return;
  // Ending the tour comes before beginDrag, so the drag starts from the pose at which the tour
  // stopped.
  stopAutoPlayback(true);
  forceActiveFocus(Qt::MouseFocusReason);
  cancelFocusFlag();
  camera_.beginDrag(viewPoint(event->position()));
  draggingCamera_ = true;
  updateCursor();
}

void GaussianSplatViewItem::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (isInspectionLocked()) return;
  stopAutoPlayback(true);
  forceActiveFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton && camera_.controlMode() == GaussianSplatControlMode::orbit) {
    // The press before this one began a drag: a double click does not drag.
    camera_.endDrag();
    draggingCamera_ = false;
    updateCursor();
    // At least 1, so an item without size does not cause a division by zero.
    const double w = std::max(width(), 1.0), h = std::max(height(), 1.0);
    const ViewPoint q = viewPoint(event->position());
    if (camera_.canBeginFocus(width(), height())) {
      // In an item of 800 by 600, a click at (200, 150) is the view point (200, 450) and gives u =
      // 0.25, v = 0.75. Raising the counter makes the answer to an earlier pick stale.
      pendingPick_ = PickRequest{++pickCounter_, float(q.x / w), float(q.y / h)};
      emit pickRequested();
      update();
    }
    return;
  }
  // In fly and walk mode a double click is treated as a drag.
  cancelFocusFlag();
  camera_.beginDrag(viewPoint(event->position()));
  draggingCamera_ = true;
  updateCursor();
}

void GaussianSplatViewItem::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // After a double click in orbit mode draggingCamera_ is false, so moving with the button still
  // down does nothing.
  if (isInspectionLocked() || !draggingCamera_) return;
  GaussianSplatDragKind kind;
  // The left button decides if several are held: with Alt it pans, otherwise it turns the view.
  if (event->buttons() & Qt::LeftButton) {
    if (event->modifiers() & Qt::AltModifier) kind = GaussianSplatDragKind::pan;
    else kind = camera_.controlMode() == GaussianSplatControlMode::orbit ? GaussianSplatDragKind::rotate
                                                                        : GaussianSplatDragKind::look;
  } else {
    kind = GaussianSplatDragKind::pan;  // right and middle buttons pan in every mode
  }
  camera_.drag(kind, viewPoint(event->position()));
  requestRedraw();
}

void GaussianSplatViewItem::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (isInspectionLocked()) return;
  camera_.endDrag();
  draggingCamera_ = false;
  updateCursor();
  // Keeps frames coming after the release, so stepFrame() can play out the inertia of the drag.
  beginCameraDynamics();
  requestRedraw();
}

void GaussianSplatViewItem::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (isInspectionLocked()) return;
  stopAutoPlayback(true);
  const bool orbit = camera_.controlMode() == GaussianSplatControlMode::orbit;
  // The system's coasting after the fingers lift would keep a flying camera moving.
  if (!orbit && event->phase() == Qt::ScrollMomentum) return;
  cancelFocusFlag();
  // Pixel deltas come from devices such as trackpads; a plain wheel reports angles only.
  const bool precise = !event->pixelDelta().isNull();
  if (precise && (event->modifiers() & Qt::ShiftModifier)) {
    camera_.scrollPan(float(event->pixelDelta().x()), float(event->pixelDelta().y()));
  } else {
    // A wheel notch is 120 units and counts as 1; a trackpad delta counts in pixels. Both are
    // limited to 80 either way, so 200 pixels zoom like 80.
    const float delta = precise ? float(event->pixelDelta().y()) : float(event->angleDelta().y()) / 120.0f;
    camera_.scrollZoom(camera_.controlMode(), std::clamp(delta, -80.0f, 80.0f));
  }
  beginCameraDynamics();
  requestRedraw();
}

bool GaussianSplatViewItem::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    // The trackpad pinch. Other native gestures go on to the base class.
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      event->accept();
      if (isInspectionLocked()) return true;
      stopAutoPlayback(true);
      cancelFocusFlag();
      camera_.magnifyCamera(camera_.controlMode(), float(gesture->value()));
      beginCameraDynamics();
      requestRedraw();
      return true;
    }
  }
  return QQuickFramebufferObject::event(event);
}

namespace {
std::u16string keyCharacters(const QKeyEvent* event) {
  // Arrow keys give no usable text, so they get the arrow characters. Other text is lowercased, so
  // "W" typed with Shift for speed still matches "w".
  switch (event->key()) {
    case Qt::Key_Up: return u"\x2191";
    case Qt::Key_Down: return u"\x2193";
    case Qt::Key_Left: return u"\x2190";
    case Qt::Key_Right: return u"\x2192";
    default: return event->text().toLower().toStdU16String();
  }
}
bool isModifierKey(int key) { return key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta || key == Qt::Key_Control; }
}  // namespace

void GaussianSplatViewItem::keyPressEvent(QKeyEvent* event) {
  if (isModifierKey(event->key())) {
    // A modifier alone changes the fly speed and leaves a running tour alone; the event is ignored
    // so that parents see it too.
    updateMultiplier(event->modifiers());
    event->ignore();
    return;
  }
  stopAutoPlayback(true);
  const std::u16string characters = keyCharacters(event);
  if (characters.empty()) {
    event->ignore();
    return;
  }
  if (characters == u"0") {
    event->accept();  // swallowed even while locked
    if (isInspectionLocked()) return;
    cancelFocusFlag();
    camera_.resetCamera();
    camera_.stopVelocities();
    requestRedraw();
    return;
  }
  const auto command = flyCommandForKey(characters);
  if (command && camera_.controlMode() != GaussianSplatControlMode::orbit) {
    event->accept();
    // The command stays in the set until its key is released, and stepFrame() moves the camera
    // from there, so repeats add nothing.
    if (event->isAutoRepeat()) return;
    pressedFlyCommands_.insert(*command);
    updateMultiplier(event->modifiers());
    beginCameraDynamics();
    return;
  }
  event->ignore();  // up the chain
}

void GaussianSplatViewItem::keyReleaseEvent(QKeyEvent* event) {
  if (isModifierKey(event->key())) {
    updateMultiplier(event->modifiers());
    event->ignore();
    return;
  }
  const auto command = flyCommandForKey(keyCharacters(event));
  if (!command) {
    event->ignore();
    return;
  }
  event->accept();
  if (event->isAutoRepeat()) return;
  // Done in every mode, so a release after a mode change is harmless: erasing an absent command
  // does nothing. The dynamics then let the remaining speed run out.
  pressedFlyCommands_.erase(*command);
  beginCameraDynamics();
}

void GaussianSplatViewItem::focusOutEvent(QFocusEvent* event) {
  // Without focus the key releases go elsewhere; held commands would stay in the set and the
  // camera would fly on.
  stopCameraMotion();
  QQuickFramebufferObject::focusOutEvent(event);
}

void GaussianSplatViewItem::itemChange(ItemChange change, const ItemChangeData& value) {
  // A null window means the item has left its scene, where it gets no more frames or key releases.
  if (change == ItemSceneChange && value.window == nullptr) stopCameraMotion();
  QQuickFramebufferObject::itemChange(change, value);
}

}  // namespace ot
