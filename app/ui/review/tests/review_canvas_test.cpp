// The route map and the sparse scene: layouts, projections, clamps and colours of painted images.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <memory>

#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"
#include "app/ui/review/route_canvas.h"
#include "app/ui/review/sparse_scene.h"
#include "app/ui/review/tests/review_fixture.h"
#include "app/ui/review/tests/ring_capture.h"
#include "app/ui/shell/theme/palette.h"

namespace ot {
namespace {
using testing::reviewCamera;
using State = ReconstructionReviewFrameState;

ReconstructionReviewFrame frameAt(std::int64_t id, Vector3 position, State state = State::connected) {
  ReconstructionReviewFrame frame;
  frame.id = id;
  frame.camera = reviewCamera(id, "f" + std::to_string(id), position);
  frame.state = state;
  return frame;
}

bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// `colour` at `alpha` over `base`.
QColor over(QColor base, QColor colour, double alpha) {
  return QColor::fromRgbF(float(base.redF() * (1 - alpha) + colour.redF() * alpha),
                          float(base.greenF() * (1 - alpha) + colour.greenF() * alpha),
                          float(base.blueF() * (1 - alpha) + colour.blueF() * alpha));
}

TEST(RouteLayout, BoundsMarginsRectangleAndProjection) {
  // No frames: the default bounds; a tiny area: the 10 x 10 rectangle.
  ReconstructionReviewRouteLayout layout = makeRouteLayout({}, SceneDisplayFrame(), 46, 46);
  EXPECT_NEAR(layout.minX, -1.36, 1e-12);  // span 2 x 0.18 = 0.36 margin
  EXPECT_EQ(layout.rect, QRectF(18, 18, 10, 10));
  // A straight route along x: z gets the 0.25 margin and the route runs through the middle.
  std::vector<ReconstructionReviewFrame> frames = {frameAt(1, {0, 0, 5}), frameAt(2, {10, 3, 5})};
  layout = makeRouteLayout(frames, SceneDisplayFrame(), 236, 136);
  EXPECT_DOUBLE_EQ(layout.minX, -1.8);
  EXPECT_DOUBLE_EQ(layout.maxY, -4.75);  // ahead: a levelled model's -z
  EXPECT_EQ(layout.rect, QRectF(18, 18, 200, 100));
  const auto first = routePoint(frames[0].camera.position, layout);
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->y(), 68, 1e-9);
  EXPECT_NEAR(first->x(), 18 + 1.8 / 13.6 * 200, 1e-9);
  // Seen from above a levelled model's larger z is nearer, lower down; larger x to the right.
  EXPECT_GT(routePoint({0, 0, 5.2}, layout)->y(), first->y());
  EXPECT_GT(routePoint({0.2, 0, 5}, layout)->x(), first->x());
  // A damaged model's non-finite positions take no part and project to nothing.
  frames.push_back(frameAt(3, {NAN, 0, INFINITY}));
  EXPECT_EQ(makeRouteLayout(frames, SceneDisplayFrame(), 236, 136).minX, layout.minX);
  EXPECT_FALSE(routePoint({NAN, 0, 0}, layout));
}

TEST(RouteLayout, MarkersSpreadOverLongRoutes) {
  std::vector<ReconstructionReviewFrame> frames;
  for (int i = 0; i < 72; ++i) frames.push_back(frameAt(i, {double(i), 0, 0}));
  EXPECT_EQ(routeMarkerFrames(frames, 72).size(), 72u);
  frames.push_back(frameAt(72, {72, 0, 0}));
  const auto markers = routeMarkerFrames(frames, 72);
  ASSERT_EQ(markers.size(), 72u);
  for (const auto& marker : markers) EXPECT_NE(marker.id, 36);
  EXPECT_EQ(markers.front().id, 0);
  EXPECT_EQ(markers.back().id, 72);
  EXPECT_EQ(routeMarkerFrames(frames, 1).size(), 73u);
}

TEST(RouteCanvas, PaintsTheWellSegmentsByTheWorseStateAndHalos) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const theme::Palette& palette = theme::palette(dark);
    const QColor base = dark ? QColor(20, 20, 22) : QColor(240, 240, 240);
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(base);
    // connected -> gap (red), gap -> review, far apart so the halos stay clear of the midpoints.
    std::vector<ReconstructionReviewFrame> frames = {frameAt(1, {0, 0, 0}), frameAt(2, {10, 0, 0}, State::gap),
                                                     frameAt(3, {10, 0, 10}, State::review)};
    const auto layout = makeRouteLayout(frames, SceneDisplayFrame(), 400, 200);
    {
      QPainter painter(&image);
      drawRouteCanvas(painter, QSizeF(400, 200), frames, 3, layout, dark);
    }
    const QColor well = over(base, palette.reviewWell, palette.reviewWell.alphaF());
    EXPECT_TRUE(near(image.pixelColor(2, 2), well));
    const QPointF a = *routePoint(frames[0].camera.position, layout), b = *routePoint(frames[1].camera.position, layout);
    const QColor mid = image.pixelColor(((a + b) / 2).toPoint());
    EXPECT_GT(mid.red(), mid.green() + 40) << "the connected-gap segment is red";
    // The selected frame's halo (radius 11, 18%) reaches further than another's (radius 5).
    const QPointF c = *routePoint(frames[2].camera.position, layout);
    EXPECT_FALSE(near(image.pixelColor((c + QPointF(8, 0)).toPoint()), well, 2));
    EXPECT_TRUE(near(image.pixelColor((a + QPointF(8, 8)).toPoint()), well, 2));
  }
}

