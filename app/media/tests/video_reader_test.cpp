#include "app/media/video_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/media/image_io.h"
#include "app/media/media_error.h"
#include "app/media/picture_reader_pool.h"
#include "app/media/picture_reader_protocol.h"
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
  EXPECT_NEAR(video.durationSeconds(), 2.0, 1e-6) << "the index still tells the whole length";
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
// length in its header tells that frames should follow.
TEST(VideoReader, AMatroskaFileCutShortNamesTheFramesPastItsDataMissing) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "cut.mkv";
  testing::writeTestVideo(path, {.fps = 24, .frameCount = 48, .gopSize = 12, .container = "matroska"});
  testing::cutTestVideoBeforeFrame(path, 19);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), 2.0, 1e-6);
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
        protocol::Request{.kind = Kind::videoFrame, .pixelFile = "/dev/shm/x/reader-1.rgba", .seconds = 0.1 + 0.2,
                          .maxWidth = 840, .maxHeight = 3},
        protocol::Request{.kind = Kind::videoClose}}) {
    const std::string line = protocol::encodeRequest(request);
    EXPECT_EQ(protocol::decodeRequest(std::string_view(line).substr(0, line.size() - 1)), request) << line;
  }
  EXPECT_FALSE(protocol::decodeRequest("video-frame nan 10 10 /dev/shm/x"));
  EXPECT_FALSE(protocol::decodeRequest("video-frame 1 0 10 /dev/shm/x"));
  for (const protocol::Answer& answer :
       {protocol::Answer(protocol::VideoOpened{2.5, 1920, 1080, 270}), protocol::Answer(protocol::VideoOpened{{}, 2, 2, 0}),
        protocol::Answer(protocol::FrameMissing{"the file's data ends at 0.75 s"}), protocol::Answer(protocol::VideoClosed{})}) {
    std::string encoded = protocol::encodeAnswer(answer);
    encoded.pop_back();
    EXPECT_EQ(protocol::decodeAnswer(encoded), answer) << encoded;
  }
  EXPECT_FALSE(protocol::decodeAnswer("video 1 1920 1080 45"));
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
