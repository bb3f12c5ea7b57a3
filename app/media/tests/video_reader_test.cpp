#include "app/media/readers/video_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <thread>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/media_error.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/capture/thumbnails.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

using testing::readFrameNumber;

TEST(VideoReader, ReadsDurationSizeAndRotation) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "clip.mp4", {.frameCount = 45});
  testing::writeTestVideo(dir / "portrait.mp4", {.frameCount = 15, .displayRotationClockwise = 90});
  VideoReader clip(dir / "clip.mp4");
  EXPECT_NEAR(clip.durationSeconds(), 1.5, 1e-6);
  EXPECT_EQ(clip.storedSize(), (PixelSize{192, 108}));
  EXPECT_EQ(clip.rotationDegrees(), 0);
  VideoReader portrait(dir / "portrait.mp4");
  EXPECT_EQ(portrait.rotationDegrees(), 90);
  EXPECT_EQ(portrait.storedSize(), (PixelSize{192, 108}));
}

TEST(VideoReader, DeliversTheNearestFrameInAnyRequestOrder) {
  const auto dir = testing::scratchFolder();
  // MPEG-4 part 2 without B-frames, and H.264 whose B-frames arrive out of display order.
  for (const std::string codec : {"mpeg4", "libx264"}) {
  SCOPED_TRACE(codec);
  testing::writeTestVideo(dir / (codec + ".mp4"), {.fps = 30, .frameCount = 90, .codec = codec, .gopSize = 12});
  VideoReader video(dir / (codec + ".mp4"));
  struct Case {
    double seconds;
    int frame;
  };
  // Forward within a group of pictures, across keyframes, backwards (a seek), past the end.
  const Case cases[] = {{0.0, 0},   {0.01, 0},  {0.02, 1},  {0.5, 15},  {0.51, 15}, {0.52, 16},
                        {1.2, 36},  {2.0, 60},  {0.3, 9},   {0.31, 9},  {2.94, 88}, {2.99, 89},
                        {10.0, 89}, {1.0, 30},  {-1.0, 0},  {1.64, 49}};
  for (const Case& c : cases) {
    const auto image = video.frameAt(c.seconds, 4000, 4000);
    ASSERT_EQ(image.width, 192);
    EXPECT_EQ(readFrameNumber(image), c.frame) << "at " << c.seconds << " s";
  }
  }
}

// Between evenly spaced requests the reader decodes on towards the next: whichever time comes
// instead (a little earlier, later, back, or the predicted one after a keyframe), the frame is the
// one nearest it, as without that.
TEST(VideoReader, FramesAskedForEvenlyAndThenOtherwiseAreTheNearest) {
  const auto dir = testing::scratchFolder();
  for (const std::string codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(codec);
    testing::writeTestVideo(dir / (codec + ".mp4"), {.fps = 30, .frameCount = 90, .codec = codec, .gopSize = 12});
    VideoReader video(dir / (codec + ".mp4"));
    // Frames 0, 3, 6, 9 ahead of 12 asked for as 10; 11, 12, 13 ahead of 14 asked for as 40;
    // 5 back; then every fifth from 50 across the keyframes at 60 and 72; 89 past its end.
    const int frames[] = {0, 3, 6, 9, 10, 11, 12, 13, 40, 5, 50, 55, 60, 65, 70, 75, 80, 85, 89, 89};
    for (const int frame : frames) {
      const double seconds = frame == 89 ? 10.0 : frame / 30.0;
      const auto image = video.frameAt(seconds, 4000, 4000);
      ASSERT_EQ(image.width, 192);
      EXPECT_EQ(readFrameNumber(image), frame) << "at " << seconds << " s";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader's time to decode on
    }
  }
}

// A player seeks to the frame shown at a time and then takes the frames after it in turn: every
// frame once, in order, with its presentation time, up to the end, whichever way it seeked.
TEST(VideoReader, APlayerTakesTheFrameShownAtATimeAndThenEveryFrameAfterIt) {
  const auto dir = testing::scratchFolder();
  for (const std::string codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(codec);
    testing::writeTestVideo(dir / (codec + ".mp4"), {.fps = 30, .frameCount = 40, .codec = codec, .gopSize = 12});
    VideoReader video(dir / (codec + ".mp4"));
    struct Case {
      double seconds;
      int shown;
    };
    // Within a frame's time the frame itself (never the next one, nearer as it may be); before
    // the start the first frame; past the end the last; forward, backward and across keyframes.
    const Case cases[] = {{0.0, 0}, {0.03, 0}, {0.034, 1}, {0.5, 15}, {0.532, 15}, {1.2, 36},
                          {0.2, 6}, {-1.0, 0}, {5.0, 39}, {1.0, 30}};
    for (const Case& c : cases) {
      const TimedFrame shown = video.frameShownAt(c.seconds, 4000, 4000);
      EXPECT_EQ(readFrameNumber(shown.image), c.shown) << "at " << c.seconds << " s";
      EXPECT_NEAR(shown.seconds, c.shown / 30.0, 1e-6) << "at " << c.seconds << " s";
    }
    // From frame 30 on: 31 ... 39, then the end, which stays the end.
    for (int frame = 31; frame < 40; ++frame) {
      const std::optional<TimedFrame> next = video.nextFrame(96, 54);
      ASSERT_TRUE(next) << "frame " << frame;
      EXPECT_EQ(next->image.width, 96);
      EXPECT_NEAR(next->seconds, frame / 30.0, 1e-6);
    }
    EXPECT_FALSE(video.nextFrame(96, 54));
    EXPECT_FALSE(video.nextFrame(96, 54));
    // A seek back starts the run again from there.
    EXPECT_EQ(readFrameNumber(video.frameShownAt(0.1, 4000, 4000).image), 3);
    const std::optional<TimedFrame> next = video.nextFrame(4000, 4000);
    ASSERT_TRUE(next);
    EXPECT_EQ(readFrameNumber(next->image), 4);
  }
}

