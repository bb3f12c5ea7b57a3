// A real reconstruction of a folder that holds files staging leaves out, in the application's main
// window under a real X server: orbit views rendered by POV-Ray, two tiled CMYK TIFFs, two HEICs
// whose image-size box lies and a JPEG cut in half, added through "Folder" and reconstructed with
// the installed structure-from-motion tool. Each left-out file is told in the report with its name
// and staging's reason on a tile of its own (never another photo's picture, never a capture
// advice), the report's head agrees with what it lists, the counts count pictures, and Health's
// overall word and its badge say the same. Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "app/common/atomic_file.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/media/tests/cut_picture_fixture.h"
#include "app/media/tests/heic_fixture.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_left_out_report_tests"); }

constexpr int kViews = 10;

// The files of the folder that are no picture staging can use, by name.
std::set<std::string> writeFolder(const fs::path& folder) {
  testing_support::renderOrbit(folder, kViews);
  std::set<std::string> leftOut;
  for (const auto& [name, bytes] : testing::tiledCmykTiffs()) {
    writeFileAtomically(folder / name, bytes);
    leftOut.insert(name);
  }
  EXPECT_TRUE(testing::writeHeicClaimingSize(folder / "claims-8000.heic", 8000, 6000));
  EXPECT_TRUE(testing::writeHeicClaimingSize(folder / "claims-30000.heic", 30000, 30000));
  leftOut.insert({"claims-8000.heic", "claims-30000.heic"});
  writeFileAtomically(folder / "half.jpg", testing::cutShort(testing::texturedPictureBytes(".jpg"), 0.5));
  leftOut.insert("half.jpg");
  return leftOut;
}

class LeftOutReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    if (!fs::exists(fs::path(OT_BUILD_DIR) / "share" / "orvale-tamrik" / "Tools" / "colmap"))
      GTEST_SKIP() << "the build has no Tools/colmap";
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = std::make_shared<CaptureMediaServices>();
    services.reconstruction = &reconstruction;
    services.authorization = &authorization;
    f.makeModel(true, services);
    window = testing::openMainWindow(qml, f, 1440);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }

  QQuickItem* visibleItem(const char* name) { return testing::visibleItem(window, name); }
  std::string text(const char* name) { return testing::visibleText(window, name); }
  std::vector<QQuickItem*> visibleItems(const char* name) {
    std::vector<QQuickItem*> shown;
    for (QQuickItem* one : ot::testing::findItems(window, name))
      if (one->isVisible()) shown.push_back(one);
    return shown;
  }
  // The text of the visible item NAME inside `root`.
  static std::vector<QQuickItem*> itemsIn(QQuickItem* root, const char* name) {
    std::vector<QQuickItem*> found;
    for (QQuickItem* one : root->findChildren<QQuickItem*>())
      if (one->objectName() == QLatin1String(name)) found.push_back(one);
    return found;
  }
  static std::string textIn(QQuickItem* root, const char* name) {
    for (QQuickItem* one : itemsIn(root, name))
      if (one->isVisible()) return one->property("text").toString().toStdString();
    return {};
  }

  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  ToolReconstructionServices reconstruction{AppFolders(OT_BUILD_DIR, f.root / "Support")};
  JudgementAuthorizationServices authorization;
  QQmlApplicationEngine qml;
  QQuickWindow* window = nullptr;
};

