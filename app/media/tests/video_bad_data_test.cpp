// Videos whose data is bad for a stretch, whose seek points are no clean start, whose frames are
// damaged a bit at a time, or whose container stores no presentation times, read through the
// picture readers as extraction and playback read them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/media/media_error.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/readers/video_reader.h"
#include "app/media/video/video_decoder.h"

namespace ot {
namespace {

using testing::largestDifference;
using testing::carriedFrameNumber;
using testing::readFrameNumber;

// Asks for the frame at `seconds`: damaged where `damaged` says, the frame of its time elsewhere.
void expectFrameOrDamage(VideoReader& video, double seconds, bool damaged, int fps) {
  SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
  if (damaged) {
    EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
    return;
  }
  try {
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, fps));
  } catch (const MediaError& error) {
    ADD_FAILURE() << error.what();
  }
}

// Times over `seconds` in an order that seeks back and forth.
std::vector<double> shuffledTimes(double seconds, int count) {
  std::vector<double> times;
  unsigned state = 7;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    times.push_back(static_cast<double>(state >> 8 & 0xFFFF) / 65536.0 * seconds);
  }
  return times;
}

// 45 s of H.264 at 30 fps whose frames from 4 s to 40 s are zeroed in place, as a pre-allocated
// download that never got there leaves it: more than a thousand packets in a row that decode to
// nothing. It gave no frame at all, or none past the stretch. The stretch costs its own frames:
// those before and after it come, in order and after seeks, and a player plays past it.
TEST(VideoBadData, AZeroedStretchLongerThanAThousandPacketsCostsOnlyItsFrames) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "zeroed.mp4";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 1350, .codec = "libx264", .gopSize = 60});
  testing::zeroTestVideo(path, 4.0, 40.0);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), 45.0, 0.05);
  for (const double seconds : {0.5, 3.5, 5.0, 20.0, 39.5, 40.5, 44.0, 30.0, 2.0, 41.0, 10.0}) {
    expectFrameOrDamage(video, seconds, seconds >= 4.0 && seconds < 40.0, 30);
  }
  // A player asked for the stretch shows what comes after it, and plays on to the end.
  const TimedFrame shown = video.frameShownAt(3.9, 96, 54);
  EXPECT_NEAR(shown.seconds, 3.9, 0.05);
  double last = shown.seconds;
  while (const auto next = video.nextFrame(96, 54)) last = next->seconds;
  EXPECT_NEAR(last, 44.967, 0.05);
}

// The same 45 s whose data from 4 s to its end is another file's bytes: the frames before come,
// and every time after is damaged (not cut off: the file holds its packets), told at once once
// the stretch is found.
TEST(VideoBadData, GarbageToTheEndIsDamagedAndTheFramesBeforeItCome) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "overwritten.mp4";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 1350, .codec = "libx264", .gopSize = 60});
  testing::garbleTestVideo(path, 4.0, 45.0);
  VideoReader video(path);
  for (const double seconds : {1.0, 3.5, 4.5, 20.0, 44.9, 2.5, 30.0}) {
    SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
    if (seconds >= 4.0) {
      EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
      continue;
    }
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, 30));
  }
}

