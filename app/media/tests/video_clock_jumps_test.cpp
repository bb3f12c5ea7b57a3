#include "app/media/video/video_clock_jumps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/media/decoding/byte_span.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/video/sampled_clock_jumps.h"
#include "app/media/readers/video_reader.h"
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

// Packets of `bytes` each, one after another in the file from byte `at`, shown from `from` up to `to`.
std::vector<SampledPacket> steadyPackets(double from, double to, double interval, std::int64_t at = 0,
                                         std::int64_t bytes = 1000) {
  std::vector<SampledPacket> packets;
  for (double t : steadyTimes(from, to, interval)) {
    packets.push_back({at, bytes, t});
    at += bytes + 200;
  }
  return packets;
}

std::vector<SampledPacket> followedBy(std::vector<SampledPacket> packets, double seconds, std::int64_t bytesBetween = 200) {
  const std::int64_t at = packets.empty() ? 0 : packets.back().byte + packets.back().bytes + bytesBetween;
  packets.push_back({at, 1000, seconds});
  return packets;
}

// An index of keyframes: a long gap between two is looked into, and is a jump only when the
// packets between them show one; a group of still frames, packets that cannot be read, or a
// stretch of the file the demuxer passed over before the keyframe after the gap, is none.
TEST(VideoClockJumps, AmongKeyframesOnlyWhatThePacketsShow) {
  std::vector<double> keyframes = steadyTimes(0, 20, 1);  // 0 .. 19
  keyframes.push_back(3600);                             // the gap 19 .. 3600 is looked into
  for (double t = 3601; t < 3620; t += 1) keyframes.push_back(t);
  struct Case {
    const char* what;
    std::vector<SampledPacket> packets;  // from keyframe 19 up to 3600
    std::vector<VideoTimeSpan> jumps;
  };
  const Case cases[] = {
      {"a jump after a second of frames", followedBy(steadyPackets(19, 20, 0.1), 3600), {{20, 3600}}},
      {"an hour of frames in one group", followedBy(steadyPackets(19, 3600, 0.1), 3600), {}},
      {"packets that cannot be read", {}, {}},
      {"half a megabyte passed over before the keyframe", followedBy(steadyPackets(19, 20, 0.1), 3600, 512 << 10), {}},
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
    return std::vector<SampledPacket>{};
  });
  EXPECT_EQ(looks, 0);
}

// A stream with no index, as its demuxer reads it: a frame's packet after another in the file,
// each taking what its scene takes; bytes that cannot be read where the frames they replaced were.
class SimulatedStream {
 public:
  struct Scene {
    double fromSeconds;
    std::int64_t bytesPerFrame;
  };
  struct Spec {
    double seconds = 3600;
    double fps = 30;
    std::vector<Scene> scenes = {{0, 40000}};
    int jumpAtFrame = -1;
    double jumpSeconds = 0;
    std::optional<std::pair<double, double>> unreadable;  // seconds of frames whose bytes cannot be read
    bool reordered = false;  // B-frames: each pair of frames after a keyframe stored the other way round
  };
  explicit SimulatedStream(const Spec& spec) : spec_(spec) {
    std::int64_t byte = 376;
    const auto frames = static_cast<int>(spec.seconds * spec.fps);
    for (int i = 0; i < frames; ++i) {
      const double shown = i / spec.fps;
      std::int64_t bytes = spec.scenes.front().bytesPerFrame;
      for (const Scene& scene : spec.scenes)
        if (shown >= scene.fromSeconds) bytes = scene.bytesPerFrame;
      const bool lost = spec.unreadable && shown >= spec.unreadable->first && shown < spec.unreadable->second;
      if (lost && !unreadable_) unreadable_ = ByteSpan{byte, byte};
      if (lost) unreadable_->to = byte + bytes;
      const int stored = spec.reordered && i % 3 != 0 ? (i % 3 == 1 ? i + 1 : i - 1) : i;
      double seconds = std::min(stored, frames - 1) / spec.fps;
      if (spec.jumpAtFrame >= 0 && std::min(stored, frames - 1) >= spec.jumpAtFrame) seconds += spec.jumpSeconds;
      if (!lost) packets_.push_back({byte, bytes, seconds, false});
      byte += bytes + 188;  // and a packet of audio
    }
    end_ = byte;
  }
  double endSeconds() const { return spec_.seconds + (spec_.jumpAtFrame >= 0 ? spec_.jumpSeconds : 0); }

