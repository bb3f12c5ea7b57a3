// A recording whose clock jumps, extracted through "Extract Frames" in the application's main
// window under a real X server with the real media services: the frames come from either side
// of the jump, and the message names the jump as such; a recording whose start was overwritten,
// its frames each at its own time and the stretch named. Screenshots dark and light in
// build/screenshots.
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/real_media_window.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/media/pictures/image_io.h"
#include "app/media/tests/test_video.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_video_clock_tests"); }

// The recording's file and the container it is written in: a phone's MP4, whose index lists
// every frame, and a camcorder's transport stream, which has no index at all.
struct Recording {
  std::string fileName;
  std::string container;
};

void PrintTo(const Recording& recording, std::ostream* out) { *out << recording.fileName; }

// The main window with a project of two photos, to which a test adds a video and extracts its
// frames.
class ExtractionWindow : public testing::RealMediaWindow {
 protected:
  static void SetUpTestSuite() { application(); }

  void openProjectOfTwoPhotos(const std::string& name) {
    const fs::path folder = f.root / name;
    testing::writeSamplePhotos(folder, 2, name + "_");
    ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, name, folder, workspace));
    OT_WAIT_FOR(workspace->mediaTotalCount() == 2);
  }

  // Adds `video` through the panel, selects its tile and presses "Extract Frames", until the
  // extraction says it added frames.
  void addAndExtractFrames(const fs::path& video) {
    f.panels.answers.push_back({video});
    workspace->addVideo();
    OT_WAIT_FOR(workspace->mediaTotalCount() == 3);
    QQuickItem* tile = nullptr;
    OT_WAIT_FOR((tile = [&]() -> QQuickItem* {
                  for (QQuickItem* candidate : testing::findItems(window, "mediaTile"))
                    if (candidate->isVisible() && candidate->property("item").toMap().value("isVideo").toBool())
                      return candidate;
                  return nullptr;
                }()) != nullptr);
    testing::clickItem(window, tile);
    OT_WAIT_FOR(visibleItem("extractButton") && visibleItem("extractButton")->isEnabled());
    testing::clickItem(window, visibleItem("extractButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("extractionMessage").starts_with("Frames added"); }, 120000))
        << text("extractionMessage");
  }
};

class VideoClockWindow : public ExtractionWindow, public ::testing::WithParamInterface<Recording> {};

// A minute of a walk, paused after half a minute and resumed 58 minutes later, in one file: its
// frames were sampled by the clock, 1,768 of 1,800 candidates asking for the frame held across
// the pause, and "Only 32 of the 90 frames asked for were kept" called them near copies.
TEST_P(VideoClockWindow, ExtractFramesOfAPausedRecordingTakesFramesOnEitherSideAndNamesTheJump) {
  ASSERT_NO_FATAL_FAILURE(openProjectOfTwoPhotos("Walk"));
  const fs::path video = f.root / "Clips" / GetParam().fileName;
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 1800, .gopSize = 30,
                                  .container = GetParam().container, .jumpAtFrame = 900, .jumpSeconds = 3540});
  ASSERT_NO_FATAL_FAILURE(addAndExtractFrames(video));
  EXPECT_EQ(text("extractionMessage"),
            "Frames added. The video's clock jumps from 30.0 s to 59m 30s (its recording paused, or its clock was "
            "set): no frame lies between, so none was asked for there.");
  EXPECT_FALSE(workspace->isShowingError());
  const auto manifest = readKeyframeSelectionManifest(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(manifest.selectedFrameCount, 80);
  int before = 0;
  int after = 0;
  for (const auto& frame : manifest.frames) {
    if (!frame.outputFileName) continue;
    (frame.requestedTimeSeconds < 30 ? before : after) += 1;
    EXPECT_TRUE(frame.requestedTimeSeconds < 30.01 || frame.requestedTimeSeconds > 3569.99) << frame.requestedTimeSeconds;
  }
  EXPECT_GE(before, 30);
  EXPECT_GE(after, 30);
  testing::shootLightAndDark(window, QString::fromStdString("video-clock-jump-frames-" + GetParam().container));
}

class DamagedWmvWindow : public ExtractionWindow {};

// A Windows Media video whose first 6 s were overwritten by another file's bytes, the container's
// packets with them: "Extract Frames" kept 3 frames of 81, taken from the last 2 s and written as
// the first, and said only "Frames added". The frames come from the minute after the stretch, each
// at its own time, and the message names the stretch as damaged.
TEST_F(DamagedWmvWindow, ExtractFramesTakesEachFrameAtItsTimeAndNamesTheDamagedStart) {
  ASSERT_NO_FATAL_FAILURE(openProjectOfTwoPhotos("Hall"));
  const fs::path video = f.root / "Clips" / "Hall.wmv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 1800, .codec = "wmv2",
                                  .gopSize = 30, .container = "asf"});
  testing::randomizeTestVideoBytes(video, 0.0, 6.0);
  ASSERT_NO_FATAL_FAILURE(addAndExtractFrames(video));
  const std::string message = text("extractionMessage");
  EXPECT_TRUE(message.starts_with("Frames added. The video's frames from 0.0 s to ")) << message;
  EXPECT_TRUE(message.ends_with(" are damaged: none was taken from there.")) << message;
  EXPECT_FALSE(workspace->isShowingError());
  const auto manifest = readKeyframeSelectionManifest(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_NEAR(manifest.durationSeconds, 60, 0.1);
  EXPECT_GE(manifest.selectedFrameCount, 40);
  int written = 0;
  const fs::path frames = videoFramesFolderPath(video, workspace->currentProject().url);
  for (const auto& frame : manifest.frames) {
    if (!frame.outputFileName) continue;
    EXPECT_GE(frame.requestedTimeSeconds, 6.0);
    const auto image = loadImage(frames / *frame.outputFileName);
    ASSERT_TRUE(image);
    EXPECT_EQ(testing::readFrameNumber(*image), testing::carriedFrameNumber(frame.requestedTimeSeconds, 30))
        << frame.requestedTimeSeconds;
    ++written;
  }
  EXPECT_GE(written, 40);
  testing::shootLightAndDark(window, "video-damaged-wmv-frames");
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoClockWindow,
                         ::testing::Values(Recording{"Paused.mp4", "mp4"}, Recording{"Paused.MTS", "mpegts"}),
                         [](const ::testing::TestParamInfo<Recording>& info) { return info.param.container; });

}  // namespace
}  // namespace ot