TEST(VideoReader, TurnsRotatedStreamsUprightAndFitsTheBox) {
  const auto dir = testing::scratchFolder();
  // Stored landscape, shown turned a quarter clockwise: the marker at the stored bottom-left
  // ends up at the top-left of the upright portrait picture.
  testing::writeTestVideo(dir / "portrait.mp4", {.frameCount = 10, .displayRotationClockwise = 90});
  VideoReader video(dir / "portrait.mp4");
  auto image = video.frameAt(0.1, 4000, 4000);
  ASSERT_EQ(image.width, 108);
  ASSERT_EQ(image.height, 192);
  EXPECT_TRUE(testing::isRedAt(image, 10, 20));
  EXPECT_FALSE(testing::isRedAt(image, 97, 170));

  testing::writeTestVideo(dir / "upside.mp4", {.frameCount = 10, .displayRotationClockwise = 180});
  VideoReader upside(dir / "upside.mp4");
  image = upside.frameAt(0.1, 4000, 4000);
  ASSERT_EQ(image.width, 192);
  EXPECT_TRUE(testing::isRedAt(image, 180, 10));  // bottom-left turned to top-right

  // Scaled down to fit 54 x 54, aspect kept: the upright portrait becomes about 30 x 54.
  image = video.frameAt(0.1, 54, 54);
  EXPECT_EQ(image.height, 54);
  EXPECT_EQ(image.width, 30);
  EXPECT_TRUE(testing::isRedAt(image, 4, 5));
}

// A mirroring display matrix (a front camera's) is shown mirrored back, not as a half turn; an
// angle between two quarter turns follows the one rule of the nearest, the smaller on a tie.
TEST(VideoReader, ShowsMirroredAndOddlyTurnedVideosAsTheirMatrixSays) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string name;
    int clockwise;
    bool mirrored;
    int rotationDegrees;
  };
  const Case cases[] = {{"mirrored", 0, true, 0}, {"turned-45", 45, false, 0}, {"turned-80", 80, false, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeTestVideo(dir / (c.name + ".mp4"),
                            {.frameCount = 10, .displayRotationClockwise = c.clockwise, .mirrored = c.mirrored});
    VideoReader video(dir / (c.name + ".mp4"));
    EXPECT_EQ(video.rotationDegrees(), c.rotationDegrees);
    const auto image = video.frameAt(0.1, 4000, 4000);
    if (c.rotationDegrees != 0) continue;
    ASSERT_EQ(image.width, 192);
    EXPECT_EQ(readFrameNumber(image), 3);
    EXPECT_TRUE(testing::isRedAt(image, 10, 100));  // the marker at the bottom-left, as drawn
  }
}

// Valid 2-second clips at 24 frames a second whose headers say otherwise, or whose other tracks
// run longer: each is as long as its video, holds its 48 frames, and has no frame missing.
TEST(VideoReader, AVideoIsAsLongAsItsVideoStreamAndItsData) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string name;
    testing::TestVideoSpec spec;
    std::function<void(const std::filesystem::path&)> change;
  };
  const testing::TestVideoSpec clip{.fps = 24, .frameCount = 48, .gopSize = 12};
  auto with = [&](auto&& edit) {
    testing::TestVideoSpec spec = clip;
    edit(spec);
    return spec;
  };
  const Case cases[] = {
      {"years.mp4", clip, [](const auto& path) { testing::setMp4MovieDuration(path, 100 * 365.25 * 86400); }},
      {"frames.avi", with([](auto& s) { s.container = "avi"; }),
       [](const auto& path) { testing::setAviFrameCount(path, 1000000); }},
      {"audio.mkv", with([](auto& s) { s.withAudio = true, s.audioExtraSeconds = 2, s.container = "matroska"; }), {}},
      {"audio.mp4", with([](auto& s) { s.withAudio = true, s.audioExtraSeconds = 2; }), {}},
      {"nan.mkv", with([](auto& s) { s.container = "matroska"; }),
       [](const auto& path) { testing::setMatroskaDuration(path, std::nan("")); }},
      {"camcorder.ts", with([](auto& s) { s.codec = "libx264", s.container = "mpegts"; }), {}},
      {"negative.ts", with([](auto& s) { s.codec = "libx264", s.startSeconds = -10, s.container = "mpegts"; }), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeTestVideo(dir / c.name, c.spec);
    if (c.change) c.change(dir / c.name);
    VideoReader video(dir / c.name);
    EXPECT_NEAR(video.durationSeconds(), 2.0, 0.01);
    EXPECT_EQ(video.frameCount(), 48);
    // In order to the very end, then back to the start.
    for (const auto& [seconds, frame] : std::vector<std::pair<double, int>>{
             {0.0, 0}, {1.0, 24}, {1.7, 41}, {1.8, 43}, {1.96, 47}, {0.0, 0}, {1.99, 47}, {0.2, 5}}) {
      try {
        EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), frame) << "at " << seconds << " s";
      } catch (const MediaError& error) {
        ADD_FAILURE() << "at " << seconds << " s: " << error.what();
      }
    }
  }
}