TEST(SparseScene, ProjectsLikeTheWorkedExample) {
  // Target at the origin, radius 2 there, yaw 0, pitch 0, zoom 1, 800 x 600: scale 246.
  SparseReconstruction model;
  model.points = {{1, {0, 0, 0}, {1, 1, 1}}};
  model.renderPoints = model.points;
  model.sceneCenter = {0, 0, 0};
  model.viewRadius = 2;
  SparseSceneCamera camera;
  camera.setReconstruction(&model);
  camera.setOrientation(0, 0, 1);
  const QSizeF size(800, 600);
  EXPECT_DOUBLE_EQ(camera.scale(size), 246);
  EXPECT_EQ(camera.project({1, 0, 0}, size), QPointF(646, 300));
  EXPECT_EQ(camera.project({0, 1, 0}, size), QPointF(400, 54));
  // A model without cameras is taken as levelled: its +Y stays up.
  EXPECT_EQ(camera.project(camera.displayFrame()({0, 1, 0}), size), QPointF(400, 54));
  EXPECT_FALSE(camera.project({NAN, 0, 0}, size));
}

using SparseSceneUpright = testing::TempFolderTest;

// Whatever the levelling did, the view shows the scene upright and unmirrored: at the first view
// and while the person turns it, the floor lies below every camera and the cone points up; seen
// along a camera, its right is to the right and its up upward.
TEST_F(SparseSceneUpright, TheFloorLiesBelowTheCameras) {
  struct Case {
    const char* what;
    int cameras;
    bool toolFrame;
    bool level;
  };
  for (const Case c : {Case{"levelled by the cameras' vertical", 30, true, true},
                       Case{"levelling skipped: the tool's frame", 30, true, false},
                       Case{"a level model with too few cameras for a vertical", 5, false, false},
                       Case{"too few cameras in the tool's frame", 5, true, false}}) {
    SCOPED_TRACE(c.what);
    const auto capture = folder_ / c.what;
    const auto ring = testing::writeRingCapture(capture / "sparse" / "0", c.cameras, c.toolFrame);
    if (c.level) {
      const auto result = autoLevelReconstruction(capture / "sparse" / "0", capture / "images", readAutoLevelMetadata);
      ASSERT_EQ(result.status, ReconstructionAutoLevelResult::Status::applied) << result.reason;
    }
    const auto model = loadSparseReconstruction(capture / "sparse");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->cameras.size(), std::size_t(c.cameras));
    auto position = [&](std::uint64_t id) {
      for (const auto& point : model->points)
        if (point.id == std::int64_t(id)) return point.position;
      ADD_FAILURE() << "no point " << id;
      return Vector3{};
    };

    SparseSceneCamera camera;
    camera.setReconstruction(&*model);
    camera.reset();
    const QSizeF size(800, 600);
    auto screen = [&](const Vector3& p) { return *camera.project(camera.displayFrame()(p), size); };
    for (const double turn : {0.0, 150.0, 420.0}) {
      SCOPED_TRACE(turn);
      camera.rotate(turn, 0);
      for (std::size_t i = 0; i < model->cameras.size(); ++i) {
        EXPECT_GT(screen(position(ring.floorBelowCamera[i])).y(), screen(model->cameras[i].position).y() + 20)
            << "camera " << model->cameras[i].id;
      }
      EXPECT_LT(screen(position(ring.coneApex)).y(), screen(position(ring.coneBase)).y() - 20);
    }

    const auto& first = model->cameras.front();
    const Vector3 forward = camera.displayFrame()(first.forward);
    camera.setOrientation(std::atan2(forward[0], forward[2]), std::asin(forward[1]), 1);
    auto along = [&](const Vector3& direction) {
      const Vector3 p = first.position;
      return screen({p[0] + direction[0], p[1] + direction[1], p[2] + direction[2]}) - screen(p);
    };
    EXPECT_GT(along(first.right).x(), 20) << "mirrored";
    EXPECT_LT(along(first.up).y(), -20) << "upside down";
  }
}

