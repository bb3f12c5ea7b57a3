// Files in a photo folder that are no picture, in the application's main window under a real X
// server: a text file named like a photo and a TIFF whose layout the reader refuses. The media
// grid marks both as not a picture (the good photos unmarked) and counts them apart from the
// photos in the folder's header, the inspector says so, and after a
// run that left them out the reconstruction's result names each one. The run is a fake whose
// input manifest the test writes as staging does. Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/common/atomic_file.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/records/input_manifest_builder.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_not_a_picture_tests"); }

// Four photos, a text file named ".jpg" and a 150-byte TIFF whose RowsPerStrip of 0x80000000
// the reader refuses.
void writeFolder(const fs::path& folder) {
  testing::writeSamplePhotos(folder, 4, "Bench_");
  writeFileAtomically(folder / "notes.jpg", "Shopping list: bread, milk, a new lens cap.\n");
  const auto tiffs = testing::hugeStripTiffs();
  writeFileAtomically(folder / tiffs.front().first, tiffs.front().second);
}

const std::set<std::string> kNotPictures = {"notes.jpg", "packbits.tif"};

class NotAPicture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = media;  // real snapshots of the project's files
    f.makeModel(true, services);
    window = testing::openMainWindow(qml, f, 1440);
    ASSERT_NE(window, nullptr);

    writeFolder(f.root / "Bench");
    ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", f.root / "Bench", workspace));
    project = workspace->currentProject();
    OT_WAIT_FOR(workspace->mediaTotalCount() == 6);
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }

  QQuickItem* visibleItem(const char* name) { return testing::visibleItem(window, name); }
  std::string text(const char* name) { return testing::visibleText(window, name); }
  std::map<std::string, QQuickItem*> settledThumbnails() { return testing::settledThumbnails(window, 6); }

  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  std::shared_ptr<CaptureMediaServices> media = std::make_shared<CaptureMediaServices>();
  QQmlApplicationEngine qml;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
  OrvaleProject project;
};

TEST_F(NotAPicture, TheGridMarksThemAndTheResultNamesThemLeftOut) {
  // The grid: the two files that are no picture carry the mark, the photos show their picture.
  std::map<std::string, QQuickItem*> thumbnails = settledThumbnails();
  ASSERT_EQ(thumbnails.size(), 6u);
  for (const auto& [name, view] : thumbnails) {
    const bool notPicture = kNotPictures.contains(name);
    EXPECT_EQ(view->property("hasFailed").toBool(), notPicture) << name;
    EXPECT_EQ(view->property("hasPicture").toBool(), !notPicture) << name;
  }
  int marks = 0;
  for (QQuickItem* mark : ot::testing::findItems(window, "notPictureText")) {
    if (!mark->isVisible()) continue;
    ++marks;
    EXPECT_EQ(mark->property("text").toString(), "Not a picture");
    // The mark sits on the card of one of the two files.
    QQuickItem* card = mark;
    while (card && card->objectName() != "tilePreview") card = card->parentItem();
    ASSERT_NE(card, nullptr);
    QQuickItem* thumbnail = nullptr;
    for (QQuickItem* child : card->childItems())
      if (child->objectName() == "tileThumbnail") thumbnail = child;
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_TRUE(kNotPictures.contains(fs::path(thumbnail->property("path").toString().toStdString()).filename().string()));
  }
  EXPECT_EQ(marks, 2);
  // The folder's header counts the four photos and names the two files apart.
  OT_WAIT_FOR(text("groupSubtitle") == "Photo folder \u00b7 4 photos \u00b7 2 not pictures");

  // The inspector of the text file says it is no picture, of a photo that it is one.
  ot::testing::clickItem(window, thumbnails.at("notes.jpg"));
  OT_WAIT_FOR(text("inspectorKind") == "Not a picture");
  testing::shootLightAndDark(window, "not-a-picture-grid");
  ot::testing::clickItem(window, thumbnails.at("Bench_2.jpg"));
  OT_WAIT_FOR(text("inspectorKind") == "Photo");

  // A run that left the two out, as staging records it in the run's input manifest.
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());
  EXPECT_EQ(visibleItem("leftOutNotice"), nullptr);
  ot::testing::clickItem(window, visibleItem("reconstructionStartButton"));
  OT_WAIT_FOR(fakes.reconstruction.runs.size() == 1);
  const CaptureMediaSnapshot snapshot = makeCaptureMediaSnapshot(project.sources, project.url);
  // One photo that reads could not be copied into the run's folder: its own reason is told. The
  // text file's reason is left unrecorded, as a manifest of an older version has it.
  std::map<std::string, std::string> staged;
  std::set<std::string> failed;
  std::map<std::string, std::string> reasons;
  for (const CapturePreviewItem& item : snapshot.items) {
    const auto name = item.url.filename().string();
    if (kNotPictures.contains(name) || name == "Bench_3.jpg") failed.insert(item.id);
    else staged[item.id] = name;
    if (name == "packbits.tif") reasons[item.id] = "it is damaged or not a picture";
    if (name == "Bench_3.jpg") reasons[item.id] = "it could not be copied into the run's folder (No space left on device)";
  }
  const fs::path output = reconstructionOutputDirectoryURL(project.url);
  fs::create_directories(output);
  writeInputManifest(output, makeInputManifest(project, snapshot.items, staged, failed, std::chrono::system_clock::now(),
                                               reasons));
  ReconstructionResult result;
  result.promotedOutputURL = output / "sparse";
  fakes.reconstruction.runs.at(0)->finish(result);
  OT_WAIT_FOR(workspace->processState() == "complete");

  OT_WAIT_FOR(visibleItem("leftOutNotice"));
  std::set<std::string> lines;
  for (QQuickItem* line : ot::testing::findItems(window, "leftOutLine"))
    if (line->isVisible()) lines.insert(line->property("text").toString().toStdString());
  EXPECT_EQ(lines, (std::set<std::string>{
                       "Left out notes.jpg: it is damaged or not a picture",
                       "Left out packbits.tif: it is damaged or not a picture",
                       "Left out Bench_3.jpg: it could not be copied into the run's folder (No space left on device)"}));
  EXPECT_EQ(visibleItem("leftOutMore"), nullptr);
  testing::shootLightAndDark(window, "not-a-picture-result");
}

}  // namespace
}  // namespace ot