// Files made to exhaust a reader: many tracks, whose decoders each cost memory though only one
// is shown, and an edit list that the demuxer would build a track's index from once per entry.
// Both are refused with their reason; no reader grows past the decode budget and its own size.
TEST(VideoReader, RefusesFilesMadeToExhaustItsReader) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "tracks.mkv", {.width = 16, .height = 16, .fps = 24, .frameCount = 24,
                                               .codec = "libx264", .videoTrackCount = 999, .container = "matroska"});
  testing::writeTestVideo(dir / "edits.mp4", {.fps = 24, .frameCount = 48});
  testing::addMp4EditList(dir / "edits.mp4", 200000);
  // A file of several tracks, as a camera writes, still opens and shows its first.
  testing::writeTestVideo(dir / "several.mkv", {.width = 320, .height = 240, .fps = 24, .frameCount = 24, .codec = "libx264",
                                                .withAudio = true, .videoTrackCount = 8, .container = "matroska"});
  const std::pair<std::string, std::string> refused[] = {
      {"tracks.mkv", "it holds 999 streams, more than any camera writes"},
      {"edits.mp4", "its edit list has 200000 entries, more than any video needs"}};
  for (const auto& [name, reason] : refused) {
    try {
      VideoReader video(dir / name);
      ADD_FAILURE() << name << " was opened";
    } catch (const MediaError& error) {
      EXPECT_EQ(std::string(error.what()), "The video \"" + (dir / name).string() + "\" could not be opened: " + reason + ".");
    }
  }
  VideoReader several(dir / "several.mkv");
  EXPECT_EQ(readFrameNumber(several.frameAt(0.5, 4000, 4000)), 12);
  auto& pool = PictureReaderPool::shared();
  const std::uint64_t ownFootprint = std::uint64_t{300} << 20;
  EXPECT_LT(pool.peakReaderResidentBytes().value_or(0), pool.options().budgetBytes + ownFootprint);
}

TEST(VideoReader, RejectsFilesThatAreNoVideo) {
  const auto dir = testing::scratchFolder();
  std::FILE* f = std::fopen((dir / "notes.mov").c_str(), "w");
  std::fputs("not a movie", f);
  std::fclose(f);
  EXPECT_THROW(VideoReader(dir / "notes.mov"), MediaError);
  EXPECT_THROW(VideoReader(dir / "missing.mov"), MediaError);
  EXPECT_FALSE(probeVideo(dir / "notes.mov"));
}

TEST(VideoReader, RefusesStillPictures) {
  // FFmpeg reads a JPEG or PNG as a one-frame video and paints what a cut one lacks; photos are
  // the picture decoders' business.
  const auto dir = testing::scratchFolder();
  const RasterImage picture = testing::drawTestFrame(64, 48, 3);
  writeJpeg(picture, dir / "photo.jpg", 90);
  EXPECT_THROW(VideoReader(dir / "photo.jpg"), MediaError);
  EXPECT_FALSE(probeVideo(dir / "photo.jpg"));
  const auto bytes = readFile(dir / "photo.jpg");
  writeFileAtomically(dir / "cut.jpg", bytes.substr(0, bytes.size() / 2));
  EXPECT_THROW(VideoReader(dir / "cut.jpg"), MediaError);
}

// A video cut off halfway as a copy that stopped leaves it, its index (written first) intact:
// 48 frames at 24 fps, the data of the second half gone.
class CutVideo : public ::testing::TestWithParam<std::string> {};

TEST_P(CutVideo, GivesTheFramesItHoldsAndNamesTheOthersMissing) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "cut.mp4";
  testing::writeTestVideo(path, {.fps = 24, .frameCount = 48, .codec = GetParam(), .gopSize = 12, .indexFirst = true});
  testing::cutTestVideoBeforeFrame(path, 24);
  VideoReader video(path);
  // As long as its data; the index still tells the whole length.
  EXPECT_NEAR(video.durationSeconds(), 1.0, 1.5 / 24);
  EXPECT_EQ(video.statedDurationSeconds(), 2.0);
  struct Case {
    double seconds;
    int frame;  // -1: missing
  };
  // In order across the cut, then a seek into the lost half, then back to the frames there are.
  const Case cases[] = {{0.0, 0},   {0.5, 12},  {0.8, 19},  {1.25, -1}, {1.5, -1}, {1.99, -1}, {5.0, -1},
                        {0.25, 6},  {1.7, -1},  {0.6, 14},  {0.1, 2},   {1.3, -1}, {0.75, 18}};
  for (const Case& c : cases) {
    if (c.frame < 0) {
      EXPECT_THROW(video.frameAt(c.seconds, 4000, 4000), VideoFrameMissingError) << "at " << c.seconds << " s";
      continue;
    }
    const auto image = video.frameAt(c.seconds, 4000, 4000);
    EXPECT_EQ(readFrameNumber(image), c.frame) << "at " << c.seconds << " s";
  }
}

// MPEG-4 part 2 without B-frames, and H.264 whose B-frames come out of display order.
INSTANTIATE_TEST_SUITE_P(Codecs, CutVideo, ::testing::Values("mpeg4", "libx264"));

