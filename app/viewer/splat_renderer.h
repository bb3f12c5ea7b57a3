#pragma once
// GaussianSplatRenderer: everything of the viewer's renderer that is not GL. It holds the
// uploaded cloud's identity and bounds, the scene transform, the scene context with its
// automatic tour, the overlay vertices and the one interactive camera (orbit, fly and walk,
// drags with release inertia, zoom, fly keys, focus, inspection, tour poses), and builds each
// frame's uniforms. It runs on the GUI thread; the GL side takes a snapshot of it per frame.
// Times come from an injectable clock (seconds of uptime).

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/viewer/camera_path.h"
#include "app/viewer/gpu_records.h"
#include "app/viewer/scene_context.h"
#include "app/viewer/scene_transform.h"
#include "app/viewer/splat_cloud.h"

namespace ot {

enum class GaussianSplatFlyCommand { forward, back, left, right, up, down };
enum class GaussianSplatDragKind { rotate, pan, look };

// "w"/up arrow forward, "s"/down back, "a"/left left, "d"/right right, "e" up, "q" down.
std::optional<GaussianSplatFlyCommand> flyCommandForKey(std::u16string_view lowercasedCharacters);

struct ViewPoint {
  double x = 0, y = 0;  // view points, origin lower left, y up
  friend bool operator==(const ViewPoint&, const ViewPoint&) = default;
};

using ViewerClock = std::function<double()>;
double systemUptimeSeconds();

inline constexpr Float3 kDefaultViewDirection{-0.443795f, 0.276356f, 0.852451f};

struct CameraBasis {
  Float3 side, up, forward;
};

// The camera with the best score (faces the centre, at a typical distance); ties keep the
// earlier camera of the list.
std::optional<std::size_t> bestRegisteredCamera(const std::vector<GaussianSplatRegisteredCamera>& cameras,
                                                const GaussianSplatBounds& bounds);

class GaussianSplatRenderer {
 public:
  explicit GaussianSplatRenderer(ViewerClock clock = systemUptimeSeconds);

  // Scene ---------------------------------------------------------------------------------
  // Uploads a new cloud (another source file) and/or applies a changed scene context; keeps the
  // camera for a newer checkpoint of the same folder. Returns whether anything was applied.
  bool setCloud(std::shared_ptr<const GaussianSplatCloud> cloud, std::optional<GaussianSplatSceneContext> context);
  bool setSceneTransform(const GaussianSplatSceneTransform& transform);
  void setPrefersReducedMotion(bool on);
  Uniforms makeUniforms(double drawableWidth, double drawableHeight) const;
  GaussianSplatBounds transformedBounds(const GaussianSplatBounds& bounds) const;

  const std::shared_ptr<const GaussianSplatCloud>& cloud() const { return cloud_; }
  std::uint64_t cloudGeneration() const { return cloudGeneration_; }
  std::uint64_t cameraRevision() const { return cameraRevision_; }
  std::int64_t splatCount() const { return cloud_ ? cloud_->splatCount : 0; }
  const GaussianSplatSceneTransform& sceneTransform() const { return sceneTransform_; }
  const std::optional<GaussianSplatSceneContext>& sceneContext() const { return sceneContext_; }
  const std::optional<GaussianSplatCameraPath>& autoCameraPath() const { return autoCameraPath_; }
  const std::vector<GaussianSplatCameraLineVertex>& groundGridVertices() const { return groundGrid_; }
  const std::vector<GaussianSplatCameraLineVertex>& cameraLineVertices() const { return cameraLines_; }
  const std::vector<GaussianSplatCameraLineVertex>& transformAxesVertices() const { return transformAxes_; }
  std::optional<float> groundPlaneHeight() const { return groundPlaneHeight_; }
  const GaussianSplatBounds& bounds() const { return bounds_; }

  // Camera --------------------------------------------------------------------------------
  CameraBasis cameraBasis() const;
  Float3 eye() const;
  float sceneRadius() const;
  void resetCamera();
  void setControlMode(GaussianSplatControlMode mode);
  GaussianSplatControlMode controlMode() const { return controlMode_; }
  bool setInspectionCamera(const std::optional<GaussianSplatRegisteredCamera>& camera);
  void captureDragAnchors();
  void beginDrag(ViewPoint point);
  void drag(GaussianSplatDragKind kind, ViewPoint point);
  void endDrag();  // drag start and last point cleared; reduced motion also stops the coasting
  void scrollPan(float deltaX, float deltaY);
  void scrollZoom(GaussianSplatControlMode mode, float delta);
  void magnifyCamera(GaussianSplatControlMode mode, float magnification);
  void zoomOrbit(float logDelta);
  void translateCamera(Float3 offset);
  bool advanceCameraDynamics(const std::set<GaussianSplatFlyCommand>& pressed, double deltaTime, float speedMultiplier);
  void stopVelocities();
  // Focus: the pick answer for the normalized point arrives from the GL side; a miss does nothing.
  bool canBeginFocus(double drawableWidth, double drawableHeight) const;
  bool beginFocus(std::optional<Float3> hit);
  bool stepFocusAnimation();
  bool isFocusAnimating() const { return focusAnimationEye_.has_value(); }
  void clearFocusAnimation();
  // Tour.
  bool startAutoPlayback();
  void stopAutoPlaybackOrientation();  // the user takes over from the last tour pose
  void advanceAutoPlayback(double deltaTime);
  void lookAt(Float3 eye, Float3 target, Float3 up);
  double autoPlaybackElapsed() const { return autoPlaybackElapsed_; }

