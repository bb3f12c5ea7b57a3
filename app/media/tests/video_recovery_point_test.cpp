// Videos whose decoding goes on past damage: where it starts over after a stretch, and the
// verdict a frame reached by a seek gets there, read through the picture readers as extraction
// and playback read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/media/media_error.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video_reader.h"

namespace ot {
namespace {

using testing::readFrameNumber;

// The largest difference of a channel between two pictures of one size.
int largestDifference(const RasterImage& a, const RasterImage& b) {
  if (a.width != b.width || a.height != b.height) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) most = std::max(most, std::abs(a.rgba[i] - b.rgba[i]));
  return most;
}

// A damaged copy of a clean video, and the clean one to compare its frames with.
struct SpoiledVideo {
  std::string name;
  testing::TestVideoSpec spec;
  std::function<void(const std::filesystem::path&)> spoil;
  double from = 0;  // the frames shown from here ...
  double to = 0;    // ... up to here are damaged
};

void PrintTo(const SpoiledVideo& video, std::ostream* out) { *out << video.name; }

// Asks for the frames at `times` of the spoiled video: those in its stretch are damaged, every
// other one is the clean file's frame of that time, bit for bit as a decoder started afresh
// gives it.
void expectCleanOutsideTheStretch(VideoReader& spoiled, VideoReader& clean, const SpoiledVideo& c,
                                  const std::vector<double>& times) {
  for (const double seconds : times) {
    SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
    if (seconds >= c.from && seconds < c.to) {
      EXPECT_THROW(spoiled.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
      continue;
    }
    try {
      const RasterImage frame = spoiled.frameAt(seconds, 4000, 4000);
      EXPECT_LE(largestDifference(frame, clean.frameAt(seconds, 4000, 4000)), 2);
      EXPECT_EQ(readFrameNumber(frame), std::lround(seconds * c.spec.fps) % 1024);
    } catch (const MediaError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

class DamagedStretch : public ::testing::TestWithParam<SpoiledVideo> {};

// Past a damaged stretch the decoder went on from the damage's references: an HEVC CRA picture
// (x265's open GOP) after 30 s of zeroed packets decoded its leading pictures from garbage, and
// the frames after it, clean in a decoder started there, were called damaged up to the next
// keyframe; a MOV whose bytes over 30 s are zeroed, reached by a seek into the stretch, called
// the 2 s after it damaged. Decoding starts over at the clean point after a stretch: in order and
// after a seek, the stretch is damaged and every frame after it is the clean file's.
TEST_P(DamagedStretch, DecodingStartsOverAtTheNextCleanPoint) {
  const SpoiledVideo& c = GetParam();
  const auto dir = testing::scratchFolder();
  const auto extension = c.spec.container == "matroska" ? std::string("mkv") : c.spec.container;
  const auto cleanPath = dir / ("clean." + extension);
  const auto spoiledPath = dir / ("spoiled." + extension);
  testing::writeTestVideo(cleanPath, c.spec);
  std::filesystem::copy_file(cleanPath, spoiledPath);
  c.spoil(spoiledPath);
  const double end = static_cast<double>(c.spec.frameCount) / c.spec.fps;
  const double frame = 1.0 / c.spec.fps;
  std::vector<double> inOrder;
  for (double seconds = 0.37; seconds < end; seconds += 1.0) inOrder.push_back(seconds);
  for (const double seconds : {c.to, c.to + frame, c.to + 3 * frame, c.to - frame}) inOrder.push_back(seconds);
  std::sort(inOrder.begin(), inOrder.end());
  {
    SCOPED_TRACE("in order");
    VideoReader spoiled(spoiledPath);
    VideoReader clean(cleanPath);
    expectCleanOutsideTheStretch(spoiled, clean, c, inOrder);
  }
  {
    SCOPED_TRACE("after a seek into the stretch");
    VideoReader spoiled(spoiledPath);
    VideoReader clean(cleanPath);
    expectCleanOutsideTheStretch(spoiled, clean, c,
                                 {c.to - 0.37, c.to, c.to + frame, c.to + 1.13, c.to + 1.87, c.to + 3.29, end - frame, c.from - 1.13});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DamagedStretch,
    ::testing::Values(
        // x265's defaults keep their open GOP: a CRA picture every 10 s at 25 frames a second.
        SpoiledVideo{"hevc_open_gop",
                     {.width = 320, .height = 180, .fps = 25, .frameCount = 1250, .codec = "libx265", .gopSize = 250},
                     [](const auto& path) { testing::zeroTestVideo(path, 10.0, 40.0); },
                     10.0,
                     40.0},
        SpoiledVideo{"mov_with_sound",
                     {.width = 320, .height = 180, .fps = 30, .frameCount = 1800, .codec = "libx264", .gopSize = 60,
                      .withAudio = true, .container = "mov"},
                     [](const auto& path) { testing::zeroTestVideoBytes(path, 10.0, 40.0); },
                     10.0,
                     40.0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