// 20 s at 30 fps written with its index first and cut to half its size, inside a frame's data,
// as an interrupted download leaves it: the decoder fails on the part of a frame that is there,
// which gave up on the whole file. Every frame before the cut comes, in order and after seeks,
// and each time past it is missing, named by where the data ends.
TEST_P(CutVideo, ACutInsideAFramesDataCostsTheFramesAfterItOnly) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "half.mp4";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 600, .codec = GetParam(), .gopSize = 30, .indexFirst = true});
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  VideoReader video(path);
  EXPECT_GT(video.durationSeconds(), 9.4);
  EXPECT_LT(video.durationSeconds(), 10.1);
  EXPECT_EQ(video.statedDurationSeconds(), 20.0);
  for (const double seconds : {0.0, 2.5, 5.0, 8.0, 9.0, 9.4, 1.0, 6.2, 9.3}) {
    try {
      EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), std::lround(seconds * 30)) << "at " << seconds << " s";
    } catch (const MediaError& error) {
      ADD_FAILURE() << "at " << seconds << " s: " << error.what();
    }
  }
  for (const double seconds : {10.5, 15.0, 19.9, 12.0}) {
    try {
      video.frameAt(seconds, 4000, 4000);
      ADD_FAILURE() << "a frame at " << seconds << " s";
    } catch (const VideoFrameMissingError& error) {
      EXPECT_THAT(error.what(), ::testing::ContainsRegex("the file.s data ends at (9\\.[0-9][0-9]|10\\.00) s")) << "at " << seconds << " s";
    }
  }
  // A player plays up to the cut and ends there.
  EXPECT_EQ(readFrameNumber(video.frameShownAt(9.0, 4000, 4000).image), 270);
  int played = 0;
  while (video.nextFrame(96, 54)) ++played;
  EXPECT_GE(played, 12);
  EXPECT_LT(played, 40);
}

// A clip whose coded data is damaged from 5 to 8 s, every packet kept in its place: 12 s at 10
// fps, a keyframe every 2 s. The decoder paints over what it cannot decode; those frames, and
// the ones predicted from them up to the next sound keyframe, are never given as frames of the
// video, in order or after seeks. A player still plays through them, as players do.
class DamagedVideo : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedVideo, NeverGivesADamagedFrameAsAFrameOfTheVideoButPlaysThrough) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "damaged.mp4";
  testing::writeTestVideo(path, {.fps = 10, .frameCount = 120, .codec = GetParam(), .gopSize = 20});
  testing::damageTestVideo(path, 5.0, 8.0);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), 12.0, 1e-6);
  for (const double seconds : {0.0, 2.0, 4.5, 4.9, 5.0, 5.5, 6.0, 7.9, 8.0, 9.0, 11.9, 6.5, 3.0, 7.2, 8.5, 5.2, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
    if (seconds >= 5.0 && seconds < 8.0) {
      EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
      continue;
    }
    try {
      EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), std::lround(seconds * 10));
    } catch (const MediaError& error) {
      ADD_FAILURE() << error.what();
    }
  }
  EXPECT_EQ(readFrameNumber(video.frameShownAt(4.0, 4000, 4000).image), 40);
  int played = 0;
  while (video.nextFrame(96, 54)) ++played;
  EXPECT_EQ(played, 79);
}

// A 2 s clip whose edit list plays it ten times over, as a looped clip is written: it was shown
// as 2 s though its frames go on to 20 s, as other players play it. It is as long as its list
// says, and every time in it gives the looped frame.
TEST(VideoReader, AClipLoopedByItsEditListIsAsLongAsTheList) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "loop.mp4", {.fps = 24, .frameCount = 48});
  testing::addMp4EditList(dir / "loop.mp4", 10);
  VideoReader video(dir / "loop.mp4");
  EXPECT_NEAR(video.durationSeconds(), 20.0, 0.05);
  EXPECT_EQ(video.frameCount(), 480);
  for (const auto& [seconds, frame] : std::vector<std::pair<double, int>>{{1.0, 24}, {3.0, 24}, {10.0, 0}, {19.5, 36}, {4.5, 12}})
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), frame) << "at " << seconds << " s";
}

// MPEG-4 part 2, whose decoder marks the frames it conceals, and H.264, whose decoder conceals
// them unmarked and says so only in its log.
INSTANTIATE_TEST_SUITE_P(Codecs, DamagedVideo, ::testing::Values("mpeg4", "libx264"));

TEST(VideoReader, AWholeVideoHasNoMissingFramesAndItsLastFrameIsPastTheEnd) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "whole.mp4", {.fps = 24, .frameCount = 48, .gopSize = 12, .indexFirst = true});
  VideoReader video(dir / "whole.mp4");
  for (const double seconds : {0.0, 1.25, 1.5, 1.99, 5.0, 0.3, 1.97})
    EXPECT_NO_THROW(video.frameAt(seconds, 100, 100)) << seconds;
  EXPECT_EQ(readFrameNumber(video.frameAt(9.0, 4000, 4000)), 47);
}

// Valid clips of a few pixels: the scaler writes whole vectors past a tightly sized picture,
// which took the process down with them. Each gives its frames at their size.
TEST(VideoReader, TinyClipsGiveTheirFramesAtTheirSize) {
  const auto dir = testing::scratchFolder();
  struct Case {
    int width;
    int height;
    std::string codec;
    std::string container;
  };
  const Case cases[] = {{2, 2, "libx264", "mp4"},   {4, 4, "libx264", "mp4"},   {2, 8, "libx264", "mp4"},
                        {30, 30, "libx264", "mp4"}, {158, 90, "libx264", "mp4"}, {2, 2, "mjpeg", "avi"}};
  for (const Case& c : cases) {
    const std::string name = fmt::format("small_{}x{}_{}.{}", c.width, c.height, c.codec, c.container);
    SCOPED_TRACE(name);
    testing::writeTestVideo(dir / name, {.width = c.width, .height = c.height, .fps = 10, .frameCount = 30,
                                         .codec = c.codec, .gopSize = 10, .container = c.container});
    VideoReader video(dir / name);
    EXPECT_EQ(video.storedSize(), (PixelSize{c.width, c.height}));
    for (const double seconds : {0.0, 1.5, 2.9, 0.4}) {
      const auto image = video.frameAt(seconds, 4000, 4000);
      ASSERT_EQ(image.width, c.width);
      ASSERT_EQ(image.height, c.height);
      EXPECT_EQ(image.rgba[3], 255);
    }
    // Scaled down to a single pixel too.
    const auto dot = video.frameAt(1.0, 1, 1);
    EXPECT_EQ(dot.width * dot.height, 1);
  }
  testing::writeTestVideo(dir / "small.mp4", {.width = 158, .height = 90, .fps = 10, .frameCount = 30, .codec = "libx264"});
  EXPECT_EQ(testing::readFrameNumber(VideoReader(dir / "small.mp4").frameAt(2.0, 4000, 4000)), 20);
}

