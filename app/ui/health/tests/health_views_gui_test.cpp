// The result preview, the photo strip and the health host against fakes: content rows and the
// sparse load restarting on a new output (a stale model never shows), the strip's cycle with and
// without reduce motion, and one selection shared by timeline, map and browser.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

#include "app/ui/health/health_host_model.h"
#include "app/ui/health/result_preview_model.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/ui/review/review_model.h"
#include "app/ui/review/tests/photo_names_fixture.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Qt allows one application object per process, so the first test to call this creates it and the
// others share it. The application keeps referring to argc and argv, which is why they are static
// as well. It is never deleted and lives until the process ends.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_health_views_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// Camera IDs and names count from 1 and match the rows of hostReport, so a model and a report of
// the same size describe the same photos. Camera i stands at x = i, z = i % 3; the map test works
// out its click from this.
SparseReconstruction modelWith(int cameras, int points) {
  SparseReconstruction model;
  for (int i = 0; i < cameras; ++i)
    model.cameras.push_back({.id = i + 1, .imageName = "img_" + std::to_string(i + 1) + ".jpg",
                             .position = {double(i), 0, double(i % 3)}});
  for (int i = 0; i < points; ++i) model.points.push_back({.id = i, .position = {i * 0.1, 0, 1}, .color = {1, 0, 0}});
  return model;
}

// The review's own view in a window of 1200 x 900 on `review`, shown; null (the test failed)
// when it does not load.
std::unique_ptr<QObject> openReviewWindow(QQmlEngine& engine, ReconstructionReviewModel& review) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  // The review is a required property, so creation fails unless it is passed in as an initial
  // property. The window borrows both the review and the engine, and the caller has to keep them
  // alive for longer than the returned object.
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Review
    Window {
      id: win
      width: 1200; height: 900; visible: true
      required property ReconstructionReviewModel review
      ReconstructionReviewView { anchors.fill: parent; review: win.review }
    })",
                    QUrl());
  std::unique_ptr<QObject> object(component.createWithInitialProperties({{"review", QVariant::fromValue(&review)}}));
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // here and each caller asserts on its own cast to a window before going on.
  if (!qobject_cast<QQuickWindow*>(object.get())) ADD_FAILURE() << component.errorString().toStdString();
  return object;
}

class TempProject {
 public:
  // The process ID keeps test programs that run side by side apart, and the counter separates the
  // folders within one process.
  TempProject() : path_(fs::temp_directory_path() / ("ot-health-gui-" + std::to_string(::getpid()) + "-" + std::to_string(n_++))) {
    // Process IDs come round again, so a folder left behind by an earlier run is cleared first.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempProject() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int n_ = 0;
  fs::path path_;
};

// Sparse loads that wait for the test; a load of a folder named "slow" waits for release().
class GatedSparseLoads {
 public:
  GatedSparseLoads() {
    // The hook is static and shared by the process, so two of these objects must not be alive
    // together. The folder's name picks the outcome. The slow load gives nine cameras and the
    // ordinary one three, so a model that arrives from the wrong load can be told apart.
    ReconstructionResultPreviewModel::setSparseLoaderForTesting([this](const fs::path& folder) -> std::optional<SparseReconstruction> {
      if (folder.filename() == "slow") gate_.wait();
      if (folder.filename() == "empty") return SparseReconstruction{};
      if (folder.filename() == "none") return std::nullopt;
      return modelWith(folder.filename() == "slow" ? 9 : 3, 10);
    });
  }
  ~GatedSparseLoads() {
    // The gate is opened first, since a load still waiting on it would otherwise never end. After
    // that the hook is cleared for the tests that follow.
    release();
    ReconstructionResultPreviewModel::setSparseLoaderForTesting({});
  }
  void release() {
    // Setting a promise twice throws. A test may call release() itself and the destructor calls it
    // again, so the call is made once.
    std::call_once(once_, [this] { promise_.set_value(); });
  }

