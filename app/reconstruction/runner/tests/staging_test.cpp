#include "app/reconstruction/runner/staging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <expected>
#include <mutex>
#include <thread>

#include <OpenImageIO/imageio.h>

#include "app/common/atomic_file.h"
#include "app/media/tests/cut_picture_fixture.h"
#include "app/media/tests/gif_fixture.h"
#include "app/media/tests/test_video.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/staged_picture.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"
#include "app/reconstruction/sfm-database/photo_exif.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class StagingTest : public testing::TempFolderTest {
 protected:
  OrvaleProject projectWith(int images) {
    const auto photos = folder_ / "photos";
    fs::create_directories(photos);
    for (int i = 0; i < images; ++i) testing::writeTinyPhoto(photos / ("IMG " + std::to_string(1000 + i) + ".JPG"));
    OrvaleProject project;
    project.url = folder_ / "Scene.orvaletamrik";
    project.sources.push_back({CaptureSourceKind::imageFolder, "photos", photos.string(), std::nullopt, {}, {}});
    return project;
  }
  testing::EventLog log_;
};

TEST_F(StagingTest, OneImage) {
  const auto staged = stageInputImages(projectWith(1), folder_ / "w", log_.handler());
  ASSERT_EQ(staged.images.size(), 1u);
  EXPECT_EQ(staged.images[0].url, folder_ / "w" / "images" / "00001-IMG-1000.jpg");
  EXPECT_EQ(fs::hard_link_count(staged.images[0].url), 2u);
  ASSERT_EQ(log_.events.size(), 2u);
  EXPECT_EQ(log_.events[0].logLine, "1 images ready");
  EXPECT_EQ(log_.events[0].progress, 0.04);
  EXPECT_EQ(log_.events[0].subprocess->detail, "0 of 1");
  EXPECT_EQ(log_.events[1].logLine, "1 of 1 prepared");
  EXPECT_NEAR(log_.events[1].progress, 0.14, 1e-12);
  EXPECT_EQ(log_.events[1].subprocess->fraction, 1);
  EXPECT_EQ(log_.events[1].subprocess->estimatedDurationSeconds, 12);
  EXPECT_EQ(staged.images[0].cameraGroupInput.sourceKind, "imageFolder");
  EXPECT_TRUE(fs::exists(folder_ / "w" / "input-manifest.json"));
}

TEST_F(StagingTest, ProgressAfterEveryTenthImageAndTheLast) {
  const auto staged = stageInputImages(projectWith(25), folder_ / "w", log_.handler());
  EXPECT_EQ(staged.images.size(), 25u);
  EXPECT_EQ(log_.logLines(), (std::vector<std::string>{"25 images ready", "1 of 25 prepared", "11 of 25 prepared",
                                                       "21 of 25 prepared", "25 of 25 prepared"}));
  EXPECT_EQ(staged.imageURLs().back().filename(), "00025-IMG-1024.jpg");
}