// Pictures that FFmpeg would open as videos: no demuxer outside the allowed video formats reads
// them, and the reason says what the file is.
TEST(VideoReader, RefusesPicturesNamedAsVideos) {
  const auto dir = testing::scratchFolder();
  // A GIF whose header claims 16000 x 16000 pixels over a few bytes of data.
  std::string gif = "GIF89a";
  const auto little16 = [](int value) { return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; };
  gif += little16(16000) + little16(16000) + std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  gif += "," + little16(0) + little16(0) + little16(16000) + little16(16000) + std::string("\x00", 1);
  gif += std::string("\x02\x02\x44\x01\x00;", 6);
  writeFileAtomically(dir / "tall.mp4", gif);
  try {
    VideoReader video(dir / "tall.mp4");
    ADD_FAILURE() << "a GIF was opened as a video";
  } catch (const MediaError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The video \"" + (dir / "tall.mp4").string() +
                  "\" could not be opened: it is not a video in a format the application reads "
                  "(CompuServe Graphics Interchange Format (GIF)).");
  }
  // The probe tells the same reason, for the media views and the runs that leave the file out.
  EXPECT_EQ(probeVideo(dir / "tall.mp4").error(),
            "it is not a video in a format the application reads (CompuServe Graphics Interchange Format (GIF))");
}

// A Matroska file whose header claims frames far beyond what the decode budget holds.
TEST(VideoReader, RefusesFramesTooLargeToDecodeWithTheirSize) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "huge.mkv", {.width = 256, .height = 256, .frameCount = 5, .container = "matroska"});
  std::string bytes = readFile(dir / "huge.mkv");
  // The track's PixelWidth (0xB0) and PixelHeight (0xBA), two bytes each: 256 becomes 30000.
  for (const std::string& element : {std::string("\xB0\x82\x01\x00", 4), std::string("\xBA\x82\x01\x00", 4)}) {
    const auto at = bytes.find(element);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 2, 2, std::string("\x75\x30", 2));
  }
  writeFileAtomically(dir / "huge.mkv", bytes);
  try {
    VideoReader video(dir / "huge.mkv");
    ADD_FAILURE() << "frames of 30000 x 30000 pixels were opened";
  } catch (const MediaError& error) {
    EXPECT_EQ(std::string(error.what()), "The video \"" + (dir / "huge.mkv").string() +
                                             "\" could not be opened: its frames are too large to decode "
                                             "(30000 x 30000 pixels).");
  }
}

// The cues of a Matroska file are written at its end: a copy cut short loses them, and only the
// length in its header tells that frames should follow. The video is as long as its data; the
// length stated is kept for what was lost.
TEST(VideoReader, AMatroskaFileCutShortNamesTheFramesPastItsDataMissing) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "cut.mkv";
  testing::writeTestVideo(path, {.fps = 24, .frameCount = 48, .gopSize = 12, .container = "matroska"});
  testing::cutTestVideoBeforeFrame(path, 19);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), 19 / 24.0, 1.5 / 24);
  EXPECT_EQ(video.statedDurationSeconds(), 2.0);
  struct Case {
    double seconds;
    int frame;  // -1: missing
  };
  const Case cases[] = {{0.0, 0}, {0.5, 12}, {0.7, 17}, {1.0, -1}, {1.5, -1}, {1.99, -1}, {0.25, 6}, {1.2, -1}};
  for (const Case& c : cases) {
    if (c.frame < 0) {
      EXPECT_THROW(video.frameAt(c.seconds, 4000, 4000), VideoFrameMissingError) << "at " << c.seconds << " s";
      continue;
    }
    EXPECT_EQ(readFrameNumber(video.frameAt(c.seconds, 4000, 4000)), c.frame) << "at " << c.seconds << " s";
  }
}