// 20 s of MPEG-4 and 20 minutes of garbage in place of its frames' data (the index intact, a
// keyframe every 2 s in it), as a recording overwritten after its start leaves it. Decoding
// started over at each keyframe the index lists, and each start over counted as a picture: the
// packets that gave none never came to a bad stretch's thousand, and a frame asked for in the
// garbage decoded all of it (a reader's time limit passed on every request in an hour of it).
// The garbage is looked past after a thousand packets, its frames lost; those before it come,
// after a look into the garbage from a seek too (the decoder had taken some of it for its
// stream's headers, and every frame after read as damaged).
TEST(VideoBadData, GarbageWithAKeyframeListedEveryFewSecondsIsLookedPastNotDecodedThrough) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "garbage-with-keyframes.mp4";
  constexpr int kFps = 10;
  testing::writeTestVideo(path, {.width = 160, .height = 90, .fps = kFps, .frameCount = (20 + 20 * 60) * kFps,
                                 .gopSize = 2 * kFps});
  testing::garbleTestVideo(path, 20.0, 20.0 + 20 * 60);
  VideoDecoder video(path, 0);
  EXPECT_EQ(readFrameNumber(video.frameAt(10.0, 4000, 4000)), carriedFrameNumber(10.0, kFps));
  const std::uint64_t before = video.packetsDecoded();
  EXPECT_THROW(video.frameAt(25.0, 4000, 4000), VideoFrameMissingError);
  // The garbage holds 12,000 packets: a thousand, the looks past them, from each of a few seeks
  // back for a frame before the time.
  EXPECT_LT(video.packetsDecoded() - before, 6000u);
  EXPECT_THROW(video.frameAt(600.0, 4000, 4000), VideoFrameMissingError);
  for (const double seconds : {10.0, 19.9, 3.0})
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, kFps)) << seconds;
}

// Videos whose bytes over a stretch in the middle are zeroed, their container's own structure
// too, as a pre-allocated download that never filled that range leaves them. A Matroska file's
// demuxer resyncs at its next cluster and gave the frame before the stretch for the times in it;
// past 16 MiB of zeros its resync was taken for the end of the data. A transport stream's
// demuxer answers "try again" while it looks for its next packet, which failed every request
// after the stretch. The stretch costs its own frames, in every container: the times in it are
// damaged, the frames around it come, and a player plays across it.
struct ZeroedRange {
  std::string name;
  testing::TestVideoSpec spec;
  double from = 0;
  double to = 0;
  bool withoutCues = false;  // a Matroska file's index of keyframes removed
};

void PrintTo(const ZeroedRange& range, std::ostream* out) { *out << range.name; }

class ZeroedByteRange : public ::testing::TestWithParam<ZeroedRange> {};

TEST_P(ZeroedByteRange, CostsOnlyItsOwnFrames) {
  const ZeroedRange& c = GetParam();
  const auto dir = testing::scratchFolder();
  const auto path = dir / ("zeroed." + c.spec.container);
  testing::writeTestVideo(path, c.spec);
  testing::zeroTestVideoBytes(path, c.from, c.to);
  if (c.withoutCues) testing::removeMatroskaCues(path);
  const int fps = c.spec.fps;
  const double end = static_cast<double>(c.spec.frameCount) / fps;
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), end, 0.1);
  // In order, as extraction asks, then back and forth.
  const double inside = (c.from + c.to) / 2;
  for (const double seconds : {0.37, c.from - 0.63, c.from + 0.37, inside, c.to - 0.37, c.to + 1.27, end - 0.37, inside,
                               c.to + 1.13, 0.83, c.from + 1.13}) {
    expectFrameOrDamage(video, seconds, seconds > c.from && seconds < c.to, fps);
  }
  // A player from before the stretch plays across it to the end.
  const TimedFrame shown = video.frameShownAt(c.from - 1.0, 96, 54);
  EXPECT_NEAR(shown.seconds, c.from - 1.0, 1.0 / fps);
  double last = shown.seconds;
  bool crossed = false;
  while (const auto next = video.nextFrame(96, 54)) {
    crossed = crossed || next->seconds >= c.to;
    last = next->seconds;
  }
  EXPECT_TRUE(crossed);
  EXPECT_NEAR(last, end - 1.0 / fps, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ZeroedByteRange,
    ::testing::Values(
        ZeroedRange{"matroska", {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "matroska"}, 6.0, 14.0},
        ZeroedRange{"mpegts", {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "mpegts"}, 6.0, 14.0},
        ZeroedRange{"mp4", {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "mp4"}, 6.0, 14.0},
        // More zeros than the demuxer may read looking for one packet: 18 MiB of intra frames.
        ZeroedRange{"matroska_past_a_read",
                    {.width = 640, .height = 360, .fps = 15, .frameCount = 300, .codec = "mjpeg", .gopSize = 15,
                     .container = "matroska"},
                    2.0,
                    18.5},
        // ... with no cues to seek past them by.
        ZeroedRange{"matroska_without_cues_past_a_read",
                    {.width = 640, .height = 360, .fps = 15, .frameCount = 450, .codec = "mjpeg", .gopSize = 15,
                     .container = "matroska"},
                    4.0,
                    26.0,
                    true},
        // ... and in a transport stream, read on from the first packet found after them.
        ZeroedRange{"mpegts_past_a_read",
                    {.width = 640, .height = 360, .fps = 15, .frameCount = 300, .codec = "mpeg4", .gopSize = 1,
                     .container = "mpegts"},
                    2.0,
                    18.5}),
    [](const auto& info) { return info.param.name; });

