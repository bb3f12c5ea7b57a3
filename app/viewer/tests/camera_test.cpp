/*
 * Drives the renderer's camera without drawing: each test loads a small cloud, sends gestures,
 * keys or mode changes, and reads back eye, target, velocities or uniforms. Gestures and the focus
 * animation take their time from a hand-moved clock, while advanceCameraDynamics is given its step
 * directly, so no test waits. Expected distances are multiples of the scene radius, which the
 * fixture derives from the cloud's bounds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/viewer/splat_renderer.h"
#include "app/viewer/viewer_math.h"

namespace ot {
namespace {

struct FakeClock {
  double now = 100;
  ViewerClock clock() {
    // The returned function keeps a pointer to this object, so the clock must outlive the renderer
    // and must not be moved.
    return [this] { return now; };
  }
};

// One default splat makes the cloud non-empty; splatCount has to match the vector's size. The
// bounds are what the camera tests depend on.
std::shared_ptr<GaussianSplatCloud> cloudWithBounds(Float3 lo, Float3 hi, const char* name = "/p/exports/a.ply") {
  auto cloud = std::make_shared<GaussianSplatCloud>();
  cloud->sourceURL = name;
  cloud->splatCount = 1;
  cloud->splats.resize(1);
  cloud->bounds = {lo, hi};
  return cloud;
}

GaussianSplatRegisteredCamera cameraAt(std::string name, Float3 position, Float3 forward, float focal = 500) {
  GaussianSplatRegisteredCamera c;
  c.imageName = std::move(name);
  c.position = position;
  c.forward = normalized(forward, {0, 0, 1});
  c.up = {0, 1, 0};
  // A forward parallel to the fixed up has no cross product, so right takes the given X axis, as
  // for camera "c" below, which looks along Y.
  c.right = normalizedCross(c.forward, c.up, {1, 0, 0});
  c.intrinsics = GaussianSplatCameraIntrinsics{640, 480, focal, focal, 320, 240};
  return c;
}

void expectNear(Float3 a, Float3 b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

class CameraTest : public ::testing::Test {
 protected:
  // Must be declared before the renderer, whose initializer calls time.clock(); members are built
  // in declaration order and destroyed in reverse.
  FakeClock time;
  GaussianSplatRenderer renderer{time.clock()};
  void load(std::optional<GaussianSplatSceneContext> context = std::nullopt) {
    renderer.setCloud(cloudWithBounds({-1, -1, -1}, {1, 1, 1}), std::move(context));
  }
  // Half the diagonal of the box from -1 to 1: sqrt(1 + 1 + 1) = 1.732.
  float r() const { return std::sqrt(3.0f); }
};

TEST_F(CameraTest, ResetWithoutCamerasLooksAtTheCentreAlongTheDefaultDirection) {
  load();
  const auto basis = renderer.cameraBasis();
  expectNear(basis.forward, kDefaultViewDirection);
  EXPECT_NEAR(renderer.distance(), 1.35f * r(), 1e-5);
  // The target is the box centre at the origin, so the eye lies 2.338 back along the view
  // direction.
  expectNear(renderer.eye(), kDefaultViewDirection * (-1.35f * r()));
  expectNear(renderer.levelUpAxis(), {0, 1, 0});
  EXPECT_FALSE(renderer.activeCameraIntrinsics());
}

TEST_F(CameraTest, ResetPutsTheEyeAtTheBestCameraAndTiesKeepTheEarlier) {
  GaussianSplatSceneContext context;
  // "a" and "b" mirror each other, both 2 from the centre and facing it, so they tie; "c" looks
  // past it. The different focal lengths reveal which camera supplied the intrinsics.
  context.cameras = {cameraAt("a", {0, 0, -2}, {0, 0, 1}, 400), cameraAt("b", {0, 0, 2}, {0, 0, -1}, 600),
                     cameraAt("c", {2, 0, 0}, {0, 1, 0}, 700)};
  load(context);
  expectNear(renderer.eye(), {0, 0, -2});
  EXPECT_EQ(renderer.activeCameraIntrinsics()->fy, 400);
  // The clamp keeps the distance within [0.05 r, 1.35 r]: a far camera is pulled in.
  GaussianSplatSceneContext far;
  far.cameras = {cameraAt("far", {0, 0, -50}, {0, 0, 1})};
  renderer.setCloud(cloudWithBounds({-1, -1, -1}, {1, 1, 1}), far);
  EXPECT_NEAR(renderer.distance(), 1.35f * r(), 1e-4);
}

TEST_F(CameraTest, DragsRotatePanAndUseTheirTimeStep) {
  load();
  renderer.beginDrag({0, 0});
  time.now += 0.001;
  renderer.drag(GaussianSplatDragKind::rotate, {1, 0});
  // 1 ms apart counts as 1/240 s: wanted rate -0.008 * 240 = -1.92, 45 % of the way.
  EXPECT_NEAR(renderer.orbitAngularVelocity()[0], -0.864f, 1e-4);
  time.now += 1;
  renderer.drag(GaussianSplatDragKind::rotate, {100, 0});
  // Drag points are absolute positions, not steps: 100 pixels from the start at -0.008 each give
  // -0.8, whatever the number of events.
  EXPECT_NEAR(renderer.orbitYaw(), -0.8f, 1e-6);
  // The wanted rate is -0.008 * 99 / 0.05 = -15.84; 45 % of the way there from -0.864 is about
  // -7.6, which the limit cuts to -4.5.
  EXPECT_EQ(renderer.orbitAngularVelocity()[0], -4.5f);  // 1 s apart counts as 0.05 s; the rate is limited
  // The pitch band: never more than 80 degrees from the horizon.
  renderer.drag(GaussianSplatDragKind::rotate, {100, -100000});
  const float elevation = std::asin(renderer.cameraBasis().forward.y);
  EXPECT_NEAR(std::fabs(elevation), 1.3962634f, 1e-3);

  load();
  renderer.resetCamera();
  const float distance = renderer.distance();
  const Float3 target = renderer.target();
  const Float3 side = renderer.cameraBasis().side;
  renderer.beginDrag({0, 0});
  renderer.drag(GaussianSplatDragKind::pan, {100, 0});
  // Panning scales with distance, 0.0016 of it per pixel, so 100 pixels move the target by 0.16 of
  // the distance.
  expectNear(renderer.target() - target, side * (0.16f * distance));
}

TEST_F(CameraTest, ZoomAccumulatesAndStaysInBounds) {
  load();
  renderer.scrollZoom(GaussianSplatControlMode::orbit, 80);
  // Each scroll unit adds -0.038, so 80 units give -3.04; the second scroll would reach -6.08 and
  // stops at the limit of -3.5.
  EXPECT_NEAR(renderer.zoomLogVelocity(), -3.04f, 1e-5);
  renderer.scrollZoom(GaussianSplatControlMode::orbit, 80);
  EXPECT_EQ(renderer.zoomLogVelocity(), -3.5f);
  renderer.setPrefersReducedMotion(true);
  EXPECT_EQ(renderer.zoomLogVelocity(), 0);
  const float before = renderer.distance();
  renderer.scrollZoom(GaussianSplatControlMode::orbit, 10);
  // With reduced motion the scroll changes the distance at once instead of building up velocity:
  // 10 units scale it by exp(-0.038), about 0.963.
  EXPECT_NEAR(renderer.distance(), before * std::exp(-0.038f), 1e-5);
  // Both calls go far beyond the range, so the results are the limits themselves: 300 and 0.0005
  // times the radius.
  renderer.zoomOrbit(100);
  EXPECT_NEAR(renderer.distance(), 300 * r(), 1e-3);
  renderer.zoomOrbit(-100);
  EXPECT_NEAR(renderer.distance(), 0.0005f * r(), 1e-6);
}

TEST_F(CameraTest, WalkKeepsTheEyeOnItsPlaneAndUpDownMoveThePlane) {
  load();
  renderer.setControlMode(GaussianSplatControlMode::walk);
  const float h0 = *renderer.walkPlaneHeight();
  // Only the vertical part, 0.7, may move the plane; the sideways and forward parts must leave its
  // height alone.
  renderer.translateCamera({0.3f, 0.7f, -0.2f});
  EXPECT_NEAR(dot(renderer.eye(), renderer.levelUpAxis()), *renderer.walkPlaneHeight(), 1e-5);
  EXPECT_NEAR(*renderer.walkPlaneHeight(), h0 + 0.7f, 1e-5);
  // 0.4 seconds of walking must not let the eye drift off the plane.
  for (int i = 0; i < 20; ++i) {
    time.now += 0.02;
    renderer.advanceCameraDynamics({GaussianSplatFlyCommand::forward, GaussianSplatFlyCommand::left}, 0.02, 1);
  }
  EXPECT_NEAR(dot(renderer.eye(), renderer.levelUpAxis()), *renderer.walkPlaneHeight(), 1e-5);
  EXPECT_NEAR(*renderer.walkPlaneHeight(), h0 + 0.7f, 1e-5);
}

TEST_F(CameraTest, FlySpeedFollowsItsTimeConstants) {
  load();
  // The base speed is 0.18 * 1.732 = 0.312 units per second; fly at multiplier 4 aims for 1.247,
  // walk for 0.162.
  const float S = 0.18f * r();
  struct Case {
    GaussianSplatControlMode mode;
    float multiplier, expected;
  };
  for (const Case c : {Case{GaussianSplatControlMode::fly, 4, 4 * S}, Case{GaussianSplatControlMode::walk, 1, 0.52f * S}}) {
    renderer.setControlMode(c.mode);
    // The speed has to start from zero, or the 63 % expected after one time constant would not
    // hold.
    renderer.stopVelocities();
    // 0.055 s is one time constant of speeding up. The 100 steps after it add 2 s, some 36
    // constants, so the target speed is reached within the tolerance.
    renderer.advanceCameraDynamics({GaussianSplatFlyCommand::forward}, 0.055, c.multiplier);
    EXPECT_NEAR(length(renderer.movementVelocity()), c.expected * (1 - std::exp(-1.0f)), 1e-4);
    for (int i = 0; i < 100; ++i) renderer.advanceCameraDynamics({GaussianSplatFlyCommand::forward}, 0.02, c.multiplier);
    EXPECT_NEAR(length(renderer.movementVelocity()), c.expected, 1e-4);
    const float v0 = length(renderer.movementVelocity());
    // Without a key the speed falls with a slower constant, 0.09 s, to 37 % in one step.
    renderer.advanceCameraDynamics({}, 0.09, c.multiplier);
    EXPECT_NEAR(length(renderer.movementVelocity()), v0 * std::exp(-1.0f), 1e-4);
    renderer.setControlMode(GaussianSplatControlMode::orbit);
  }
}

TEST_F(CameraTest, ReleaseInertiaDecaysAndStopsAndReducedMotionStopsAtOnce) {
  load();
  renderer.beginDrag({0, 0});
  time.now += 0.01;
  renderer.drag(GaussianSplatDragKind::rotate, {30, 0});
  renderer.endDrag();
  const float w0 = renderer.orbitAngularVelocity()[0];
  ASSERT_NE(w0, 0);
  // One step of 0.06 s is the time constant of the spin. The call returns true as long as the
  // camera still moves.
  EXPECT_TRUE(renderer.advanceCameraDynamics({}, 0.06, 1));
  EXPECT_NEAR(renderer.orbitAngularVelocity()[0], w0 * std::exp(-1.0f), 1e-4);
  // Pure exponential decay would not reach zero in this time, so the renderer has to cut a small
  // rest to exactly 0. The limit of 1000 steps keeps a failure from looping for ever.
  int steps = 0;
  while (renderer.advanceCameraDynamics({}, 0.05, 1) && steps < 1000) ++steps;
  EXPECT_LT(steps, 1000);
  EXPECT_EQ(renderer.orbitAngularVelocity()[0], 0);

  renderer.setPrefersReducedMotion(true);
  renderer.beginDrag({0, 0});
  time.now += 0.01;
  renderer.drag(GaussianSplatDragKind::pan, {30, 0});
  renderer.endDrag();
  EXPECT_EQ(renderer.panVelocity(), Float3{});
  EXPECT_EQ(renderer.orbitAngularVelocity()[0], 0);
}

TEST_F(CameraTest, ModeChangeKeepsTheEyeAndInspectionComparesByName) {
  load();
  renderer.setControlMode(GaussianSplatControlMode::fly);
  renderer.translateCamera({0.2f, 0, 0});
  const Float3 eye = renderer.eye();
  renderer.setControlMode(GaussianSplatControlMode::orbit);
  expectNear(renderer.eye(), eye);
  // The separate fly eye must be gone in orbit mode, where the eye follows from target and
  // distance.
  EXPECT_FALSE(renderer.flyEye());

  auto camera = cameraAt("img_2.jpg", {0, 0, -3}, {0, 0, 1});
  EXPECT_TRUE(renderer.setInspectionCamera(camera));
  expectNear(renderer.eye(), {0, 0, -3});
  // Playback must not take the camera away while a registered camera is being inspected.
  EXPECT_FALSE(renderer.startAutoPlayback());
  camera.position = {5, 5, 5};
  // False means no change: the image name alone identifies the camera, so the new position is
  // ignored.
  EXPECT_FALSE(renderer.setInspectionCamera(camera));  // same image name
  EXPECT_TRUE(renderer.setInspectionCamera(std::nullopt));
  // Leaving inspection resets the view; this scene has no cameras, so the default direction
  // applies.
  expectNear(renderer.cameraBasis().forward, kDefaultViewDirection);
}

TEST_F(CameraTest, FocusTurnsTowardsTheHitOverAThirdOfASecond) {
  load();
  const Float3 eye = renderer.eye();
  EXPECT_FALSE(renderer.beginFocus(std::nullopt));
  ASSERT_TRUE(renderer.beginFocus(Float3{0.5f, 0.2f, 0}));
  // Two steps of 0.16 s make up the whole 0.32 s animation: true while it runs, false once it has
  // arrived. The eye stays put and only the target moves to the hit.
  time.now += 0.16;
  EXPECT_TRUE(renderer.stepFocusAnimation());
  time.now += 0.16;
  EXPECT_FALSE(renderer.stepFocusAnimation());
  expectNear(renderer.target(), {0.5f, 0.2f, 0});
  expectNear(renderer.eye(), eye);
  renderer.setControlMode(GaussianSplatControlMode::fly);
  // Focus belongs to orbit mode, so fly refuses even a valid hit.
  EXPECT_FALSE(renderer.beginFocus(Float3{0, 0, 0}));
}

TEST_F(CameraTest, DegenerateDirectionsStayUsable) {
  load();
  // Looking straight along the level axis: side and up fall back and stay unit.
  renderer.lookAt({0, -5, 0}, {0, 0, 0}, {0, 1, 0});
  const auto basis = renderer.cameraBasis();
  EXPECT_NEAR(length(basis.side), 1, 1e-5);
  EXPECT_NEAR(length(basis.up), 1, 1e-5);
  const Uniforms u = renderer.makeUniforms(320, 240);
  for (float v : u.viewProjectionMatrix.m) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(CameraTest, UniformsFollowTheSceneSize) {
  load();
  const Uniforms u = renderer.makeUniforms(640, 480);
  const float R = r();
  EXPECT_NEAR(u.nearPlane, 0.001f * R, 1e-7);
  EXPECT_NEAR(u.farPlane, 80 * R, 1e-4);
  // 240 is half the height of 480 and 0.4799655 rad is 27.5 degrees, half of a 55 degree vertical
  // field of view; the scale is about 461 pixels.
  EXPECT_NEAR(u.projectionScale[1], 240 / std::tan(0.4799655f), 1e-2);
  EXPECT_EQ(u.maxPixelRadius, 192);
  // A new scene transform is a camera change; an equal one is none.
  const auto revision = renderer.cameraRevision();
  EXPECT_TRUE(renderer.setSceneTransform({{0, 90, 0}, {}}));
  EXPECT_FALSE(renderer.setSceneTransform({{0, 90, 0}, {}}));
  // The two calls together raise the revision by one, so the equal transform did not count.
  EXPECT_EQ(renderer.cameraRevision(), revision + 1);
}

TEST(FlyKeys, MapLikeTheirLetters) {
  EXPECT_EQ(flyCommandForKey(u"w"), GaussianSplatFlyCommand::forward);
  // U+2193 is the down arrow, which acts like S.
  EXPECT_EQ(flyCommandForKey(u"\x2193"), GaussianSplatFlyCommand::back);
  EXPECT_EQ(flyCommandForKey(u"e"), GaussianSplatFlyCommand::up);
  EXPECT_EQ(flyCommandForKey(u"q"), GaussianSplatFlyCommand::down);
  EXPECT_FALSE(flyCommandForKey(u"f"));
}

}  // namespace
}  // namespace ot