TEST(VideoReaderProtocol, VideoRequestsAndAnswersRoundTrip) {
  namespace protocol = picture_reader;
  using Kind = protocol::Request::Kind;
  for (const protocol::Request& request :
       {protocol::Request{.kind = Kind::videoOpen, .file = "/clips/a b\nc.mp4"},
        protocol::Request{.kind = Kind::videoOpen, .file = "/clips/d.mp4", .videosDecoding = 8},
        protocol::Request{.kind = Kind::videoFrame, .seconds = 0.1 + 0.2,
                          .maxWidth = 840, .maxHeight = 3},
        protocol::Request{.kind = Kind::videoClose},
        protocol::Request{.kind = Kind::videoSeek, .seconds = 1.0 / 3,
                          .maxWidth = 348, .maxHeight = 196},
        protocol::Request{.kind = Kind::videoNext, .maxWidth = 348,
                          .maxHeight = 196}}) {
    const std::string line = protocol::encodeRequest(request);
    EXPECT_EQ(protocol::decodeRequest(std::string_view(line).substr(0, line.size() - 1)), request) << line;
  }
  EXPECT_FALSE(protocol::decodeRequest("video-open 0 /clips/d.mp4"));
  EXPECT_FALSE(protocol::decodeRequest("video-open /clips/d.mp4"));
  EXPECT_FALSE(protocol::decodeRequest("video-frame nan 10 10 /dev/shm/x"));
  EXPECT_FALSE(protocol::decodeRequest("video-frame 1 0 10 /dev/shm/x"));
  EXPECT_FALSE(protocol::decodeRequest("video-seek inf 10 10 /dev/shm/x"));
  EXPECT_FALSE(protocol::decodeRequest("video-next 10 -1 /dev/shm/x"));
  EXPECT_FALSE(protocol::decodeRequest("video-next 10 10"));
  for (const protocol::Answer& answer :
       {protocol::Answer(protocol::VideoOpened{2.5, 1920, 1080, 270, 75}),
        protocol::Answer(protocol::VideoOpened{9.9, 64, 48, 0, 297, 20.0}), protocol::Answer(protocol::VideoOpened{{}, 2, 2, 0}),
        protocol::Answer(protocol::VideoOpened{4, 64, 48, 0, 40, {}, VideoCodec{"MPEG-4 Part 2", VideoDamageSigns::partly}}),
        protocol::Answer(protocol::VideoOpened{4, 64, 48, 0, 40, 9.5, VideoCodec{"HEVC", VideoDamageSigns::none}}),
        protocol::Answer(protocol::VideoOpened{20, 64, 48, 0, 600, {}, VideoCodec{"H.264", VideoDamageSigns::none}, {},
                                               {}, {}, true, 5'000'000}),
        protocol::Answer(protocol::VideoOpened{55, 64, 48, 0, 1650, 60.0, VideoCodec{"WMV2", VideoDamageSigns::partly},
                                               {}, {}, 2048, true}),
        protocol::Answer(protocol::FrameMissing{"the file's data ends at 0.75 s"}),
        protocol::Answer(protocol::FrameMissing{"its frame at 5.00 s is damaged", true}), protocol::Answer(protocol::VideoClosed{}),
        protocol::Answer(protocol::FrameWritten{{348, 196}, 1.0 / 3}), protocol::Answer(protocol::VideoEnded{})}) {
    std::string encoded = protocol::encodeAnswer(answer);
    encoded.pop_back();
    EXPECT_EQ(protocol::decodeAnswer(encoded), answer) << encoded;
  }
  EXPECT_FALSE(protocol::decodeAnswer("video 1 1920 1080 45 -"));
  EXPECT_FALSE(protocol::decodeAnswer("video 1 1920 1080 0 0"));
  EXPECT_FALSE(protocol::decodeAnswer("video 1 1920 1080 0 30 x"));
  EXPECT_FALSE(protocol::decodeAnswer("video 1 1920 1080 0 30 - +HEVC never"));
  EXPECT_FALSE(protocol::decodeAnswer("video 1 1920 1080 0 30 - - none"));
  // What follows the data: held is 0 or 1, another file's bytes never fewer than none.
  std::string told = protocol::encodeAnswer(
      protocol::VideoOpened{20, 64, 48, 0, 600, {}, VideoCodec{"H.264", VideoDamageSigns::none}, {}, {}, {}, true, 7});
  told.pop_back();
  ASSERT_TRUE(told.ends_with(" 1 7")) << told;
  EXPECT_FALSE(protocol::decodeAnswer(told.substr(0, told.size() - 3) + "2 7"));
  EXPECT_FALSE(protocol::decodeAnswer(told.substr(0, told.size() - 3) + "1 -7"));
  // A reader of before the stated length was told answers without it.
  EXPECT_EQ(protocol::decodeAnswer("video 1 1920 1080 0 30"), protocol::Answer(protocol::VideoOpened{1, 1920, 1080, 0, 30}));
  EXPECT_FALSE(protocol::decodeAnswer("frame 348 196 nan"));
}

// A caller that stops (an extraction cancelled) does not wait for the reader's answer: the
// reader is ended, whatever it was decoding, and the next read starts a fresh one.
TEST(VideoReader, ACancelledLeaseEndsItsReaderAtOnce) {
  const auto dir = testing::scratchFolder();
  writeJpeg(testing::drawTestFrame(64, 48, 1), dir / "hang.jpg", 90);
  writeJpeg(testing::drawTestFrame(64, 48, 2), dir / "photo.jpg", 90);
  PictureReaderPoolOptions options;
  options.program = std::filesystem::path(OT_BUILD_DIR) / "tests" / "ot_unsteady_picture_reader";
  options.size = 1;
  PictureReaderPool pool(options);
  CancellationSource source;
  const auto started = std::chrono::steady_clock::now();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.cancel();
  });
  {
    const auto lease = pool.lease();
    EXPECT_THROW((void)lease->ask({.kind = picture_reader::Request::Kind::header, .file = dir / "hang.jpg"}, source.token()),
                 CancellationError);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(pool.readHeader(dir / "photo.jpg"));
  EXPECT_EQ(pool.startedReaders(), 2);
}

