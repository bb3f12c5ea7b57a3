// The review in the application's main window under a real X server, on a ring capture whose left and
// right differ (cameras above a floor, a cone standing on it, a blue ball on the first photo's left and
// a yellow one on its right): upright, unmirrored and with W leading ahead in the 3D view, and the
// route map and the health map the same way round, levelled model or not, dark and light.
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/ui/health/health_host_model.h"
#include "app/ui/health/health_view_rules.h"
#include "app/ui/review/review_items.h"
#include "app/ui/review/tests/ring_capture.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_review_window_tests"); }

// The mean place of the pixels inside `area` that `matches` picks; none when there are few.
std::optional<QPointF> meanPlace(const QImage& image, const QRect& area, const std::function<bool(QColor)>& matches) {
  QPointF sum;
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (matches(image.pixelColor(x, y))) sum += QPointF(x, y), ++count;
  if (count < 20) return std::nullopt;
  return sum / count;
}

bool floorGreen(QColor c) { return c.green() > 110 && c.green() > c.red() + 60 && c.green() > c.blue() + 50; }
bool coneRed(QColor c) { return c.red() > 140 && c.red() > c.green() + 90 && c.red() > c.blue() + 90; }
bool leftBallBlue(QColor c) { return c.blue() > 170 && c.blue() > c.red() + 100 && c.blue() > c.green() + 70; }
bool rightBallYellow(QColor c) { return c.red() > 170 && c.green() > 150 && c.blue() < 110; }

// With the screen's y downward: below 0 when `p` lies left of the way from `from` to `to`.
double sideOf(QPointF from, QPointF to, QPointF p) {
  return (to.x() - from.x()) * (p.y() - from.y()) - (to.y() - from.y()) * (p.x() - from.x());
}
// Twice the signed area of a closed path; with the screen's y downward, above 0 when clockwise.
double signedArea(const std::vector<QPointF>& path) {
  double sum = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const QPointF& a = path[i];
    const QPointF& b = path[(i + 1) % path.size()];
    sum += a.x() * b.y() - b.x() * a.y();
  }
  return sum;
}

// Opens, in the main window, a project whose reconstruction is the ring capture as a run leaves
// it: levelled by the real levelling when `level`, else in the tool's frame; and shows the
// review's 3D mode; `scene` is its scene item and `ring` the capture's notable points.
void openRingReview(MainWindowFixture& f, QQuickWindow* window, bool level, SparseSceneItem*& scene,
                    testing::RingCapture& ring) {
  ProjectStore elsewhere(f.defaults, [] { return std::optional<fs::path>(); });
  OrvaleProject project = elsewhere.createProject("Ring", f.root / "Elsewhere");
  const fs::path glomap = project.url / "Reconstruction" / "GLOMAP";
  // The photos, in the person's folder and staged for the run.
  const fs::path photos = f.root / "Ring photos";
  fs::create_directories(photos);
  fs::create_directories(glomap / "images");
  for (int i = 1; i <= 30; ++i) {
    QImage photo(160, 120, QImage::Format_RGB32);
    photo.fill(QColor::fromHsv(i * 11, 90, 200));
    const std::string name = "frame-" + std::to_string(i) + ".jpg";
    photo.save(QString::fromStdString((photos / name).string()), "JPG");
    fs::copy_file(photos / name, glomap / "images" / name);
  }
  project = elsewhere.saveSources(
      project.id, {CaptureSource::make(CaptureSourceKind::imageFolder, "Ring photos", photos.string())});
  ring = testing::writeRingCapture(glomap / "sparse" / "0");
  // A health report, so the health mode shows its map.
  writeHealthArtifacts(ReconstructionHealthReport{}, project.url);
  if (level) {
    const auto levelled = autoLevelReconstruction(glomap / "sparse" / "0", glomap / "images", readAutoLevelMetadata);
    ASSERT_EQ(levelled.status, ReconstructionAutoLevelResult::Status::applied) << levelled.reason;
  }

  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  workspace->selectWorkflowStep(1);
  QQuickItem* threeD = nullptr;
  OT_WAIT_FOR(!testing::findItems(window, "reviewMode_threeD").isEmpty() &&
              (threeD = testing::findItems(window, "reviewMode_threeD").first())->isVisible());
  testing::clickItem(window, threeD);
  OT_WAIT_FOR((scene = qobject_cast<SparseSceneItem*>(testing::findItem(window, "sparseScene"))) && scene->isVisible() &&
              scene->width() > 200);
  ASSERT_TRUE(scene->camera().reconstruction());
  ASSERT_EQ(scene->camera().reconstruction()->cameras.size(), 30u);
  QTest::mouseMove(window, QPoint(2, 2));  // no camera hovered
}

