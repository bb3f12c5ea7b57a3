// The review screen in real windows (X11, OpenGL): photos wide and narrow, the report, and the 3D
// view after a drag with a hovered camera's card; in the dark and the light scheme.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <latch>
#include <gtest/gtest.h>

#include "cmake/test_main/qt_wait.h"

#include "app/reconstruction/health/health_analysis.h"
#include "cmake/test_main/quick_window.h"
#include "app/ui/review/review_items.h"
#include "app/ui/review/review_model.h"
#include "app/ui/review/tests/review_fixture.h"
#include "app/ui/shell/theme/tamrik_theme.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::centreOf;
using testing::screenshot;
QQuickItem* find(QQuickWindow* window, const QString& name) { return testing::findItem(window, name); }
void click(QQuickWindow* window, QQuickItem* item) { testing::clickItem(window, item); }

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_review_window_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// A project with a 40-camera model (one long step), 3,000 coloured points, numbered photos and a
// health report that flags one gap and two photos to review.
struct ReviewProject {
  fs::path root = fs::temp_directory_path() / ("ot-review-window-" + std::to_string(::getpid()));
  fs::path project = root / "Garden.orvaletamrik";
  fs::path images = project / "Reconstruction" / "GLOMAP" / "images";
  SparseReconstruction model = testing::reviewModel(40, 3000, true);

  ReviewProject() {
    fs::remove_all(root);
    fs::create_directories(images);
    for (const auto& camera : model.cameras) {
      if (camera.id == 40) continue;  // one photo is missing
      QImage photo(480, 320, QImage::Format_RGB32);
      QPainter painter(&photo);
      const double hue = std::fmod(camera.id * 0.061, 1.0);
      painter.fillRect(photo.rect(), QColor::fromHsvF(float(hue), 0.45f, 0.75f));
      painter.setBrush(QColor::fromHsvF(float(std::fmod(hue + 0.5, 1.0)), 0.6f, 0.5f));
      painter.drawEllipse(QPointF(240, 200), 120, 70);
      painter.setPen(Qt::white);
      QFont font;
      font.setPixelSize(72);
      painter.setFont(font);
      painter.drawText(photo.rect(), Qt::AlignCenter, QString::number(camera.id));
      painter.end();
      photo.save(QString::fromStdString((images / camera.imageName).string()), "JPG");
    }
    ReconstructionHealthReport report;
    report.generatedAt = Timestamp(std::chrono::seconds(1'760'000'000));
    auto image = [](std::string name, double score, ReasonCodes codes) {
      ReconstructionImageHealth health;
      health.imageName = std::move(name);
      health.healthScore = score;
      health.reasonCodes = std::move(codes);
      return health;
    };
    report.images = {image("frame_12.jpg", 0.3, {ReconstructionHealthReasonCode::possibleBadRegistration}),
                     image("frame_30.jpg", 0.8, {ReconstructionHealthReasonCode::weakGraphConnectivity}),
                     image("frame_31.jpg", 0.6, {})};
    writeHealthArtifacts(report, project);
  }
  ~ReviewProject() { fs::remove_all(root); }
};

constexpr char scene[] = R"(
import QtQuick
import OrvaleTamrik.Review
Window {
    id: window
    required property ReconstructionReviewModel review
    width: 1500; height: 900; visible: true
    ReconstructionReviewView { anchors.fill: parent; review: window.review }
}
)";

class ReviewWindow : public ::testing::TestWithParam<bool> {};

TEST_P(ReviewWindow, PhotosReportAnd3D) {
  application();
  useReviewViews();
  const bool dark = GetParam();
  const QString scheme = dark ? "dark" : "light";
  TamrikTheme::instance()->setDark(dark);
  ReviewProject p;
  ReconstructionReviewModel review;
  std::vector<fs::path> discarded;
  review.setExcludeImage([&](const fs::path& file) { discarded.push_back(file); });
  review.setProjectFolder(p.project);
  review.setImageDirectory(p.images);
  review.setProgress(1);
  review.setReconstruction(std::make_shared<SparseReconstruction>(p.model));

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(scene, QUrl());
  std::unique_ptr<QObject> object(
      component.createWithInitialProperties({{"review", QVariant::fromValue(static_cast<QObject*>(&review))}}));
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // The health report arrives and the frames are judged with it.
  OT_WAIT_FOR(review.hasHealthReport());
  OT_WAIT_FOR(!review.isPreparingFrames() && review.flaggedCount() >= 3);
  OT_WAIT_FOR(find(window, "wideHero") && find(window, "wideHero")->isVisible());

  // A marker and a tile select their frames.
  const auto& frames = review.frameList();
  click(window, find(window, "routeMarker_" + QString::number(frames[11].id)));
  EXPECT_EQ(review.selectedFrameID(), frames[11].id);
  click(window, find(window, "storyTile_" + QString::number(frames[1].id)));
  EXPECT_EQ(review.selectedFrameID(), frames[1].id);
  click(window, find(window, "jumpToFlagged"));
  OT_WAIT_FOR((find(window, "heroImage")->property("status").toString()) == (QString("shown")));
  const int flagged = review.selectedFrameID();
  screenshot(window, "review-" + scheme + "-photos-wide.png");

  // "Discard" hands the shown photo's file to the exclusion action.
  click(window, find(window, "discardButton"));
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0].filename().string(), "frame_" + std::to_string(flagged) + ".jpg");

  window->resize(820, 900);
  QTest::qWait(100);
  screenshot(window, "review-" + scheme + "-photos-narrow.png");
  window->resize(1500, 900);

  click(window, find(window, "reviewMode_report"));
  EXPECT_EQ(review.mode(), "report");
  screenshot(window, "review-" + scheme + "-report.png");

  click(window, find(window, "reviewMode_threeD"));
  auto* sceneItem = qobject_cast<SparseSceneItem*>(find(window, "sparseScene"));
  ASSERT_TRUE(sceneItem);
  const QPoint middle = centreOf(sceneItem);
  QTest::mousePress(window, Qt::LeftButton, {}, middle + QPoint(0, 150));
  for (int i = 1; i <= 10; ++i) QTest::mouseMove(window, middle + QPoint(i * 12, 150 - i * 4));
  QTest::mouseRelease(window, Qt::LeftButton, {}, middle + QPoint(120, 110));
  const double yawAfterDrag = sceneItem->yaw();
  EXPECT_NE(yawAfterDrag, SparseSceneCamera::initialYaw);
  // Hover a camera: its card shows its photo.
  const QRectF inside = QRectF(0, 0, sceneItem->width(), sceneItem->height()).adjusted(40, 200, -320, -40);
  std::optional<QPointF> cameraPoint;
  for (const auto& frame : frames) {
    const QPointF point = sceneItem->cameraPoint(frame.id);
    if (inside.contains(point)) {
      cameraPoint = point;
      break;
    }
  }
  ASSERT_TRUE(cameraPoint) << "a camera inside the view";
  QTest::mouseMove(window, sceneItem->mapToScene(*cameraPoint).toPoint());
  OT_WAIT_FOR(sceneItem->hasPreview());
  OT_WAIT_FOR((find(window, "previewImage")->property("status").toString()) == (QString("shown")));
  screenshot(window, "review-" + scheme + "-3d.png");

  // Reset View resets the camera.
  click(window, find(window, "resetView"));
  EXPECT_NE(sceneItem->yaw(), yawAfterDrag);
  EXPECT_EQ(sceneItem->zoom(), 1);
  TamrikTheme::instance()->setDark(false);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ReviewWindow, ::testing::Values(true, false));