  StreamClockReads reads() {
    return {.firstPacketFrom =
                [this](std::int64_t byte) -> std::optional<SampledPacket> {
                  ++places;
                  if (inUnreadable(byte)) return std::nullopt;
                  const auto found = std::ranges::find_if(packets_, [&](const SampledPacket& p) { return p.byte >= byte; });
                  if (found == packets_.end()) return std::nullopt;
                  return *found;
                },
            .packetsBetween =
                [this](std::int64_t from, std::int64_t to) {
                  ++runs;
                  runBytes += to - from;
                  std::vector<SampledPacket> run;
                  for (const SampledPacket& p : packets_) {
                    if (p.byte < from) continue;
                    if (p.byte > to) break;
                    // The demuxer stops at bytes it cannot read.
                    if (unreadable_ && unreadable_->from >= from && p.byte >= unreadable_->to) break;
                    run.push_back(p);
                  }
                  return run;
                }};
  }
  std::vector<VideoTimeSpan> jumps() {
    return clockJumpsBySampling(376, end_, endSeconds(), 1 / spec_.fps, reads());
  }

  int places = 0;
  int runs = 0;
  std::int64_t runBytes = 0;

 private:
  bool inUnreadable(std::int64_t byte) const { return unreadable_ && byte >= unreadable_->from && byte < unreadable_->to; }
  Spec spec_;
  std::vector<SampledPacket> packets_;
  std::optional<ByteSpan> unreadable_;
  std::int64_t end_ = 0;
};