TEST_F(StagingTest, FilesThatDoNotDecodeAreLeftOutNamedAndNotCounted) {
  auto project = projectWith(6);
  const auto photos = folder_ / "photos";
  std::string jpeg = readFile(photos / "IMG 1000.JPG");
  writeFileAtomically(photos / "empty.jpg", "");
  writeFileAtomically(photos / "noise.jpg", std::string("\x13\x99\xfe\x01\x7a\x00\x42\xc3\x11\x88", 10));
  writeFileAtomically(photos / "cut.jpg", jpeg.substr(0, 200));
  writeFileAtomically(photos / "notes.png", "these are not pixels");
  writeFileAtomically(photos / "damaged.tif", std::string("II*\0\x08\0\0\0\x01\0", 10));
  // Strips the decoder's arithmetic cannot hold: they ended the process before.
  for (const auto& [name, bytes] : testing::hugeStripTiffs()) writeFileAtomically(photos / name, bytes);
  const auto staged = stageInputImages(project, folder_ / "w", log_.handler());
  EXPECT_EQ(staged.images.size(), 6u);
  for (const auto& image : staged.images) EXPECT_TRUE(image.url.filename().string().find("IMG") != std::string::npos);
  const auto lines = log_.logLines();
  for (const std::string expected : {"Left out empty.jpg: the file is empty", "Left out noise.jpg: it is damaged or not a picture",
                                     "Left out cut.jpg: it is damaged or not a picture",
                                     "Left out notes.png: it is damaged or not a picture",
                                     "Left out damaged.tif: it is damaged or not a picture",
                                     "Left out packbits.tif: it is damaged or not a picture",
                                     "Left out lzw.tif: it is damaged or not a picture",
                                     "Left out deflate.tif: it is damaged or not a picture"})
    EXPECT_NE(std::ranges::find(lines, expected), lines.end()) << expected;
  EXPECT_EQ(log_.events.back().subprocess->completedUnitCount, 14);
  std::size_t failed = 0;
  for (const auto& item : staged.inputManifest.items)
    if (item.stagingStatus == ReconstructionInputStagingStatus::failed) ++failed;
  EXPECT_EQ(failed, 8u);
  // The manifest keeps each reason, and the lines a person reads give it.
  const auto leftOut = leftOutInputLines(staged.inputManifest);
  EXPECT_NE(std::ranges::find(leftOut, "Left out empty.jpg: the file is empty"), leftOut.end());
  EXPECT_NE(std::ranges::find(leftOut, "Left out lzw.tif: it is damaged or not a picture"), leftOut.end());
  EXPECT_EQ(leftOut.size(), 8u);
}

TEST_F(StagingTest, PhotosCutShortOrBrokenInsideAreLeftOutWithTheirReason) {
  auto project = projectWith(3);
  const auto photos = folder_ / "photos";
  const std::string jpeg = testing::texturedPictureBytes(".jpg");
  // libjpeg decodes each of these to a whole-looking picture, its missing part grey.
  writeFileAtomically(photos / "half.jpg", testing::cutShort(jpeg, 0.5));
  writeFileAtomically(photos / "nearly.jpg", testing::cutShort(jpeg, 0.97));
  writeFileAtomically(photos / "broken.jpg", testing::withMarkerInTheScan(jpeg));
  // Only the end marker missing: every pixel is there, the photo is staged.
  writeFileAtomically(photos / "no-end.jpg", jpeg.substr(0, jpeg.size() - 2));
  const auto staged = stageInputImages(project, folder_ / "w", log_.handler());
  EXPECT_EQ(staged.images.size(), 4u);
  const auto lines = log_.logLines();
  for (const std::string expected : {"Left out half.jpg: it is cut short: part of its pixels are missing",
                                     "Left out nearly.jpg: it is cut short: part of its pixels are missing",
                                     "Left out broken.jpg: it is damaged: part of its pixels cannot be read"})
    EXPECT_NE(std::ranges::find(lines, expected), lines.end()) << expected;
  for (const auto& item : staged.inputManifest.items) {
    const bool damaged = item.originalIdentifier.find("half") != std::string::npos ||
                         item.originalIdentifier.find("nearly") != std::string::npos ||
                         item.originalIdentifier.find("broken") != std::string::npos;
    EXPECT_EQ(item.stagingStatus == ReconstructionInputStagingStatus::failed, damaged) << item.originalIdentifier;
  }
}

