// The review's 3D view in the application's main window under a real X server: a project whose
// reconstruction is a levelled ring capture (cameras above a floor, a cone standing on it) shows
// the floor below the cameras and the cone above the floor, in the dark and the light appearance.
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/reconstruction/sfm-database/auto_level.h"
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

// The mean row of the pixels inside `area` that `matches` picks; none when there are none.
std::optional<double> meanRow(const QImage& image, const QRect& area, const std::function<bool(QColor)>& matches) {
  double sum = 0;
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (matches(image.pixelColor(x, y))) sum += y, ++count;
  if (count < 20) return std::nullopt;
  return sum / count;
}

bool floorGreen(QColor c) { return c.green() > 110 && c.green() > c.red() + 60 && c.green() > c.blue() + 50; }
bool coneRed(QColor c) { return c.red() > 140 && c.red() > c.green() + 90 && c.red() > c.blue() + 90; }

TEST(MainWindowReview, TheLevelledSceneStandsUpright) {
  application();
  MainWindowFixture f(true);
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);

  // A project whose reconstruction the levelling turned, as a run leaves it.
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
  testing::writeRingCapture(glomap / "sparse" / "0");
  const auto level = autoLevelReconstruction(glomap / "sparse" / "0", glomap / "images", readAutoLevelMetadata);
  ASSERT_EQ(level.status, ReconstructionAutoLevelResult::Status::applied) << level.reason;

  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  workspace->selectWorkflowStep(1);
  QQuickItem* threeD = nullptr;
  OT_WAIT_FOR(!testing::findItems(window, "reviewMode_threeD").isEmpty() &&
              (threeD = testing::findItems(window, "reviewMode_threeD").first())->isVisible());
  testing::clickItem(window, threeD);
  SparseSceneItem* scene = nullptr;
  OT_WAIT_FOR((scene = qobject_cast<SparseSceneItem*>(testing::findItem(window, "sparseScene"))) && scene->isVisible() &&
              scene->width() > 200);
  ASSERT_TRUE(scene->camera().reconstruction());
  const auto& cameras = scene->camera().reconstruction()->cameras;
  ASSERT_EQ(cameras.size(), 30u);
  QTest::mouseMove(window, QPoint(2, 2));  // no camera hovered

  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TamrikTheme::instance()->setDark(dark);
    const QImage shot = testing::screenshot(window, QString("review-main-window-levelled-3d-") +
                                                        (dark ? "dark" : "light") + ".png");
    const QRect area = scene->mapRectToScene(QRectF(0, 0, scene->width(), scene->height())).toRect().adjusted(8, 8, -8, -8);
    double cameraRows = 0;
    for (const auto& camera : cameras) cameraRows += scene->mapToScene(scene->cameraPoint(camera.id)).y();
    cameraRows /= double(cameras.size());
    const auto floorRow = meanRow(shot, area, floorGreen);
    const auto coneRow = meanRow(shot, area, coneRed);
    ASSERT_TRUE(floorRow && coneRow) << "the floor and the cone are drawn";
    EXPECT_GT(*floorRow, cameraRows + 20) << "the floor lies below the cameras";
    EXPECT_LT(*coneRow, *floorRow - 5) << "the cone stands on the floor";
  }
  TamrikTheme::instance()->setDark(false);
}

}  // namespace
}  // namespace ot