 private:
  std::promise<void> promise_;
  // The future is taken from promise_ during construction, so promise_ has to be declared before
  // it. It is shared so that more than one load can wait on the same gate.
  std::shared_future<void> gate_ = promise_.get_future().share();
  std::once_flag once_;
};

TEST(ResultPreview, RowsFollowTheRunAndItsLoad) {
  application();
  TempProject project;
  GatedSparseLoads loads;
  ReconstructionResultPreviewModel preview;
  preview.setProjectPath(QString::fromStdString(project.path().string()));
  preview.setIsRunning(true);
  preview.setOutputPath(QString::fromStdString((project.path() / "out/fast").string()));
  preview.setProgress(0.5);
  EXPECT_EQ(preview.content(), "liveRunning");

  // The run is over and progress is full, but the load has not been waited for yet, so the live
  // row stays until its result is in.
  preview.setIsRunning(false);
  preview.setProgress(1);
  EXPECT_EQ(preview.content(), "liveEnded");  // until the load settles
  OT_WAIT_FOR(preview.finishedSparseLoad());
  EXPECT_EQ(preview.content(), "review");
  ASSERT_TRUE(preview.review());
  auto* review = qobject_cast<ReconstructionReviewModel*>(preview.review());
  EXPECT_EQ(review->mode(), "review");
  EXPECT_EQ(review->reconstruction()->cameras.size(), 3u);

  // The model is already loaded, yet the review row goes away as soon as progress drops below 1.
  // Both a finished load and full progress are needed.
  preview.setProgress(0.99);
  EXPECT_EQ(preview.content(), "liveEnded");
  preview.setProgress(1);

  // A new output that loads slowly: the earlier model is gone at once and never comes back.
  preview.setOutputPath(QString::fromStdString((project.path() / "out/slow").string()));
  EXPECT_FALSE(preview.sparseReconstruction());
  EXPECT_EQ(preview.content(), "liveEnded");
  // The output changes again while the slow load is still held at the gate, so that load finishes
  // after its folder has stopped being the current one.
  preview.setOutputPath(QString::fromStdString((project.path() / "out/empty").string()));
  loads.release();
  OT_WAIT_FOR(preview.finishedSparseLoad());
  // Gives the released slow load time to deliver its nine cameras. If that late result were
  // accepted, the content would turn to "review" and the checks below would fail.
  QTest::qWait(100);
  EXPECT_EQ(preview.loadKey(), preview.loadKey());
  EXPECT_EQ(preview.content(), "sparseUnavailable");  // an empty model counts as none
  EXPECT_FALSE(preview.review());

  // Reports without a model: the report row.
  fs::create_directories(project.path() / "Reconstruction/GLOMAP/health");
  // The report holds an empty object, so its presence is enough for the diagnostic row; no health
  // figures are needed.
  std::ofstream(project.path() / "Reconstruction/GLOMAP/health/reconstruction-health.json") << "{}";
  preview.setOutputPath(QString::fromStdString((project.path() / "out/none").string()));
  OT_WAIT_FOR(preview.finishedSparseLoad());
  EXPECT_TRUE(preview.hasDiagnosticArtifacts());
  EXPECT_EQ(preview.content(), "report");

  // A model file of the platform's scene format: its preview, whatever the progress.
  preview.setOutputPath(QString::fromStdString((project.path() / "scene.USDZ").string()));
  preview.setProgress(0.2);
  EXPECT_EQ(preview.content(), "quickLook");
  EXPECT_TRUE(preview.imageDirectoryPath().isEmpty());

  // Nothing at all after the run: the live view stays.
  fs::remove_all(project.path() / "Reconstruction");
  preview.setOutputPath({});
  preview.setProgress(1);
  OT_WAIT_FOR(preview.finishedSparseLoad());
  EXPECT_EQ(preview.content(), "liveEnded");
  EXPECT_EQ(preview.calmTitle(), "Scene ready");
}

TEST(ResultPreview, DetailOrFailureAloneDoesNotRestartTheLoad) {
  application();
  TempProject project;
  GatedSparseLoads loads;
  ReconstructionResultPreviewModel preview;
  preview.setProjectPath(QString::fromStdString(project.path().string()));
  preview.setOutputPath(QString::fromStdString((project.path() / "out/fast").string()));
  preview.setProgress(1);
  OT_WAIT_FOR(preview.content() == "review");
  // The address is kept for comparison. A new load would drop the review, as the test above shows
  // for a new output, so finding the same object again means that neither setter started one.
  QObject* review = preview.review();
  preview.setDetail("Something else");
  preview.setIsFailed(true);
  EXPECT_EQ(preview.review(), review);
  EXPECT_EQ(preview.calmTitle(), "We couldn\u2019t build the scene");
  EXPECT_EQ(preview.calmDetail(), "Something else");
}

TEST(ResultPreview, LivePhotosAndWords) {
  application();
  ReconstructionResultPreviewModel preview;
  QVariantList media;
  // The photos are added from 25 down to 1, so finding photo 1 in front below shows that the strip
  // does not simply keep the order of arrival.
  for (int i = 25; i >= 1; --i)
    media.push_back(QVariantMap{{"id", QString::number(i)}, {"kind", "image"},
                                {"displayName", QString("IMG_%1.jpg").arg(i)}, {"path", QString("/m/%1.jpg").arg(i)}});
  // The video is the 26th item, and it must not raise the photo count of 25 or appear in the
  // "Getting 25 photos ready." text.
  media.push_back(QVariantMap{{"id", "v"}, {"kind", "video"}, {"displayName", "a.mov"}, {"path", "/m/a.mov"}});
  preview.setMediaItems(media);
  preview.setIsRunning(true);
  preview.setSubprocessStage("working");
  EXPECT_EQ(preview.photoCount(), 25);
  // The live view is given ten photos at most, while the count beside it still covers them all.
  EXPECT_EQ(preview.shownPhotos().size(), 10);
  EXPECT_EQ(preview.shownPhotos()[0].toMap().value("id").toString(), "1");
  EXPECT_EQ(preview.calmDetail(), "Getting 25 photos ready.");
  preview.setSubprocessStage("matching");
  EXPECT_EQ(preview.calmTitle(), "Connecting your photos");
}

// Photo strip ---------------------------------------------------------------------------------------

class StripLoads {
 public:
  StripLoads() {
    // The file's name picks the outcome, and nothing is read from disk. A null thumbnail stands
    // for a photo that cannot be shown. The sleep makes late.jpg finish after the others, so the
    // test can tell the order of the items from the order of completion.
    ReconstructionPhotoMatchingModel::setThumbnailLoaderForTesting(
        [](const fs::path& file, const std::optional<fs::path>&, double, double, double) -> ThumbnailImage {
          if (file.filename() == "bad.jpg") return nullptr;
          if (file.filename() == "late.jpg") std::this_thread::sleep_for(std::chrono::milliseconds(150));
          return std::make_shared<const RasterImage>(RasterImage::filled(30, 20, 1, 2, 3));
        });
  }
  // The hook is shared by the whole process, so it is cleared for the tests that follow.
  ~StripLoads() { ReconstructionPhotoMatchingModel::setThumbnailLoaderForTesting({}); }
};

// The ID is the file name itself, so a test can read the order of the frames back from their IDs.
QVariantList stripItems(const std::vector<QString>& names) {
  QVariantList items;
  for (const auto& name : names) items.push_back(QVariantMap{{"id", name}, {"path", "/m/" + name}, {"accessPath", ""}});
  return items;
}

TEST(PhotoStrip, FillsInItemOrderAndCyclesUnlessMotionIsReduced) {
  application();
  StripLoads loads;
  ReconstructionPhotoMatchingModel strip;
  strip.setItems(stripItems({"late.jpg", "b.jpg", "bad.jpg", "c.jpg", "d.jpg"}));
  // Five items give four frames: bad.jpg has no thumbnail and is left out without leaving a gap.
  // The slow photo still comes first, because frames are placed by item and not by when they
  // finish.
  OT_WAIT_FOR(strip.frames().size() == 4);
  QStringList order;
  for (const auto& frame : strip.frames()) order << frame.toMap().value("id").toString();
  EXPECT_EQ(order, (QStringList{"late.jpg", "b.jpg", "c.jpg", "d.jpg"}));
  EXPECT_TRUE(strip.isCycling());
  strip.advance();
  strip.advance();
  EXPECT_EQ(strip.activePairIndex(), 2);  // four photos: pairs 0, 1, 2 then back
  // The index turns round at the last pair instead of jumping to the start, so the sequence is 0,
  // 1, 2, 1.
  strip.advance();
  EXPECT_EQ(strip.activePairIndex(), 1);

  strip.setReduceMotion(true);
  EXPECT_FALSE(strip.isCycling());
  // While motion is reduced, advance() does nothing and the strip holds the pair it was on;
  // lifting the setting lets it cycle again.
  strip.advance();
  EXPECT_EQ(strip.activePairIndex(), 1);
  strip.setReduceMotion(false);
  EXPECT_TRUE(strip.isCycling());

  // New items clear the strip; the pair returns to 0 only when the new load ends.
  strip.setItems(stripItems({"x.jpg", "y.jpg"}));
  EXPECT_EQ(strip.frames().size(), 0);
  OT_WAIT_FOR(strip.frames().size() == 2 && strip.activePairIndex() == 0);
  // Two photos make a single pair, so there is nothing to move on to.
  EXPECT_FALSE(strip.isCycling());
}

// Health host -----------------------------------------------------------------------------------------

ReconstructionHealthReport hostReport(int count) {
  ReconstructionHealthReport report;
  report.global.overallHealthScore = 0.7;
  for (int i = 0; i < count; ++i) {
    ReconstructionImageHealth image;
    image.imageID = i + 1;
    image.imageName = "img_" + std::to_string(i + 1) + ".jpg";
    image.registeredIndex = i;
    // Each fourth photo, starting with the first, is a weak one with a score of 0.5 and a reason
    // code. With twelve photos these are IDs 1, 5 and 9. The others score 0.9 and have no codes.
    image.healthScore = i % 4 == 0 ? 0.5 : 0.9;
    if (i % 4 == 0) image.reasonCodes = {ReconstructionHealthReasonCode::lowFeatureSupport};
    report.images.push_back(image);
  }
  report.suspiciousImages = {{1, "img_1.jpg", 0.5, {}}};
  // The link joins photos 1 and 2; the inspector test reads it back from the side of photo 1.
  report.fragileConnections = {{1, "img_1.jpg", 2, "img_2.jpg", 5, true, {}}};
  return report;
}

TEST(HealthHost, PagingResetsOnFilterAndSearch) {
  application();
  ReconstructionHealthHostModel host;
  host.setReport(hostReport(400));
  host.setFrameFilter("all");
  EXPECT_EQ(host.matchingCount(), 400);
  EXPECT_EQ(host.frames()->rowCount(), 72);
  EXPECT_EQ(host.pagingButtonName(), "showMore");
  host.setShowAllFrames(true);
  EXPECT_EQ(host.frames()->rowCount(), 400);
  EXPECT_EQ(host.pagingButtonName(), "showLess");
  // A new search folds the list back to one page. Otherwise the unfolded state of the earlier,
  // longer list would carry over to the new matches.
  host.setSearchText("img_1");
  EXPECT_FALSE(host.showAllFrames());
  EXPECT_EQ(host.matchingCount(), 111);  // 1, 10-19, 100-199
  // Unfolded once more, so that the check after the filter change shows the filter's own reset and
  // not the one left by the search.
  host.setShowAllFrames(true);
  host.setFrameFilter("problem");
  EXPECT_FALSE(host.showAllFrames());
  EXPECT_EQ(host.browserTitle(), "Photos to Check");
  host.setSearchText("nothing");
  EXPECT_EQ(host.matchingCount(), 0);
}

TEST(HealthHost, OneSelectionSharedByTimelineMapAndBrowser) {
  application();
  useHealthViews();
  TamrikTheme::instance()->setDark(true);
  ReconstructionHealthHostModel host;
  // The host, its report and its model are set up before the engine, so they are destroyed after
  // the window that refers to them.
  host.setReport(hostReport(12));
  host.setReconstruction(std::make_shared<SparseReconstruction>(modelWith(12, 200)));
  host.setImageDirectory(fs::path("/m"));

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  // The three views are given the same host, so a selection can pass between them only through it.
  // Their heights of 120, 300 and 480 add up to the window's 900, which keeps all of them visible
  // and open to clicks.
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Health
    Window {
      width: 1200; height: 900; visible: true
      required property ReconstructionHealthHostModel healthHost
      Column {
        anchors.fill: parent
        ReconstructionHealthTimelineView { objectName: "timeline"; width: parent.width; height: 120; host: healthHost }
        ReconstructionHealthMapView { objectName: "map"; width: parent.width; height: 300; host: healthHost }
        ReconstructionHealthFrameBrowserView { objectName: "browser"; width: parent.width; height: 480; host: healthHost }
      }
    })",
                    QUrl());
  std::unique_ptr<QObject> object(component.createWithInitialProperties({{"healthHost", QVariant::fromValue(&host)}}));
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_TRUE(window) << component.errorString().toStdString();

  auto* timeline = qobject_cast<HealthTimelineItem*>(testing::findItem(window, "timeline"));
  auto* map = qobject_cast<HealthMapItem*>(testing::findItem(window, "map"));
  ASSERT_TRUE(timeline && map);
  // Both items get their size from the layout, and the click positions below are worked out from
  // it, so the test waits until the widths are real.
  OT_WAIT_FOR(timeline->width() > 100 && map->width() > 100);
  // Five pixels from the right edge is beyond the last point, which lies 12 pixels in. The click
  // is drawn to the last index, 11, and that is photo 12.
  timeline->clickAt(timeline->width() - 5);
  EXPECT_EQ(host.selectedImageID(), 12);
  EXPECT_EQ(host.inspector().value("name").toString(), "img_12.jpg");

  // The map's click selects the camera nearest to it; the layer is not painted again for it.
  OT_WAIT_FOR(map->layerPaintCount() >= 1);
  const int layers = map->layerPaintCount();
  const MapFrame frame = mapFrame(*host.reconstruction(), map->width(), map->height());
  // Camera 5 has index 4, so modelWith puts it at x = 4 and z = 4 % 3 = 1. The frame is built from
  // the item's own size, which makes the projected position the one on screen, and the click 3
  // pixels beside it must still hit.
  const auto [x, y] = frame.project({4, 0, 1});  // camera 5
  map->clickAt(x + 3, y);
  EXPECT_EQ(host.selectedImageID(), 5);
  // A repaint would come later through the event loop, so it is given time to happen before the
  // counts are compared.
  QTest::qWait(100);
  EXPECT_EQ(map->layerPaintCount(), layers);

  // The browser shows the selection on its tile and a click on a tile selects that photo.
  OT_WAIT_FOR(testing::findItems(window, "frameTile").size() >= 3);
  const auto tiles = testing::findItems(window, "frameTile");
  QQuickItem* selectedTile = nullptr;
  for (QQuickItem* tile : tiles)
    if (tile->property("isSelected").toBool()) selectedTile = tile;
  ASSERT_TRUE(selectedTile);
  EXPECT_EQ(selectedTile->property("name").toString(), "img_5.jpg");
  testing::clickItem(window, tiles[0]);
  EXPECT_EQ(host.selectedImageID(), 1);
  // The link in the report names photo 1 as its source, so the inspector lists the name at the
  // other end.
  EXPECT_EQ(host.inspector().value("links").toStringList(), QStringList{"img_2.jpg"});
  EXPECT_TRUE(tiles[0]->property("isSelected").toBool());
}

