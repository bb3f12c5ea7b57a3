// Pixels handed over in memory the application makes for each request (pixel_region.h), and
// where the memory file system is tiny: the readers' pictures and video frames alike come whole,
// as none of it goes through a file system, and nothing is blamed on a good file. Its own program,
// as it mounts a tmpfs over /dev/shm in a mount namespace of its own (the readers it starts
// share it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/readers/pixel_handover.h"
#include "app/media/readers/pixel_region.h"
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

// The application's end as the reader's line gives it: memory of the size asked for (or of
// `otherSize`, or none), kept to be taken.
class MadeRegions final : public PixelRegions {
 public:
  std::optional<picture_reader::PixelsWritten> otherSize;
  bool none = false;
  std::optional<PixelRegion> made;

  int ask(const picture_reader::PixelsWritten& size) override {
    if (none) return -1;
    auto region = PixelRegion::make(otherSize.value_or(size));
    if (!region) return -1;
    made = std::move(*region);
    return ::dup(made->descriptor());
  }
};

// Each picture is handed over in memory made for it at exactly its size, which the application
// takes whole; a picture without pixels is no picture.
TEST(PixelHandover, EachPictureIsHandedOverInMemoryOfItsExactSize) {
  MadeRegions regions;
  PixelHandover handover(regions);
  for (const auto& [width, height] : {std::pair{64, 32}, {3, 2}, {65, 33}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const RasterImage picture = numberedPicture(width, height, static_cast<std::uint8_t>(width));
    const auto answer = handover.handOver(picture);
    ASSERT_TRUE(std::holds_alternative<picture_reader::PixelsWritten>(answer));
    EXPECT_EQ(std::get<picture_reader::PixelsWritten>(answer), (picture_reader::PixelsWritten{width, height}));
    ASSERT_TRUE(regions.made);
    auto taken = regions.made->take();
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->rgba, picture.rgba);
  }
  EXPECT_TRUE(std::holds_alternative<PictureReadFailure>(handover.handOver(RasterImage{.width = 4, .height = 4})));
}

// Memory of another size than the picture's, or none, is a handover failure (the file is not to
// blame), and nothing is written.
TEST(PixelHandover, MemoryOfAnotherSizeOrNoneIsAHandoverFailure) {
  for (const bool none : {false, true}) {
    SCOPED_TRACE(none ? "none" : "another size");
    MadeRegions regions;
    regions.none = none;
    regions.otherSize = picture_reader::PixelsWritten{2, 2};
    PixelHandover handover(regions);
    const auto answer = handover.handOver(numberedPicture(4, 4, 1));
    const auto* failure = std::get_if<PictureReadFailure>(&answer);
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->reason.starts_with(picture_reader::kHandoverFailure)) << failure->reason;
    if (!none) {
      EXPECT_EQ(regions.made->take()->rgba, std::vector<std::uint8_t>(16, 0));
    }
  }
}

// The memory a reader is handed is sealed at its size: it can neither grow it (to fill the
// machine's memory) nor shrink it (to make the application's read of it fail), and no seal can
// be taken off or added; once taken, its pages are let go whatever the reader keeps.
TEST(PixelRegion, TheMemoryAReaderIsHandedKeepsItsSizeAndLetsItsPagesGoOnceTaken) {
  auto region = PixelRegion::make({16, 16});
  ASSERT_TRUE(region) << region.error();
  const int reader = ::dup(region->descriptor());
  struct stat info {};
  ASSERT_EQ(::fstat(reader, &info), 0);
  EXPECT_EQ(info.st_size, 16 * 16 * 4);
  EXPECT_NE(::ftruncate(reader, 1 << 30), 0);
  EXPECT_NE(::ftruncate(reader, 4), 0);
  EXPECT_NE(::fcntl(reader, F_ADD_SEALS, F_SEAL_WRITE), 0);
  void* mapped = ::mmap(nullptr, info.st_size, PROT_WRITE, MAP_SHARED, reader, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  std::memset(mapped, 0x5a, static_cast<std::size_t>(info.st_size));
  const auto taken = region->take();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->rgba, std::vector<std::uint8_t>(16 * 16 * 4, 0x5a));
  // Let go: what the reader's end still maps reads as new, empty pages.
  EXPECT_EQ(static_cast<const std::uint8_t*>(mapped)[0], 0);
  ::munmap(mapped, static_cast<std::size_t>(info.st_size));
  ::close(reader);
}

TEST_F(TinySharedMemory, VideoFramesComeWhole) {
  VideoReader video(video_);
  for (const int frame : {0, 15, 45}) {
    const auto image = video.frameAt(frame / 30.0, 4000, 4000);
    ASSERT_EQ(image.width, 192);
    ASSERT_EQ(image.height, 108);
    EXPECT_EQ(testing::readFrameNumber(image), frame);
  }
}

// The playback view's road: a seek, then the frames after it decoded on.
TEST_F(TinySharedMemory, PlaybackFramesComeInOrder) {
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