// A window of 900 x 120 showing the review's story strip (null, with Qt's words logged, when
// the component cannot be made). `engine` must outlive it.
std::unique_ptr<QObject> showStoryStrip(QQmlEngine& engine, ReconstructionReviewModel& review) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import OrvaleTamrik.Review
Window {
    id: window
    required property ReconstructionReviewModel review
    width: 900; height: 120; visible: true
    ReviewStoryStrip { anchors.fill: parent; review: window.review }
}
)",
                    QUrl());
  std::unique_ptr<QObject> object(
      component.createWithInitialProperties({{"review", QVariant::fromValue(static_cast<QObject*>(&review))}}));
  if (!object) qWarning("%s", qPrintable(component.errorString()));
  return object;
}

// A rebuild of the frames (here a photo is discarded, then the health report arrives) keeps the
// strip where the person scrolled it and keeps its tiles.
TEST(ReviewStrip, KeepsItsScrollAndTilesThroughARebuild) {
  application();
  useReviewViews();
  ReviewProject p;
  ReconstructionReviewModel review;
  std::latch reportMayArrive(1);
  // However the test ends, the held load is let go before the latch goes.
  struct Release {
    std::latch& latch;
    ~Release() {
      if (!latch.try_wait()) latch.count_down();
    }
  } release{reportMayArrive};
  review.setHealthReportLoader([&](const fs::path& project) {
    reportMayArrive.wait();
    return loadProjectHealthReport(project);
  });
  review.setImageDirectory(p.images);
  review.setProgress(1);
  review.setProjectFolder(p.project);
  review.setReconstruction(std::make_shared<SparseReconstruction>(p.model));
  QQmlEngine engine;
  const std::unique_ptr<QObject> object = showStoryStrip(engine, review);
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_TRUE(window) << "the story strip's window was not made";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  OT_WAIT_FOR(!review.isPreparingFrames() && review.frameList().size() == 40);
  QQuickItem* list = find(window, "storyStrip");
  ASSERT_TRUE(list);
  list->setProperty("contentX", 2000);
  // The list makes the tiles of the new place on its next polish, later on a busy machine.
  OT_WAIT_FOR(!testing::findItems(window, "storyTile_30").isEmpty());
  const double scrolled = list->property("contentX").toDouble();
  ASSERT_GT(scrolled, 1500);
  QQuickItem* tile = find(window, "storyTile_30");
  ASSERT_TRUE(tile);
  const QPointer<QQuickItem> kept(tile);

  review.setExcludedImageNames({"frame_2.jpg"});
  OT_WAIT_FOR(!review.isPreparingFrames() && review.frameList().size() == 39);
  QTest::qWait(50);
  EXPECT_TRUE(kept) << "the tile of a frame that stayed was made again";
  EXPECT_EQ(find(window, "storyTile_30"), tile);
  // One tile less before it: the strip moves by at most one tile's step.
  EXPECT_NEAR(list->property("contentX").toDouble(), scrolled, 104.5);

  reportMayArrive.count_down();
  OT_WAIT_FOR(review.hasHealthReport());
  OT_WAIT_FOR(!review.isPreparingFrames() && review.flaggedCount() >= 3);
  QTest::qWait(50);
  EXPECT_TRUE(kept);
  EXPECT_NEAR(list->property("contentX").toDouble(), scrolled, 104.5);
}


