// Files that end the decoder reading them, added through the media grid's "Folder" in the
// application's main window under a real X server: tiled CMYK TIFFs whose tile reading damages
// the decoder's heap ("double free or corruption" or a segmentation fault in whatever process
// reads them) and a HEIC whose image-size box claims 8000 x 6000 over a 640 x 480 picture (a read
// far past the decoder's buffer), and a DNG whose raw data is all black (which the decoder gave
// as a black photo). Picture readers read them, so the window stays up: they read "Not a picture",
// the photos show, the inspector says so, and the project opens again after a restart of the
// window. The inspector gives such a file no size in pixels. Screenshots dark and light in
// build/screenshots.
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
#include "app/media/tests/heic_fixture.h"
#include "app/media/tests/raw_fixture.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

// Three photos, two tiled CMYK TIFFs, the HEIC and the DNG.
constexpr std::size_t kFiles = 7;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_damaged_pictures_tests"); }

std::set<std::string> writeFolder(const fs::path& folder) {
  testing::writeSamplePhotos(folder, 3, "Harbour_");
  std::set<std::string> damaged;
  for (const auto& [name, bytes] : testing::tiledCmykTiffs()) {
    writeFileAtomically(folder / name, bytes);
    damaged.insert(name);
  }
  EXPECT_TRUE(testing::writeHeicClaimingSize(folder / "claims.heic", 8000, 6000));
  damaged.insert("claims.heic");
  // Raw files whose data is broken, which the decoder developed into a black picture.
  std::string black = testing::dngBytes(320, 240);
  for (std::size_t i = 8; i < 8 + 320 * 240 * 2; ++i) black[i] = 0;
  writeFileAtomically(folder / "black.dng", black);
  damaged.insert("black.dng");
  return damaged;
}

class DamagedPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    openWindow();
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }

  // The window as the application starts it, real media services behind it.
  void openWindow() {
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = std::make_shared<CaptureMediaServices>();
    f.makeModel(true, services);
    qml = std::make_unique<QQmlApplicationEngine>();
    window = testing::openMainWindow(*qml, f, 1440);
    ASSERT_NE(window, nullptr);
  }
  void closeWindow() {
    f.model->contentDisappeared();
    qml.reset();
    window = nullptr;
    f.model.reset();
  }

  QQuickItem* visibleItem(const char* name) { return testing::visibleItem(window, name); }
  std::string text(const char* name) { return testing::visibleText(window, name); }
  std::map<std::string, QQuickItem*> settledThumbnails(std::size_t count) {
    return testing::settledThumbnails(window, count);
  }
  // The inspector's statistics, top to bottom.
  std::vector<std::string> statTitles() {
    std::vector<std::string> titles;
    for (QQuickItem* row : ot::testing::findItems(window, "statRow"))
      if (row->isVisible()) titles.push_back(row->property("title").toString().toStdString());
    return titles;
  }
  std::vector<std::string> visibleTexts(const char* name) {
    std::vector<std::string> texts;
    for (QQuickItem* one : ot::testing::findItems(window, name))
      if (one->isVisible()) texts.push_back(one->property("text").toString().toStdString());
    return texts;
  }
  // The files whose tiles carry the "Not a picture" mark.
  std::set<std::string> markedFiles() {
    std::set<std::string> marked;
    for (QQuickItem* mark : ot::testing::findItems(window, "notPictureText")) {
      if (!mark->isVisible()) continue;
      EXPECT_EQ(mark->property("text").toString(), "Not a picture");
      QQuickItem* card = mark;
      while (card && card->objectName() != "tilePreview") card = card->parentItem();
      if (!card) continue;
      for (QQuickItem* child : card->childItems())
        if (child->objectName() == "tileThumbnail")
          marked.insert(fs::path(child->property("path").toString().toStdString()).filename().string());
    }
    return marked;
  }
  void expectTheGridMarksOnly(const std::set<std::string>& damaged) {
    const auto thumbnails = settledThumbnails(kFiles);
    ASSERT_EQ(thumbnails.size(), kFiles);
    for (const auto& [name, view] : thumbnails) {
      EXPECT_EQ(view->property("hasFailed").toBool(), damaged.contains(name)) << name;
      EXPECT_EQ(view->property("hasPicture").toBool(), !damaged.contains(name)) << name;
    }
    EXPECT_EQ(markedFiles(), damaged);
    EXPECT_EQ(visibleItem("pictureReaderProblem"), nullptr);
  }

  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  std::unique_ptr<QQmlApplicationEngine> qml;
  QQuickWindow* window = nullptr;
};

TEST_F(DamagedPictures, AFolderWithFilesThatEndTheirDecoderKeepsTheWindowUpAndReopens) {
  const std::set<std::string> damaged = writeFolder(f.root / "Harbour");

  // An empty project, opened as a person opens one.
  const OrvaleProject project = f.model->store().createProject("Harbour", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  // "Folder" of the empty project's add-media choices: the folder panel answers with the folder.
  f.panels.answers.push_back({f.root / "Harbour"});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->mediaTotalCount() == static_cast<int>(kFiles));

  ASSERT_NO_FATAL_FAILURE(expectTheGridMarksOnly(damaged));
  // The inspector of a damaged file says it is no picture, and gives it no size in pixels (its
  // header's claim, 8000 x 6000, 16 x 16 or a raw file's, is the size of nothing); a photo's has its size.
  auto thumbnails = settledThumbnails(kFiles);
  for (const std::string& name : damaged) {
    SCOPED_TRACE(name);
    ot::testing::clickItem(window, thumbnails.at(name));
    OT_WAIT_FOR(text("inspectorKind") == "Not a picture");
    OT_WAIT_FOR(statTitles() == std::vector<std::string>{"Size"});
  }
  testing::shootLightAndDark(window, "damaged-pictures-grid");
  ot::testing::clickItem(window, thumbnails.at("Harbour_2.jpg"));
  OT_WAIT_FOR(text("inspectorKind") == "Photo");
  OT_WAIT_FOR((statTitles() == std::vector<std::string>{"Size", "Resolution"}));
  OT_WAIT_FOR(visibleTexts("statValue").back() == "320 x 240");

  // A restart: the window and its model go, new ones come, and the project opens again with
  // the same files in it, marked the same way.
  closeWindow();
  ASSERT_NO_FATAL_FAILURE(openWindow());
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  OT_WAIT_FOR(workspace->mediaTotalCount() == static_cast<int>(kFiles));
  ASSERT_NO_FATAL_FAILURE(expectTheGridMarksOnly(damaged));
}

}  // namespace
}  // namespace ot
