// Pixels handed over where the memory file system is tiny: the readers' pictures and video
// frames alike come through disk, and nothing is blamed on a good file. Its own program, as it
// mounts a tmpfs over /dev/shm in a mount namespace of its own (the readers it starts share it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/readers/pixel_handover.h"
#include "app/media/capture/thumbnails.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/readers/video_reader.h"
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

RasterImage numberedPicture(int width, int height, std::uint8_t seed) {
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(image.byteCount());
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(seed + i * 7);
  return image;
}

std::vector<std::uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t inodeOf(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The reader's end: every picture replaces the last in one file of exactly its bytes, which
// stays the same file (its pages kept) until the application removes it or it is let go.
TEST(PixelHandover, EachPictureReplacesTheLastInOneFileOfItsExactSize) {
  const fs::path file = testing::scratchFolder() / "reader-0.rgba";
  ASSERT_TRUE(PixelHandover::useFolders({file.parent_path()}));
  PixelHandover handover;
  std::uint64_t inode = 0;
  for (const auto& [width, height] : {std::pair{64, 32}, {3, 2}, {64, 32}, {65, 33}}) {
    const RasterImage picture = numberedPicture(width, height, static_cast<std::uint8_t>(width));
    const auto answer = handover.handOver(picture, file);
    ASSERT_EQ(std::get_if<picture_reader::PixelsWritten>(&answer) != nullptr, true) << width << " x " << height;
    EXPECT_EQ(std::get<picture_reader::PixelsWritten>(answer), (picture_reader::PixelsWritten{width, height}));
    EXPECT_EQ(bytesOf(file), picture.rgba) << width << " x " << height;
    if (inode == 0) inode = inodeOf(file);
    EXPECT_EQ(inodeOf(file), inode) << "a new file for " << width << " x " << height;
  }
  // Removed by the application: the next picture is in a file of that name again.
  fs::remove(file);
  const RasterImage after = numberedPicture(5, 5, 9);
  ASSERT_TRUE(std::holds_alternative<picture_reader::PixelsWritten>(handover.handOver(after, file)));
  EXPECT_EQ(bytesOf(file), after.rgba);
  // A picture without pixels is no picture, whatever the file.
  const auto empty = handover.handOver(RasterImage{.width = 4, .height = 4}, file);
  EXPECT_TRUE(std::holds_alternative<PictureReadFailure>(empty));
}

// A reader writes only in the folders it was given as it started: a request that names a pixel
// file elsewhere (a person's folder, a link out of its own) gets a handover failure, and nothing
// is made there.
TEST(PixelHandover, APixelFileOutsideTheGivenFoldersIsNotWritten) {
  const fs::path dir = testing::scratchFolder();
  fs::create_directories(dir / "given");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "given" / "out");
  ASSERT_TRUE(PixelHandover::useFolders({dir / "given"}));
  PixelHandover handover;
  for (const fs::path& file : {dir / "elsewhere" / "reader-0.rgba", dir / "given" / "out" / "reader-0.rgba"}) {
    SCOPED_TRACE(file.string());
    const auto answer = handover.handOver(numberedPicture(4, 4, 1), file);
    const auto* failure = std::get_if<PictureReadFailure>(&answer);
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->reason.starts_with(picture_reader::kHandoverFailure)) << failure->reason;
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(std::holds_alternative<picture_reader::PixelsWritten>(
      handover.handOver(numberedPicture(4, 4, 1), dir / "given" / "reader-0.rgba")));
}

// A picture that does not fit the memory file system is a handover failure, and what did fit is
// let go at once: the next picture that fits is handed over there again.
TEST_F(TinySharedMemory, APictureThatDoesNotFitIsAHandoverFailureAndLeavesNoFile) {
  const fs::path file = "/dev/shm/reader-0.rgba";
  ASSERT_TRUE(PixelHandover::useFolders({file.parent_path()}));
  PixelHandover handover;
  const RasterImage small = numberedPicture(8, 8, 1);  // 256 bytes
  ASSERT_TRUE(std::holds_alternative<picture_reader::PixelsWritten>(handover.handOver(small, file)));
  const auto answer = handover.handOver(numberedPicture(200, 200, 2), file);  // 160,000 bytes
  const auto* failure = std::get_if<PictureReadFailure>(&answer);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->reason.starts_with(picture_reader::kHandoverFailure)) << failure->reason;
  EXPECT_FALSE(fs::exists(file));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::holds_alternative<picture_reader::PixelsWritten>(handover.handOver(small, file)));
    EXPECT_EQ(bytesOf(file), small.rgba);
  }
}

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
  const auto result = extractVideoKeyframes(item.url, dir_ / "Scan", VideoFrameExtractionPreset::balanced, std::nullopt,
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
