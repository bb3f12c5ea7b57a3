// The main window where the memory file system is tiny (16 KiB over /dev/shm, in a mount
// namespace of the program's own that its picture readers share): every tile, the photos' and the
// video's, gets its picture, handed over through disk, with no word against a good file.
// Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/media/tests/test_video.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"
#include "cmake/test_main/small_filesystem.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

// Entered before main(), while the program has one thread.
const testing::SmallFilesystemNamespace privateMounts;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_tiny_shared_memory_tests"); }

class TinySharedMemoryWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    // Mounted before the first tile starts the picture readers, which make their folder there.
    memory = testing::SmallFilesystem::mount("/dev/shm", std::uintmax_t{16} << 10, whyNot);
    if (!memory) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = media;  // real snapshots, thumbnails and frame extraction
    f.makeModel(true, services);
    window = testing::openMainWindow(qml, f, 1440);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }

  std::string whyNot;
  std::optional<testing::SmallFilesystem> memory;
  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  std::shared_ptr<CaptureMediaServices> media = std::make_shared<CaptureMediaServices>();
  QQmlApplicationEngine qml;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
};

TEST_F(TinySharedMemoryWindow, EveryTileOfPhotosAndVideosHasItsPicture) {
  const fs::path folder = f.root / "Bench";
  testing::writeSamplePhotos(folder, 4, "Bench_");
  ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
  OT_WAIT_FOR(workspace->mediaTotalCount() == 4);
  const fs::path video = f.root / "Clips" / "Walk.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 24, .frameCount = 48});
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 5);

  const auto thumbnails = testing::settledThumbnails(window, 5);
  ASSERT_EQ(thumbnails.size(), 5u);
  for (const auto& [name, view] : thumbnails) EXPECT_TRUE(view->property("hasPicture").toBool()) << name;
  testing::shootLightAndDark(window, "tiny-shared-memory-grid");
}

}  // namespace
}  // namespace ot
