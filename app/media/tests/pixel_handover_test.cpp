// Pixels handed over where the memory file system is tiny: the readers' pictures and video
// frames alike come through disk, and nothing is blamed on a good file. Its own program, as it
// mounts a tmpfs over /dev/shm in a mount namespace of its own (the readers it starts share it).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "app/media/frame_extraction.h"
#include "app/media/image_io.h"
#include "app/media/keyframe_selection.h"
#include "app/media/picture_reader.h"
#include "app/media/thumbnails.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video_reader.h"
#include "cmake/test_main/small_filesystem.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Entered before main(), while the program has one thread.
const testing::SmallFilesystemNamespace privateMounts;

// Smaller than any picture handed over here (a 192 x 108 frame takes 81 KiB).
constexpr std::uintmax_t kTinyMemoryFilesystem = std::uintmax_t{16} << 10;

class TinySharedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    memory_ = testing::SmallFilesystem::mount("/dev/shm", kTinyMemoryFilesystem, whyNot);
    if (!memory_) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
    dir_ = testing::scratchFolder();
    video_ = dir_ / "walk around.mp4";
    testing::writeTestVideo(video_, {.fps = 30, .frameCount = 60});  // 2 s
  }

  std::optional<testing::SmallFilesystem> memory_;
  fs::path dir_;
  fs::path video_;
};

TEST_F(TinySharedMemory, VideoFramesComeThroughDiskWhole) {
  VideoReader video(video_);
  for (const int frame : {0, 15, 45}) {
    const auto image = video.frameAt(frame / 30.0, 4000, 4000);
    ASSERT_EQ(image.width, 192);
    ASSERT_EQ(image.height, 108);
    EXPECT_EQ(testing::readFrameNumber(image), frame);
  }
}

// The playback view's road: a seek, then the frames after it decoded on.
TEST_F(TinySharedMemory, PlaybackFramesComeThroughDiskInOrder) {
  VideoReader video(video_);
  const TimedFrame shown = video.frameShownAt(40 / 30.0 + 0.001, 192, 108);
  EXPECT_EQ(testing::readFrameNumber(shown.image), 40);
  for (int frame = 41; frame < 60; ++frame) {
    const auto next = video.nextFrame(192, 108);
    ASSERT_TRUE(next) << "ended before frame " << frame;
    ASSERT_EQ(next->image.width, 192);
    EXPECT_EQ(testing::readFrameNumber(next->image), frame);
    EXPECT_NEAR(next->seconds, frame / 30.0, 1e-3);
  }
  EXPECT_FALSE(video.nextFrame(192, 108));
}

TEST_F(TinySharedMemory, TilesOfVideosAndPhotosHaveThumbnails) {
  const fs::path photo = dir_ / "photo.jpg";
  writeJpeg(testing::drawTestFrame(192, 108, 7), photo, 95);
  ThumbnailCache cache;
  for (const fs::path& file : {video_, photo}) {
    const auto image = thumbnail(file, std::nullopt, 160, 90, 1, cache);
    ASSERT_TRUE(image) << file.filename();
    EXPECT_EQ(image->width, 160) << file.filename();
    EXPECT_TRUE(image->isConsistent());
  }
}

TEST_F(TinySharedMemory, AnExtractionWritesItsFrames) {
  const CapturePreviewItem item{.id = video_.string(), .sourcePath = video_.string(), .url = video_,
                                .accessURL = video_, .displayName = video_.filename().string(),
                                .kind = CapturePreviewItemKind::video};
  const auto result = extractVideoKeyframes(item, dir_ / "Scan", VideoFrameExtractionPreset::balanced, std::nullopt,
                                            [](const auto&) {});
  EXPECT_TRUE(result.lostSpans.empty());
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  ASSERT_GT(manifest.selectedFrameCount, 0);
  for (const auto& frame : manifest.frames) {
    if (!frame.outputFileName) continue;
    const auto image = loadImage(result.folder / *frame.outputFileName);
    ASSERT_TRUE(image);
    EXPECT_EQ(testing::readFrameNumber(*image), std::lround(frame.requestedTimeSeconds * 30));
  }
}

}  // namespace
}  // namespace ot
