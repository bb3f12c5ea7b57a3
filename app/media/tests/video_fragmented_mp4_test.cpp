// Fragmented MP4s (a header before each fragment's frames, a list of the fragments at the end)
// whose fragment header is overwritten, read through the picture readers: the fragments after it
// are read at their own times, the fragment lost is named, and the length is the file's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::readFrameNumber;

constexpr int kFps = 30;
constexpr double kSeconds = 60;
constexpr double kFragmentSeconds = 2;

int carried(double seconds) { return testing::carriedFrameNumber(seconds, kFps); }

// A minute in fragments of a keyframe's group each, 2 s, as a recorder that writes as it goes
// leaves it, with the list of its fragments at its end, or without (a recording that stopped).
void writeFragmentedVideo(const fs::path& path, bool listed) {
  testing::writeTestVideo(path, {.fps = kFps, .frameCount = static_cast<int>(kSeconds * kFps), .gopSize = 60,
                                 .muxerOptions = listed ? "movflags=frag_keyframe+empty_moov"
                                                        : "movflags=frag_keyframe+empty_moov+skip_trailer"});
}

struct LostFragment {
  std::string name;
  int fragment = 0;  // whose header is overwritten (from 1); none: a clean file
  bool listed = true;  // the fragments listed at the file's end
};

void PrintTo(const LostFragment& c, std::ostream* out) { *out << c.name; }

class FragmentedMp4 : public ::testing::TestWithParam<LostFragment> {};

// 584 random bytes over the 16th fragment's header (at 30 s), the fragments listed at the end or not: the length read 30 s, every time
// from 30 to 60 s got the frame of 29.97 s as good, and the extraction said "Frames added" with
// 45 frames and no word of the lost half. Every frame handed, in order and after shuffled seeks,
// carries its own time's number; only the lost fragment's times are refused; the extraction
// names that fragment alone and writes frames from both sides of it.
TEST_P(FragmentedMp4, ReadsTheFragmentsAfterOneWhoseHeaderIsLostAndNamesIt) {
  const LostFragment& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "fragmented.mp4";
  writeFragmentedVideo(path, c.listed);
  if (c.fragment > 0) testing::overwriteMp4FragmentHeader(path, c.fragment, 584);
  const double lostFrom = (c.fragment - 1) * kFragmentSeconds;
  const double lostTo = c.fragment * kFragmentSeconds;
  const auto inLost = [&](double seconds) { return c.fragment > 0 && seconds >= lostFrom - 0.05 && seconds < lostTo; };
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), kSeconds, 0.1);
  EXPECT_FALSE(video.statedDurationSeconds());
  int handed = 0;
  int refused = 0;
  for (double seconds = 0.02; seconds < kSeconds; seconds += 0.1) {
    SCOPED_TRACE(::testing::Message() << "in order at " << seconds << " s");
    try {
      EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carried(seconds));
      EXPECT_FALSE(inLost(seconds) && seconds >= lostFrom) << "a frame handed inside the lost fragment";
      ++handed;
    } catch (const VideoFrameDamagedError&) {
      EXPECT_TRUE(inLost(seconds)) << "a clean frame refused";
      ++refused;
    }
  }
  EXPECT_EQ(refused > 0, c.fragment > 0);
  EXPECT_GE(handed, static_cast<int>((kSeconds - (c.fragment > 0 ? kFragmentSeconds : 0)) * 10) - 1);
  std::vector<double> times;
  for (double seconds = 0.02; seconds < kSeconds; seconds += 0.7) times.push_back(seconds);
  std::shuffle(times.begin(), times.end(), std::mt19937(3));
  VideoReader seeking(path);
  for (const double seconds : times) {
    SCOPED_TRACE(::testing::Message() << "sought at " << seconds << " s");
    try {
      EXPECT_EQ(readFrameNumber(seeking.frameAt(seconds, 4000, 4000)), carried(seconds));
    } catch (const VideoFrameDamagedError&) {
      EXPECT_TRUE(inLost(seconds)) << "a clean frame refused";
    }
  }
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 40);
  EXPECT_FALSE(result.cutOff) << videoSpansText(result);
  if (c.fragment == 0) {
    EXPECT_TRUE(result.damagedSpans.empty() && result.lostSpans.empty()) << videoSpansText(result);
  } else {
    ASSERT_EQ(result.damagedSpans.size() + result.lostSpans.size(), 1u) << videoSpansText(result);
    const VideoTimeSpan named = result.damagedSpans.empty() ? result.lostSpans[0] : result.damagedSpans[0];
    EXPECT_NEAR(named.startSeconds, lostFrom, 0.5) << videoSpansText(result);
    EXPECT_NEAR(named.endSeconds, lostTo, 0.5) << videoSpansText(result);
  }
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  int before = 0;
  int after = 0;
  for (const auto& frame : manifest.frames) {
    if (!frame.outputFileName) continue;
    const auto image = loadImage(result.folder / *frame.outputFileName);
    ASSERT_TRUE(image);
    EXPECT_NEAR(readFrameNumber(*image), carried(frame.requestedTimeSeconds), 1) << frame.requestedTimeSeconds;
    EXPECT_FALSE(inLost(frame.requestedTimeSeconds) && frame.requestedTimeSeconds >= lostFrom) << frame.requestedTimeSeconds;
    ++(frame.requestedTimeSeconds < 30 ? before : after);
  }
  EXPECT_GE(before, 15);
  EXPECT_GE(after, 15);
}

INSTANTIATE_TEST_SUITE_P(Fragments, FragmentedMp4,
                         ::testing::Values(LostFragment{"clean", 0}, LostFragment{"header_at_30_s_lost", 16},
                                           LostFragment{"header_at_2_s_lost", 2}, LostFragment{"clean_unlisted", 0, false},
                                           LostFragment{"header_at_30_s_lost_unlisted", 16, false},
                                           LostFragment{"header_at_2_s_lost_unlisted", 2, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