  // State exposed for the input item and tests.
  Float3 target() const { return target_; }
  std::optional<Float3> flyEye() const { return flyEye_; }
  float distance() const { return distance_; }
  float orbitYaw() const { return orbitYaw_; }
  float orbitPitch() const { return orbitPitch_; }
  Float3 levelUpAxis() const { return levelUpAxis_; }
  Float3 baseForward() const { return baseForward_; }
  Float3 baseUp() const { return baseUp_; }
  std::optional<float> walkPlaneHeight() const { return walkPlaneHeight_; }
  Float3 movementVelocity() const { return movementVelocity_; }
  std::array<float, 2> orbitAngularVelocity() const { return orbitAngularVelocity_; }
  Float3 panVelocity() const { return panVelocity_; }
  float zoomLogVelocity() const { return zoomLogVelocity_; }
  bool prefersReducedMotion() const { return prefersReducedMotion_; }
  std::optional<ViewPoint> dragStart() const { return dragStart_; }
  const std::optional<GaussianSplatCameraIntrinsics>& activeCameraIntrinsics() const { return activeCameraIntrinsics_; }
  const std::optional<GaussianSplatRegisteredCamera>& inspectionCamera() const { return inspectionCamera_; }
  bool isTourOrientationActive() const { return autoCameraForward_ && autoCameraUp_; }
  double now() const { return clock_(); }

 private:
  void markChanged() { ++cameraRevision_; }
  float nominalSpeed() const;
  float clampPitchToBand(float pitch) const;
  void rebuildCameraPath();

  ViewerClock clock_;
  // Scene
  std::shared_ptr<const GaussianSplatCloud> cloud_;
  std::optional<std::filesystem::path> cloudID_;
  std::uint64_t cloudGeneration_ = 0;
  std::optional<std::string> sceneContextID_;
  std::optional<GaussianSplatSceneContext> sceneContext_;
  GaussianSplatSceneAlignment sceneAlignment_;
  std::optional<GaussianSplatRegisteredCamera> inspectionCamera_;
  std::optional<GaussianSplatCameraIntrinsics> activeCameraIntrinsics_;
  std::optional<GaussianSplatCameraPath> autoCameraPath_;
  double autoPlaybackElapsed_ = 0;
  std::optional<Float3> autoCameraForward_, autoCameraUp_;
  std::uint64_t cameraRevision_ = 0;
  GaussianSplatBounds sourceBounds_, transformedSplatBounds_, bounds_;
  GaussianSplatSceneTransform sceneTransform_;
  Mat4 sceneTransformMatrix_, sceneTransformInverseMatrix_;
  std::vector<GaussianSplatCameraLineVertex> groundGrid_, cameraLines_, transformAxes_;
  std::optional<float> groundPlaneHeight_;
  // Camera state
  GaussianSplatControlMode controlMode_ = GaussianSplatControlMode::orbit;
  Float3 target_;
  std::optional<Float3> flyEye_;
  Float3 baseForward_ = kDefaultViewDirection;
  Float3 baseUp_{0, 1, 0};
  Float3 levelUpAxis_{0, 1, 0};
  float orbitYaw_ = 0, orbitPitch_ = 0;
  float distance_ = 1;
  std::optional<float> walkPlaneHeight_;
  Float3 movementVelocity_;
  std::array<float, 2> orbitAngularVelocity_{};
  Float3 panVelocity_;
  float zoomLogVelocity_ = 0;
  bool prefersReducedMotion_ = false;
  std::optional<ViewPoint> dragStart_;
  float dragStartYaw_ = 0, dragStartPitch_ = 0;
  Float3 dragStartTarget_, dragStartEye_, dragStartForward_ = kDefaultViewDirection, dragStartUp_{0, 1, 0};
  std::optional<ViewPoint> lastDragPoint_;
  double lastDragTimestamp_ = 0;
  std::optional<Float3> focusAnimationStartTarget_, focusAnimationEndTarget_, focusAnimationEye_;
  double focusAnimationStartTime_ = 0;
};

}  // namespace ot
