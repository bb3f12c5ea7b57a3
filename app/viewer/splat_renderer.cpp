/*
 * Holds the viewer's camera and scene state: it loads a cloud, moves the camera by drags, scrolls,
 * keys, focus glides and a tour, and turns the pose into shader uniforms. The pose is a base
 * direction plus yaw and pitch, with the eye either derived from target_ and distance_ or pinned
 * in flyEye_. Input handlers change that pose at once or leave velocities behind, which
 * advanceCameraDynamics applies and fades on later steps. A drag measures from anchors saved by
 * captureDragAnchors, so resets and mode changes take new ones. During a tour, lookAt's stored
 * direction overrides yaw and pitch.
 */
#include "app/viewer/splat_renderer.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/viewer/overlays.h"
#include "app/viewer/viewer_math.h"

namespace ot {

namespace {
// Stops short of 90 degrees, where the view direction would line up with the level up axis and
// their cross product would give no side axis.
constexpr float kPitchBand = 1.3962634f;  // 80 degrees
float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
}  // namespace

// Monotonic, so setting the wall clock cannot make a drag interval or a focus glide run backwards.
double systemUptimeSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::optional<GaussianSplatFlyCommand> flyCommandForKey(std::u16string_view c) {
  using C = GaussianSplatFlyCommand;
  // Qt's key codes for the arrows stand in for the function-key characters.
  if (c == u"w" || c == u"\x2191") return C::forward;
  if (c == u"s" || c == u"\x2193") return C::back;
  if (c == u"a" || c == u"\x2190") return C::left;
  if (c == u"d" || c == u"\x2192") return C::right;
  if (c == u"e") return C::up;
  if (c == u"q") return C::down;
  return std::nullopt;
}

// Scores each camera by how directly it faces the centre of the bounds (1 is dead on), less a
// penalty for a distance far from the median. With a median of 4, a camera 8 away that faces the
// centre scores 1 - 0.15 * 4 / 4 = 0.85. On a tie the earlier camera stays.
std::optional<std::size_t> bestRegisteredCamera(const std::vector<GaussianSplatRegisteredCamera>& cameras,
                                                const GaussianSplatBounds& bounds) {
  if (cameras.empty()) return std::nullopt;
  const Float3 c = bounds.center();
  std::vector<float> distances;
  // The floor keeps the division by d finite for a camera sitting exactly on the centre.
  for (const auto& camera : cameras) distances.push_back(std::max(length(c - camera.position), 1e-6f));
  std::vector<float> sorted = distances;
  std::sort(sorted.begin(), sorted.end());
  const float m = sorted[sorted.size() / 2];
  std::size_t best = 0;
  float bestScore = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const float d = distances[i];
    const float score = dot(cameras[i].forward, c - cameras[i].position) / d - 0.15f * std::fabs(d - m) / std::max(m, 1e-6f);
    if (i == 0 || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

GaussianSplatRenderer::GaussianSplatRenderer(ViewerClock clock) : clock_(std::move(clock)) {
  lastDragTimestamp_ = clock_();
}

// Scene -----------------------------------------------------------------------------------

GaussianSplatBounds GaussianSplatRenderer::transformedBounds(const GaussianSplatBounds& b) const {
  Float3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  Float3 hi = -lo;
  // The bits of i pick the corner: 5 takes the maximum x, minimum y and maximum z. All eight are
  // needed because a rotation can turn any of them into an extreme.
  for (int i = 0; i < 8; ++i) {
    const Float3 corner{(i & 1) ? b.maximum.x : b.minimum.x, (i & 2) ? b.maximum.y : b.minimum.y,
                        (i & 4) ? b.maximum.z : b.minimum.z};
    const Float3 p = transformPoint(sceneTransformMatrix_, corner);
    lo = componentMin(lo, p);
    hi = componentMax(hi, p);
  }
  return {lo, hi};
}

// Returns false when nothing was taken: a null cloud, or one whose sourceURL and context identity
// both match the current ones, even if it is another object. If just the context differs, the
// stored cloud and its grid stay and only the context, path and camera lines are rebuilt.
bool GaussianSplatRenderer::setCloud(std::shared_ptr<const GaussianSplatCloud> cloud,
                                     std::optional<GaussianSplatSceneContext> context) {
  if (!cloud) return false;
  const std::optional<std::string> contextID = context ? std::optional(context->identity()) : std::nullopt;
  const bool sameCloud = cloudID_ && *cloudID_ == cloud->sourceURL;
  const bool contextChanged = contextID != sceneContextID_;
  if (sameCloud && !contextChanged) return false;
  const bool hadCloud = cloudID_.has_value();
  // Copied now because cloudID_ is overwritten below, and the folder comparison at the end needs
  // the old value.
  const auto previousFolder = cloudID_ ? std::optional(cloudID_->parent_path()) : std::nullopt;
  if (!sameCloud) {
    cloud_ = std::move(cloud);
    ++cloudGeneration_;
    cloudID_ = cloud_->sourceURL;
    sourceBounds_ = cloud_->bounds;
    sceneAlignment_ = cloud_->sceneAlignment;
    sceneTransformMatrix_ = sceneTransform_.matrix();
    sceneTransformInverseMatrix_ = inverse(sceneTransformMatrix_);
    transformedSplatBounds_ = transformedBounds(sourceBounds_);
    // The camera's pivot, radius and speeds use these untransformed bounds, so moving the scene
    // with a transform does not shift the camera.
    bounds_ = sourceBounds_;
    levelUpAxis_ = normalized(sceneAlignment_.upAxis.value_or(Float3{0, 1, 0}), {0, 0, 1});
    // Ground grid and axes follow the splats of a new source file.
    const Float3 gridUp = normalized(sceneAlignment_.upAxis.value_or(levelUpAxis_), {0, 0, 1});
    if (sceneAlignment_.groundPlaneHeight) groundPlaneHeight_ = sceneAlignment_.groundPlaneHeight;
    else if (auto h = estimateGroundHeight(cloud_->splats, gridUp)) groundPlaneHeight_ = h;
    groundGrid_ = buildGroundGrid(groundPlaneHeight_, gridUp, sourceBounds_);
    transformAxes_ = buildTransformAxes(sourceBounds_.halfDiagonal());
  }
  sceneContext_ = std::move(context);
  sceneContextID_ = contextID;
  rebuildCameraPath();
  cameraLines_ = buildCameraLines(sceneContext_, bounds_);
  const bool otherFolder = !previousFolder || *previousFolder != cloudID_->parent_path();
  // Keeps the user's view when another file from the same folder arrives with the same context, as
  // from run/a.ply to run/b.ply. An inspection camera forces a reset, since its distance depends
  // on the radius of the new cloud.
  if (!hadCloud || inspectionCamera_ || contextChanged || otherFolder) {
    resetCamera();
  } else {
    captureDragAnchors();
    markChanged();  // a new cloud under an unmoved camera still needs a new sort
  }
  return true;
}

// Needs bounds_ and levelUpAxis_ of the new cloud, so setCloud calls it after setting both.
// Without a context no path is left, and startAutoPlayback then refuses.
void GaussianSplatRenderer::rebuildCameraPath() {
  autoCameraPath_.reset();
  autoPlaybackElapsed_ = 0;
  if (!sceneContext_) return;
  std::vector<GaussianSplatCameraPathInputPose> poses;
  for (const auto& camera : sceneContext_->cameras) poses.push_back({camera.position, camera.forward, displayUp(camera)});
  const Float3 hint = sceneContext_->sceneAlignment.upAxis.value_or(levelUpAxis_);
  autoCameraPath_ = buildCameraPath(poses, hint, std::max(bounds_.halfDiagonal(), 0.001f));
}

// Compares after sanitizing, so input that sanitizes to the current transform counts as no change.
// The matrix, its inverse and the transformed bounds must change together, because makeUniforms
// combines all three.
bool GaussianSplatRenderer::setSceneTransform(const GaussianSplatSceneTransform& transform) {
  const auto value = transform.sanitized();
  if (value == sceneTransform_) return false;
  clearFocusAnimation();
  sceneTransform_ = value;
  sceneTransformMatrix_ = value.matrix();
  sceneTransformInverseMatrix_ = inverse(sceneTransformMatrix_);
  transformedSplatBounds_ = transformedBounds(sourceBounds_);
  markChanged();
  return true;
}

void GaussianSplatRenderer::setPrefersReducedMotion(bool on) {
  prefersReducedMotion_ = on;
  if (on) stopVelocities();
}

Uniforms GaussianSplatRenderer::makeUniforms(double width, double height) const {
  // Takes the larger of both radii so that the clip planes also suit a cloud enlarged by the scene
  // transform.
  const float r = std::max({bounds_.halfDiagonal(), transformedSplatBounds_.halfDiagonal(), 0.001f});
  const CameraBasis basis = cameraBasis();
  const Float3 e = eye();
  const Mat4 view = lookAtViewMatrix(e, target_, basis.up);
  // Half the vertical field of view. A registered camera with height 1000 and fy 1000 gives
  // atan(0.5), about 26.6 degrees; otherwise it is 27.5 degrees, a 55 degree view.
  const float halfAngle = activeCameraIntrinsics_
                              ? std::atan(activeCameraIntrinsics_->height / std::max(2 * activeCameraIntrinsics_->fy, 0.000001f))
                              : 0.4799655f;
  const float vw = static_cast<float>(std::max(width, 1.0)), vh = static_cast<float>(std::max(height, 1.0));
  const float yScale = 1 / std::tan(halfAngle);
  // The vertical angle is fixed and the width follows the aspect: at 1280 x 720 a yScale of 2
  // gives an xScale of 1.125.
  const float xScale = yScale / (vw / vh);
  const float nearPlane = std::max(0.001f * r, 0.0001f);
  // Each term leaves at least 8 radii beyond a point of interest, so the scene is not cut off when
  // the eye is far away. With r = 2 and a close eye the planes are 0.002 and 160.
  const float farPlane = std::max({80 * r, 8 * r + distance_, 8 * r + length(bounds_.center() - e),
                                   8 * r + length(transformedSplatBounds_.center() - e)});
  Mat4 projection;
  // Listed column by column. The view looks down -z, and depth runs from 0 at the near plane to 1
  // at the far plane.
  projection.m = {xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, farPlane / (nearPlane - farPlane), -1,
                  0, 0, nearPlane * farPlane / (nearPlane - farPlane), 0};
  Uniforms u;
  u.viewProjectionMatrix = projection * view;
  u.viewMatrix = view;
  u.modelMatrix = sceneTransformMatrix_;
  u.displayViewProjectionMatrix = u.viewProjectionMatrix;
  u.cameraPosition = {e.x, e.y, e.z, 0};
  // The eye carried back through the scene transform into the cloud's own coordinates.
  const Float3 local = transformPoint(sceneTransformInverseMatrix_, e);
  u.localCameraPosition = {local.x, local.y, local.z, 0};
  u.viewport = {vw, vh};
  // Focal lengths in pixels. Both come out equal, as pixels are square: 1280 * 1.125 / 2 and 720 *
  // 2 / 2 are each 720.
  u.projectionScale = {vw * xScale * 0.5f, vh * yScale * 0.5f};
  u.nearPlane = nearPlane;
  u.farPlane = farPlane;
  // Clamped before the cast, so a degree of -1 becomes 0 and does not wrap to 4294967295.
  u.shDegree = cloud_ ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(cloud_->shDegree, 0, 0xFFFFFFFF)) : 0;
  u.shRestCoefficientStride =
      cloud_ ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(cloud_->shRestCoefficientStride, 0, 0xFFFFFFFF)) : 0;
  if (cloud_ && cloud_->shRestCoefficients.empty()) {
    // With a degree but no coefficients nothing may read past the dummy buffer.
    u.shDegree = 0;
    u.shRestCoefficientStride = 0;
  }
  return u;
}

// Camera ----------------------------------------------------------------------------------

float GaussianSplatRenderer::sceneRadius() const { return bounds_.halfDiagonal(); }

// World units per second: a radius of 10 gives 1.8, while a radius of 0.1 would give 0.018 and is
// raised to 0.025 so that tiny scenes remain navigable.
float GaussianSplatRenderer::nominalSpeed() const {
  const float r = sceneRadius();
  const float s = 0.18f * r;
  return (s <= 0.025f || r <= 0.001f) ? 0.025f : s;
}

// Pitch is relative to baseForward_, so the band is centred on that direction's own elevation e.
// For a base looking 30 degrees down the range is -110 to 50 degrees, which holds the final
// direction within 80 degrees of the horizon. Changing baseForward_ or levelUpAxis_ therefore
// changes the limits.
float GaussianSplatRenderer::clampPitchToBand(float pitch) const {
  const Float3 L = normalized(levelUpAxis_, {0, 0, 1});
  const float e = std::asin(clampf(dot(L, normalized(baseForward_, {0, 0, 1})), -1, 1));
  return clampf(pitch, e - kPitchBand, e + kPitchBand);
}

// Uses the tour's direction when one is stored; otherwise it yaws the base direction about the
// level up axis, then pitches it about the resulting side axis. That order keeps the horizon
// level. The side is up x forward, which points to the viewer's left: up +y and forward -z give
// -x.
CameraBasis GaussianSplatRenderer::cameraBasis() const {
  Float3 forward, upHint, sideFallback, upFallback;
  if (autoCameraForward_ && autoCameraUp_) {
    forward = *autoCameraForward_;
    upHint = *autoCameraUp_;
    sideFallback = {1, 0, 0};
    upFallback = *autoCameraUp_;
  } else {
    const Float3 L = normalized(levelUpAxis_, {0, 0, 1});
    const Float3 f1 = normalized(rotateAbout(baseForward_, L, orbitYaw_), {0, 0, 1});
    const Float3 a = normalizedCross(L, f1, {1, 0, 0});
    const float p = clampPitchToBand(orbitPitch_);
    forward = normalized(rotateAbout(f1, a, p), {0, 0, 1});
    upHint = L;
    sideFallback = a;
    upFallback = L;
  }
  const Float3 side = normalizedCross(upHint, forward, sideFallback);
  const Float3 up = normalizedCross(forward, side, upFallback);
  return {side, up, forward};
}

// A pinned eye wins. Without one the eye follows from the target and direction, so any change to
// the base direction, yaw or pitch swings it around target_.
Float3 GaussianSplatRenderer::eye() const {
  if (flyEye_) return *flyEye_;
  return target_ - distance_ * cameraBasis().forward;
}

// Also ends the running drag: with dragStart_ empty, the next drag event starts afresh at its own
// point and cannot apply an old offset to the new pose.
void GaussianSplatRenderer::captureDragAnchors() {
  dragStart_.reset();
  dragStartYaw_ = orbitYaw_;
  orbitPitch_ = clampPitchToBand(orbitPitch_);
  dragStartPitch_ = orbitPitch_;
  dragStartTarget_ = target_;
  dragStartEye_ = eye();
  const CameraBasis b = cameraBasis();
  dragStartForward_ = b.forward;
  dragStartUp_ = b.up;
}

void GaussianSplatRenderer::stopVelocities() {
  movementVelocity_ = {};
  orbitAngularVelocity_ = {};
  panVelocity_ = {};
  zoomLogVelocity_ = 0;
}

void GaussianSplatRenderer::clearFocusAnimation() {
  focusAnimationStartTarget_.reset();
  focusAnimationEndTarget_.reset();
  focusAnimationEye_.reset();
}

// Picks the first available start view: the inspection camera, then the best registered camera,
// then the default direction. The base vectors, up axis, mode limits and eye are then set in that
// order, as each step reads the one before.
void GaussianSplatRenderer::resetCamera() {
  clearFocusAnimation();
  stopVelocities();
  const float r = sceneRadius();
  const Float3 c = bounds_.center();
  std::optional<std::size_t> best;
  if (!inspectionCamera_ && sceneContext_) best = bestRegisteredCamera(sceneContext_->cameras, bounds_);
  if (inspectionCamera_) {
    const auto& k = *inspectionCamera_;
    const float d = r <= 0.001f ? 0.02f : std::max(0.35f * r, 0.02f);
    const Float3 f = normalized(k.forward, {0, 0, 1});
    // Puts the target d ahead of the camera, so that stepping back d from it lands exactly on the
    // registered position.
    target_ = k.position + d * f;
    baseForward_ = f;
    baseUp_ = perpendicularDirection(displayUp(k), f);
    activeCameraIntrinsics_ = k.intrinsics;
    distance_ = d;
  } else if (best) {
    const auto& b = sceneContext_->cameras[*best];
    target_ = c;
    const Float3 v = c - b.position;
    const float L = length(v);
    // Turns the camera to face the centre while staying on its side of the scene, and falls back
    // to its own direction if it sits on the centre. The distance is then limited: with r = 2, a
    // camera 5 away is drawn in to 2.7.
    const Float3 f = L > 1e-6f ? v / L : normalized(b.forward, {0, 0, 1});
    baseForward_ = f;
    baseUp_ = perpendicularDirection(displayUp(b), f);
    activeCameraIntrinsics_ = b.intrinsics;
    const float lo = r <= 0.001f ? 5e-5f : 0.05f * r;
    const float hi = std::max(1.35f * r, 0.02f);
    distance_ = clampf(L, lo, hi);
  } else {
    target_ = c;
    baseForward_ = kDefaultViewDirection;
    baseUp_ = {0, 1, 0};
    activeCameraIntrinsics_.reset();
    distance_ = std::max(1.35f * r, 0.02f);
  }
  orbitYaw_ = orbitPitch_ = 0;
  // cameraBasis takes its up hint from levelUpAxis_. An inspection camera supplies its own up
  // there, so the roll of its photo survives; other views follow the scene's up when it is known.
  if (!inspectionCamera_ && sceneAlignment_.upAxis) {
    levelUpAxis_ = normalized(*sceneAlignment_.upAxis, {0, 0, 1});
    baseUp_ = perpendicularDirection(levelUpAxis_, baseForward_);
  } else {
    levelUpAxis_ = normalized(baseUp_, {0, 0, 1});
  }
  if (controlMode_ == GaussianSplatControlMode::walk) {
    baseForward_ = pitchLimitedDirection(baseForward_, kDefaultViewDirection, levelUpAxis_);
    baseUp_ = perpendicularDirection(levelUpAxis_, baseForward_);
  }
  if (controlMode_ == GaussianSplatControlMode::orbit) {
    flyEye_.reset();
    walkPlaneHeight_.reset();
  } else {
    // Yaw and pitch are zero here, so baseForward_ is the whole view direction, already limited
    // for walking.
    flyEye_ = target_ - distance_ * baseForward_;
    if (controlMode_ == GaussianSplatControlMode::walk) walkPlaneHeight_ = dot(levelUpAxis_, *flyEye_);
    else walkPlaneHeight_.reset();
  }
  captureDragAnchors();
  markChanged();
}

// Changes the mode without moving the eye. The basis and eye are read first because the cases
// overwrite the fields they are computed from, and target_ is then placed distance_ ahead of the
// same eye. Entering walk may still turn the view, since it limits the pitch and levels the roll.
void GaussianSplatRenderer::setControlMode(GaussianSplatControlMode mode) {
  if (mode == controlMode_) return;
  clearFocusAnimation();
  stopVelocities();
  const CameraBasis b = cameraBasis();
  const Float3 p = eye();
  Float3 F = b.forward;
  switch (mode) {
    case GaussianSplatControlMode::orbit:
      walkPlaneHeight_.reset();
      flyEye_.reset();
      break;
    case GaussianSplatControlMode::fly:
      walkPlaneHeight_.reset();
      baseForward_ = b.forward;
      baseUp_ = b.up;
      orbitYaw_ = orbitPitch_ = 0;
      flyEye_ = p;
      break;
    case GaussianSplatControlMode::walk:
      F = pitchLimitedDirection(b.forward, baseForward_, levelUpAxis_);
      baseForward_ = F;
      baseUp_ = perpendicularDirection(levelUpAxis_, F);
      orbitYaw_ = orbitPitch_ = 0;
      flyEye_ = p;
      walkPlaneHeight_ = dot(p, levelUpAxis_);
      break;
  }
  target_ = p + distance_ * F;
  controlMode_ = mode;
  captureDragAnchors();
  markChanged();
}

// Cameras are told apart by imageName alone, so one with the same name and a different pose is
// ignored. Passing none leaves the inspection view and resets the camera too.
bool GaussianSplatRenderer::setInspectionCamera(const std::optional<GaussianSplatRegisteredCamera>& camera) {
  const bool equal = (!camera && !inspectionCamera_) ||
                     (camera && inspectionCamera_ && camera->imageName == inspectionCamera_->imageName);
  if (equal) return false;
  inspectionCamera_ = camera;
  resetCamera();
  return true;
}

void GaussianSplatRenderer::beginDrag(ViewPoint q) {
  clearFocusAnimation();
  orbitAngularVelocity_ = {};
  panVelocity_ = {};
  captureDragAnchors();
  // Must follow captureDragAnchors, which clears dragStart_.
  dragStart_ = q;
  lastDragPoint_ = q;
  lastDragTimestamp_ = clock_();
}

// The offset from the drag's start sets the pose, so rounding does not build up over many events.
// The offset from the last event only feeds the velocity that carries on after release. A first
// event without beginDrag just starts the drag.
void GaussianSplatRenderer::drag(GaussianSplatDragKind kind, ViewPoint q) {
  if (!dragStart_) {
    beginDrag(q);
    return;
  }
  const double now = clock_();
  const float dx = float(q.x - dragStart_->x), dy = float(q.y - dragStart_->y);
  const ViewPoint p = lastDragPoint_.value_or(q);
  const float ex = float(q.x - p.x), ey = float(q.y - p.y);
  // Bounds the interval so that two events at one instant do not divide by zero and a long pause
  // does not count in full.
  const float t = float(std::clamp(now - lastDragTimestamp_, 1.0 / 240.0, 0.05));
  if (kind == GaussianSplatDragKind::rotate) {
    orbitYaw_ = dragStartYaw_ - 0.008f * dx;
    const float e = std::asin(clampf(dot(normalized(levelUpAxis_, {0, 0, 1}), normalized(baseForward_, {0, 0, 1})), -1, 1));
    orbitPitch_ = clampf(dragStartPitch_ - 0.008f * dy, e - kPitchBand, e + kPitchBand);
    // Radians per second, blended in by 45 percent to smooth uneven events: 5 points in 0.01 s ask
    // for -4, and from rest the velocity becomes -1.8.
    const float wanted[2] = {-0.008f * ex / t, -0.008f * ey / t};
    for (int i = 0; i < 2; ++i) {
      float& v = orbitAngularVelocity_[std::size_t(i)];
      v += (wanted[i] - v) * 0.45f;
      v = clampf(v, -4.5f, 4.5f);
    }
  } else if (kind == GaussianSplatDragKind::pan) {
    // Scales with distance so the scene keeps pace with the pointer: at distance 5, 100 points
    // move the target by 0.8. The side axis points left, so dragging right moves the camera left.
    const float k = std::max(distance_, 0.001f) * 0.0016f;
    const CameraBasis b = cameraBasis();
    const Float3 o = b.side * dx * k - b.up * dy * k;
    target_ = dragStartTarget_ + o;
    if (controlMode_ != GaussianSplatControlMode::orbit) flyEye_ = dragStartEye_ + o;
    const Float3 w = (b.side * ex * k - b.up * ey * k) / t;
    panVelocity_ += (w - panVelocity_) * 0.45f;
    const float limit = 3 * nominalSpeed();
    const float len = length(panVelocity_);
    if (len > limit) panVelocity_ = panVelocity_ * (limit / len);
  } else if (controlMode_ != GaussianSplatControlMode::walk) {
    orbitAngularVelocity_ = {};
    panVelocity_ = {};
    // Read before the base direction changes, since an unpinned eye is derived from it; the view
    // then turns about the eye and not about the target.
    const Float3 position = eye();
    const Float3 f1 = normalized(rotateAbout(dragStartForward_, normalized(dragStartUp_, {0, 1, 0}), -0.006f * dx), {0, 0, 1});
    const Float3 u1 = normalized(rotateAbout(dragStartUp_, normalized(dragStartUp_, {0, 1, 0}), -0.006f * dx), {0, 0, 1});
    const Float3 s1 = normalizedCross(u1, f1, {1, 0, 0});
    const float pitch = clampf(-0.006f * dy, -1.35f, 1.35f);
    baseForward_ = normalized(rotateAbout(f1, s1, pitch), {0, 0, 1});
    baseUp_ = perpendicularDirection(rotateAbout(u1, s1, pitch), baseForward_);
    orbitYaw_ = orbitPitch_ = 0;
    flyEye_ = position;
    target_ = position + distance_ * baseForward_;
  } else {
    orbitAngularVelocity_ = {};
    panVelocity_ = {};
    const Float3 position = eye();
    const Float3 h = normalized(
        rotateAbout(planarDirection(dragStartForward_, baseForward_, levelUpAxis_), levelUpAxis_, -0.006f * dx), {0, 0, 1});
    // Heading and elevation are handled separately, so walking never gains roll. From a level
    // start 100 points add 0.6 radians, and the limit of 1.35 is about 77 degrees.
    const float el = clampf(std::asin(clampf(dot(levelUpAxis_, normalized(dragStartForward_, {0, 0, 1})), -1, 1)) + 0.006f * dy,
                            -1.35f, 1.35f);
    baseForward_ = normalized(h * std::cos(el) + levelUpAxis_ * std::sin(el), {0, 0, 1});
    baseUp_ = perpendicularDirection(levelUpAxis_, baseForward_);
    orbitYaw_ = orbitPitch_ = 0;
    flyEye_ = position;
    target_ = position + distance_ * baseForward_;
  }
  lastDragPoint_ = q;
  lastDragTimestamp_ = now;
  markChanged();
}

// Leaves the rotation and pan velocities in place for the glide. With reduced motion
// advanceCameraDynamics neither applies nor fades them, so leftovers would keep it reporting
// movement.
void GaussianSplatRenderer::endDrag() {
  dragStart_.reset();
  lastDragPoint_.reset();
  if (prefersReducedMotion_) {
    orbitAngularVelocity_ = {};
    panVelocity_ = {};
  }
}

void GaussianSplatRenderer::scrollPan(float a, float b) {
  const float k = std::max(distance_, 0.001f) * 0.00115f;
  const CameraBasis basis = cameraBasis();
  const Float3 o = basis.side * a * k - basis.up * b * k;
  target_ += o;
  if (controlMode_ != GaussianSplatControlMode::orbit && flyEye_) *flyEye_ += o;
  markChanged();
}

// Fly and walk move the eye at once; walk uses the level heading, so looking down does not sink
// the eye.
void GaussianSplatRenderer::scrollZoom(GaussianSplatControlMode mode, float x) {
  if (mode != GaussianSplatControlMode::orbit) {
    Float3 g = cameraBasis().forward;
    if (mode == GaussianSplatControlMode::walk) g = planarDirection(g, baseForward_, levelUpAxis_);
    translateCamera(g * x * nominalSpeed() * 0.018f);
  } else if (prefersReducedMotion_) {
    zoomOrbit(-0.0038f * x);
  } else {
    // A rate of change for the logarithm of the distance, which advanceCameraDynamics applies and
    // fades. Repeated scrolls add up to the limit.
    zoomLogVelocity_ = clampf(zoomLogVelocity_ - 0.038f * x, -3.5f, 3.5f);
  }
  markChanged();
}

void GaussianSplatRenderer::magnifyCamera(GaussianSplatControlMode mode, float x) {
  // A NaN or infinity would stay in the eye or distance and spoil each later step.
  if (!std::isfinite(x)) return;
  if (mode != GaussianSplatControlMode::orbit) {
    Float3 g = cameraBasis().forward;
    if (mode == GaussianSplatControlMode::walk) g = planarDirection(g, baseForward_, levelUpAxis_);
    translateCamera(g * x * nominalSpeed() * 2.2f);
  } else {
    zoomOrbit(-1.8f * x);
  }
  markChanged();
}

// Works on a logarithmic scale, so z and -z cancel unless a limit was hit: ln 2, about 0.693,
// doubles the distance. With r = 2 the distance stays between 0.001 and 600.
void GaussianSplatRenderer::zoomOrbit(float z) {
  if (controlMode_ != GaussianSplatControlMode::orbit) return;
  const float r = std::max(sceneRadius(), 0.001f);
  distance_ = clampf(std::exp(z) * std::max(distance_, 1e-6f), 0.0005f * r, 300 * r);
}

void GaussianSplatRenderer::translateCamera(Float3 o) {
  Float3 p = eye() + o;
  if (controlMode_ == GaussianSplatControlMode::walk && walkPlaneHeight_) {
    *walkPlaneHeight_ += dot(o, levelUpAxis_);
    // Snaps the eye back to the walking height, which changes only by the vertical part of the
    // move. Rounding in many level steps thus cannot make the eye drift up or down.
    p += levelUpAxis_ * (*walkPlaneHeight_ - dot(p, levelUpAxis_));
  }
  flyEye_ = p;
  target_ = p + distance_ * cameraBasis().forward;
}

// Advances key movement, glides and zoom by one step, and returns whether further steps are
// needed. The factor k scales only the key speed.
bool GaussianSplatRenderer::advanceCameraDynamics(const std::set<GaussianSplatFlyCommand>& pressed, double deltaTime,
                                                  float k) {
  const float t = float(deltaTime);
  if (t <= 0) return !pressed.empty();
  CameraBasis b = cameraBasis();
  Float3 forward = b.forward, up = b.up, side = b.side;
  const bool walk = controlMode_ == GaussianSplatControlMode::walk;
  if (walk) {
    forward = planarDirection(forward, baseForward_, levelUpAxis_);
    up = levelUpAxis_;
    side = normalizedCross(levelUpAxis_, forward, side);
  }
  Float3 w;
  for (const auto c : pressed) {
    switch (c) {
      case GaussianSplatFlyCommand::forward: w += forward; break;
      case GaussianSplatFlyCommand::back: w -= forward; break;
      case GaussianSplatFlyCommand::left: w += side; break;
      case GaussianSplatFlyCommand::right: w -= side; break;
      case GaussianSplatFlyCommand::up: w += up; break;
      case GaussianSplatFlyCommand::down: w -= up; break;
    }
  }
  const float S = nominalSpeed();
  const float wl = length(w);
  // Normalizing makes forward plus left no faster than forward alone, and opposite keys cancel to
  // no movement.
  const Float3 g = (wl > 1e-6f && std::isfinite(wl)) ? w / wl * S * (walk ? 0.52f : 1.0f) * k : Float3{};
  if (prefersReducedMotion_) {
    movementVelocity_ = g;
  } else {
    // Time constants in seconds: speeding up is quicker than slowing down. The exponential gives
    // the same curve at any frame rate; a step of 1/60 s closes about 26 percent of the gap while
    // a key is held.
    const float tau = g == Float3{} ? 0.09f : 0.055f;
    movementVelocity_ += (g - movementVelocity_) * (1 - std::exp(-t / tau));
  }
  if (dot(movementVelocity_, movementVelocity_) > 1e-8f) translateCamera(movementVelocity_ * t);
  // During a drag the pose comes from the anchors, so the stored velocities wait for the release.
  if (!dragStart_ && !prefersReducedMotion_) {
    orbitYaw_ += t * orbitAngularVelocity_[0];
    orbitPitch_ = clampPitchToBand(orbitPitch_ + t * orbitAngularVelocity_[1]);
    target_ += panVelocity_ * t;
    if (controlMode_ != GaussianSplatControlMode::orbit && flyEye_) *flyEye_ += panVelocity_ * t;
    const float decay = std::exp(-t / 0.06f);
    orbitAngularVelocity_[0] *= decay;
    orbitAngularVelocity_[1] *= decay;
    panVelocity_ *= std::exp(-t / 0.068f);
  }
  if (std::fabs(zoomLogVelocity_) > 1e-4f) {
    zoomOrbit(t * zoomLogVelocity_);
    zoomLogVelocity_ *= std::exp(-t / 0.076f);
  }
  const float r = sceneRadius();
  const float m1 = (r <= 0.001f || 0.18f * r <= 0.025f) ? 5e-5f : std::max(0.18f * r * 0.002f, 1e-5f);
  const float m2 = r <= 0.001f ? 1e-5f : std::max(r * 2e-4f, 1e-5f);
  const float omega = std::hypot(orbitAngularVelocity_[0], orbitAngularVelocity_[1]);
  // Exponential decay only approaches zero, so small remainders are cut off to let the caller stop
  // stepping. A spin at the 4.5 limit falls below 0.002 after about 0.46 s.
  if (length(movementVelocity_) <= m1 && omega <= 0.002f && std::fabs(zoomLogVelocity_) <= 0.002f &&
      length(panVelocity_) <= m2) {
    stopVelocities();
    return !pressed.empty();
  }
  markChanged();
  return true;
}

bool GaussianSplatRenderer::canBeginFocus(double w, double h) const {
  return controlMode_ == GaussianSplatControlMode::orbit && w > 0 && h > 0 && splatCount() > 0;
}

// Records a glide from the current target to the hit point; stepFocusAnimation carries it out. The
// eye is stored because it must stay fixed while the target moves.
bool GaussianSplatRenderer::beginFocus(std::optional<Float3> hit) {
  if (controlMode_ != GaussianSplatControlMode::orbit || !hit) return false;
  focusAnimationStartTarget_ = target_;
  focusAnimationEndTarget_ = *hit;
  focusAnimationEye_ = eye();
  focusAnimationStartTime_ = clock_();
  return true;
}

// Returns true while more steps are needed; the last step applies the end pose and returns false.
// Easing starts and ends gently: at 0.08 s of 0.32, s is 0.25 and the target has covered about 16
// percent of the way.
bool GaussianSplatRenderer::stepFocusAnimation() {
  if (!focusAnimationStartTarget_ || !focusAnimationEndTarget_ || !focusAnimationEye_) return false;
  const float s = prefersReducedMotion_ ? 1.0f : float(std::clamp((clock_() - focusAnimationStartTime_) / 0.32, 0.0, 1.0));
  const float e = s * s * (3 - 2 * s);
  const Float3 eye0 = *focusAnimationEye_;
  target_ = *focusAnimationStartTarget_ + (*focusAnimationEndTarget_ - *focusAnimationStartTarget_) * e;
  // A target on top of the eye gives no direction, so the previous one is kept. Otherwise
  // direction and distance are both recomputed, which makes the derived eye land on eye0 again.
  if (length(target_ - eye0) > 1e-6f) {
    baseForward_ = normalized(target_ - eye0, {0, 0, 1});
    baseUp_ = perpendicularDirection(levelUpAxis_, baseForward_);
    orbitYaw_ = orbitPitch_ = 0;
    distance_ = length(target_ - eye0);
    markChanged();
  }
  if (s < 1) return true;
  clearFocusAnimation();
  captureDragAnchors();
  return false;
}

// Refuses during inspection or without a path. Old velocities are dropped so that they do not push
// the camera off the path.
bool GaussianSplatRenderer::startAutoPlayback() {
  if (inspectionCamera_ || !autoCameraPath_) return false;
  clearFocusAnimation();
  stopVelocities();
  autoPlaybackElapsed_ = 0;
  const auto pose = autoCameraPath_->cameraPose(0);
  lookAt(pose.position, pose.target, pose.up);
  return true;
}

void GaussianSplatRenderer::advanceAutoPlayback(double deltaTime) {
  if (!autoCameraPath_) return;
  autoPlaybackElapsed_ += deltaTime;
  const auto pose = autoCameraPath_->cameraPose(autoPlaybackElapsed_);
  lookAt(pose.position, pose.target, pose.up);
}

// Anchors are taken first, while cameraBasis still returns the tour's direction and up. Afterwards
// the view keeps its direction through baseForward_, and its up comes from levelUpAxis_ again.
void GaussianSplatRenderer::stopAutoPlaybackOrientation() {
  captureDragAnchors();
  autoCameraForward_.reset();
  autoCameraUp_.reset();
  stopVelocities();
}

void GaussianSplatRenderer::lookAt(Float3 a, Float3 b, Float3 u) {
  const Float3 f = normalized(b - a, {0, 0, 1});
  const Float3 up = perpendicularDirection(u, f);
  baseForward_ = f;
  autoCameraForward_ = f;
  baseUp_ = up;
  autoCameraUp_ = up;
  // Has a floor of 4 percent of the radius, so the target can lie beyond b. With a radius of 5 and
  // b only 0.1 away, the target is put 0.2 ahead; the eye is still exactly a.
  distance_ = std::max(length(a - b), 0.04f * std::max(sceneRadius(), 0.001f));
  target_ = a + f * distance_;
  orbitYaw_ = orbitPitch_ = 0;
  if (controlMode_ == GaussianSplatControlMode::orbit) flyEye_.reset();
  else flyEye_ = a;
  if (controlMode_ == GaussianSplatControlMode::walk) walkPlaneHeight_ = dot(a, levelUpAxis_);
  else walkPlaneHeight_.reset();
  // The tour uses the default field of view, not that of the last registered camera.
  activeCameraIntrinsics_.reset();
  markChanged();
}

}  // namespace ot