// Twice the signed area of a closed path; with the screen's y downward, above 0 when the path
// runs clockwise on the screen.
double signedArea(const std::vector<QPointF>& path) {
  double sum = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const QPointF& a = path[i];
    const QPointF& b = path[(i + 1) % path.size()];
    sum += a.x() * b.y() - b.x() * a.y();
  }
  return sum;
}

struct RingCase {
  const char* what;
  bool toolFrame;
  bool level;
};
constexpr RingCase kRingCases[] = {{"levelled by the cameras' vertical", true, true},
                                   {"levelling skipped: the tool's frame", true, false},
                                   {"written level", false, false}};

using SparseSceneFromAPhoto = testing::TempFolderTest;

// Put at a photo's own camera, the view shows what the photo shows: the ball on the photo's left
// on the left, the one on its right on the right, the cone upright; W takes the view towards what
// the photo looks at, S away from it.
TEST_F(SparseSceneFromAPhoto, LeftStaysLeftAndForwardIsAhead) {
  for (const RingCase& c : kRingCases) {
    SCOPED_TRACE(c.what);
    const auto capture = folder_ / c.what;
    const auto ring = testing::writeRingCapture(capture / "sparse" / "0", 30, c.toolFrame);
    if (c.level) {
      const auto result = autoLevelReconstruction(capture / "sparse" / "0", capture / "images", readAutoLevelMetadata);
      ASSERT_EQ(result.status, ReconstructionAutoLevelResult::Status::applied) << result.reason;
    }
    const auto model = loadSparseReconstruction(capture / "sparse");
    ASSERT_TRUE(model);
    auto position = [&](std::uint64_t id) {
      for (const auto& point : model->points)
        if (point.id == std::int64_t(id)) return point.position;
      ADD_FAILURE() << "no point " << id;
      return Vector3{};
    };
    const auto& photo = model->cameras.front();
    ASSERT_EQ(photo.imageName, "frame-1.jpg");

    SparseSceneCamera camera;
    camera.setReconstruction(&*model);
    const SceneDisplayFrame& frame = camera.displayFrame();
    const Vector3 forward = frame(photo.forward);
    camera.setOrientation(std::atan2(forward[0], forward[2]), std::asin(forward[1]), 1);
    camera.setTarget(frame(photo.position));
    const QSizeF size(800, 600);
    auto screen = [&](std::uint64_t id) { return *camera.project(frame(position(id)), size); };
    EXPECT_LT(screen(ring.leftBall).x(), screen(ring.rightBall).x() - 100) << "mirrored";
    EXPECT_NEAR(screen(ring.leftBall).y(), screen(ring.rightBall).y(), 2) << "tilted";
    EXPECT_LT(screen(ring.coneApex).y(), screen(ring.coneBase).y() - 50) << "upside down";

    using K = SceneViewportKeyCommand;
    const Vector3 look = frame(position(ring.coneBase));  // beneath the point the photo looks at
    auto distanceToLook = [&](const SparseSceneCamera& c) {
      const Vector3 t = c.currentTarget();
      return std::hypot(t[0] - look[0], t[1] - look[1], t[2] - look[2]);
    };
    for (const auto& [key, nearer] : {std::pair{K::forward, true}, std::pair{K::back, false}}) {
      SparseSceneCamera moved = camera;
      moved.keyMovement({key}, 0.05, 1);
      EXPECT_EQ(distanceToLook(moved) < distanceToLook(camera), nearer) << (nearer ? "W" : "S");
      EXPECT_EQ(moved.scale(size) > camera.scale(size), nearer) << "the scene grows as the view comes nearer";
    }
  }
}