TEST(MainWindowReview, TheLevelledSceneStandsUpright) {
  application();
  MainWindowFixture f(true);
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  SparseSceneItem* scene = nullptr;
  testing::RingCapture ring;
  ASSERT_NO_FATAL_FAILURE(openRingReview(f, window, true, scene, ring));
  const auto& cameras = scene->camera().reconstruction()->cameras;
  Vector3 coneBase{};  // the levelled model's place of the point the cone stands on
  for (const auto& point : scene->camera().reconstruction()->points)
    if (point.id == std::int64_t(ring.coneBase)) coneBase = point.position;

  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TamrikTheme::instance()->setDark(dark);
    const QImage shot = testing::screenshot(window, QString("review-main-window-levelled-3d-") +
                                                        (dark ? "dark" : "light") + ".png");
    const QRect area = scene->mapRectToScene(QRectF(0, 0, scene->width(), scene->height())).toRect().adjusted(8, 8, -8, -8);
    double cameraRows = 0;
    for (const auto& camera : cameras) cameraRows += scene->mapToScene(scene->cameraPoint(camera.id)).y();
    cameraRows /= double(cameras.size());
    const Vector3 origin = scene->camera().displayFrame()(coneBase);
    const double coneBaseRow = scene->mapToScene(*scene->camera().project(origin, scene->size())).y();
    const auto floor = meanPlace(shot, area, floorGreen);
    const auto cone = meanPlace(shot, area, coneRed);
    ASSERT_TRUE(floor && cone) << "the floor and the cone are drawn";
    EXPECT_GT(floor->y(), cameraRows + 20) << "the floor lies below the cameras";
    EXPECT_LT(cone->y(), coneBaseRow - 5) << "the cone stands on the floor";
  }
  TamrikTheme::instance()->setDark(false);
}

