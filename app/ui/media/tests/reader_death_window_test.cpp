// A video playing in the inspector of a real window (Xvfb) while its picture reader is killed, as
// the system short of memory or a person may: the video plays on from where it was, as it does
// after a kill while it is paused, and the inspector never calls the file damaged.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "app/media/capture/capture_media.h"
#include "app/projects/capture_source.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/tests/app_instance.h"
#include "app/ui/media/tests/grid_inspector_scene.h"
#include "app/ui/media/tests/shown_frame.h"
#include "app/ui/media/video_frame_view.h"
#include "app/ui/media/video_playback_controller.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::findItems;

#define WAIT_LONG(condition) \
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, 20000)) << #condition

TEST(ReaderDeathWindow, AVideoPlaysOnFromWhereItWasWhenItsReaderIsKilled) {
  testing::coreApplication();
  useTamrikTheme();
  useMediaViews();
  const fs::path root = fs::temp_directory_path() / ("ot-reader-death-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path project = root / "Walk.orvale";
  fs::create_directories(project);
  const fs::path clip = root / "Captures" / "Walk.mp4";
  fs::create_directories(clip.parent_path());
  testing::writeTestVideo(clip, {.fps = 30, .frameCount = 300, .gopSize = 30});
  CaptureSource source;
  source.kind = CaptureSourceKind::video;
  source.path = clip.string();
  source.displayName = clip.filename().string();
  const std::vector<CaptureSource> sources{source};

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  addMediaThumbnailProvider(engine);
  QQmlComponent component(&engine);
  component.setData(testing::kGridInspectorScene, QUrl());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QObject* grid = window->findChild<QObject*>("grid");
  QObject* inspector = window->findChild<QObject*>("inspector");
  grid->setProperty("projectPath", QString::fromStdString(project.string()));
  grid->setProperty("sources", QVariant::fromValue(sources));
  grid->setProperty("snapshot", QVariant::fromValue(makeCaptureMediaSnapshot(sources, project)));

  WAIT_LONG(!findItems(window.get(), "mediaTile").isEmpty());
  testing::clickItem(window.get(), findItems(window.get(), "mediaTile").first());
  QQuickItem* playerView = nullptr;
  WAIT_LONG((playerView = inspector->property("player").value<QQuickItem*>()) != nullptr);
  auto* controller = playerView->property("controller").value<VideoPlaybackController*>();
  ASSERT_TRUE(controller);
  VideoFrameView* output = nullptr;
  WAIT_LONG((output = playerView->findChild<VideoFrameView*>("videoOutput")) != nullptr && output->hasFrame());
  WAIT_LONG(controller->duration() > 9);
  const auto shownFrame = [&] {
    const auto picture = testing::shownPicture(output);
    return picture ? testing::readFrameNumber(*picture) : -1;
  };
  std::vector<int> shown;
  QObject::connect(output, &VideoFrameView::frameChanged, output, [&] { shown.push_back(shownFrame()); });

  // Playing: killed at about one second, it plays on from there.
  testing::clickItem(window.get(), findItems(window.get(), "playButton").first());
  WAIT_LONG(shownFrame() >= 30);
  const std::size_t before = shown.size();
  ASSERT_GE(testing::killChildProcesses(), 1);
  WAIT_LONG(shownFrame() >= 75);
  EXPECT_TRUE(controller->isPlaying());
  EXPECT_TRUE(controller->refusal().isEmpty()) << controller->refusal().toStdString();
  // On from where it was, in order: the fresh reader's start costs no stretch of the video (a
  // frame that came late may be passed over, as at any hiccup of a busy window, but the clock
  // waits for the replaced reader rather than running on without it).
  ASSERT_GT(shown.size(), before + 10) << "the frames after the kill were shown";
  ASSERT_GT(before, 0u);
  int longestSkip = 0;
  for (std::size_t i = before; i < shown.size(); ++i) longestSkip = std::max(longestSkip, shown[i] - shown[i - 1]);
  std::cout << "after the kill, the longest step between two frames shown: " << longestSkip << " frames\n";
  EXPECT_LE(longestSkip, 8) << "frames the reader's replacement cost";
  for (std::size_t i = 1; i < shown.size(); ++i)
    EXPECT_GE(shown[i], shown[i - 1]) << "frame " << shown[i] << " came after " << shown[i - 1];
  testing::screenshot(window.get(), QStringLiteral("reader-killed-while-playing.png"));

  // Paused, killed, then a seek: the frame there shows.
  controller->togglePlayback();
  WAIT_LONG(!controller->isPlaying());
  ASSERT_GE(testing::killChildProcesses(), 1);
  controller->setSliderValue((200 + 0.5) / 30.0);
  WAIT_LONG(shownFrame() == 200);
  EXPECT_TRUE(controller->refusal().isEmpty()) << controller->refusal().toStdString();
  controller->togglePlayback();
  WAIT_LONG(shownFrame() >= 215);
  EXPECT_TRUE(controller->refusal().isEmpty()) << controller->refusal().toStdString();

  window.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace ot