// Clips of MPEG-4 Part 2 whose frames' data over a stretch is another file's bytes, each block
// or chunk kept in its place. A Matroska file's blocks lose their headers (their track's number)
// with the rest: its demuxer passes over blocks of no track of the file without a sign, and the
// frame before the stretch (or the first after it) was given for every time in it, or a time in
// it and every time after it were told to lie past the data's end. An AVI's decoder refuses the
// chunks, which an AVI names no time of: the keyframe after the stretch was given for every time
// in it, and with B-frames the reference the decoder held through it too, at the time after that
// keyframe's. The times in the stretch are damaged, each time is given its own frame or told
// damaged, in order and after seeks.
struct GarbledStretch {
  std::string name;
  testing::TestVideoSpec spec;
  double from = 0;
  double to = 0;
  // From here on every time is given its own frame; up to here after the stretch it may be told
  // damaged too (the demuxer, resyncing, passed over the blocks up to its next cluster). Past the
  // clip's end: no keyframe after the stretch, whose damage runs to the end.
  double ownFramesFrom = 0;
};

void PrintTo(const GarbledStretch& c, std::ostream* out) { *out << c.name; }

class GarbledStretchOfBlocks : public ::testing::TestWithParam<GarbledStretch> {};

TEST_P(GarbledStretchOfBlocks, GivesNoTimeAnotherTimesFrame) {
  const GarbledStretch& c = GetParam();
  const auto path = testing::scratchFolder() / ("garbled." + c.spec.container);
  testing::writeTestVideo(path, c.spec);
  testing::garbleTestVideo(path, c.from, c.to);
  const int fps = c.spec.fps;
  std::vector<double> times;
  // Every fifth frame's time, a little after it, from a second before the stretch on.
  for (int frame = static_cast<int>(std::lround((c.from - 1.0) * fps)); frame < c.spec.frameCount; frame += 5)
    times.push_back((frame + 0.25) / fps);
  for (const bool seeking : {false, true}) {
    SCOPED_TRACE(seeking ? "after seeks" : "in order");
    VideoReader video(path);
    std::vector<double> asked = times;
    if (seeking) std::ranges::reverse(asked);
    for (const double seconds : asked) {
      SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
      const bool inside = seconds >= c.from && seconds < c.to;
      const bool mayBeDamaged = inside || (seconds >= c.to && seconds < c.ownFramesFrom);
      try {
        const int number = readFrameNumber(video.frameAt(seconds, 4000, 4000));
        EXPECT_FALSE(inside) << "given frame " << number;
        EXPECT_EQ(number, carriedFrameNumber(seconds, fps));
      } catch (const VideoFrameDamagedError&) {
        EXPECT_TRUE(mayBeDamaged) << "told damaged";
      } catch (const MediaError& error) {
        ADD_FAILURE() << error.what();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, GarbledStretchOfBlocks,
    ::testing::Values(
        GarbledStretch{"keyframe_each_second",
                       {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "matroska"}, 20.0, 26.0, 26.0},
        GarbledStretch{"keyframe_each_second_b_frames",
                       {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "matroska", .maxBFrames = 2},
                       20.0, 26.0, 27.0},
        // The stretch takes the last keyframe: its damage runs to the end.
        GarbledStretch{"no_keyframe_after",
                       {.fps = 30, .frameCount = 900, .gopSize = 250, .container = "matroska"}, 20.0, 26.0, 1e9},
        // Inside the last group of pictures, the demuxer finding a cluster after it.
        GarbledStretch{"inside_the_last_group",
                       {.fps = 30, .frameCount = 1000, .gopSize = 250, .container = "matroska"}, 26.0, 27.0, 1e9},
        GarbledStretch{"avi_keyframe_each_second",
                       {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "avi"}, 20.0, 26.0, 26.0},
        GarbledStretch{"avi_keyframe_each_second_b_frames",
                       {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "avi", .maxBFrames = 2},
                       20.0, 26.0, 27.0},
        GarbledStretch{"avi_no_keyframe_after",
                       {.fps = 30, .frameCount = 900, .gopSize = 250, .container = "avi", .maxBFrames = 2},
                       20.0, 26.0, 1e9}),
    [](const auto& info) { return info.param.name; });

// A 2 s MPEG transport stream with 200 MB of random bytes after it, as a copy that ran on into
// another file's data leaves it. Its demuxer read through all of it looking for packets, more
// than once, and the reader was ended for taking too long. Its MP4 and Matroska twins (whose
// demuxer may scan on to the file's end for its next cluster) and it give their 2 s.
TEST(VideoBadData, GarbageAfterTheDataEndsTheVideoWhereTheDataDoes) {
  const auto dir = testing::scratchFolder();
  for (const std::string container : {"mpegts", "mp4", "matroska"}) {
    SCOPED_TRACE(container);
    const auto path = dir / ("clip." + container);
    testing::writeTestVideo(path, {.fps = 30, .frameCount = 60, .codec = "libx264", .gopSize = 30, .container = container});
    testing::appendRandomBytes(path, std::uint64_t{200} << 20);
    VideoReader video(path);
    EXPECT_NEAR(video.durationSeconds(), 2.0, 0.05);
    for (const double seconds : {0.1, 1.0, 1.9, 0.5})
      EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, 30)) << "at " << seconds << " s";
    std::filesystem::remove(path);
  }
}

// Clean 20 s clips whose seek points are no clean start: x264's intra refresh (no IDR after the
// first frame), an open GOP (each I-frame's leading B-frames refer to the group before), and
// HEVC's CRA pictures. Frames reached by a seek were called damaged until the decoder recovered,
// and that stuck. Every frame asked for, in any order, is the clean frame of its time.
TEST(VideoBadData, FramesReachedBySeeksToRecoveryPointsAreClean) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string name;
    testing::TestVideoSpec spec;
  };
  const Case cases[] = {
      {"intra refresh", {.fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 60, .x264Params = "intra-refresh=1:keyint=60"}},
      {"open GOP", {.fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 60, .x264Params = "open-gop=1:keyint=60"}},
      {"HEVC", {.fps = 30, .frameCount = 600, .codec = "libx265", .gopSize = 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (c.name + ".mp4");
    testing::writeTestVideo(path, c.spec);
    VideoReader video(path);
    for (const double seconds : shuffledTimes(20.0, 40)) {
      try {
        EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, 30)) << "at " << seconds << " s";
      } catch (const MediaError& error) {
        ADD_FAILURE() << "at " << seconds << " s: " << error.what();
      }
    }
  }
}

