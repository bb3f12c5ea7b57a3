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

#include <fmt/format.h>

#include "app/media/media_error.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/readers/video_reader.h"

namespace ot {
namespace {

using testing::largestDifference;
using testing::readFrameNumber;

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


// What each of `times` gives, in the order asked: "ok" for a frame that is the clean file's frame
// of that time, "damaged" for one named damaged there, and what else came otherwise.
std::vector<std::string> verdicts(VideoReader& spoiled, VideoReader& clean, const std::vector<double>& times) {
  std::vector<std::string> told;
  for (const double seconds : times) {
    try {
      const RasterImage frame = spoiled.frameAt(seconds, 4000, 4000);
      const int off = largestDifference(frame, clean.frameAt(seconds, 4000, 4000));
      told.push_back(off <= 2 ? "ok" : "a frame " + std::to_string(off) + " levels off");
    } catch (const VideoFrameDamagedError& error) {
      told.push_back(std::string(error.what()).find(fmt::format("its frame at {:.2f} s is damaged", seconds)) != std::string::npos
                         ? "damaged"
                         : std::string("damaged, told as: ") + error.what());
    } catch (const MediaError& error) {
      told.push_back(error.what());
    }
  }
  return told;
}

// A WebM whose bytes from its frame at 15 s are zeroed over 60 kB, inside a cluster: its demuxer
// resyncs at the next cluster, at 18 s, without a sign, and the frame before the stretch was
// given as the frame of every time in it. The frames of the stretch are lost, and named damaged,
// in order as after seeks back and forth: one verdict per frame, whichever way it was reached,
// and every frame given the clean file's.
TEST(SeekVerdict, AWebmFrameReachedBySeekGetsTheVerdictOfReadingInOrder) {
  const auto dir = testing::scratchFolder();
  const testing::TestVideoSpec spec{.width = 320, .height = 180, .fps = 30, .frameCount = 900, .codec = "libvpx-vp9",
                                    .gopSize = 60, .container = "webm",
                                    .encoderOptions = "deadline=realtime:cpu-used=8:crf=4:b=0"};
  testing::writeTestVideo(dir / "clean.webm", spec);
  std::filesystem::copy_file(dir / "clean.webm", dir / "spoiled.webm");
  testing::zeroTestVideoBytesFrom(dir / "spoiled.webm", 15.0, 60000);
  std::vector<double> inOrder;
  for (int frame = 13 * 30; frame < 20 * 30; ++frame) inOrder.push_back(frame / 30.0);
  std::vector<std::string> toldInOrder;
  {
    VideoReader spoiled(dir / "spoiled.webm");
    VideoReader clean(dir / "clean.webm");
    toldInOrder = verdicts(spoiled, clean, inOrder);
  }
  for (std::size_t i = 0; i < inOrder.size(); ++i) {
    const bool inStretch = inOrder[i] >= 15.0 - 1e-6 && inOrder[i] < 18.0 - 1e-6;
    EXPECT_EQ(toldInOrder[i], inStretch ? "damaged" : "ok") << "at " << inOrder[i] << " s";
  }
  // The same frames, each after a seek from wherever the one before left the reader.
  std::vector<std::size_t> order(inOrder.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  unsigned state = 5;
  for (std::size_t i = order.size(); i > 1; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(order[i - 1], order[(state >> 8) % i]);
  }
  std::vector<double> shuffled;
  for (const std::size_t i : order) shuffled.push_back(inOrder[i]);
  VideoReader spoiled(dir / "spoiled.webm");
  VideoReader clean(dir / "clean.webm");
  const std::vector<std::string> toldAfterSeeks = verdicts(spoiled, clean, shuffled);
  for (std::size_t k = 0; k < order.size(); ++k)
    EXPECT_EQ(toldAfterSeeks[k], toldInOrder[order[k]]) << "at " << shuffled[k] << " s";
}

// A Matroska recording that paused: its frames' time jumps by 5 s, its blocks next to each
// other in the file. Nothing is lost there, and no frame is called damaged.
TEST(SeekVerdict, AJumpInTimeBetweenAdjoiningBlocksLosesNoFrame) {
  const auto dir = testing::scratchFolder();
  for (const std::string container : {"matroska", "webm"}) {
    SCOPED_TRACE(container);
    const auto path = dir / ("paused." + container);
    testing::writeTestVideo(path, {.width = 320, .height = 180, .fps = 30, .frameCount = 300,
                                   .codec = container == "webm" ? "libvpx-vp9" : "libx264", .gopSize = 60,
                                   .container = container, .jumpAtFrame = 150, .jumpSeconds = 5.0,
                                   .encoderOptions = container == "webm" ? "deadline=realtime:cpu-used=8" : ""});
    VideoReader video(path);
    for (const double seconds : {4.0, 4.97, 10.0, 10.5, 14.9, 4.5, 12.0}) {
      const int frame = static_cast<int>(std::lround(seconds * 30)) - (seconds >= 10.0 - 1e-6 ? 150 : 0);
      try {
        EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), frame) << "at " << seconds << " s";
      } catch (const MediaError& error) {
        ADD_FAILURE() << "at " << seconds << " s: " << error.what();
      }
    }
  }
}

// An HEVC CRA picture whose packet is zeroed: the pictures decoded from it, its leading ones
// too (shown before it), are damaged up to the next CRA; no frame decoded from it is given, in
// order or after a seek, and every frame given is the clean file's.
TEST(DamagedCleanPoint, NoFrameDecodedFromAZeroedCraIsGiven) {
  const auto dir = testing::scratchFolder();
  const testing::TestVideoSpec spec{.width = 320, .height = 180, .fps = 25, .frameCount = 750, .codec = "libx265", .gopSize = 250};
  testing::writeTestVideo(dir / "clean.mp4", spec);
  std::filesystem::copy_file(dir / "clean.mp4", dir / "spoiled.mp4");
  testing::zeroTestVideo(dir / "spoiled.mp4", 10.0, 10.02);
  std::vector<double> times;
  for (int frame = 9 * 25; frame < 21 * 25; ++frame) times.push_back(frame / 25.0);
  for (const bool seeking : {false, true}) {
    SCOPED_TRACE(seeking ? "after seeks" : "in order");
    VideoReader spoiled(dir / "spoiled.mp4");
    VideoReader clean(dir / "clean.mp4");
    std::vector<double> asked = times;
    if (seeking) std::reverse(asked.begin(), asked.end());
    const std::vector<std::string> told = verdicts(spoiled, clean, asked);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (asked[i] >= 10.0 - 1e-6 && asked[i] < 20.0 - 1e-6) {
        EXPECT_EQ(told[i], "damaged") << "at " << asked[i] << " s";
      } else if (asked[i] < 9.8 || asked[i] >= 20.0 - 1e-6) {
        EXPECT_EQ(told[i], "ok") << "at " << asked[i] << " s";
      } else {
        // A leading picture of the zeroed CRA or one before them: damaged or the clean frame.
        EXPECT_TRUE(told[i] == "ok" || told[i] == "damaged") << "at " << asked[i] << " s: " << told[i];
      }
    }
  }
}

}  // namespace
}  // namespace ot