// The view's first sight of a model is the one its photos give, from above the floor: the first
// camera's left ball lies left of its line of sight, and W leads into the scene. (Not the fixed
// orientation of an empty view, which looks up from under the floor: a mirror image to the eye.)
TEST_F(SparseSceneFromAPhoto, TheFirstViewLooksDownOnTheScene) {
  for (const RingCase& c : kRingCases) {
    SCOPED_TRACE(c.what);
    const auto capture = folder_ / c.what;
    const auto ring = testing::writeRingCapture(capture / "sparse" / "0", 30, c.toolFrame);
    if (c.level) {
      const auto result = autoLevelReconstruction(capture / "sparse" / "0", capture / "images", readAutoLevelMetadata);
      ASSERT_EQ(result.status, ReconstructionAutoLevelResult::Status::applied) << result.reason;
    }
    const auto model = loadSparseReconstruction(capture / "sparse");
    ASSERT_TRUE(model);
    auto position = [&](std::uint64_t id) {
      for (const auto& point : model->points)
        if (point.id == std::int64_t(id)) return point.position;
      ADD_FAILURE() << "no point " << id;
      return Vector3{};
    };
    SparseSceneCamera camera;
    camera.setReconstruction(&*model);
    EXPECT_EQ((SceneOrientation{camera.yaw(), camera.pitch()}), initialSceneOrientation(&*model));
    EXPECT_LT(camera.pitch(), -0.3) << "the first view looks up from under the floor";

    const QSizeF size(800, 600);
    auto screen = [&](const Vector3& p) { return *camera.project(camera.displayFrame()(p), size); };
    const QPointF from = screen(model->cameras.front().position), to = screen(position(ring.coneBase));
    auto side = [&](const QPointF& p) {
      return (to.x() - from.x()) * (p.y() - from.y()) - (to.y() - from.y()) * (p.x() - from.x());
    };
    EXPECT_LT(side(screen(position(ring.leftBall))), 0) << "mirrored: the left ball is on the right";
    EXPECT_GT(side(screen(position(ring.rightBall))), 0) << "mirrored: the right ball is on the left";

    SparseSceneCamera moved = camera;
    moved.keyMovement({SceneViewportKeyCommand::forward}, 0.05, 1);
    EXPECT_GT(moved.scale(size), camera.scale(size)) << "W leads away from the scene";
    // A run's next model keeps the view the person has, though the one before is gone by then
    // (the review drops it first); after an empty view a model is seen afresh.
    auto previous = std::make_unique<SparseReconstruction>(*model);
    camera.setReconstruction(previous.get());
    camera.rotate(100, 0);
    const double turned = camera.yaw();
    previous.reset();
    const SparseReconstruction next = *model;
    camera.setReconstruction(&next);
    EXPECT_EQ(camera.yaw(), turned);
    const SparseReconstruction empty;
    camera.setReconstruction(&empty);
    camera.setReconstruction(&next);
    EXPECT_EQ(camera.yaw(), initialSceneOrientation(&next).yaw);
  }
}