// A cancelled extraction or thumbnail that waits for a free reader (every one busy) ends at once.
TEST(VideoReader, WorkCancelledWhileItWaitsForAReaderEndsAtOnce) {
  const auto dir = testing::scratchFolder();
  const auto clip = dir / "clip.mp4";
  testing::writeTestVideo(clip, {.frameCount = 15});
  const auto photo = dir / "photo.jpg";
  writeJpeg(testing::drawTestFrame(64, 48, 1), photo, 90);
  ThumbnailCache cache;
  struct Case {
    const char* what;
    std::function<void(const CancellationToken&)> work;
  };
  auto& pool = PictureReaderPool::shared();
  const Case cases[] = {
      {"a lease", [&](const CancellationToken& cancel) { (void)pool.lease(cancel); }},
      {"an extraction's video", [&](const CancellationToken& cancel) { VideoReader video(clip, cancel); }},
      {"a video's tile", [&](const CancellationToken& cancel) { thumbnail(clip, std::nullopt, 100, 60, 1, cache, cancel); }},
      {"a scrubbed frame",
       [&](const CancellationToken& cancel) { scrubFrameThumbnail(clip, std::nullopt, 0.5, 100, 60, cancel); }},
      {"a photo's tile", [&](const CancellationToken& cancel) { thumbnail(photo, std::nullopt, 100, 60, 1, cache, cancel); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<PictureReaderPool::Lease>> busy;
    for (int i = 0; i < pool.options().size; ++i) busy.push_back(pool.lease());
    CancellationSource stop;
    std::atomic<bool> ended{false};
    std::exception_ptr error;
    std::jthread working([&] {
      try {
        c.work(stop.token());
      } catch (...) {
        error = std::current_exception();
      }
      ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended);
    stop.cancel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended) << "it waited on for a reader after it was cancelled";
    busy.clear();
    working.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
  }
}

// A video let go closes in its reader, which serves the next file: whatever the container
// bounded as the video opened (the end of its data, where another file's bytes follow) is given
// back before the container's own reader goes. A reader that ended as it closed one (a use after
// free there ends it under the address sanitizer, and may pass unseen without) makes the next
// file start a fresh one.
TEST(VideoReader, ClosingAVideoEndsNotItsReader) {
  const auto dir = testing::scratchFolder();
  const testing::TestVideoSpec clip{.fps = 24, .frameCount = 24, .gopSize = 12};
  struct Case {
    std::string name;
    std::string container;
    std::function<void(const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"whole.mp4", "mp4", {}},
      {"copied-on.ts", "mpegts", [](const auto& path) { testing::appendRandomBytes(path, 256 << 10); }},
      {"copied-on.mkv", "matroska", [&](const auto& path) {
         testing::writeTestVideo(dir / "next.mkv", {.fps = 24, .frameCount = 12, .container = "matroska"});
         std::ofstream(path, std::ios::binary | std::ios::app) << std::ifstream(dir / "next.mkv", std::ios::binary).rdbuf();
       }},
  };
  const auto photo = dir / "photo.jpg";
  writeJpeg(testing::drawTestFrame(64, 48, 1), photo, 90);
  PictureReaderPoolOptions options;
  options.program = std::filesystem::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik-picture-reader";
  options.size = 1;
  PictureReaderPool pool(options);
  ASSERT_TRUE(pool.readHeader(photo));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = clip;
    spec.container = c.container;
    testing::writeTestVideo(dir / c.name, spec);
    if (c.change) c.change(dir / c.name);
    const int started = pool.startedReaders();
    {
      VideoReader video(pool, dir / c.name);
      EXPECT_EQ(readFrameNumber(video.frameAt(0.5, 4000, 4000)), 12);
    }
    EXPECT_TRUE(pool.readHeader(photo));
    EXPECT_EQ(pool.startedReaders(), started) << "the reader ended as the video closed";
  }
}

// Between the frames of an open video (an extraction writing the last one) its decoder still
// holds its frames: they stay counted in the budget until the video is let go.
TEST(VideoReader, AnOpenVideosDecoderFramesStayCountedBetweenRequests) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "clip.mp4", {.fps = 30, .frameCount = 60, .codec = "libx264"});
  const auto& budget = PictureReaderPool::shared().budget();
  {
    VideoReader video(dir / "clip.mp4");
    (void)video.frameAt(0.5, 96, 96);
    const std::uint64_t between = budget.reservedBytes();
    // At least the frame the decoder decodes into and the two this reader keeps, at a byte and a
    // half a pixel.
    EXPECT_GE(between, std::uint64_t{3} * 192 * 108 * 3 / 2);
    (void)video.frameAt(1.0, 96, 96);
    EXPECT_EQ(budget.reservedBytes(), between);  // the same box: nothing more, nothing given back
  }
  EXPECT_EQ(budget.reservedBytes(), 0u);
}

// A reader killed while its video is open (the system short of memory, a person) costs nothing:
// a fresh reader opens the video again and answers the request, and a player's run of frames
// goes on after the last one it was handed. A kill in the middle of a request costs no more.
TEST(VideoReader, AReaderKilledWhileItsVideoIsOpenCostsNoFrame) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "clip.mp4", {.fps = 30, .frameCount = 90, .gopSize = 12});
  auto& pool = PictureReaderPool::shared();
  VideoReader video(dir / "clip.mp4");
  EXPECT_EQ(readFrameNumber(video.frameAt(0.5, 4000, 4000)), 15);
  // The reader the pool starts ahead as the lease takes its first is started before the count.
  while (pool.startingAReaderAhead()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int started = pool.startedReaders();
  ASSERT_GE(testing::killChildProcesses(), 1);
  EXPECT_EQ(readFrameNumber(video.frameAt(1.0, 4000, 4000)), 30);
  {
    std::jthread killer([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      testing::killChildProcesses();
    });
    EXPECT_EQ(readFrameNumber(video.frameAt(2.9, 4000, 4000)), 87);
  }
  const TimedFrame shown = video.frameShownAt(1.5, 4000, 4000);
  EXPECT_EQ(readFrameNumber(shown.image), 45);
  for (int frame = 46; frame < 52; ++frame) {
    if (frame == 47 || frame == 50) {
      ASSERT_GE(testing::killChildProcesses(), 1);
    }
    const std::optional<TimedFrame> next = video.nextFrame(4000, 4000);
    ASSERT_TRUE(next) << "frame " << frame;
    EXPECT_EQ(readFrameNumber(next->image), frame);
    EXPECT_NEAR(next->seconds, frame / 30.0, 1e-6);
  }
  EXPECT_EQ(pool.startedReaders() - started, 4) << "one fresh reader for each death";
}

