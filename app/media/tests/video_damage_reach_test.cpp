// How far one damaged frame's damage reaches: the frames that may be predicted from it, and no
// others, read through the picture readers as extraction and playback read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/media/media_error.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/readers/video_reader.h"

namespace ot {
namespace {

using testing::largestDifference;

// One frame's coded data turned to noise in a clean video.
struct OneDamagedFrame {
  std::string name;
  testing::TestVideoSpec spec;
  int damagedFrame = 0;            // the frame (in the order shown) whose data is noise
  std::set<int> damaged;           // the frames told damaged
  std::set<int> given;             // frames that must be given, the clean file's
  bool onlyTheseDamaged = false;   // every frame not in `damaged` is given
  // Bits flipped in its first unit's header too (an MP4's H.264 unit header is at byte 4).
  std::uint8_t headerBits = 0;
};

void PrintTo(const OneDamagedFrame& c, std::ostream* out) { *out << c.name; }

class OneDamagedFrameReach : public ::testing::TestWithParam<OneDamagedFrame> {};

// Each frame's verdict ("ok": the clean file's frame; "damaged"; or what else came) asked for in
// the order of `frames`, each at its time and a third of a frame later.
std::vector<std::string> verdicts(VideoReader& spoiled, const std::vector<RasterImage>& clean,
                                  const std::vector<int>& frames, int fps) {
  std::vector<std::string> told;
  for (const int frame : frames) {
    std::string verdict;
    for (const double seconds : {frame / static_cast<double>(fps), (frame + 0.33) / fps}) {
      std::string now;
      try {
        const int off = largestDifference(spoiled.frameAt(seconds, 4000, 4000), clean[static_cast<std::size_t>(frame)]);
        now = off <= 2 ? "ok" : "a frame " + std::to_string(off) + " levels off";
      } catch (const VideoFrameDamagedError&) {
        now = "damaged";
      } catch (const MediaError& error) {
        now = error.what();
      }
      verdict = verdict.empty() || verdict == now ? now : verdict + " / " + now;
    }
    told.push_back(verdict);
  }
  return told;
}

// A frame that no later frame is predicted from (a B-frame between references) whose data is
// damaged cost every frame up to the next keyframe; a frame decoded before a damaged one and
// shown after it (a P-frame decoded ahead of the B-frames shown before it) was called damaged
// with them. Damage reaches the frames decoded from the damaged one on that may be predicted
// from it, in order and after seeks alike; every frame given is the clean file's.
TEST_P(OneDamagedFrameReach, CostsOnlyTheFramesThatMayBePredictedFromIt) {
  const OneDamagedFrame& c = GetParam();
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "clean.mp4", c.spec);
  std::filesystem::copy_file(dir / "clean.mp4", dir / "spoiled.mp4");
  const double fps = c.spec.fps;
  testing::damageTestVideo(dir / "spoiled.mp4", c.damagedFrame / fps, (c.damagedFrame + 0.5) / fps);
  if (c.headerBits != 0) testing::flipBitsInTestVideoFrameShownAt(dir / "spoiled.mp4", c.damagedFrame / fps, 4, c.headerBits);
  std::vector<RasterImage> clean;
  {
    VideoReader video(dir / "clean.mp4");
    for (int frame = 0; frame < c.spec.frameCount; ++frame) clean.push_back(video.frameAt(frame / fps, 4000, 4000));
  }
  std::vector<int> inOrder;
  for (int frame = 0; frame < c.spec.frameCount; ++frame) inOrder.push_back(frame);
  std::vector<int> shuffled = inOrder;
  unsigned state = 3;
  for (std::size_t i = shuffled.size(); i > 1; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(shuffled[i - 1], shuffled[(state >> 8) % i]);
  }
  std::vector<std::string> toldInOrder;
  {
    VideoReader spoiled(dir / "spoiled.mp4");
    toldInOrder = verdicts(spoiled, clean, inOrder, c.spec.fps);
  }
  for (const int frame : inOrder) {
    const std::string& told = toldInOrder[static_cast<std::size_t>(frame)];
    SCOPED_TRACE(::testing::Message() << "frame " << frame << ": " << told);
    if (c.damaged.contains(frame)) {
      EXPECT_EQ(told, "damaged");
    } else if (c.onlyTheseDamaged || c.given.contains(frame)) {
      EXPECT_EQ(told, "ok");
    } else {
      EXPECT_TRUE(told == "ok" || told == "damaged");
    }
  }
  VideoReader spoiled(dir / "spoiled.mp4");
  const std::vector<std::string> toldAfterSeeks = verdicts(spoiled, clean, shuffled, c.spec.fps);
  for (std::size_t i = 0; i < shuffled.size(); ++i)
    EXPECT_EQ(toldAfterSeeks[i], toldInOrder[static_cast<std::size_t>(shuffled[i])]) << "frame " << shuffled[i];
}

// A fixed pattern of pictures, encoded on one thread so that every machine writes the same bytes.
constexpr const char* kThreeBFrames = "threads=1:bframes=3:b-adapt=0:scenecut=0:ref=3";

INSTANTIATE_TEST_SUITE_P(
    Codecs, OneDamagedFrameReach,
    ::testing::Values(
        // I0 P4 B1 B2 B3 P8 ...: the B-frames are no reference.
        OneDamagedFrame{"h264_b_frame",
                        {.width = 320, .height = 180, .fps = 30, .frameCount = 90, .codec = "libx264", .gopSize = 60,
                         .x264Params = std::string(kThreeBFrames) + ":b-pyramid=none"},
                        6,
                        {6},
                        {},
                        true},
        // I0 P3 B1 B2 P6 B4 B5 ...
        OneDamagedFrame{"mpeg4_b_frame",
                        {.width = 320, .height = 180, .fps = 30, .frameCount = 90, .gopSize = 60, .maxBFrames = 2},
                        7,
                        {7},
                        {},
                        true},
        // P8 B6 B5 B7: the middle B-frame is a reference of those beside it and of the frames
        // after; P8, decoded before it, is not predicted from it.
        OneDamagedFrame{"h264_p_frame_decoded_before_a_damaged_reference",
                        {.width = 320, .height = 180, .fps = 30, .frameCount = 90, .codec = "libx264", .gopSize = 60,
                         .x264Params = std::string(kThreeBFrames) + ":b-pyramid=normal"},
                        6,
                        {5, 6, 7},
                        {0, 1, 2, 3, 4, 8, 60, 61, 89},
                        false},
        // The same reference whose header reads as no reference (nal_ref_idc 0): whatever the
        // decoder makes of it, the frames after it are no longer predicted from the picture they
        // were encoded against.
        OneDamagedFrame{"h264_reference_whose_header_reads_as_none",
                        {.width = 320, .height = 180, .fps = 30, .frameCount = 90, .codec = "libx264", .gopSize = 60,
                         .x264Params = std::string(kThreeBFrames) + ":b-pyramid=normal"},
                        6,
                        {5, 6, 7},
                        {0, 1, 2, 3, 4, 60, 61, 89},
                        false,
                        0x40}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
