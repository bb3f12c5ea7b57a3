// The media grid beside the inspector in a real window (Xvfb, OpenGL on llvmpipe) on a project
// folder the test makes: photos (some EXIF-turned), a 1080p video with extracted keyframes and a
// portrait clip. It walks through what a person does and saves screenshots, dark and light,
// into the build tree's "screenshots" folder.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/media/capture/capture_media.h"
#include "app/media/capture/large_dataset_advisory.h"
#include "app/ui/media/media_inspector_model.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/new_project_sheet_model.h"
#include "app/ui/media/tests/app_instance.h"
#include "app/ui/media/tests/media_fixture.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::centreOf;

// A real window decodes 1080p pictures and plays video on a machine that may be busy.
#define WAIT_LONG(condition) \
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, 20000)) << #condition
using testing::findItems;

// The inspector has no state of its own here: item, snapshot and projectPath are bound to the
// grid, so selecting a card is what fills it. The tests find the parts by objectName. At 1280 wide
// the grid gets 1280 - 32 - 16 - 380 = 852 pixels.
constexpr char scene[] = R"(
import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Media
Window {
    id: window
    width: 1280; height: 800; visible: true
    color: TamrikTheme.windowBackground
    property var newProjectModel
    CaptureMediaGridView {
        id: grid
        objectName: "grid"
        x: 16; y: 16
        width: window.width - 32 - 16 - 380
        height: window.height - 32
    }
    MediaInspectorView {
        objectName: "inspector"
        x: grid.x + grid.width + 16; y: 16
        width: 380
        height: window.height - 32
        item: grid.selectedItem
        snapshot: grid.snapshot
        projectPath: grid.projectPath
    }
    LocalProcessingAdvisorySheet { objectName: "advisory" }
    NewProjectSheetView { objectName: "newProject"; model: window.newProjectModel }
}
)";

