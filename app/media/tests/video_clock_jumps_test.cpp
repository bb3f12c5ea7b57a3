#include "app/media/video_clock_jumps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "app/media/frame_extraction.h"
#include "app/media/picture_reader_protocol.h"
#include "app/media/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

std::vector<double> steadyTimes(double from, double to, double interval) {
  std::vector<double> times;
  for (double t = from; t < to - 1e-9; t += interval) times.push_back(t);
  return times;
}

TEST(VideoClockJumps, FromFrameTimes) {
  // 30 s at 30 fps, then the clock jumps to 3570 s and runs 30 s more; in any order.
  std::vector<double> times = steadyTimes(3570, 3600, 1.0 / 30);
  for (double t : steadyTimes(0, 30, 1.0 / 30)) times.push_back(t);
  const auto jumps = clockJumpsBetween(times, 1.0 / 30);
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_NEAR(jumps[0].startSeconds, 30.0, 1e-6);
  EXPECT_NEAR(jumps[0].endSeconds, 3570.0, 1e-6);
  // A frame held a second, as a variable rate holds one, is no jump; nor is a slow rate's step.
  EXPECT_TRUE(clockJumpsBetween({0, 0.04, 1.04, 1.08}, 0.04).empty());
  EXPECT_TRUE(clockJumpsBetween(steadyTimes(0, 600, 1.5), 1.5).empty());
  // Of more jumps than are named, the longest, in order.
  std::vector<double> many;
  for (int i = 0; i < 40; ++i) many.push_back(i * 100.0 + (i == 7 || i == 30 ? 50 : 0));
  EXPECT_EQ(clockJumpsBetween(many, 1).size(), kMostClockJumps);
}

// The time the frames span, and where on the clock a time into it falls.
TEST(VideoClockJumps, HeldTimelinePassesOverJumps) {
  const HeldTimeline timeline(3600, {{30, 3570}});
  EXPECT_DOUBLE_EQ(timeline.heldSeconds(), 60);
  EXPECT_DOUBLE_EQ(timeline.clockSeconds(10), 10);
  EXPECT_DOUBLE_EQ(timeline.clockSeconds(30), 30);
  EXPECT_DOUBLE_EQ(timeline.clockSeconds(30, true), 3570);
  EXPECT_DOUBLE_EQ(timeline.clockSeconds(45), 3585);
  // Jumps cut to the length, joined where they overlap; jumps that leave no frames are none.
  const HeldTimeline cut(100, {{90, 200}, {10, 20}, {15, 30}});
  EXPECT_EQ(cut.jumps(), (std::vector<VideoTimeSpan>{{10, 30}, {90, 100}}));
  EXPECT_DOUBLE_EQ(cut.heldSeconds(), 70);
  const HeldTimeline all(100, {{0, 100}});
  EXPECT_TRUE(all.jumps().empty());
  EXPECT_DOUBLE_EQ(all.heldSeconds(), 100);
}

