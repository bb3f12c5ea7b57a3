// A WebM file whose Cues lead into the middle of its clusters, as a muxer that counted its
// positions wrong leaves it, read through the picture readers: it is read as a file without Cues,
// every frame at its own time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/matroska_layout.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::readFrameNumber;

// Seeks by the Cues landed 333 bytes into the cluster they named and read on from the next one:
// the 2.0 s frame was handed for 0.1-0.55 s. Every frame comes at its own time, in order and after
// shuffled seeks, and the extraction names nothing.
TEST(MatroskaCues, CuesThatLeadIntoTheirClustersAreReadAsNone) {
  constexpr int kFps = 30;
  constexpr double kSeconds = 20;
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "shifted.webm";
  testing::writeTestVideo(path, {.fps = kFps, .frameCount = static_cast<int>(kSeconds * kFps), .codec = "libvpx",
                                 .gopSize = 2 * kFps, .container = "webm", .encoderOptions = "deadline=realtime:cpu-used=8"});
  EXPECT_FALSE(matroskaCuesMissTheirClusters(path));
  testing::shiftMatroskaCueClusterPositions(path, 333);
  EXPECT_TRUE(matroskaCuesMissTheirClusters(path));
  const auto carried = [](double seconds) { return testing::carriedFrameNumber(seconds, kFps); };
  std::vector<double> times;
  for (double seconds = 0.02; seconds < kSeconds; seconds += 0.1) times.push_back(seconds);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), kSeconds, 0.1);
  for (const double seconds : times) {
    SCOPED_TRACE(::testing::Message() << "in order at " << seconds << " s");
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carried(seconds));
  }
  std::shuffle(times.begin(), times.end(), std::mt19937(9));
  times.resize(60);
  for (const double seconds : times) {
    SCOPED_TRACE(::testing::Message() << "sought at " << seconds << " s");
    VideoReader fresh(path);
    EXPECT_EQ(readFrameNumber(fresh.frameAt(seconds, 4000, 4000)), carried(seconds));
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carried(seconds));
  }
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 20);
  EXPECT_TRUE(result.damagedSpans.empty() && result.lostSpans.empty() && !result.cutOff) << videoSpansText(result);
}

}  // namespace
}  // namespace ot