// Owns the folder on disk for as long as the suite runs. The process id in its name keeps two runs
// at the same time from deleting each other's files.
struct Project {
  fs::path root;
  testing::MediaProjectFixture media;
  Project() {
    root = fs::temp_directory_path() / ("ot-media-window-" + std::to_string(::getpid()));
    // Process ids are reused, so a crashed run may have left a folder of this name; its files
    // would mix with the new ones.
    fs::remove_all(root);
    media = testing::makeMediaProject(root);
  }
  ~Project() {
    // The overload with an error code reports failure instead of throwing, and an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The project is made once for the suite and shared; the engine, window and sheet model are new
// for each test. The helpers below look items up again on each call, because the grid replaces its
// items when its rows change.
class MediaWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { project = new Project; }
  static void TearDownTestSuite() {
    delete project;
    project = nullptr;
  }
  void SetUp() override {
    testing::coreApplication();
    useTamrikTheme();
    useMediaViews();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    addMediaThumbnailProvider(*engine);
    QQmlComponent component(engine.get());
    component.setData(scene, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    // A QML error leaves the window null, and the component's own message is the only clue. A
    // fatal failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(window) << component.errorString().toStdString();
    window->setProperty("newProjectModel", QVariant::fromValue<QObject*>(&sheet));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    grid = window->findChild<QObject*>("grid");
    inspector = window->findChild<QObject*>("inspector");
    grid->setProperty("projectPath", QString::fromStdString(project->media.projectPath.string()));
    grid->setProperty("sources", QVariant::fromValue(project->media.sources));
    // Kept in the fixture because the walk swaps in an empty snapshot and must put this one back.
    snapshot = makeCaptureMediaSnapshot(project->media.sources, project->media.projectPath);
    grid->setProperty("snapshot", QVariant::fromValue(snapshot));
  }
  void TearDown() override {
    // The window goes first: its items need their engine, and they refer to the sheet model, which
    // as a member dies only after TearDown.
    window.reset();
    engine.reset();
  }

  // Finds the named items that are at least partly inside the window. Items already given to
  // deleteLater are flushed first, or rows just replaced would still be found and counted. The
  // pointers hold only until the rows are rebuilt.
  QList<QQuickItem*> visible(const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QQuickItem*> found;
    for (QQuickItem* item : findItems(window.get(), name)) {
      if (!item->isVisible()) continue;
      const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
      if (box.intersects(QRectF(0, 0, window->width(), window->height()))) found << item;
    }
    return found;
  }
  // Every card on screen shows its picture.
  bool everyVisibleTileHasItsPicture() {
    QQuickItem* list = findItems(window.get(), "mediaRows").value(0);
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    // Counted so that a grid with no cards yet, where no picture is missing, does not pass as
    // ready.
    int shown = 0;
    for (QQuickItem* thumb : visible("tileThumbnail")) {
      const QRectF box = thumb->mapRectToScene(QRectF(0, 0, thumb->width(), thumb->height()));
      // A card can lie inside the window yet outside the list's own area, scrolled out of view;
      // its picture is not waited for.
      if (!box.intersects(view)) continue;
      if (!thumb->property("hasPicture").toBool()) return false;
      ++shown;
    }
    return shown > 0;
  }
  // Scrolls the grid until the card is wholly in view.
  void scrollTo(const QString& displayName) {
    QQuickItem* list = findItems(window.get(), "mediaRows").value(0);
    // The search only moves downwards, so it has to start at the top.
    list->setProperty("contentY", 0);
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    // Each round of the wait moves 60 pixels further, and the event loop runs between rounds so
    // the list can lay out the rows that come into view. A fatal failure here leaves only this
    // helper; the caller goes on and meets the missing card itself.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (QQuickItem* tile : visible("mediaTile")) {
            if (tile->property("item").toMap()["displayName"].toString() != displayName) continue;
            const QRectF box = tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()));
            if (view.contains(box)) return true;
          }
          list->setProperty("contentY", list->property("contentY").toDouble() + 60);
          return false;
        },
        10000))
        << displayName.toStdString();
  }
  // Finds only cards on screen, so scroll to a card further down first. A missing one gives null
  // and a recorded failure, and click() then refuses the null.
  QQuickItem* tileNamed(const QString& displayName) {
    for (QQuickItem* tile : visible("mediaTile")) {
      if (tile->property("item").toMap()["displayName"].toString() == displayName) return tile;
    }
    ADD_FAILURE() << "no tile " << displayName.toStdString();
    return nullptr;
  }
  // Clicks a group's collapse button, found by the group's title.
  void toggleGroup(const QString& title) {
    for (QQuickItem* button : visible("collapseButton")) {
      QList<QQuickItem*> titles;
      testing::collectItems(button, "groupTitle", titles);
      if (!titles.isEmpty() && titles[0]->property("text").toString() == title) {
        click(button);  // the rows are rebuilt: the other buttons may be gone
        return;
      }
    }
    ADD_FAILURE() << "no group " << title.toStdString();
  }
  void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_TRUE(item);
    // The pointer moves before the press so that hover handling sees it arrive, as with a real
    // mouse. The short wait at the end runs the event loop, letting bindings and handlers finish
    // before the caller looks.
    QTest::mouseMove(window.get(), centreOf(item));
    QTest::mouseClick(window.get(), button, {}, centreOf(item));
    QTest::qWait(60);
  }
  // Checks only that a picture was taken, not what it shows. "media-empty" in the dark walk
  // becomes "media-empty-dark.png".
  void shoot(const std::string& name, bool dark) {
    const QImage shot = testing::screenshot(window.get(), QString::fromStdString(name + (dark ? "-dark" : "-light") + ".png"));
    EXPECT_FALSE(shot.isNull());
  }
  void walkThrough(bool dark);

  static Project* project;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
  QObject* grid = nullptr;
  QObject* inspector = nullptr;
  CaptureMediaSnapshot snapshot;
  NewProjectSheetModel sheet;
};

Project* MediaWindow::project = nullptr;