TEST_F(StagingTest, ProgressMovesWhileThePhotosAreChecked) {
  // The last photo is a pipe whose check cannot end before the test lets it: the first photos'
  // progress must arrive while it is still being checked.
  auto project = projectWith(12);
  const auto pipe = folder_ / "photos" / "zz-slow.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool progressSeen = false;
  bool stagingDone = false;
  bool progressBeforeTheLastCheck = false;
  std::jthread pipeWriter([&] {
    {
      std::unique_lock lock(mutex);
      // The wait's limit only keeps a broken staging from hanging the test.
      progressBeforeTheLastCheck = changed.wait_for(lock, std::chrono::seconds(60), [&] { return progressSeen; });
    }
    // Every open of the pipe by the decoders meets a writer that has nothing to say.
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stagingDone) return;
      }
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::yield();
    }
  });
  const auto handler = log_.handler();
  const auto staged = stageInputImages(project, folder_ / "w", [&](const ReconstructionEvent& event) {
    handler(event);
    if (event.logLine == "1 of 13 prepared") {
      std::lock_guard lock(mutex);
      progressSeen = true;
      changed.notify_all();
    }
  });
  {
    std::lock_guard lock(mutex);
    stagingDone = true;
  }
  pipeWriter.join();
  EXPECT_TRUE(progressBeforeTheLastCheck);
  EXPECT_EQ(staged.images.size(), 12u);
  EXPECT_EQ(log_.logLines().back(), "Left out zz-slow.jpg: it is not a regular file");
}

TEST_F(StagingTest, NoImagesAndCancellation) {
  OrvaleProject empty;
  empty.url = folder_ / "P";
  try {
    stageInputImages(empty, folder_ / "w", log_.handler());
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.description(), "Add photos or extract video frames first.");
  }
  EXPECT_FALSE(fs::exists(folder_ / "w"));

  CancellationSource source;
  source.cancel();
  EXPECT_THROW(stageInputImages(projectWith(3), folder_ / "w", log_.handler(), source.token()), CancellationError);
  EXPECT_TRUE(fs::exists(folder_ / "w" / "input-manifest.json"));
  EXPECT_TRUE(fs::is_empty(folder_ / "w" / "images"));
}

TEST_F(StagingTest, HeicIsStagedAsJpeg) {
  const auto photos = folder_ / "photos";
  fs::create_directories(photos);
  const auto heic = photos / "portrait.HEIC";
  // The decoder applies a HEIF's own rotation; the converted JPEG keeps the decoded size.
  OIIO::ImageSpec spec(16, 8, 3, OIIO::TypeDesc::UINT8);
  auto out = OIIO::ImageOutput::create(heic.string());
  if (!out || !out->open(heic.string(), spec)) GTEST_SKIP() << "no HEIF encoder: " << OIIO::geterror();
  // OpenImageIO 2.4's HEIF writer reads past the end of the rows it is given: room to spare.
  std::vector<unsigned char> pixels(16 * 8 * 3 * 2, 200);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  out->close();

  const auto staged = photos.parent_path() / "staged.jpg";
  ASSERT_TRUE(convertPictureToJpeg(heic, staged));
  auto input = OIIO::ImageInput::open(staged.string());
  ASSERT_TRUE(input);
  EXPECT_EQ(input->spec().width, 16);
  EXPECT_EQ(input->spec().height, 8);
  // The photo's Exif block travels whole; only an orientation tag would be set to 1.
  if (const auto original = readExifBlock(heic)) {
    EXPECT_EQ(readExifBlock(staged), exifWithOrientation(*original, 1));
  }

  OrvaleProject project;
  project.url = folder_ / "P";
  project.sources.push_back({CaptureSourceKind::imageFile, "portrait", heic.string(), std::nullopt, {}, {}});
  const auto result = stageInputImages(project, folder_ / "w", log_.handler());
  ASSERT_EQ(result.images.size(), 1u);
  EXPECT_EQ(result.images[0].url.filename(), "00001-portrait.jpg");
  EXPECT_EQ(fs::hard_link_count(heic), 1u);
}

