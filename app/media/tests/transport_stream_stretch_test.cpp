// Transport streams whose data is bad for a long stretch: nothing indexes their packets, so
// decoding in order has to find them again past the stretch by itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/media/media_error.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

constexpr int kFps = 30;
constexpr double kSeconds = 300;

int carried(double seconds) { return static_cast<int>(std::lround(seconds * kFps) % 1024); }

struct Stretch {
  std::string name;
  double from = 0;
  double to = 0;
  bool zeroed = false;  // zero bytes over the range (its packets' headers too), else another file's
};

void PrintTo(const Stretch& stretch, std::ostream* out) { *out << stretch.name; }

class TransportStreamStretch : public ::testing::TestWithParam<Stretch> {};

// Five minutes of a transport stream whose bytes from 20 s to 280 s are another file's: reading in
// order, every frame after the stretch was called damaged, while a seek to one of them gave it
// clean, and an extraction lost the last 20 s. The demuxer looking for its next packet read the
// stretch's bytes over and over, ran out of what its read may take inside it, and decoding never
// came out of it. In order as after seeks, each frame after the stretch is the clean file's, the
// stretch is named damaged, and an extraction takes frames after it.
TEST_P(TransportStreamStretch, DecodingInOrderComesOutOfItAtTheFirstKeyframeAfter) {
  const Stretch& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path clean = dir / "clean.ts";
  const fs::path damaged = dir / "damaged.ts";
  testing::writeTestVideo(clean, {.fps = kFps, .frameCount = static_cast<int>(kSeconds) * kFps, .gopSize = kFps,
                                  .container = "mpegts"});
  fs::copy_file(clean, damaged);
  if (c.zeroed) {
    testing::zeroTestVideoBytes(damaged, c.from, c.to);
  } else {
    testing::garbleTestVideo(damaged, c.from, c.to);
  }
  VideoReader original(clean);
  VideoReader video(damaged);
  EXPECT_NEAR(video.durationSeconds(), kSeconds, 0.1);
  const auto expectTheCleanFrame = [&](VideoReader& reader, double seconds) {
    SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
    try {
      const RasterImage frame = reader.frameAt(seconds, 4000, 4000);
      EXPECT_EQ(testing::readFrameNumber(frame), carried(seconds));
      EXPECT_EQ(testing::largestDifference(frame, original.frameAt(seconds, 4000, 4000)), 0);
    } catch (const MediaError& error) {
      ADD_FAILURE() << error.what();
    }
  };
  const double inside = (c.from + c.to) / 2;
  for (const double seconds : {c.from - 10.0, c.from - 0.5, c.from + 0.5, inside, c.to - 1.0, c.to + 1.0, c.to + 3.0,
                               c.to + 5.0, kSeconds - 0.5}) {
    if (seconds > c.from && seconds < c.to) {
      SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
      EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
    } else {
      expectTheCleanFrame(video, seconds);
    }
  }
  // A reader that seeks there first gives the same frames.
  VideoReader seeking(damaged);
  for (const double seconds : {c.to + 5.0, c.to + 1.0}) expectTheCleanFrame(seeking, seconds);

  const auto result = extractVideoKeyframes(damaged, dir / "Scan", VideoFrameExtractionPreset::balanced,
                                            std::nullopt);
  ASSERT_EQ(result.damagedSpans.size(), 1u) << videoSpansText(result);
  EXPECT_NEAR(result.damagedSpans[0].startSeconds, c.from, 1.0);
  EXPECT_NEAR(result.damagedSpans[0].endSeconds, c.to, 1.0);
  EXPECT_TRUE(result.lostSpans.empty()) << videoSpansText(result);
  EXPECT_TRUE(result.unreadableSpans.empty()) << videoSpansText(result);
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  int takenAfter = 0;
  for (const auto& frame : manifest.frames) {
    if (!frame.selected) continue;
    EXPECT_FALSE(frame.requestedTimeSeconds > c.from + 0.1 && frame.requestedTimeSeconds < c.to - 0.1)
        << frame.requestedTimeSeconds;
    if (frame.requestedTimeSeconds > c.to) ++takenAfter;
  }
  EXPECT_GT(takenAfter, 0);
}

INSTANTIATE_TEST_SUITE_P(Stretches, TransportStreamStretch,
                         ::testing::Values(Stretch{"another_files_bytes_for_260_s", 20, 280},
                                           Stretch{"another_files_bytes_for_30_s", 20, 50},
                                           Stretch{"zeros_for_260_s", 20, 280, true}),
                         [](const auto& info) { return info.param.name; });

// A minute of a transport stream whose bytes from 20 s to 30 s are bad: the demuxer flags the
// packet it is putting together as bad bytes follow it, and its parser hands the flag on with
// the frame before, the one it ends. The last two frames before the stretch, whose data is whole,
// were called damaged: the one flagged, and the one after it, as predicted from it. Each frame of
// the last second before the stretch that FFmpeg's decoder alone makes the clean file's of is
// given, at its time; one it makes otherwise of bytes the stretch took is named damaged.
TEST(TransportStreamBeforeAStretch, TheLastFramesAreGivenWhereTheirDataIsWhole) {
  const auto dir = testing::scratchFolder();
  const fs::path clean = dir / "clean.ts";
  testing::writeTestVideo(clean, {.fps = kFps, .frameCount = 60 * kFps, .gopSize = kFps, .container = "mpegts"});
  const auto cleanFrames = testing::decodeEveryFrame(clean, kFps).frames;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"another file's bytes over the stretch, its packets' headers too",
       [](const fs::path& path) { testing::randomizeTestVideoBytes(path, 20, 30); }},
      {"another file's bytes in its packets' data",
       [](const fs::path& path) { testing::garbleTestVideo(path, 20, 30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path damaged = dir / "damaged.ts";
    fs::copy_file(clean, damaged, fs::copy_options::overwrite_existing);
    c.damage(damaged);
    const auto alone = testing::decodeEveryFrame(damaged, kFps);
    int given = 0;
    for (int frame = 19 * kFps; frame < 20 * kFps; ++frame) {
      const double seconds = static_cast<double>(frame) / kFps;
      SCOPED_TRACE(::testing::Message() << "frame " << frame);
      const bool whole = alone.frames[frame] && *alone.frames[frame] == *cleanFrames[frame] &&
                         std::ranges::find(alone.toldDamaged, frame) == alone.toldDamaged.end();
      // Each time asked of a reader of its own, as an extraction's seek lands there.
      VideoReader video(damaged);
      if (!whole) {
        EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
        continue;
      }
      try {
        EXPECT_EQ(testing::readFrameNumber(video.frameAt(seconds, 4000, 4000)), carried(seconds));
        ++given;
      } catch (const MediaError& error) {
        ADD_FAILURE() << error.what();
      }
    }
    // All but the last at most, whose data the stretch may have taken.
    EXPECT_GE(given, kFps - 1);
    VideoReader video(damaged);
    EXPECT_THROW(video.frameAt(20.0, 4000, 4000), VideoFrameDamagedError);
    EXPECT_EQ(testing::readFrameNumber(video.frameAt(30.0, 4000, 4000)), carried(30.0));
  }
}

}  // namespace
}  // namespace ot