// The ring's first photo sees a blue ball on its left and a yellow one on its right; its photos
// were taken walking clockwise seen from above. The review shows it so everywhere, levelled model
// or not: in the first 3D view (from above) the blue ball lies left of the first camera's line of
// sight; put at that photo's own camera the blue ball is on the left and the yellow one on the
// right, and W brings the scene nearer; the route map and the health map run clockwise.
TEST(MainWindowReview, TheSceneReadsTheWayThePhotosShowIt) {
  for (const bool level : {true, false}) {
    SCOPED_TRACE(level ? "levelled" : "the tool's frame");
    application();
    MainWindowFixture f(true);
    f.makeModel();
    QQmlApplicationEngine engine;
    QQuickWindow* window = testing::openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    SparseSceneItem* scene = nullptr;
    testing::RingCapture ring;
    ASSERT_NO_FATAL_FAILURE(openRingReview(f, window, level, scene, ring));
    const SparseReconstruction& model = *scene->camera().reconstruction();
    const QString tag = level ? "levelled" : "tool-frame";
    const QRect area = scene->mapRectToScene(QRectF(0, 0, scene->width(), scene->height())).toRect().adjusted(8, 8, -8, -8);

    // The first view, from above.
    const QImage first = testing::screenshot(window, "review-main-window-ring-first-view-" + tag + ".png");
    const QPointF firstCamera = scene->mapToScene(scene->cameraPoint(model.cameras.front().id));
    const auto cone = meanPlace(first, area, coneRed);
    const auto blue = meanPlace(first, area, leftBallBlue), yellow = meanPlace(first, area, rightBallYellow);
    ASSERT_TRUE(cone && blue && yellow) << "the cone and both balls are drawn";
    EXPECT_LT(sideOf(firstCamera, *cone, *blue), 0) << "the first view is mirrored: the blue ball is on the right";
    EXPECT_GT(sideOf(firstCamera, *cone, *yellow), 0) << "the first view is mirrored: the yellow ball is on the left";

    // At the first photo's own camera, in both appearances.
    const auto& photo = model.cameras.front();
    SparseSceneCamera& camera = scene->camera();
    const Vector3 forward = camera.displayFrame()(photo.forward);
    camera.setOrientation(std::atan2(forward[0], forward[2]), std::asin(forward[1]), 1);
    camera.setTarget(camera.displayFrame()(photo.position));
    scene->update();
    double spread = 0;
    for (const bool dark : {true, false}) {
      SCOPED_TRACE(dark ? "dark" : "light");
      TamrikTheme::instance()->setDark(dark);
      const QImage shot = testing::screenshot(window, "review-main-window-ring-photo-view-" + tag + (dark ? "-dark" : "-light") + ".png");
      const auto left = meanPlace(shot, area, leftBallBlue), right = meanPlace(shot, area, rightBallYellow);
      ASSERT_TRUE(left && right) << "both balls are drawn";
      EXPECT_LT(left->x(), right->x() - 40) << "mirrored: the photo's left ball is on the right";
      EXPECT_NEAR(left->y(), right->y(), 12) << "the view is tilted";
      spread = right->x() - left->x();
    }
    TamrikTheme::instance()->setDark(false);

    // W, held for a moment through the view's own keys, brings what the photo looks at nearer.
    scene->capture()->forceActiveFocus();
    OT_WAIT_FOR(scene->capture()->hasActiveFocus());
    QTest::keyPress(window, Qt::Key_W, Qt::NoModifier);
    QTest::qWait(250);
    QTest::keyRelease(window, Qt::Key_W, Qt::NoModifier);
    QTest::qWait(50);
    const QImage nearer = testing::screenshot(window, "review-main-window-ring-photo-view-after-w-" + tag + ".png");
    const auto left = meanPlace(nearer, area, leftBallBlue), right = meanPlace(nearer, area, rightBallYellow);
    ASSERT_TRUE(left && right) << "both balls are still drawn";
    EXPECT_GT(right->x() - left->x(), spread + 5) << "W took the view away from the scene";

    // The route map of the photos' path.
    testing::clickItem(window, testing::findItem(window, "reviewMode_review"));
    std::vector<QPointF> route;
    OT_WAIT_FOR(!testing::findItems(window, "routeMarker_" + QString::number(photo.id)).isEmpty());
    for (const auto& ringCamera : model.cameras) {
      QQuickItem* marker = testing::findItem(window, "routeMarker_" + QString::number(ringCamera.id));
      ASSERT_TRUE(marker) << "camera " << ringCamera.id;
      route.push_back(marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)));
    }
    testing::screenshot(window, "review-main-window-ring-route-" + tag + ".png");
    EXPECT_GT(signedArea(route), 0) << "the route map is mirrored";

    // The health map: the cameras' path and the balls beside the first camera's line of sight.
    testing::clickItem(window, testing::findItem(window, "reviewMode_health"));
    HealthMapItem* map = nullptr;
    OT_WAIT_FOR((map = qobject_cast<HealthMapItem*>(testing::findItem(window, "healthMap"))) && map->isVisible() &&
                map->width() > 100 && map->host() && map->host()->reconstruction() &&
                !map->host()->reconstruction()->cameras.empty());
    testing::screenshot(window, "review-main-window-ring-health-" + tag + ".png");
    const SparseReconstruction& mapped = *map->host()->reconstruction();
    const MapFrame frame = mapFrame(mapped, map->width(), map->height());
    auto onMap = [&](const Vector3& position) {
      const auto [x, y] = frame.project(position);
      return QPointF(x, y);
    };
    std::vector<QPointF> path;
    for (const auto& ringCamera : mapped.cameras) path.push_back(onMap(ringCamera.position));
    EXPECT_GT(signedArea(path), 0) << "the health map is mirrored";
  }
}

}  // namespace
}  // namespace ot
