#pragma once
// The 3D mode of the review: an orthographic view of the sparse points and the cameras (drawn as
// small pyramids joined in id order) that the user turns, pans and zooms. SparseSceneCamera holds
// the view state and answers the input callbacks; drawSparseScene paints one frame.

#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/ui/review/scene_display_frame.h"

namespace ot {

enum class SceneNavigationMode { orbit, fly };
enum class SceneViewportKeyCommand { forward, back, left, right, up, down, reset };

struct SceneCameraHitTarget {
  std::int64_t id = 0;
  QPointF point;
  double radius = 0;
  bool operator==(const SceneCameraHitTarget&) const = default;
};

struct SceneBasis {
  Vector3 right, up, forward;
};

SceneBasis sceneCameraBasis(double yaw, double pitch);

struct SceneOrientation {
  double yaw;
  double pitch;
  bool operator==(const SceneOrientation&) const = default;
};
SceneOrientation initialSceneOrientation(const SparseReconstruction* reconstruction);

// The number of placeholder dots for a progress; 0 when nothing is drawn (progress not above 0).
int sceneProgressDotCount(double progress);

// The cameras drawn as pyramids: all up to 180 in id order, else the highlighted ones first and
// 180 evenly spread over the id order, duplicates skipped.
std::vector<SparseReconstruction::Camera> sampleSceneCameras(const std::vector<SparseReconstruction::Camera>& cameras,
                                                             std::set<std::int64_t> highlighted, int limit = 180);

class SparseSceneCamera {
 public:
  static constexpr double initialYaw = -0.42;
  static constexpr double initialPitch = -0.28;  // a little from above

  // The first model with content after none is seen from its photos' mean direction (as reset()
  // does); later ones keep the view.
  void setReconstruction(const SparseReconstruction* reconstruction);
  const SparseReconstruction* reconstruction() const { return reconstruction_; }
  // The frame the model is drawn in; every position the view keeps or projects is in it.
  const SceneDisplayFrame& displayFrame() const { return displayFrame_; }

  double yaw() const { return yaw_; }
  double pitch() const { return pitch_; }
  double zoom() const { return zoom_; }
  const std::optional<Vector3>& sceneTarget() const { return sceneTarget_; }
  std::optional<std::int64_t> selectedCameraID() const { return selectedCameraID_; }
  std::optional<std::int64_t> hoveredCameraID() const { return hovered_ ? std::optional(hovered_->id) : std::nullopt; }
  const SparseReconstruction::Camera* hoveredCamera() const { return hovered_ ? &*hovered_ : nullptr; }
  // The camera whose photo the preview shows: the hovered one, else the selected one.
  const SparseReconstruction::Camera* previewCamera() const;

  void setOrientation(double yaw, double pitch, double zoom);
  void setTarget(std::optional<Vector3> target) { sceneTarget_ = target; }

  // The current target (display frame): the set one, else the camera centre (cameras present) or
  // the scene centre; a damaged model's non-finite centre counts as the origin.
  Vector3 currentTarget() const;
  double orbitRadius(const Vector3& target) const;
  double scale(const QSizeF& size) const;
  // A display-frame position to the view; none when not finite.
  std::optional<QPointF> project(const Vector3& displayPosition, const QSizeF& size) const;
  std::vector<SceneCameraHitTarget> hitTargets(const QSizeF& size) const;

  void rotate(double dx, double dy);
  void secondaryDrag(double dx, double dy, const QSizeF& size, SceneNavigationMode mode);
  void pan(double dx, double dy, const QSizeF& size);
  void dragEnded();
  void scroll(double delta);
  void magnify(double magnification);
  void keyMovement(const std::set<SceneViewportKeyCommand>& commands, double timeStep, double multiplier);
  void hover(std::optional<std::int64_t> id);
  void select(std::int64_t id);
  void reset();

 private:
  bool hasContent() const;
  const SparseReconstruction::Camera* cameraWithID(std::int64_t id) const;

  const SparseReconstruction* reconstruction_ = nullptr;
  SceneDisplayFrame displayFrame_;
  std::optional<SparseReconstruction::Camera> hovered_;
  double yaw_ = initialYaw;
  double pitch_ = initialPitch;
  double zoom_ = 1;
  std::optional<Vector3> sceneTarget_;
  std::optional<std::int64_t> selectedCameraID_;
  double dragStartYaw_ = initialYaw;
  double dragStartPitch_ = initialPitch;
  std::optional<Vector3> dragStartTarget_;
  bool showedContent_ = false;  // the model last set had cameras or points
};

// Paints background, grid and the scene (or the progress placeholder) at `size`.
void drawSparseScene(QPainter& painter, const QSizeF& size, const SparseSceneCamera& camera, double progress,
                     bool dark);

}  // namespace ot