// The video of `spec` as clean.mp4 and as flipped.mp4, with one bit flipped in each of 20 of its
// 600 frames.
void writeCleanAndFlipped(const std::filesystem::path& dir, const testing::TestVideoSpec& spec) {
  testing::writeTestVideo(dir / "clean.mp4", spec);
  testing::writeTestVideo(dir / "flipped.mp4", spec);
  testing::flipBitInTestVideoFrames(dir / "flipped.mp4", {5, 40, 81, 100, 130, 170, 200, 240, 270, 300, 330, 360, 400,
                                                          431, 461, 480, 513, 540, 570, 590});
}

// 20 s of H.264 with one bit flipped in each of 20 frames. The B-frames decoded after a damaged
// frame and shown before it came back as frames of the video, smeared. Whatever is given as a
// frame, in order or after seeks, is the frame the clean file gives there.
TEST(VideoBadData, NoFrameDecodedFromADamagedOneIsGiven) {
  const auto dir = testing::scratchFolder();
  const testing::TestVideoSpec spec{.fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 60};
  writeCleanAndFlipped(dir, spec);
  std::vector<double> times;
  for (int frame = 0; frame < 600; ++frame) times.push_back(frame / 30.0);
  for (const double seconds : shuffledTimes(20.0, 60)) times.push_back(seconds);
  std::vector<RasterImage> clean;
  {
    VideoReader video(dir / "clean.mp4");
    for (const double seconds : times) clean.push_back(video.frameAt(seconds, 4000, 4000));
  }
  VideoReader video(dir / "flipped.mp4");
  int given = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    try {
      const RasterImage frame = video.frameAt(times[i], 4000, 4000);
      EXPECT_LE(largestDifference(frame, clean[i]), 40) << "at " << times[i] << " s";
      ++given;
    } catch (const VideoFrameDamagedError&) {
    }
  }
  // Most of the file is sound: the damage costs the groups of pictures it is in.
  EXPECT_GT(given, 40);
}