// A stream whose clock runs on is read at a place each half of kClockJumpFoundAtAnyLength of its
// frames' time (its clock's time less its jumps) and nowhere else, however its scenes change; one
// whose clock jumps is narrowed down to the jump by a read each halving and one run of a
// megabyte, wherever the jump is and however short, down to kClockJumpFoundAtAnyLength; bytes
// that cannot be read, and the stretch of time their frames took, are no jump.
TEST(VideoClockJumps, SampledOverAStreamWithoutAnIndex) {
  struct Case {
    const char* what;
    SimulatedStream::Spec spec;
    std::vector<VideoTimeSpan> jumps;
    int mostPlaces;
    int mostRuns;
  };
  const double frame = 1.0 / 30;
  // The places read for frames of `seconds`: the first ones, then one a stretch.
  const auto placesFor = [](double seconds) {
    return kClockSamplePlaces + static_cast<int>(std::ceil(seconds / (kClockJumpFoundAtAnyLength / 2)));
  };
  // Each stretch looked into costs a read a halving, a jump's one run more.
  const int hour = placesFor(3600);
  const int looked = hour + 24;
  const Case cases[] = {
      {"an hour of a steady clock", {}, {}, hour, 0},
      {"an hour whose scenes take from a third to twice the bytes", {.scenes = {{0, 40000}, {900, 14000}, {1800, 80000}}},
       {}, looked, 0},
      {"a recording paused half-way for 58 minutes", {.seconds = 60, .jumpAtFrame = 900, .jumpSeconds = 3480},
       {{30, 3510}}, placesFor(60) + 24, 1},
      {"a minute paused for 5 s", {.seconds = 60, .jumpAtFrame = 600, .jumpSeconds = 5}, {{20, 25}}, placesFor(60) + 24, 1},
      {"a minute of a few megabytes paused for 5 s",
       {.seconds = 60, .scenes = {{0, 1500}}, .jumpAtFrame = 900, .jumpSeconds = 5}, {{30, 35}}, placesFor(60) + 24, 1},
      {"an hour paused for 10 minutes after 20", {.jumpAtFrame = 36000, .jumpSeconds = 600}, {{1200, 1800}}, looked, 1},
      {"an hour paused for 5 s after 10 s", {.jumpAtFrame = 300, .jumpSeconds = 5}, {{10, 15}}, looked, 1},
      {"an hour paused for 5 s half-way", {.jumpAtFrame = 54000, .jumpSeconds = 5}, {{1800, 1805}}, looked, 1},
      {"an hour paused for 5 s a second before its end", {.jumpAtFrame = 107970, .jumpSeconds = 5}, {{3599, 3604}},
       looked, 1},
      {"an hour whose scenes change, paused for 5 s in the busiest",
       {.scenes = {{0, 40000}, {900, 14000}, {1800, 80000}}, .jumpAtFrame = 81000, .jumpSeconds = 5}, {{2700, 2705}},
       looked, 1},
      {"a day's jump with B-frames stored out of order",
       {.seconds = 600, .jumpAtFrame = 9000, .jumpSeconds = 86400, .reordered = true}, {{300, 86700}},
       placesFor(600) + 24, 1},
      {"a jump inside half an hour of a still scene", {.scenes = {{0, 2000}, {1800, 40000}}, .jumpAtFrame = 27000,
       .jumpSeconds = 600}, {{900, 1500}}, looked, 1},
      {"half an hour at the start still, taking a twentieth of the bytes", {.scenes = {{0, 2000}, {1800, 40000}}},
       {}, looked, 1},
      {"ten minutes of frames that cannot be read", {.unreadable = std::pair(1000.0, 1600.0)}, {}, hour, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedStream stream(c.spec);
    const auto jumps = stream.jumps();
    ASSERT_EQ(jumps.size(), c.jumps.size());
    for (std::size_t i = 0; i < jumps.size(); ++i) {
      EXPECT_NEAR(jumps[i].startSeconds, c.jumps[i].startSeconds, 2 * frame);
      EXPECT_NEAR(jumps[i].endSeconds, c.jumps[i].endSeconds, 2 * frame);
    }
    EXPECT_LE(stream.places, c.mostPlaces);
    EXPECT_LE(stream.runs, c.mostRuns);
    EXPECT_LE(stream.runBytes, c.mostRuns * kClockRunBytes);
  }
}

// A run of packets: a gap in their times is a jump where the packets on either side follow each
// other in the file; bytes between them (a stretch the demuxer passed over) or a packet damaged
// after the gap make it lost data instead.
TEST(VideoClockJumps, InARunOnlyWhereThePacketsFollowEachOther) {
  const std::vector<SampledPacket> before = {{0, 1000, 10.0}, {1200, 1000, 10.1}, {2400, 1000, 10.2}};
  struct Case {
    const char* what;
    SampledPacket after;
    bool jump;
  };
  const Case cases[] = {
      {"the next packet in the file", {3600, 1000, 50.0}, true},
      {"a megabyte after it", {2400 + 1000 + (1 << 20), 1000, 50.0}, false},
      {"damaged", {3600, 1000, 50.0, true}, false},
      {"a second later, as a variable rate holds a frame", {3600, 1000, 11.2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SampledPacket> run = before;
    run.push_back(c.after);
    const auto jumps = clockJumpsInRun(run, 0.1);
    ASSERT_EQ(jumps.size(), c.jump ? 1u : 0u);
    if (c.jump) {
      EXPECT_NEAR(jumps[0].startSeconds, 10.3, 1e-9);
      EXPECT_NEAR(jumps[0].endSeconds, 50.0, 1e-9);
    }
  }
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

// A container a test video is written in, and the file's name.
struct Container {
  std::string format;
  std::string name;
  bool cuesRemoved = false;  // a Matroska file's, as a recorder that stopped early leaves it

  void write(const fs::path& path, testing::TestVideoSpec spec) const {
    spec.container = format;
    testing::writeTestVideo(path, spec);
    if (cuesRemoved) testing::removeMatroskaCues(path);
  }
};

// A minute of frames whose clock jumps 58 minutes after the first half, as a recording paused
// and resumed leaves it: candidates spread over the clock asked 1,800 times, 1,768 of them for
// the frame held across the jump, and kept 32 frames of the 90 asked for. They spread over the
// frames on either side; the jump is named as such.
TEST(VideoClockJumps, AnExtractionSpreadsOverTheFramesAndNamesTheJump) {
  const auto dir = testing::scratchFolder();
  // MP4 lists every frame; Matroska its keyframes in its Cues, or only in its clusters without
  // them; a transport stream lists nothing at all.
  const Container containers[] = {{"mp4", "paused.mp4"},
                                  {"matroska", "paused.mkv"},
                                  {"matroska", "paused-without-cues.mkv", true},
                                  {"mpegts", "paused.ts"}};
  for (const Container& container : containers) {
    SCOPED_TRACE(container.name);
    const fs::path video = dir / container.name;
    container.write(video, {.fps = 30, .frameCount = 1800, .gopSize = 30, .jumpAtFrame = 900, .jumpSeconds = 3540});
    {
      VideoReader reader(video);
      EXPECT_NEAR(reader.durationSeconds(), 3600, 0.1);
      EXPECT_EQ(reader.frameCount(), 1800);
      ASSERT_EQ(reader.clockJumps().size(), 1u);
      EXPECT_NEAR(reader.clockJumps()[0].startSeconds, 30, 0.05);
      EXPECT_NEAR(reader.clockJumps()[0].endSeconds, 3570, 0.05);
    }
    std::int64_t asked = 0;
    const auto result = extractVideoKeyframes(video, dir / ("Scan-" + container.name),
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

// A minute of a transport stream whose clock jumps by a few seconds half-way: its few megabytes
// were read at four places, a quarter of the minute apart, against which a jump of 5 or 10 s
// does not stand out. It was missed, candidates fell in the jump, and the frame shown at 40 s was
// written as the one of 35 s. Each jump is found where it is, and every frame written is the one
// of the time it is written for.
TEST(VideoClockJumps, AFewSecondsJumpInAMinuteOfATransportStreamIsFound) {
  const auto dir = testing::scratchFolder();
  for (const double jump : {5.0, 7.5, 10.0}) {
    SCOPED_TRACE(fmt::format("a jump of {} s", jump));
    const fs::path video = dir / fmt::format("paused-{}.ts", jump);
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 1800, .gopSize = 30, .container = "mpegts",
                                    .jumpAtFrame = 900, .jumpSeconds = jump});
    {
      VideoReader reader(video);
      EXPECT_NEAR(reader.durationSeconds(), 60 + jump, 0.1);
      ASSERT_EQ(reader.clockJumps().size(), 1u);
      EXPECT_NEAR(reader.clockJumps()[0].startSeconds, 30, 0.05);
      EXPECT_NEAR(reader.clockJumps()[0].endSeconds, 30 + jump, 0.05);
    }
    const auto result = extractVideoKeyframes(video, dir / fmt::format("Scan-{}", jump),
                                              VideoFrameExtractionPreset::balanced, std::nullopt);
    ASSERT_EQ(result.clockJumps.size(), 1u);
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    EXPECT_GE(manifest.selectedFrameCount, 30);
    for (const auto& frame : manifest.frames) {
      const double asked = frame.requestedTimeSeconds;
      EXPECT_TRUE(asked < 30.01 || asked > 30 + jump - 0.01) << asked;
      if (!frame.outputFileName) continue;
      const auto image = loadImage(result.folder / *frame.outputFileName);
      ASSERT_TRUE(image);
      // The frame numbers' ten bits wrap.
      EXPECT_EQ(testing::readFrameNumber(*image), std::lround((asked < 30 + jump - 0.01 ? asked : asked - jump) * 30) % 1024)
          << asked;
    }
  }
}

// A transport stream of minutes or an hour whose clock jumps by 5 s: read at 32 places, a
// stretch between two lasted longer than the jump (5.6 s of a 3-minute file, 112 s of an hour's),
// against which the jump did not stand out, and it was missed. The places read grow with the
// file's time, so that a stretch lasts no longer than half such a jump: the jump is found wherever
// it is, and each frame after it, read or written by an extraction, is the one of its own time.
TEST(VideoClockJumps, AFiveSecondJumpInALongTransportStreamIsFound) {
  const auto dir = testing::scratchFolder();
  struct Case {
    double minutes;
    int fps;
    double jumpAt;  // seconds of frames before the jump
  };
  const Case cases[] = {{3, 30, 90}, {3, 30, 12}, {10, 10, 587}, {10, 10, 301}, {60, 5, 1800}, {60, 5, 3590}};
  constexpr double jump = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} minutes at {} fps, the clock jumping after {} s", c.minutes, c.fps, c.jumpAt));
    const fs::path video = dir / fmt::format("paused-{}-{}.ts", c.minutes, c.jumpAt);
    const int frames = static_cast<int>(c.minutes * 60 * c.fps);
    const int jumpAtFrame = static_cast<int>(c.jumpAt * c.fps);
    testing::writeTestVideo(video, {.width = 160, .height = 90, .fps = c.fps, .frameCount = frames, .gopSize = c.fps,
                                    .container = "mpegts", .jumpAtFrame = jumpAtFrame, .jumpSeconds = jump});
    VideoReader reader(video);
    EXPECT_NEAR(reader.durationSeconds(), c.minutes * 60 + jump, 0.3);
    ASSERT_EQ(reader.clockJumps().size(), 1u) << clockJumpsText(reader.clockJumps());
    EXPECT_NEAR(reader.clockJumps()[0].startSeconds, c.jumpAt, 0.05);
    EXPECT_NEAR(reader.clockJumps()[0].endSeconds, c.jumpAt + jump, 0.05);
    // The frames on either side of the jump, and the last, each at its own time.
    for (const double seconds : {c.jumpAt - 1.0 / c.fps, c.jumpAt + jump, c.jumpAt + jump + 1, c.minutes * 60 + jump - 1}) {
      SCOPED_TRACE(fmt::format("at {} s", seconds));
      const double shownAfter = seconds >= c.jumpAt + jump - 0.01 ? seconds - jump : seconds;
      EXPECT_EQ(testing::readFrameNumber(reader.frameAt(seconds, 4000, 4000)), testing::carriedFrameNumber(shownAfter, c.fps));
    }
    // An extraction of an hour takes too long here: its frames are spread by the same jumps.
    if (c.minutes > 10) continue;
    const auto result = extractVideoKeyframes(video, dir / fmt::format("Scan-{}-{}", c.minutes, c.jumpAt),
                                              VideoFrameExtractionPreset::balanced, std::nullopt);
    ASSERT_EQ(result.clockJumps.size(), 1u);
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    int written = 0;
    for (const auto& frame : manifest.frames) {
      const double asked = frame.requestedTimeSeconds;
      EXPECT_TRUE(asked < c.jumpAt + 0.01 || asked > c.jumpAt + jump - 0.01) << asked;
      if (!frame.outputFileName) continue;
      const auto image = loadImage(result.folder / *frame.outputFileName);
      ASSERT_TRUE(image);
      // The frame nearest the time asked, which may fall between two; the frame numbers' ten bits wrap.
      const double frames = (asked < c.jumpAt + 0.01 ? asked : asked - jump) * c.fps;
      EXPECT_LE(std::abs(std::remainder(testing::readFrameNumber(*image) - frames, 1024.0)), 0.5 + 1e-3) << asked;
      ++written;
    }
    EXPECT_GE(written, 30);
  }
}

// A program stream (an .mpg or a DVD's .vob) lists nothing either, and stamps only the first
// frame that starts in each of its packs: the frames after the last stamp before the jump (here
// two) are not told apart from it, so the jump is found that much early and no more.
TEST(VideoClockJumps, AProgramStreamsJumpIsFoundWithinItsLastStampedFrames) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "paused.mpg";
  Container{"mpeg", video.filename()}.write(
      video, {.fps = 30, .frameCount = 1800, .gopSize = 30, .jumpAtFrame = 900, .jumpSeconds = 3540});
  {
    VideoReader reader(video);
    ASSERT_EQ(reader.clockJumps().size(), 1u);
    EXPECT_NEAR(reader.clockJumps()[0].startSeconds, 30, 0.1);
    EXPECT_NEAR(reader.clockJumps()[0].endSeconds, 3570, 0.05);
    EXPECT_NEAR(static_cast<double>(reader.frameCount().value_or(0)), 1800, 3);
  }
  const auto result = extractVideoKeyframes(video, dir / "Scan", VideoFrameExtractionPreset::automatic,
                                            std::nullopt);
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  for (const auto& frame : manifest.frames)
    EXPECT_TRUE(frame.requestedTimeSeconds < 30.01 || frame.requestedTimeSeconds > 3569.99) << frame.requestedTimeSeconds;
  EXPECT_GE(manifest.selectedFrameCount, 80);
  ASSERT_EQ(result.clockJumps.size(), 1u);
  EXPECT_NE(videoSpansText(result).find("to 59m 30s (its recording paused, or its clock was set)"), std::string::npos)
      << videoSpansText(result);
}

// Bytes zeroed in the middle of a file lose their frames: that is damage, named as such, never a
// jump in the clock, though the frames' times stop before it and go on after it; with an index of
// keyframes, with only the clusters' own, or with none at all.
TEST(VideoClockJumps, ZeroedBytesAreNoJump) {
  const auto dir = testing::scratchFolder();
  const Container containers[] = {{"matroska", "zeroed.mkv"},
                                  {"matroska", "zeroed-without-cues.mkv", true},
                                  {"mpegts", "zeroed.ts"}};
  for (const Container& container : containers) {
    SCOPED_TRACE(container.name);
    const fs::path video = dir / container.name;
    container.write(video, {.fps = 30, .frameCount = 1200, .gopSize = 30});
    testing::zeroTestVideoBytes(video, 12.0, 28.0);
    EXPECT_TRUE(VideoReader(video).clockJumps().empty());
    const auto result = extractVideoKeyframes(video, dir / ("Scan-" + container.name),
                                              VideoFrameExtractionPreset::balanced, std::nullopt);
    EXPECT_TRUE(result.clockJumps.empty()) << clockJumpsText(result.clockJumps);
    EXPECT_FALSE(result.damagedSpans.empty() && result.lostSpans.empty()) << videoSpansText(result);
  }
}

// A transport stream's 33-bit clock runs out after about 26.5 hours and starts again from 0: a
// camcorder left on, a broadcast recorded. That is no jump; a pause after it is one.
TEST(VideoClockJumps, ATransportStreamClockStartingAgainIsNoJump) {
  const auto dir = testing::scratchFolder();
  const double wrapsAt = 8589934592.0 / 90000;
  struct Case {
    const char* what;
    int jumpAtFrame;
    std::vector<VideoTimeSpan> jumps;
  };
  const Case cases[] = {{"starting again 20 s in", -1, {}}, {"and paused for 59 minutes, 10 s after that", 900, {{30, 3570}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path video = dir / "wrapping.ts";
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 1800, .gopSize = 30, .startSeconds = wrapsAt - 20,
                                    .container = "mpegts", .jumpAtFrame = c.jumpAtFrame, .jumpSeconds = 3540});
    VideoReader reader(video);
    EXPECT_NEAR(reader.durationSeconds(), c.jumps.empty() ? 60 : 3600, 0.1);
    EXPECT_EQ(reader.frameCount(), 1800);
    ASSERT_EQ(reader.clockJumps().size(), c.jumps.size());
    for (std::size_t i = 0; i < c.jumps.size(); ++i) {
      EXPECT_NEAR(reader.clockJumps()[i].startSeconds, c.jumps[i].startSeconds, 0.05);
      EXPECT_NEAR(reader.clockJumps()[i].endSeconds, c.jumps[i].endSeconds, 0.05);
    }
  }
}

}  // namespace
}  // namespace ot