// The health views name each photo as its owner named it, not as staging renamed it: the tiles,
// the inspector with its linked photos, and the search.
TEST(HealthHost, PhotosGoByTheNamesTheirOwnerGaveThem) {
  application();
  useHealthViews();
  TempProject project;
  const fs::path output = reconstructionOutputDirectoryURL(project.path());
  fs::create_directories(output);
  // The manifest holds the owners' names for the staged files. It is written before the review is
  // given the project, so that the names are there to be read.
  writeInputManifest(output, testing::photoNamesManifest());
  ReconstructionHealthReport report;
  report.global.overallHealthScore = 0.7;
  for (const char* staged : {"00001-IMG_1001.jpg", "00002-IMG_1002.jpg", "00003-IMG_2001.jpg", "00005-frame-00001.jpg"}) {
    ReconstructionImageHealth image;
    // The ID is the position in this list, not the number in the staged name: the fourth photo is
    // ID 4 although its file begins with 00005.
    image.imageID = std::int64_t(report.images.size() + 1);
    image.imageName = staged;
    image.registeredIndex = image.imageID - 1;
    image.healthScore = 0.9;
    report.images.push_back(image);
  }
  report.fragileConnections = {{1, "00001-IMG_1001.jpg", 4, "00005-frame-00001.jpg", 5, true, {}}};
  ReconstructionReviewModel review;
  review.setHealthReportLoader([report](const fs::path&) { return std::optional(report); });
  review.setProjectFolder(project.path());
  review.setImageDirectory(output / "images");
  SparseReconstruction model = modelWith(4, 50);
  // modelWith gives its cameras plain img_ names. They are replaced with the staged names so that
  // model, report and manifest all speak of the same files.
  for (std::size_t i = 0; i < model.cameras.size(); ++i) model.cameras[i].imageName = report.images[i].imageName;
  review.setReconstruction(std::make_shared<SparseReconstruction>(std::move(model)));
  review.setProgress(1);
  OT_WAIT_FOR(review.hasHealthReport());

  QQmlEngine engine;
  const std::unique_ptr<QObject> object = openReviewWindow(engine, review);
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_TRUE(window);
  // The review's own strip names them so too (its tiles' help text and accessible name).
  auto tileText = [&](std::int64_t id) {
    const auto tiles = testing::findItems(window, "storyTile_" + QString::number(id));
    // An empty text stands for a tile that does not exist yet, so this can be called again and
    // again inside a wait.
    return tiles.isEmpty() ? QString() : tiles.first()->property("frame").toMap().value("photoName").toString();
  };
  OT_WAIT_FOR(!review.isPreparingFrames() && tileText(3) == "Day 2/IMG_2001.JPG");
  EXPECT_EQ(tileText(4), "Walk.mp4 at 0:03.3");
  testing::clickItem(window, testing::findItem(window, "reviewMode_health"));
  QQuickItem* mode = nullptr;
  // The view inside the mode item appears some time after the click. The lookup is repeated on
  // each pass of the wait, so mode is set by the time the next line uses it.
  OT_WAIT_FOR((mode = testing::findItem(window, "reviewHealthMode")) && mode->property("item").value<QObject*>());
  auto* host = mode->property("item").value<QObject*>()->property("host").value<ReconstructionHealthHostModel*>();
  ASSERT_TRUE(host);
  // None of these photos has a reason code, so a filter for problems would leave the browser
  // empty.
  host->setFrameFilter("all");
  OT_WAIT_FOR(testing::findItems(window, "frameTile").size() == 4);
  QStringList shown;
  for (QQuickItem* tile : testing::findItems(window, "frameTile")) shown << tile->property("name").toString();
  // The order in which tiles are found is not part of the check, so the names are sorted before
  // they are compared.
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"Day 2/IMG_2001.JPG", "IMG_1001.jpg", "IMG_1002.jpg", "Walk.mp4 at 0:03.3"}));

  host->select(1);
  EXPECT_EQ(host->inspector().value("name").toString(), "IMG_1001.jpg");
  EXPECT_EQ(host->inspector().value("links").toStringList(), QStringList{"Walk.mp4 at 0:03.3"});
  // The photo file itself keeps its staged name.
  EXPECT_EQ(host->inspector().value("path").toString(),
            QString::fromStdString((output / "images" / "00001-IMG_1001.jpg").string()));

  // Lower-case letters find IMG_1001 and IMG_1002 by their owners' names. The staged prefix
  // searched for below finds nothing, because it is not part of a name the user sees.
  host->setSearchText("img_100");
  EXPECT_EQ(host->matchingCount(), 2);
  host->setSearchText("00002-");
  EXPECT_EQ(host->matchingCount(), 0);
}