TEST_F(LeftOutReport, FilesLeftOutAtStagingAreToldAsSuchAfterARealRun) {
  const std::set<std::string> leftOut = writeFolder(f.root / "Orbit");
  const OrvaleProject project = f.model->store().createProject("Orbit", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  f.panels.answers.push_back({f.root / "Orbit"});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->mediaTotalCount() == kViews + static_cast<int>(leftOut.size()));
  OT_WAIT_FOR(testing::settledThumbnails(window, kViews + leftOut.size()).size() == kViews + leftOut.size());

  // The Reconstruct page counts the pictures, not the files that are none.
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return text("calmDetail") == "Start the reconstruction to turn " + std::to_string(kViews) + " photos into a scene.";
  }, 5000)) << text("calmDetail");

  ot::testing::clickItem(window, visibleItem("reconstructionStartButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->processState() == "complete" || workspace->processState() == "failed"; },
                              8 * 60 * 1000));
  ASSERT_EQ(workspace->processState(), "complete") << workspace->processDetail().toStdString();

  // The banner names the files; the big photo of the Photos review is named by its file.
  OT_WAIT_FOR(visibleItem("leftOutNotice"));
  std::set<std::string> pictures;
  for (const auto& entry : fs::directory_iterator(f.root / "Orbit"))
    if (!leftOut.contains(entry.path().filename().string())) pictures.insert(entry.path().filename().string());
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kViews));
  EXPECT_TRUE(ot::testing::waitFor([&] { return pictures.contains(text("heroPhotoName")); })) << text("heroPhotoName");
  testing::shootLightAndDark(window, "left-out-photos-review");

  // The report: one card per left-out file, named, with staging's reason, on its own tile.
  OT_WAIT_FOR(visibleItem("reviewMode_report"));
  ot::testing::clickItem(window, visibleItem("reviewMode_report"));
  OT_WAIT_FOR(!text("outcomeTitle").empty() && (!visibleItems("leftOutCard").empty() || !visibleItems("issueCard").empty()));
  QTest::qWait(500);  // the cards' tiles
  testing::shootLightAndDark(window, "left-out-report");
  // The list makes only the cards near its view: it is scrolled to its end to meet them all.
  std::map<std::string, std::string> reasons;
  std::set<std::string> placedNames, cardTitles;
  QQuickItem* list = visibleItem("reportList");
  ASSERT_NE(list, nullptr);
  for (int page = 0; page < 20; ++page) {
    for (QQuickItem* card : visibleItems("leftOutCard")) {
      const std::string name = textIn(card, "leftOutName");
      reasons[name] = textIn(card, "leftOutReason");
      // Its tile shows no photo, neither its own (it has none) nor another file's.
      EXPECT_TRUE(itemsIn(card, "motionPhoto").empty()) << name;
      EXPECT_EQ(textIn(card, "issueTitle"), "") << name;
      EXPECT_EQ(textIn(card, "leftOutTileName"), name);
    }
    for (QQuickItem* card : visibleItems("issueCard")) {
      placedNames.insert(textIn(card, "issuePhotoNames"));
      cardTitles.insert(textIn(card, "issueTitle"));
    }
    if (list->property("atYEnd").toBool()) break;
    list->setProperty("contentY", list->property("contentY").toDouble() + list->height() / 2);
    QTest::qWait(100);
  }
  EXPECT_EQ(reasons.size(), leftOut.size());
  testing::shootLightAndDark(window, "left-out-report-end");
  std::set<std::string> named;
  for (const auto& [name, reason] : reasons) {
    named.insert(name);
    EXPECT_FALSE(reason.empty()) << name;
  }
  EXPECT_EQ(named, leftOut);
  // No card tells a left-out file as a view that could not be placed.
  for (const std::string& names : placedNames)
    for (const auto& name : leftOut) EXPECT_EQ(names.find(name), std::string::npos) << names;
  EXPECT_EQ(reasons["cmyk1bit-tiled.tif"], "It is damaged or not a picture");
  list->setProperty("contentY", list->property("originY"));
  QTest::qWait(100);
  const std::string headTitle = text("outcomeTitle"), headSummary = text("outcomeSummary");

  // Health: the overall word and the badge beside it say the same.
  ot::testing::clickItem(window, visibleItem("reviewMode_health"));
  OT_WAIT_FOR(visibleItem("overallPill") && !visibleItems("summaryValue").empty());
  const std::string overall = visibleItems("summaryValue").front()->property("text").toString().toStdString();
  const std::string pill = visibleItem("overallPill")->property("label").toString().toStdString();
  const std::map<std::string, std::string> badgeOf = {
      {"Looks Good", "Good"}, {"Review First", "Review"}, {"Retake Safer", "Retake"}};
  ASSERT_TRUE(badgeOf.contains(overall)) << overall;
  EXPECT_EQ(pill, badgeOf.at(overall));
  testing::shootLightAndDark(window, "left-out-health");
  // Fault: the head read "Some areas are missing ... the missing parts shown below" when only
  // files were left out, and named none of the photos Health asks to check.
  // The head agrees with what is listed below it and with Health.
  if (cardTitles.contains("Missing section")) {
    EXPECT_EQ(headTitle, "Some areas are missing");
  } else {
    EXPECT_EQ(headTitle, "Ready to continue");
    EXPECT_NE(headSummary.find("iles listed below were left out"), std::string::npos) << headSummary;
    EXPECT_EQ(headSummary.find("need a quick check") != std::string::npos, overall != "Looks Good") << headSummary;
  }

  // At 1280 x 720 the Health views keep their parts whole: a row of photo cards shows whole,
  // names and all, and the camera-path map keeps a useful size (the views scroll instead).
  ot::testing::clickItem(window, visibleItem("filter_all"));
  window->resize(1280, 720);
  OT_WAIT_FOR(window->width() == 1280 && window->height() == 720);
  QTest::qWait(300);
  QQuickItem* grid = visibleItem("frameGrid");
  ASSERT_NE(grid, nullptr);
  const std::vector<QQuickItem*> tiles = visibleItems("frameTile");
  ASSERT_FALSE(tiles.empty());
  EXPECT_GE(grid->height(), tiles.front()->height() + 10) << "the photo cards are cut off";
  QQuickItem* map = visibleItem("healthMapPanel");
  ASSERT_NE(map, nullptr);
  EXPECT_GE(map->height(), 200) << "the camera-path map shrinks";
  // Nothing lies over another: the photo browser starts below the map.
  QQuickItem* browser = visibleItem("healthBrowserPanel");
  ASSERT_NE(browser, nullptr);
  EXPECT_GE(browser->mapToScene(QPointF(0, 0)).y(), map->mapToScene(QPointF(0, map->height())).y());
  testing::shootLightAndDark(window, "left-out-health-1280x720");
  // Scrolled down, a whole row of photo cards shows, each with its name.
  QQuickItem* scroller = visibleItem("healthScroller");
  ASSERT_NE(scroller, nullptr);
  scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
  QTest::qWait(200);
  const double gridBottom = grid->mapToScene(QPointF(0, grid->height())).y();
  EXPECT_LE(gridBottom, window->height());
  const QQuickItem* tile = visibleItems("frameTile").front();
  EXPECT_LE(tile->mapToScene(QPointF(0, tile->height())).y(), gridBottom) << "the first row of photo cards is cut";
  testing::shootLightAndDark(window, "left-out-health-1280x720-scrolled");
  window->resize(1440, 900);
  OT_WAIT_FOR(window->width() == 1440 && window->height() == 900);

  // The training strip names each photo by the person's file, its tooltip too.
  workspace->selectWorkflowStep(2);
  OT_WAIT_FOR(visibleItem("startButton") && visibleItem("startButton")->isEnabled());
  ot::testing::clickItem(window, visibleItem("startButton"));
  OT_WAIT_FOR(fakes.engine.runs.size() == 1);
  OT_WAIT_FOR(!visibleItems("trainingThumbnail").empty());
  for (QQuickItem* thumbnail : visibleItems("trainingThumbnail")) {
    const std::string name = thumbnail->property("photoName").toString().toStdString();
    EXPECT_TRUE(pictures.contains(name)) << name;
  }
  QQuickItem* first = visibleItems("trainingThumbnail").front();
  QTest::mouseMove(window, first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint());
  QTest::qWait(900);
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    ot::testing::screenshot(window, QString("left-out-training-strip-") + (dark ? "dark" : "light") + ".png");
  }
  TamrikTheme::instance()->setDark(false);
}

}  // namespace
}  // namespace ot