// Runs twice on the same window, so each change to the grid and inspector must be undone before
// the end: the extraction state, the collapsed group and the empty snapshot. The selection is
// cleared by the test between the walks.
void MediaWindow::walkThrough(bool dark) {
  TamrikTheme::instance()->setDark(dark);
  ASSERT_TRUE(QTest::qWaitFor([&] { return everyVisibleTileHasItsPicture(); }, 20000));

  shoot("media-grid-top", dark);
  // Scrubbing a video card: the marker and the frame follow the pointer.
  scrollTo("Orbit 1080p.mp4");
  ASSERT_TRUE(QTest::qWaitFor([&] { return everyVisibleTileHasItsPicture(); }, 20000));
  QQuickItem* video = tileNamed("Orbit 1080p.mp4");
  ASSERT_TRUE(video);
  QQuickItem* thumb = nullptr;
  {
    QList<QQuickItem*> inside;
    testing::collectItems(video, "tileThumbnail", inside);
    ASSERT_EQ(inside.size(), 1);
    thumb = inside.first();
  }
  // Taken once and used by every later hover, which is right only while the grid is neither
  // scrolled nor rebuilt. The last hover comes before both.
  const QPointF origin = thumb->mapToScene(QPointF(0, 0));
  auto hover = [&](double fraction) {
    QTest::mouseMove(window.get(), (origin + QPointF(thumb->width() * fraction, thumb->height() / 2)).toPoint());
  };
  hover(0.1);
  hover(0.3);
  // The shown identity changes only once the frame's picture is up, so this waits for the load and
  // not just for the pointer. At 0.3 of the width it must end in 7, at 0.8 in 19.
  const bool scrubbed = QTest::qWaitFor([&] { return thumb->property("shownIdentity").toString().endsWith("|7"); }, 20000);
  ASSERT_TRUE(scrubbed) << "fraction " << video->property("scrubFraction").toString().toStdString() << " hovering "
                        << video->property("isHovering").toBool() << " load "
                        << thumb->property("loadIdentity").toString().toStdString() << " shown "
                        << thumb->property("shownIdentity").toString().toStdString();
  QList<QQuickItem*> marker;
  testing::collectItems(video, "scrubMarker", marker);
  ASSERT_EQ(marker.size(), 1);
  EXPECT_TRUE(marker[0]->isVisible());
  const double firstX = marker[0]->x();
  hover(0.8);
  WAIT_LONG(thumb->property("shownIdentity").toString().endsWith("|19"));
  EXPECT_GT(marker[0]->x(), firstX);

  // A photo, then the video, in the inspector.
  click(tileNamed("IMG_1029.jpg"));
  // The item is looked up anew in each round, since the inspector may not have made it yet; the
  // first half guards the index in the second.
  WAIT_LONG(findItems(window.get(), "inspectorThumbnail").value(0) &&
              findItems(window.get(), "inspectorThumbnail")[0]->property("hasPicture").toBool());
  WAIT_LONG(visible("statRow").size() == 2 && visible("statRow")[1]->property("value").toString() != "Reading");
  // Back over the video card, so the picture shows a card being scrubbed while the photo stays
  // selected.
  hover(0.8);
  QTest::qWait(200);
  shoot("media-grid-photo", dark);

  click(video);
  // Size, resolution, duration, frames, codec and what becomes of its damaged frames (the size
  // comes first, before the reader has read the video).
  WAIT_LONG(visible("statRow").size() == 6 && visible("statRow")[2]->property("value").toString() != "Reading");
  QQuickItem* play = visible("playButton").value(0);
  ASSERT_TRUE(play);
  auto* controller = inspector->property("player").value<QQuickItem*>()->property("controller").value<QObject*>();
  ASSERT_TRUE(controller);
  WAIT_LONG(controller->property("duration").toDouble() > 9);
  click(play);
  QTest::qWait(1000);
  WAIT_LONG(controller->property("currentTime").toDouble() > 0.5);
  // Pausing holds currentTime still, so the handle is where the next lines compute it.
  click(play);
  // Drag the slider's handle to about two thirds.
  QQuickItem* slider = visible("playbackSlider").value(0);
  ASSERT_TRUE(slider);
  // The handle's place follows from the time: on a slider 300 wide, at 1 s of 10 s, the press
  // lands at 300 * 0.1 + 8 = 38.
  const QPointF from = slider->mapToScene(QPointF(slider->width() * controller->property("currentTime").toDouble() /
                                                       controller->property("sliderMaximum").toDouble() + 8,
                                                   slider->height() / 2));
  const QPointF to = slider->mapToScene(QPointF(slider->width() * 0.66, slider->height() / 2));
  QTest::mousePress(window.get(), Qt::LeftButton, {}, from.toPoint());
  // Ten small moves with pauses make this a drag; step 5 is halfway between the two points.
  for (int step = 1; step <= 10; ++step) {
    QTest::mouseMove(window.get(), (from + (to - from) * step / 10.0).toPoint());
    QTest::qWait(20);
  }
  QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to.toPoint());
  // Two thirds of more than 9 s is about 6 s, while playback stopped far earlier, so passing 5 s
  // shows that the drag did the seeking.
  WAIT_LONG(controller->property("currentTime").toDouble() > 5);
  click(visible("frameOptionsDisclosure").value(0));
  click(visible("presetChip").value(1));
  QTest::qWait(600);  // the seek's picture
  shoot("media-video-options", dark);

  // An extraction in progress (scripted), with a card's context menu open.
  inspector->setProperty("isExtractingFrames", true);
  inspector->setProperty("frameExtractionProgress", QVariantMap{{"completedFrames", 42}, {"totalFrames", 120}});
  inspector->setProperty("frameExtractionMessage", "Extracting keyframes from Orbit 1080p.mp4: 42 of 120 selected frames");
  click(tileNamed("IMG_1029.jpg"), Qt::RightButton);
  QTest::qWait(300);
  shoot("media-extracting-menu", dark);
  // Closes the menu, which would otherwise take the clicks that follow.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  inspector->setProperty("isExtractingFrames", false);
  inspector->setProperty("frameExtractionProgress", QVariant());
  inspector->setProperty("frameExtractionMessage", QString());

  // The portrait clip in the inspector, and a collapsed group.
  scrollTo("Portrait clip.mp4");
  click(tileNamed("Portrait clip.mp4"));
  WAIT_LONG(visible("statRow").size() == 6 && visible("statRow")[1]->property("value").toString() != "Reading");
  // scrollTo left the grid further down, and toggleGroup finds only buttons on screen.
  findItems(window.get(), "mediaRows")[0]->setProperty("contentY", 0);
  QTest::qWait(100);
  toggleGroup("Walk around the garden");
  WAIT_LONG(everyVisibleTileHasItsPicture());
  QTest::qWait(800);  // the portrait clip's first picture
  shoot("media-collapsed-portrait", dark);
  toggleGroup("Walk around the garden");

  // The sheets.
  const auto advisory = makeLocalProcessingAdvisory(640, 1, 64ull << 30, 3900);
  ASSERT_TRUE(advisory);
  QObject* advisorySheet = window->findChild<QObject*>("advisory");
  advisorySheet->setProperty("workloadSummary", QString::fromStdString(advisory->workloadSummary));
  QMetaObject::invokeMethod(advisorySheet, "open");
  shoot("media-advisory-sheet", dark);
  // Closed before the next sheet opens, so the two do not overlap in its screenshot.
  QMetaObject::invokeMethod(advisorySheet, "close");
  QObject* newProject = window->findChild<QObject*>("newProject");
  sheet.setProjectName("Garden at dusk");
  QMetaObject::invokeMethod(newProject, "open");
  shoot("media-new-project-sheet", dark);
  QMetaObject::invokeMethod(newProject, "close");

  // The empty state.
  grid->setProperty("snapshot", QVariant::fromValue(CaptureMediaSnapshot{}));
  WAIT_LONG(visible("emptyState").size() == 1);
  shoot("media-empty", dark);
  // The second walk begins by waiting for at least one card with a picture, which would time out
  // on an empty grid.
  grid->setProperty("snapshot", QVariant::fromValue(snapshot));
}

// One walk per appearance in one program: the project (with its 1080p video) is made once.
TEST_F(MediaWindow, WalkThroughInDarkAndLight) {
  walkThrough(true);
  // A fatal failure returns only from walkThrough, so without this check the light walk would
  // start from a half-finished state.
  if (HasFatalFailure()) return;
  grid->setProperty("selectedItem", QVariant());
  walkThrough(false);
}

}  // namespace
}  // namespace ot
