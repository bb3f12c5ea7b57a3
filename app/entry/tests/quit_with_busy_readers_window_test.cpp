// Ctrl+Q in the main window while its thumbnails and a frame extraction load: the application
// ends its picture readers with it and signals no process it did not start. The scenario runs in
// a program of its own (this one, again), in a PID namespace of its own under strace, so that
// what the process does as it ends can be watched from outside it.
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/real_media_window.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/teardown_trace.h"
#include "app/media/tests/test_video.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"
#include "cmake/test_main/x_server_arguments.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

// Where the scenario writes its pid; set only where the scenario is meant to run.
constexpr const char* kScenarioFolder = "OT_QUIT_SCENARIO_FOLDER";

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_quit_tests"); }

class QuitWithBusyReaders : public testing::RealMediaWindow {
 protected:
  static void SetUpTestSuite() { application(); }

  // The video's item id, once the grid has it.
  QString videoItemId() {
    for (const QVariant& item : workspace->mediaItems())
      if (item.toMap().value("kind") == "video") return item.toMap().value("id").toString();
    return {};
  }
};

// The scenario: a project of many photos whose thumbnails load, a long video whose frames are
// being extracted, and Ctrl+Q; the program then ends as the application does.
TEST_F(QuitWithBusyReaders, Scenario) {
  const char* scenarioFolder = std::getenv(kScenarioFolder);
  if (scenarioFolder == nullptr) GTEST_SKIP() << "run by QuitWithBusyReaders.CtrlQ... in a PID namespace";
  std::ofstream(fs::path(scenarioFolder) / "pid") << ::getpid() << '\n';
  const fs::path folder = f.root / "Bench";
  constexpr int kPhotos = 240;
  testing::writeSamplePhotos(folder, kPhotos, "Bench_");
  ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
  OT_WAIT_FOR(workspace->mediaTotalCount() == kPhotos);
  const fs::path video = f.root / "long.mp4";
  testing::writeTestVideo(video, {.width = 640, .height = 360, .frameCount = 1800});
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == kPhotos + 1);
  // Its tile is pages below the photos': selected as a click on it does.
  OT_WAIT_FOR(!videoItemId().isEmpty());
  workspace->selectMediaItem(videoItemId());
  OT_WAIT_FOR(visibleItem("extractButton") && visibleItem("extractButton")->isEnabled());
  testing::clickItem(window, visibleItem("extractButton"));
  OT_WAIT_FOR(visibleItem("extractionProgress"));
  ASSERT_GT(PictureReaderPool::shared().startedReaders(), 0);
  std::printf("busy\n");
  std::fflush(stdout);

  ASSERT_TRUE(testing::quitWithCtrlQ(window)) << "Ctrl+Q did not quit";
  // Was the extraction still running at the quit? Only then does the run say anything.
  std::printf(visibleItem("extractionProgress") ? "quit while extracting\n" : "quit after the extraction\n");
  std::fflush(stdout);
}

TEST(QuitWithBusyReadersInANamespace, CtrlQWhileThumbnailsAndAnExtractionLoadEndsEveryReaderAndNoOtherProcess) {
  const fs::path dir = fs::temp_directory_path() / ("ot-quit-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto self = fs::read_symlink("/proc/self/exe");
  const auto run = testing::runInPidNamespace(dir, {"xvfb-run", "-a", "-s", testing::kXServerArguments},
                                              {self.string(), "--gtest_filter=QuitWithBusyReaders.Scenario"},
                                              /*killWhenBusy=*/false, {{kScenarioFolder, dir.string()}});
  if (run.cannotRun) GTEST_SKIP() << *run.cannotRun;
  ASSERT_TRUE(run.ended) << run.shell;
  ASSERT_NE(run.out.find("quit while extracting"), std::string::npos) << run.out << run.err;
  // Its own exit status: the test's verdict is printed before the statics go, and a crash then
  // would end the program otherwise.
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(run.left, "") << "readers left running";
  EXPECT_EQ(run.pixelFilesLeft, "") << "pixel files left in the memory file system";
  EXPECT_EQ(run.pixelFoldersLeft, "") << "pixel folders left in the memory file system by a clean quit";
  EXPECT_GE(run.trace.started.size(), 2u) << "the scenario started no readers";
  // A reader in the middle of a file as its load was cancelled is ended: that one is the
  // application's own child. Nothing else is ever signalled.
  for (const auto& call : run.trace.stray) ADD_FAILURE() << "a signal to a process it did not start: " << call;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ot