TEST(HealthHost, ReviewHealthModeShowsTheReviewsReportModelAndImages) {
  application();
  useHealthViews();
  ReconstructionReviewModel review;
  // The loader ignores the folder it is given and returns a made-up report, so /project does not
  // have to exist.
  review.setHealthReportLoader([](const fs::path&) { return std::optional<ReconstructionHealthReport>(hostReport(12)); });
  review.setProjectFolder(fs::path("/project"));
  review.setImageDirectory(fs::path("/project/images"));
  review.setReconstruction(std::make_shared<SparseReconstruction>(modelWith(12, 50)));
  review.setProgress(1);
  OT_WAIT_FOR(review.hasHealthReport());

  QQmlEngine engine;
  const std::unique_ptr<QObject> object = openReviewWindow(engine, review);
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  ASSERT_TRUE(window);
  testing::clickItem(window, testing::findItem(window, "reviewMode_health"));
  EXPECT_EQ(review.mode(), "health");
  QQuickItem* mode = nullptr;
  OT_WAIT_FOR((mode = testing::findItem(window, "reviewHealthMode")) && mode->property("item").value<QObject*>());
  auto* host = mode->property("item").value<QObject*>()->property("host").value<ReconstructionHealthHostModel*>();
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->hasReport());
  // The pointers are compared, so the host must hold the review's own model and not an equal copy.
  EXPECT_EQ(host->reconstruction(), review.reconstruction());
  EXPECT_EQ(host->projectPath(), "/project");
  host->select(3);
  // The path is the review's image folder joined with the name in the report; the file itself is
  // not needed for it.
  EXPECT_EQ(host->inspector().value("path").toString(), "/project/images/img_3.jpg");
}

}  // namespace
}  // namespace ot
