// A Matroska file with another one copied after it (`cat a.mkv b.mkv`), read through the picture
// readers: every frame of the first file at its own time, nothing of the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/matroska_element_ids.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::readFrameNumber;

constexpr int kFps = 30;
constexpr double kSeconds = 20;

int carried(double seconds) { return testing::carriedFrameNumber(seconds, kFps); }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Appended {
  std::string name;
  std::string codec;
  bool unknownSize = false;  // the first file's Segment of unknown size, as a live recording's
  bool live = false;         // ... and its clusters too, written as a live stream
};

void PrintTo(const Appended& c, std::ostream* out) { *out << c.name; }

class AppendedMatroska : public ::testing::TestWithParam<Appended> {};

// With the Segment's size known, reading in order stopped at the second file's length (its
// clusters read as the first one's, from 0 s again) and every frame after was missing, or with
// H.264 the whole video was refused as damaged; a live recording's (Segment and clusters of
// unknown size, no Cues) was refused whole. The first file's frames come, all of them, at
// their times, in order and after shuffled seeks; no time past its end gets a frame of the second
// file; its length and frame count are its own, and the extraction names no stretch.
TEST_P(AppendedMatroska, GivesTheFirstFilesFramesAndNothingOfTheNext) {
  const Appended& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path first = dir / "first.mkv";
  const fs::path next = dir / "next.mkv";
  const fs::path path = dir / "both.mkv";
  testing::writeTestVideo(first, {.fps = kFps, .frameCount = static_cast<int>(kSeconds * kFps), .codec = c.codec,
                                  .gopSize = kFps, .container = "matroska", .muxerOptions = c.live ? "live=1" : ""});
  testing::writeTestVideo(next, {.width = 320, .height = 180, .fps = kFps, .frameCount = 10 * kFps, .codec = c.codec,
                                 .gopSize = kFps, .container = "matroska"});
  std::string bytes = readAll(first);
  if (c.unknownSize && !c.live) {
    // The Segment's ID after the EBML header, then its size in eight bytes: all ones is unknown.
    const std::size_t segment = bytes.find("\x18\x53\x80\x67");
    ASSERT_NE(segment, std::string::npos);
    ASSERT_EQ(static_cast<unsigned char>(bytes[segment + 4]), 0x01);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(segment + 5), 7, '\xFF');
  }
  std::ofstream(path, std::ios::binary) << bytes << readAll(next);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), kSeconds, 0.1);
  EXPECT_FALSE(video.statedDurationSeconds());
  EXPECT_NEAR(static_cast<double>(video.frameCount().value_or(0)), kSeconds * kFps, 2);
  const int last = carried(kSeconds - 1.0 / kFps);
  for (double seconds = 0.02; seconds < kSeconds + 5; seconds += 0.1) {
    SCOPED_TRACE(::testing::Message() << "in order at " << seconds << " s");
    try {
      EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), seconds < kSeconds ? carried(seconds) : last);
    } catch (const MediaError& error) {
      EXPECT_GE(seconds, kSeconds) << error.what();
    }
  }
  std::vector<double> times;
  for (double seconds = 0.02; seconds < kSeconds + 5; seconds += 0.7) times.push_back(seconds);
  std::shuffle(times.begin(), times.end(), std::mt19937(5));
  VideoReader seeking(path);
  for (const double seconds : times) {
    SCOPED_TRACE(::testing::Message() << "sought at " << seconds << " s");
    try {
      EXPECT_EQ(readFrameNumber(seeking.frameAt(seconds, 4000, 4000)), seconds < kSeconds ? carried(seconds) : last);
    } catch (const MediaError& error) {
      EXPECT_GE(seconds, kSeconds) << error.what();
    }
  }
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 20);
  EXPECT_TRUE(result.damagedSpans.empty() && result.lostSpans.empty() && !result.cutOff) << videoSpansText(result);
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  int written = 0;
  for (const auto& frame : manifest.frames) {
    if (!frame.outputFileName) continue;
    const auto image = loadImage(result.folder / *frame.outputFileName);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 192);
    EXPECT_NEAR(readFrameNumber(*image), carried(frame.requestedTimeSeconds), 1) << frame.requestedTimeSeconds;
    ++written;
  }
  EXPECT_GE(written, 15);
}

INSTANTIATE_TEST_SUITE_P(Files, AppendedMatroska,
                         ::testing::Values(Appended{"known_size_h264", "libx264"}, Appended{"known_size_mpeg4", "mpeg4"},
                                           Appended{"unknown_size_h264", "libx264", true},
                                           Appended{"live_h264", "libx264", true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