// A clip whose frames take a while to decode, with one keyframe: decoding from one of its times
// to another a few seconds on takes a good part of a second.
std::filesystem::path slowClip(const std::filesystem::path& dir, int width = 1280, int height = 720) {
  const auto path = dir / ("slow-" + std::to_string(height) + ".mp4");
  testing::writeTestVideo(path, {.width = width, .height = height, .fps = 30, .frameCount = 480, .gopSize = 480});
  return path;
}

// The processor time the readers spend on `call`, in clock ticks: the work done, which a loaded
// machine spreads over more wall time but does not make more of.
template <typename Call>
std::uint64_t readerTicksOf(Call&& call) {
  const auto ticks = [] {
    std::uint64_t sum = 0;
    for (const auto& child : testing::liveChildProcesses()) sum += child.ticks;
    return sum;
  };
  const std::uint64_t before = ticks();
  call();
  return ticks() - before;
}

// Between evenly spaced requests the reader decodes on towards the next; a request that comes
// meanwhile (here one back at the start) is answered without that, not once the decoding ahead
// has reached the frame it was making for: the answer costs the reader a small part of the
// decoding that a step takes.
//
// What it tells needs a step that costs the reader a tenth of a second or more, far longer than
// a request takes to arrive: the clip is made larger until its step does, on however fast a
// machine.
TEST(VideoReader, DecodingAheadStopsWhenTheNextRequestComes) {
  constexpr std::uint64_t kLeastStepTicks = 10;
  const auto dir = testing::scratchFolder();
  std::optional<VideoReader> video;
  std::uint64_t step = 0;
  for (const auto& [width, height] : {std::pair{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}) {
    video.emplace(slowClip(dir, width, height));
    (void)video->frameAt(0.0, 64, 64);
    step = readerTicksOf([&] { (void)video->frameAt(5.0, 64, 64); });  // 150 frames decoded on
    if (step >= kLeastStepTicks) break;
  }
  if (step < kLeastStepTicks)
    GTEST_SKIP() << "this machine decodes even a 4K clip's step in " << step
                 << " clock ticks: too fast to tell a wait for decoding ahead from none";
  (void)video->frameAt(10.0, 64, 64);  // two equal steps: the reader decodes on towards 15 s
  const auto answer = readerTicksOf([&] { (void)video->frameAt(0.0, 64, 64); });
  EXPECT_LT(answer, step / 2) << "the next answer waited for the decoding ahead: " << answer
                              << " ticks against " << step << " for the step";
}

// A player's requests ("video-seek", "video-next") never set a reader decoding ahead, however
// they are spaced: a reader left idle after them uses no processor time, where one left after
// evenly spaced frames does (which shows the measure sees it).
TEST(VideoReader, APlayersRequestsNeverDecodeAhead) {
  const auto dir = testing::scratchFolder();
  VideoReader video(slowClip(dir));
  const auto ticks = [] {
    std::uint64_t sum = 0;
    for (const auto& child : testing::liveChildProcesses()) sum += child.ticks;
    return sum;
  };
  const auto idleTicks = [&ticks] {
    const std::uint64_t before = ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return ticks() - before;
  };
  for (const double seconds : {0.0, 5.0, 10.0}) (void)video.frameAt(seconds, 64, 64);
  {
    // Decoding ahead shows as processor time; a loaded machine may give it little at first, so
    // this waits for it rather than measuring one fixed stretch.
    const std::uint64_t before = ticks();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ticks() - before < 5 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(ticks() - before, 5u) << "evenly spaced frames decode ahead";
  }
  for (const double seconds : {0.0, 5.0, 10.0}) (void)video.frameShownAt(seconds, 64, 64);
  EXPECT_LE(idleTicks(), 2u) << "after evenly spaced seeks";
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(video.nextFrame(64, 64));
  EXPECT_LE(idleTicks(), 2u) << "after frames in turn";
}

TEST(VideoReader, FitAndRotateHelpers) {
  EXPECT_EQ(fitInside({1920, 1080}, 720, 720), (PixelSize{720, 405}));
  EXPECT_EQ(fitInside({1080, 1920}, 720, 720), (PixelSize{405, 720}));
  EXPECT_EQ(fitInside({640, 480}, 3840, 2160), (PixelSize{640, 480}));  // never enlarged
  EXPECT_EQ(fitInside({4000, 4000}, 3840, 2160), (PixelSize{2160, 2160}));
  RasterImage image{.width = 2, .height = 1, .rgba = {1, 1, 1, 1, 2, 2, 2, 2}};
  const auto turned = rotateClockwise(image, 90);
  EXPECT_EQ(turned.width, 1);
  EXPECT_EQ(turned.height, 2);
  EXPECT_EQ(turned.rgba[0], 1);
  EXPECT_EQ(turned.rgba[4], 2);
  const auto back = rotateClockwise(image, 270);
  EXPECT_EQ(back.rgba[0], 2);
  EXPECT_EQ(rotateClockwise(image, 180).rgba[0], 2);
}

}  // namespace
}  // namespace ot