// The ring's photos were taken walking clockwise seen from above; the 3D view looking straight
// down and the route map show them so, whatever frame the model is in.
TEST_F(SparseSceneFromAPhoto, TheRouteRunsTheWayTheTopViewShowsIt) {
  for (const RingCase& c : kRingCases) {
    SCOPED_TRACE(c.what);
    const auto capture = folder_ / c.what;
    testing::writeRingCapture(capture / "sparse" / "0", 30, c.toolFrame);
    if (c.level) {
      const auto result = autoLevelReconstruction(capture / "sparse" / "0", capture / "images", readAutoLevelMetadata);
      ASSERT_EQ(result.status, ReconstructionAutoLevelResult::Status::applied) << result.reason;
    }
    const auto model = loadSparseReconstruction(capture / "sparse");
    ASSERT_TRUE(model);
    SparseSceneCamera camera;
    camera.setReconstruction(&*model);
    camera.reset();
    const QSizeF size(800, 600);
    std::vector<QPointF> topView, route;
    std::vector<ReconstructionReviewFrame> frames;
    for (const auto& ringCamera : model->cameras) frames.push_back(frameAt(ringCamera.id, ringCamera.position));
    const auto layout = makeRouteLayout(frames, camera.displayFrame(), 400, 400);
    for (const double yaw : {0.0, 2.0, 4.0}) {
      camera.setOrientation(yaw, -1.35, 1);
      topView.clear();
      for (const auto& ringCamera : model->cameras)
        topView.push_back(*camera.project(camera.displayFrame()(ringCamera.position), size));
      EXPECT_GT(signedArea(topView), 0) << "the top view at yaw " << yaw << " is mirrored";
    }
    for (const auto& frame : frames) route.push_back(*routePoint(frame.camera.position, layout));
    EXPECT_GT(signedArea(route), 0) << "the route map is mirrored";
  }
}

TEST(SparseScene, ClampsAndMovement) {
  const SparseReconstruction model = testing::reviewModel(12, 50);
  SparseSceneCamera camera;
  camera.setReconstruction(&model);

  const double firstYaw = camera.yaw();  // the model's own first orientation
  camera.rotate(0, -1000);
  EXPECT_DOUBLE_EQ(camera.pitch(), 1.35);
  camera.dragEnded();
  camera.rotate(10, 0);  // the next drag starts from the clamped pitch
  EXPECT_DOUBLE_EQ(camera.pitch(), 1.35);
  EXPECT_DOUBLE_EQ(camera.yaw(), firstYaw + 0.08);

  camera.scroll(0);
  EXPECT_EQ(camera.zoom(), 1);
  camera.magnify(-0.9);
  EXPECT_DOUBLE_EQ(camera.zoom(), 0.2);
  for (int i = 0; i < 10; ++i) camera.scroll(-5000);
  EXPECT_DOUBLE_EQ(camera.zoom(), 0.01);
  for (int i = 0; i < 10; ++i) camera.magnify(50);
  EXPECT_DOUBLE_EQ(camera.zoom(), 1500);

  using K = SceneViewportKeyCommand;
  auto moved = [&](std::set<K> keys, double dt) {
    SparseSceneCamera c;
    c.setReconstruction(&model);
    const Vector3 before = c.currentTarget();
    c.keyMovement(keys, dt, 1);
    const Vector3 after = c.currentTarget();
    return std::hypot(after[0] - before[0], after[1] - before[1], after[2] - before[2]);
  };
  EXPECT_EQ(moved({K::forward, K::back}, 0.02), 0);
  EXPECT_NEAR(moved({K::forward, K::right}, 0.02), moved({K::forward}, 0.02), 1e-12);
  EXPECT_NEAR(moved({K::forward}, 0.2), moved({K::forward}, 0.05), 1e-12);
  EXPECT_EQ(moved({K::forward}, 0), 0);
}