// Asks for the frames at `times` in order, then in the order given (seeking back and forth), each
// time of a fresh reader: those from `from` up to `to` are damaged, the others the frames of
// their time.
void expectDamagedOnlyIn(const std::filesystem::path& path, const std::vector<double>& times, double from, double to,
                         int fps) {
  for (const bool seeking : {false, true}) {
    SCOPED_TRACE(seeking ? "after seeks" : "in order");
    VideoReader video(path);
    std::vector<double> asked = times;
    if (!seeking) std::sort(asked.begin(), asked.end());
    for (const double seconds : asked) {
      SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
      if (seconds >= from && seconds < to) {
        EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
        continue;
      }
      try {
        EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, fps));
      } catch (const MediaError& error) {
        ADD_FAILURE() << error.what();
      }
    }
  }
}

// x264's own defaults, which the test videos' faster preset leaves out: three reference frames,
// B-frames in a pyramid, weighted prediction, the full search.
constexpr const char* kX264Defaults =
    "ref=3:subme=7:mixed-refs=1:rc-lookahead=40:me=hex:trellis=1:weightp=2:8x8dct=1:mbtree=1:"
    "partitions=p8x8,b8x8,i8x8,i4x4:direct=spatial:b-adapt=1:bframes=3:b-pyramid=normal";

// Whether the frame at each time is given (true) or told damaged (false); other failures fail.
std::vector<bool> verdicts(VideoReader& video, const std::vector<double>& times) {
  std::vector<bool> given;
  for (const double seconds : times) {
    try {
      video.frameAt(seconds, 4000, 4000);
      given.push_back(true);
    } catch (const VideoFrameDamagedError&) {
      given.push_back(false);
    }
  }
  return given;
}