// An index of keyframes: a long gap between two is looked into, and is a jump only when the
// packets between them show one; a group of still frames, or packets that cannot be read, is none.
TEST(VideoClockJumps, AmongKeyframesOnlyWhatThePacketsShow) {
  std::vector<double> keyframes = steadyTimes(0, 20, 1);  // 0 .. 19
  keyframes.push_back(3600);                             // the gap 19 .. 3600 is looked into
  for (double t = 3601; t < 3620; t += 1) keyframes.push_back(t);
  struct Case {
    const char* what;
    std::vector<double> packets;  // from keyframe 19 up to 3600
    std::vector<VideoTimeSpan> jumps;
  };
  const Case cases[] = {
      {"a jump after a second of frames", steadyTimes(19, 20, 0.1), {{20, 3600}}},
      {"an hour of frames in one group", steadyTimes(19, 3600, 0.1), {}},
      {"packets that cannot be read", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int looks = 0;
    const auto jumps = clockJumpsAmongKeyframes(keyframes, 0.1, [&](double from, double to) {
      ++looks;
      EXPECT_DOUBLE_EQ(from, 19);
      EXPECT_DOUBLE_EQ(to, 3600);
      return c.packets;
    });
    EXPECT_EQ(looks, 1);
    ASSERT_EQ(jumps.size(), c.jumps.size());
    for (std::size_t i = 0; i < jumps.size(); ++i) {
      EXPECT_NEAR(jumps[i].startSeconds, c.jumps[i].startSeconds, 1e-6);
      EXPECT_NEAR(jumps[i].endSeconds, c.jumps[i].endSeconds, 1e-6);
    }
  }
  // Steady keyframes, however far apart, are not looked into.
  int looks = 0;
  clockJumpsAmongKeyframes(steadyTimes(0, 600, 8.3), 1.0 / 30, [&](double, double) {
    ++looks;
    return std::vector<double>{};
  });
  EXPECT_EQ(looks, 0);
}

// A reader tells the jumps with the video; a line whose jumps are not stretches forward in time,
// or more than a reader names, is no answer.
TEST(VideoClockJumps, ToldByTheReader) {
  namespace protocol = picture_reader;
  const protocol::VideoOpened opened{.durationSeconds = 3600, .width = 16, .height = 16, .frameCount = 1800,
                                     .codec = VideoCodec{"h264", {}}, .clockJumps = {{30, 3570}, {3580, 3590.5}}};
  EXPECT_EQ(protocol::decodeAnswer(protocol::encodeAnswer(opened).substr(0, protocol::encodeAnswer(opened).size() - 1)),
            std::optional<protocol::Answer>(opened));
  const std::string line = protocol::encodeAnswer(protocol::VideoOpened{opened.durationSeconds, 16, 16, 0, 1800,
                                                                        std::nullopt, opened.codec});
  const std::string head = line.substr(0, line.rfind(' '));
  std::string tooMany;
  for (std::size_t i = 0; i <= kMostClockJumps; ++i) tooMany += fmt::format("{}{}:{}", i ? "," : "", i * 2, i * 2 + 1);
  for (const std::string& bad : std::vector<std::string>{"5:4", "1:nan", "1:inf", "1", "1:2,", ":2", tooMany}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(protocol::decodeAnswer(head + " " + bad));
  }
  EXPECT_TRUE(protocol::decodeAnswer(head + " -"));
}

CapturePreviewItem videoItem(const fs::path& path) {
  return {.id = path.string(), .sourcePath = path.string(), .url = path, .displayName = path.filename().string(),
          .kind = CapturePreviewItemKind::video};
}

// A minute of frames whose clock jumps 58 minutes after the first half, as a recording paused
// and resumed leaves it: candidates spread over the clock asked 1,800 times, 1,768 of them for
// the frame held across the jump, and kept 32 frames of the 90 asked for. They spread over the
// frames on either side; the jump is named as such.
TEST(VideoClockJumps, AnExtractionSpreadsOverTheFramesAndNamesTheJump) {
  const auto dir = testing::scratchFolder();
  struct Container {
    std::string format;
    std::string name;  // of the file
    bool cuesRemoved = false;
  };
  // MP4 lists every frame; Matroska its keyframes in its Cues, or only in its clusters without
  // them; a transport stream lists nothing at all.
  const Container containers[] = {{"mp4", "paused.mp4"},
                                  {"matroska", "paused.mkv"},
                                  {"matroska", "paused-without-cues.mkv", true},
                                  {"mpegts", "paused.ts"}};
  for (const Container& container : containers) {
    SCOPED_TRACE(container.name);
    const fs::path video = dir / container.name;
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 1800, .gopSize = 30, .container = container.format,
                                    .jumpAtFrame = 900, .jumpSeconds = 3540});
    if (container.cuesRemoved) testing::removeMatroskaCues(video);
    {
      VideoReader reader(video);
      EXPECT_NEAR(reader.durationSeconds(), 3600, 0.1);
      EXPECT_EQ(reader.frameCount(), 1800);
      ASSERT_EQ(reader.clockJumps().size(), 1u);
      EXPECT_NEAR(reader.clockJumps()[0].startSeconds, 30, 0.05);
      EXPECT_NEAR(reader.clockJumps()[0].endSeconds, 3570, 0.05);
    }
    std::int64_t asked = 0;
    const auto result = extractVideoKeyframes(videoItem(video), dir / ("Scan-" + container.name),
                                              VideoFrameExtractionPreset::automatic, std::nullopt,
                                              [&](const VideoFrameExtractionProgress& p) {
                                                if (p.detail == "candidate frames") asked = p.totalFrames;
                                              });
    // The budget of a minute of frames, three candidates each.
    EXPECT_NEAR(static_cast<double>(asked), 270, 6);
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    // None inside the jump, past a container's rounding of its edges.
    for (const auto& frame : manifest.frames)
      EXPECT_TRUE(frame.requestedTimeSeconds < 30.01 || frame.requestedTimeSeconds > 3569.99) << frame.requestedTimeSeconds;
    EXPECT_GE(manifest.selectedFrameCount, 80);
    EXPECT_FALSE(result.shortfall && result.shortfall->nearCopies > 10) << shortfallText(result.shortfall);
    ASSERT_EQ(result.clockJumps.size(), 1u);
    EXPECT_NE(videoSpansText(result).find("The video's clock jumps from 30.0 s to 59m 30s (its recording paused, or "
                                          "its clock was set): no frame lies between, so none was asked for there."),
              std::string::npos)
        << videoSpansText(result);
    EXPECT_TRUE(result.lostSpans.empty());
    EXPECT_TRUE(result.damagedSpans.empty());
  }
}

// Bytes zeroed in the middle of a Matroska file lose their frames: that is damage, named as such,
// never a jump in the clock, though the frames' times stop before it and go on after it.
TEST(VideoClockJumps, ZeroedBytesAreNoJump) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "zeroed.mkv";
  testing::writeTestVideo(video, {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "matroska"});
  testing::zeroTestVideoBytes(video, 6.0, 14.0);
  EXPECT_TRUE(VideoReader(video).clockJumps().empty());
  const auto result = extractVideoKeyframes(videoItem(video), dir / "Scan", VideoFrameExtractionPreset::balanced,
                                            std::nullopt);
  EXPECT_TRUE(result.clockJumps.empty()) << clockJumpsText(result.clockJumps);
}

}  // namespace
}  // namespace ot