TEST(SparseScene, PyramidSamplingHitTargetsOrientationResetAndPlaceholder) {
  std::vector<SparseReconstruction::Camera> cameras;
  for (int i = 0; i < 181; ++i) cameras.push_back(reviewCamera(1000 - i, "c", {double(i), 0, 0}));
  std::vector<SparseReconstruction::Camera> exactly(cameras.begin(), cameras.begin() + 180);
  const auto all = sampleSceneCameras(exactly, {});
  ASSERT_EQ(all.size(), 180u);
  EXPECT_LT(all.front().id, all.back().id);
  // 910 is the one camera the even spread skips; 900 is in it and is not drawn twice.
  const auto sampled = sampleSceneCameras(cameras, {900, 910});
  EXPECT_EQ(sampled.size(), 181u);
  EXPECT_TRUE((sampled[0].id == 900 && sampled[1].id == 910) || (sampled[0].id == 910 && sampled[1].id == 900));
  EXPECT_EQ(sampled[2].id, 820);   // the lowest id
  EXPECT_EQ(sampled.back().id, 1000);

  const SparseReconstruction model = testing::reviewModel(8, 20);
  SparseSceneCamera camera;
  camera.setReconstruction(&model);
  auto targets = camera.hitTargets(QSizeF(800, 600));
  ASSERT_EQ(targets.size(), 8u);
  EXPECT_EQ(targets[2].radius, 14);
  camera.select(3);
  targets = camera.hitTargets(QSizeF(800, 600));
  EXPECT_EQ(targets[2].radius, 18);
  ASSERT_TRUE(camera.previewCamera());
  EXPECT_EQ(camera.previewCamera()->id, 3);
  camera.hover(5);
  EXPECT_EQ(camera.previewCamera()->id, 5);
  camera.hover(std::nullopt);
  EXPECT_EQ(camera.previewCamera()->id, 3);

  // The cameras look at the circle's centre: the mean view direction is near zero, so the
  // default orientation stays; one camera gives its own direction.
  SparseReconstruction one = makeSparseReconstruction({reviewCamera(1, "a", {0, 0, 0}, {1, 0, 0})}, {}, std::nullopt);
  const SceneOrientation facing = initialSceneOrientation(&one);
  EXPECT_NEAR(facing.yaw, M_PI / 2, 1e-12);
  EXPECT_NEAR(facing.pitch, 0, 1e-12);
  EXPECT_EQ(initialSceneOrientation(nullptr), (SceneOrientation{-0.42, -0.28}));

  camera.scroll(300);
  camera.rotate(50, 20);
  camera.reset();
  EXPECT_EQ(camera.zoom(), 1);
  EXPECT_EQ(camera.selectedCameraID(), 3);
  ASSERT_TRUE(camera.sceneTarget());
  EXPECT_EQ(*camera.sceneTarget(), camera.displayFrame()(model.cameraCenter));

  struct Dots {
    double progress;
    int count;
  };
  for (const Dots d : {Dots{0.5, 40}, Dots{2, 80}, Dots{0, 0}, Dots{0.01, 8}, Dots{NAN, 0}})
    EXPECT_EQ(sceneProgressDotCount(d.progress), d.count) << d.progress;
}

TEST(SparseScene, PaintsPointsWithHalosOnlyInLightAndSkipsDamagedValues) {
  SparseReconstruction model;
  model.points = {{1, {0, 0, 0}, {1, 0, 0}}, {2, {NAN, 0, 0}, {0, 1, 0}}, {3, {0.5, 0, 0}, {NAN, 0, 0}}};
  model.renderPoints = model.points;
  model.viewRadius = 2;
  for (const bool dark : {true, false}) {
    SparseSceneCamera camera;
    camera.setReconstruction(&model);
    camera.setOrientation(0, 0, 1);
    QImage image(201, 201, QImage::Format_ARGB32_Premultiplied);  // the point lands on a pixel's centre
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      drawSparseScene(painter, QSizeF(201, 201), camera, 0, dark);
    }
    const QColor background = theme::palette(dark).reviewPanel;
    EXPECT_TRUE(near(image.pixelColor(200, 1), background, 4)) << dark;
    const QColor centre = image.pixelColor(100, 100);
    EXPECT_GT(centre.red(), centre.green() + 60) << "the red point is drawn";
    // Just outside the point: the halo darkens the light background only.
    const QColor rim = image.pixelColor(101, 101);
    if (dark) EXPECT_GE(rim.lightness(), background.lightness() - 2);  // no dark halo
    else EXPECT_LT(rim.lightness(), background.lightness() - 8);
  }
}

}  // namespace
}  // namespace ot