// The conversion works on any picture the application reads; a TIFF stands in for a HEIC here
// because it stores an orientation tag and every installation can write one.
TEST_F(StagingTest, ConvertedPhotoIsTurnedUprightAndAFailureLeavesNoFile) {
  const auto tiff = folder_ / "sideways.tif";
  OIIO::ImageSpec spec(16, 8, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Orientation", 6);  // shown turned a quarter clockwise: the stored left edge on top
  std::vector<unsigned char> pixels(16 * 8 * 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      unsigned char* p = pixels.data() + (y * 16 + x) * 3;
      p[0] = x < 8 ? 230 : 20;  // left half red, right half blue
      p[2] = x < 8 ? 20 : 230;
    }
  auto out = OIIO::ImageOutput::create(tiff.string());
  ASSERT_TRUE(out && out->open(tiff.string(), spec)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  out->close();

  const auto staged = folder_ / "staged.jpg";
  ASSERT_TRUE(convertPictureToJpeg(tiff, staged));
  auto input = OIIO::ImageInput::open(staged.string());
  ASSERT_TRUE(input);
  ASSERT_EQ(input->spec().width, 8);
  ASSERT_EQ(input->spec().height, 16);
  EXPECT_EQ(input->spec().get_int_attribute("Orientation", 1), 1);
  std::vector<unsigned char> upright(8 * 16 * 3);
  ASSERT_TRUE(input->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, upright.data()));
  const auto at = [&](int x, int y, int channel) { return upright[static_cast<std::size_t>((y * 8 + x) * 3 + channel)]; };
  EXPECT_GT(at(4, 2, 0), 180);  // red on top
  EXPECT_LT(at(4, 2, 2), 80);
  EXPECT_GT(at(4, 13, 2), 180);  // blue below
  EXPECT_LT(at(4, 13, 0), 80);

  const auto broken = folder_ / "broken.heic";
  writeFileAtomically(broken, "not a picture");
  const auto nowhere = folder_ / "out" / "broken.jpg";
  fs::create_directories(nowhere.parent_path());
  EXPECT_EQ(convertPictureToJpeg(broken, nowhere), std::unexpected(std::string("it is damaged or not a picture")));
  EXPECT_TRUE(fs::is_empty(nowhere.parent_path()));
}

// A photo that cannot be placed is told in the log with its name and cause, counted in the
// progress, left out of the staged list and marked failed in the manifest; the others stage.
TEST_F(StagingTest, APhotoThatCannotBeStagedIsToldAndLeftOut) {
  auto project = projectWith(2);
  const auto broken = folder_ / "photos" / "IMG 1002.HEIC";
  writeFileAtomically(broken, "not a picture");
  const auto staged = stageInputImages(project, folder_ / "w", log_.handler());
  ASSERT_EQ(staged.images.size(), 2u);
  EXPECT_EQ(staged.images[1].url.filename(), "00002-IMG-1001.jpg");
  EXPECT_FALSE(fs::exists(folder_ / "w" / "images" / "00003-IMG-1002.jpg"));
  EXPECT_EQ(log_.logLines(), (std::vector<std::string>{"3 images ready", "1 of 3 prepared",
                                                       "Left out IMG 1002.HEIC: it is damaged or not a picture"}));
  const auto& failure = log_.events.back();
  ASSERT_TRUE(failure.subprocess);
  EXPECT_EQ(failure.subprocess->detail, "3 of 3");
  EXPECT_EQ(failure.subprocess->completedUnitCount, 3);
  EXPECT_EQ(failure.subprocess->fraction, 1);
  EXPECT_NEAR(failure.progress, 0.14, 1e-12);
  ASSERT_EQ(staged.inputManifest.items.size(), 3u);
  const auto& item = staged.inputManifest.items[2];
  EXPECT_EQ(item.stagingStatus, ReconstructionInputStagingStatus::failed);
  EXPECT_EQ(item.stagingFailureReason, "it is damaged or not a picture");
  EXPECT_FALSE(item.stagedImageName);
}

// LANG naming a locale this machine never generated: the standard library refuses to build it,
// and staging must still run, its counts in plain digits.
TEST(StagingLocale, AnAbsentUserLocaleDoesNotStopStaging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that has read no locale yet
  EXPECT_EXIT(
      {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_NUMERIC");
        ::setenv("LANG", "xx_XX.UTF-8", 1);
        const auto folder = fs::path(::testing::TempDir()) / ("ot-staging-locale-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "photos");
        for (int i = 0; i < 3; ++i) testing::writeTinyPhoto(folder / "photos" / ("p" + std::to_string(i) + ".jpg"));
        OrvaleProject project;
        project.url = folder / "Scene.orvaletamrik";
        project.sources.push_back(
            {CaptureSourceKind::imageFolder, "photos", (folder / "photos").string(), std::nullopt, {}, {}});
        std::string lastDetail;
        const auto staged = stageInputImages(project, folder / "w", [&](const ReconstructionEvent& event) {
          if (event.subprocess) lastDetail = event.subprocess->detail;
        });
        fs::remove_all(folder);
        std::_Exit(staged.images.size() == 3 && lastDetail == "3 of 3" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A file named as a video that the video readers refuse gave no frames: the run goes on with
// the photos and names it as left out with their reason; a video they read is not named.
TEST_F(StagingTest, AVideoTheReadersRefuseIsLeftOutWithTheirReason) {
  auto project = projectWith(3);
  writeFileAtomically(folder_ / "loop.mp4", testing::smallGifBytes());
  testing::writeTestVideo(folder_ / "walk.mp4", {.width = 64, .height = 48, .fps = 10, .frameCount = 10});
  for (const char* name : {"loop.mp4", "walk.mp4"})
    project.sources.push_back(CaptureSource::make(CaptureSourceKind::video, name, (folder_ / name).string()));
  const auto staged = stageInputImages(project, folder_ / "w", log_.handler());
  EXPECT_EQ(staged.images.size(), 3u);
  const std::vector<std::string> leftOut = leftOutInputLines(staged.inputManifest);
  EXPECT_EQ(leftOut, std::vector<std::string>{std::string("Left out loop.mp4: ") + testing::kGifNamedAsVideoReason});
  ASSERT_FALSE(leftOut.empty());
  const auto lines = log_.logLines();
  EXPECT_NE(std::ranges::find(lines, leftOut[0]), lines.end());
  // The manifest on disk, which the result and the report read, holds the same.
  const auto stored = readInputManifest(folder_ / "w");
  ASSERT_TRUE(stored);
  EXPECT_EQ(leftOutInputLines(*stored), leftOut);
}

// Fault: a project whose only media were videos the readers refuse failed with "Add photos or
// extract video frames first.", naming none of them. The run's message says each was left out
// and why; a video they read (whose frames were not extracted) is not named.
TEST_F(StagingTest, ARunOfNoneButRefusedVideosNamesThemAndWhy) {
  OrvaleProject project;
  project.url = folder_ / "P";
  writeFileAtomically(folder_ / "loop.mp4", testing::smallGifBytes());
  writeFileAtomically(folder_ / "still.mov", testing::smallGifBytes());
  testing::writeTestVideo(folder_ / "walk.mp4", {.width = 64, .height = 48, .fps = 10, .frameCount = 10});
  for (const char* name : {"loop.mp4", "still.mov", "walk.mp4"})
    project.sources.push_back(CaptureSource::make(CaptureSourceKind::video, name, (folder_ / name).string()));
  try {
    stageInputImages(project, folder_ / "w", log_.handler());
    FAIL() << "the run went on without photos";
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::noImages);
    const std::string reason = testing::kGifNamedAsVideoReason;
    EXPECT_EQ(error.description(), "There are no photos to reconstruct. Left out loop.mp4: " + reason +
                                       ". Left out still.mov: " + reason + ". Add photos, or videos that open, first.");
  }
  EXPECT_FALSE(fs::exists(folder_ / "w"));
}

TEST(DenseVideoFrames, ProgressEvents) {
  testing::EventLog log;
  reportDenseVideoFrameProgress(0, 0, "candidate frames", log.handler());
  reportDenseVideoFrameProgress(150, 300, "selected frames", log.handler());
  EXPECT_EQ(log.events[0].progress, 0.02);
  EXPECT_EQ(log.events[0].subprocess->fraction, 0.02);
  EXPECT_NEAR(log.events[1].progress, 0.06, 1e-12);
  EXPECT_EQ(log.events[1].subprocess->fraction, 0.5);
  EXPECT_EQ(log.events[1].logLine, "150 of 300 selected frames");
  EXPECT_EQ(log.events[1].subprocess->detail, "selected frames");
}

}  // namespace
}  // namespace ot