// 20 s of H.264 at x264's defaults with one bit flipped in each of 20 frames. The decoder marks
// a damaged reference as it gives it, after the B-frames shown before it that are predicted from
// it, which were given as frames 200 levels off; and its mark came and went with its threads, so
// that after seeks other frames were given than in order. Every frame given is the clean file's,
// and each time gets one verdict, in order as after seeks.
TEST(VideoBadData, BFramesShownBeforeADamagedReferenceAreDamagedInOrderAndAfterSeeks) {
  const auto dir = testing::scratchFolder();
  const testing::TestVideoSpec spec{.fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 250,
                                    .x264Params = kX264Defaults};
  writeCleanAndFlipped(dir, spec);
  std::vector<double> inOrder;
  for (int frame = 0; frame < 600; ++frame) inOrder.push_back(frame / 30.0);
  std::vector<double> shuffled = inOrder;
  unsigned state = 11;
  for (std::size_t i = shuffled.size(); i > 1; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(shuffled[i - 1], shuffled[(state >> 8) % i]);
  }
  std::vector<RasterImage> clean;
  {
    VideoReader video(dir / "clean.mp4");
    for (const double seconds : inOrder) clean.push_back(video.frameAt(seconds, 4000, 4000));
  }
  VideoReader video(dir / "flipped.mp4");
  int given = 0;
  std::vector<bool> givenInOrder;
  for (std::size_t i = 0; i < inOrder.size(); ++i) {
    try {
      EXPECT_LE(largestDifference(video.frameAt(inOrder[i], 4000, 4000), clean[i]), 40) << "at " << inOrder[i] << " s";
      givenInOrder.push_back(true);
      ++given;
    } catch (const VideoFrameDamagedError&) {
      givenInOrder.push_back(false);
    }
  }
  EXPECT_GT(given, 20);
  VideoReader seeking(dir / "flipped.mp4");
  const std::vector<bool> givenShuffled = verdicts(seeking, shuffled);
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    const auto frame = static_cast<std::size_t>(std::lround(shuffled[i] * 30));
    EXPECT_EQ(givenShuffled[i], givenInOrder[frame]) << "at " << shuffled[i] << " s";
  }
}

// 12 s of H.264 whose packets from 0 to 10 s are zeroed, every packet kept in its place. Every
// time before 10 s was given the frame at 10 s as its own. Those times are damaged, in order and
// after seeks; the frames from 10 s on are the video's.
TEST(VideoBadData, AZeroedStartGivesNoFrameOfAnotherTime) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "zeroed-start.mp4";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 360, .codec = "libx264", .gopSize = 60});
  testing::zeroTestVideo(path, 0.0, 10.0);
  expectDamagedOnlyIn(path, {0.0, 0.11, 3.0, 9.9, 10.0, 11.5, 5.0, 0.5, 10.5, 8.0, 2.0}, 0.0, 10.0, 30);
}

// A keyframe after a bad stretch from which every frame shown on decodes clean: an HEVC CRA
// picture of x265's open GOP past 38 s of zeroed packets, and an MPEG-4 I-frame whose leading
// B-frames are predicted from a damaged frame before it. The frames up to the next keyframe
// after it (2 s) were called damaged, though they decode as the clean file's. The stretch ends
// at the keyframe, in order and after seeks.
TEST(VideoBadData, AStretchEndsAtTheKeyframeEveryFrameAfterWhichDecodesClean) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string name;
    testing::TestVideoSpec spec;
    double from;
    double to;
    bool zeroed;
  };
  const Case cases[] = {
      {"HEVC", {.fps = 30, .frameCount = 1320, .codec = "libx265", .gopSize = 60}, 2.0, 40.0, true},
      {"MPEG-4 with B-frames", {.fps = 30, .frameCount = 360, .gopSize = 60, .maxBFrames = 2}, 5.0, 8.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (c.name + ".mp4");
    testing::writeTestVideo(path, c.spec);
    if (c.zeroed) {
      testing::zeroTestVideo(path, c.from, c.to);
    } else {
      testing::damageTestVideo(path, c.from, c.to);
    }
    const double second = 1.0 / c.spec.fps;
    expectDamagedOnlyIn(path,
                        {c.to, c.to + 1.0, c.to + 2 * second, c.to + 1.9, c.from + 0.5, c.to - 2 * second, c.to + 0.5,
                         c.from - 0.5},
                        c.from, c.to, c.spec.fps);
  }
}