// One turn of the wheel or swipe of the touchpad over the strip, and how far it must move it.
struct StripWheel {
  const char* label;
  QPoint pixels;  // the touchpad's
  QPoint angle;   // eighths of a degree
  double moved;   // towards the strip's end
};

// Fault: the mouse wheel did not move the strip (a sideways Flickable reads only the wheel's
// sideways part), so the frames past the window's width were out of reach but for dragging.
// The wheel and the touchpad, down or sideways, move it along by the turn, once, and stop at its ends.
TEST(ReviewStrip, TheWheelAndTheTouchpadScrollIt) {
  application();
  useReviewViews();
  ReviewProject p;
  ReconstructionReviewModel review;
  review.setImageDirectory(p.images);
  review.setProgress(1);
  review.setProjectFolder(p.project);
  review.setReconstruction(std::make_shared<SparseReconstruction>(p.model));
  QQmlEngine engine;
  const std::unique_ptr<QObject> object = showStoryStrip(engine, review);
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_TRUE(window) << "the story strip's window was not made";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  OT_WAIT_FOR(!review.isPreparingFrames() && review.frameList().size() == 40);
  QQuickItem* list = find(window, "storyStrip");
  ASSERT_TRUE(list);
  const auto contentX = [&] { return list->property("contentX").toDouble(); };
  const QPointF at(450, 60);
  QTest::mouseMove(window, at.toPoint());
  QTest::qWait(50);
  const double start = contentX();
  const auto turn = [&](QPoint pixels, QPoint angle) {
    QWheelEvent event(at, window->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &event);
    QTest::qWait(30);
  };
  const StripWheel turns[] = {
      {"a notch of the wheel down", {}, {0, -120}, 120},
      {"the touchpad down", {0, -40}, {0, -320}, 40},
      {"the touchpad sideways", {-50, 0}, {-400, 0}, 50},
      {"the wheel up", {}, {0, 120}, -120},
  };
  for (const StripWheel& t : turns) {
    SCOPED_TRACE(t.label);
    const double before = contentX();
    turn(t.pixels, t.angle);
    EXPECT_NEAR(contentX() - before, t.moved, 0.5);
  }
  // At its ends the strip stops.
  for (int i = 0; i < 200; ++i) turn({}, {0, -120});
  const double end = contentX();
  EXPECT_GT(end, start + 2000);
  EXPECT_LE(end, list->property("originX").toDouble() + list->property("contentWidth").toDouble() -
                     list->width() + list->property("rightMargin").toDouble() + 0.5);
  for (int i = 0; i < 200; ++i) turn({}, {0, 120});
  EXPECT_NEAR(contentX(), start, 0.5);
}

// A camera card with a name wider than the view offers stays within it, the name cut in the
// middle so its end (the extension) still shows.
TEST(CameraHoverPreviewCard, ALongNameIsShortenedInTheMiddle) {
  application();
  useReviewViews();
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import OrvaleTamrik.Review
Window {
    width: 400; height: 300; visible: true
    property alias card: preview
    CameraHoverPreview {
        id: preview
        maximumWidth: 300
        imageName: "a-very-long-photo-name-from-the-capture-session-of-the-garden-in-the-evening-light-0001.jpg"
    }
}
)",
                    QUrl());
  std::unique_ptr<QObject> object(component.create());
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* card = window->property("card").value<QQuickItem*>();
  ASSERT_TRUE(card);
  EXPECT_LE(card->width(), 300);
  QQuickItem* name = find(window, "previewName");
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->property("truncated").toBool());
  EXPECT_LE(name->width(), card->width() - 18);
  EXPECT_EQ(name->property("elide").toInt(), Qt::ElideMiddle);
}

}  // namespace
}  // namespace ot