// An AVI with B-frames stores no presentation times: its frames were timed a frame or two late,
// so the first frame showed at 0.033 s and a time asked for gave the frame before. Each frame is
// timed as the same video in an MP4 times it.
TEST(VideoBadData, AnAviWithBFramesIsTimedByItsFramesPresentationTimes) {
  const auto dir = testing::scratchFolder();
  for (const std::string container : {"avi", "mp4"}) {
    SCOPED_TRACE(container);
    const auto path = dir / ("clip." + container);
    testing::writeTestVideo(path, {.fps = 30, .frameCount = 60, .gopSize = 12, .container = container, .maxBFrames = 2});
    VideoReader video(path);
    const TimedFrame first = video.frameShownAt(0.0, 4000, 4000);
    EXPECT_EQ(readFrameNumber(first.image), 0);
    EXPECT_NEAR(first.seconds, 0.0, 1e-6);
    for (int frame = 1; frame < 12; ++frame) {
      const auto next = video.nextFrame(4000, 4000);
      ASSERT_TRUE(next);
      EXPECT_EQ(readFrameNumber(next->image), frame);
      EXPECT_NEAR(next->seconds, frame / 30.0, 1e-3);
    }
    for (const double seconds : {0.111, 1.0, 0.5, 1.9})
      EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, 30)) << "at " << seconds << " s";
  }
}

// The same AVI whose frames of its first 8 s are zeroed: the first frame decoded past them was
// taken for the stream's first, its time for the start of the timeline, and every frame after was
// timed 8 s early (a player got frames labelled from 0 s, and the times near the end were past
// the last frame, whose missing time read as 3e17 s). The frames keep their own times, those of
// the zeroed start are damaged, and the last frame has its time too.
TEST(VideoBadData, AnAviWithBFramesWhoseStartIsZeroedKeepsItsFramesTimes) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "zeroed-start.avi";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 600, .gopSize = 12, .container = "avi", .maxBFrames = 2});
  testing::zeroTestVideo(path, 0.0, 8.0);
  VideoReader video(path);
  for (const double seconds : {10.0, 15.5, 19.9, 19.967, 12.0, 1.0, 6.0}) {
    expectFrameOrDamage(video, seconds, seconds < 8.0, 30);
  }
  // A player from the start is shown the frames after the stretch, each at its own time (the
  // first few, decoded before the decoder recovers, are its patchwork, as a player shows them).
  const TimedFrame first = video.frameShownAt(0.0, 4000, 4000);
  EXPECT_GE(first.seconds, 8.0);
  double last = first.seconds;
  int played = 1;
  while (const auto next = video.nextFrame(4000, 4000)) {
    if (next->seconds >= 9.0) {
      EXPECT_EQ(readFrameNumber(next->image), carriedFrameNumber(next->seconds, 30)) << "at " << next->seconds << " s";
    }
    last = next->seconds;
    ++played;
  }
  // Decoding starts over at the first I-frame whose data is whole (8.4 s): the two B-frames shown
  // before it, which would be predicted from that patchwork, are dropped.
  EXPECT_EQ(played, 600 - 240 - 2);
  EXPECT_NEAR(last, 599 / 30.0, 1e-3);
}

// An MP4 whose index is written after its data, cut before the index was: no frame of it can be
// found. It was refused as "Invalid data found when processing input".
TEST(VideoBadData, AnMp4CutBeforeItsIndexSaysSo) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / "unfinished.mp4";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 90});
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  try {
    VideoReader video(path);
    ADD_FAILURE() << "opened";
  } catch (const MediaError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("the file was cut short before its index was written, so no frame of "
                                                   "it can be found"));
  }
}

}  // namespace
}  // namespace ot
