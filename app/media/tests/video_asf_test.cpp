// ASF (WMV) videos whose bytes are zeroed or overwritten, read through the picture readers: every
// frame that can be read keeps the time the file's own clock gives it and is the frame a clean
// copy gives there, the stretch lost is named where it is, and a frame made of damaged data is
// never handed as a good one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <string>
#include <string_view>
#include <variant>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/media_error.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/process_io.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/asf_data_packet.h"
#include "app/media/video/asf_layout.h"
#include "app/media/video/file_bytes.h"
#include "app/media/video/video_decoder.h"
#include "app/media/video/video_file_tail.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::readFrameNumber;

constexpr int kFps = 30;
constexpr double kSeconds = 60;

int carried(double seconds) { return testing::carriedFrameNumber(seconds, kFps); }

// A minute of a keyframe a second, in MPEG-4 or H.264 (with B-frames between its references, or
// none) or in Windows Media Video 8, with a sound track or none.
void writeAsfVideo(const fs::path& path, const std::string& codec, int bFrames = 0, bool withAudio = false) {
  testing::writeTestVideo(path, {.fps = kFps, .frameCount = static_cast<int>(kSeconds * kFps), .codec = codec,
                                 .gopSize = kFps, .withAudio = withAudio, .container = "asf", .maxBFrames = bFrames,
                                 .x264Params = codec == "libx264" ? "bframes=" + std::to_string(bFrames) : ""});
}

// Every byte of the stretch overwritten (zeroes or random), or each frame's own bytes in it.
enum class Damage { zeroed, garbled, framesGarbled };

struct DamagedStretch {
  std::string name;
  std::string codec;
  Damage damage;
  double from = 0;  // the frames whose bytes are overwritten, the container's packets with them
  double to = 0;
  int bFrames = 0;
  bool withAudio = false;  // its packets shared with a sound track's
};

void PrintTo(const DamagedStretch& c, std::ostream* out) { *out << c.name; }

class AsfDamagedStretch : public ::testing::TestWithParam<DamagedStretch> {};

// Zeroed bytes over the first 12 s had every frame handed 12 s early and the length read 49 s;
// random bytes over the first 6 s left 3 frames of 81 asked for, the frames of 58-60 s handed at
// 0.3-1.6 s with a length of 2 s, and "Frames added"; random bytes in the middle were named
// nowhere and their frames handed as good. Every frame asked for is either the clean copy's frame
// of its time or refused as damaged, and only in the stretch and up to the next keyframe after
// it; the length is the minute's, and the extraction names the stretch. Frames overwritten one
// by one, each from where its packet begins, lost the rest of the file (the demuxer took a length
// read from them for a packet's and skipped to the file's end); with B-frames, whose times the
// writer stores in decode order, every frame was handed one early.
TEST_P(AsfDamagedStretch, GivesEveryCleanFrameAtItsTimeAndNamesTheStretch) {
  const DamagedStretch& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path clean = dir / "clean.wmv";
  const fs::path path = dir / "damaged.wmv";
  writeAsfVideo(clean, c.codec, c.bFrames, c.withAudio);
  fs::copy_file(clean, path);
  if (c.damage == Damage::zeroed) {
    testing::zeroTestVideoBytes(path, c.from, c.to);
  } else if (c.damage == Damage::garbled) {
    testing::randomizeTestVideoBytes(path, c.from, c.to);
  } else {
    testing::garbleTestVideo(path, c.from, c.to);
  }
  // The decoder recovers at the first keyframe whose packets are whole. With B-frames, whose
  // times the writer stores in decode order, the group after it is not judged clean either.
  const double firstGood = std::floor(c.to) + 1.0 + (c.bFrames > 0 ? 1.0 : 0.0);
  VideoReader reference(clean);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), kSeconds, 0.1);
  EXPECT_FALSE(video.statedDurationSeconds());
  EXPECT_NEAR(static_cast<double>(video.frameCount().value_or(0)), kSeconds * kFps, 3);
  EXPECT_NEAR(reference.durationSeconds(), kSeconds, 0.1);
  int handed = 0;
  for (double seconds = 0.02; seconds < kSeconds; seconds += 0.1) {
    SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
    try {
      const RasterImage frame = video.frameAt(seconds, 4000, 4000);
      EXPECT_EQ(readFrameNumber(frame), carried(seconds));
      EXPECT_LE(testing::largestDifference(frame, reference.frameAt(seconds, 4000, 4000)), 8);
      EXPECT_FALSE(seconds >= c.from && seconds < c.to);
      ++handed;
    } catch (const VideoFrameDamagedError&) {
      EXPECT_TRUE(seconds >= c.from - 1.0 && seconds < firstGood) << "a clean frame refused";
    }
  }
  EXPECT_GE(handed, static_cast<int>((kSeconds - (firstGood - c.from) - 1.0) * 10));
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 40);
  EXPECT_FALSE(result.cutOff);
  ASSERT_EQ(result.damagedSpans.size() + result.lostSpans.size(), 1u) << videoSpansText(result);
  const VideoTimeSpan named = result.damagedSpans.empty() ? result.lostSpans[0] : result.damagedSpans[0];
  EXPECT_LE(named.startSeconds, c.from + 0.5) << videoSpansText(result);
  EXPECT_GE(named.startSeconds, c.from - 1.5) << videoSpansText(result);
  EXPECT_GE(named.endSeconds, c.to - 1.5) << videoSpansText(result);
  EXPECT_LE(named.endSeconds, firstGood + 0.5) << videoSpansText(result);
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  int written = 0;
  for (const auto& frame : manifest.frames) {
    if (!frame.outputFileName) continue;
    const auto image = loadImage(result.folder / *frame.outputFileName);
    ASSERT_TRUE(image);
    // The clean copy's frame of that time (the file keeps times in whole milliseconds, so a time
    // within one of halfway between two frames is the clean copy's to settle).
    EXPECT_EQ(readFrameNumber(*image), readFrameNumber(reference.frameAt(frame.requestedTimeSeconds, 4000, 4000)))
        << frame.requestedTimeSeconds;
    EXPECT_NEAR(readFrameNumber(*image), carried(frame.requestedTimeSeconds), 1) << frame.requestedTimeSeconds;
    ++written;
  }
  EXPECT_GE(written, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, AsfDamagedStretch,
    ::testing::Values(DamagedStretch{"zeroed_start_mpeg4", "mpeg4", Damage::zeroed, 0.0, 12.0},
                      DamagedStretch{"zeroed_start_wmv2", "wmv2", Damage::zeroed, 0.0, 12.0},
                      DamagedStretch{"garbled_start_mpeg4", "mpeg4", Damage::garbled, 0.0, 6.0},
                      DamagedStretch{"garbled_start_wmv2", "wmv2", Damage::garbled, 0.0, 6.0},
                      DamagedStretch{"garbled_middle_mpeg4", "mpeg4", Damage::garbled, 20.0, 26.0},
                      DamagedStretch{"garbled_middle_wmv2", "wmv2", Damage::garbled, 20.0, 26.0},
                      DamagedStretch{"zeroed_middle_wmv2", "wmv2", Damage::zeroed, 20.0, 26.0},
                      DamagedStretch{"frames_garbled_wmv2", "wmv2", Damage::framesGarbled, 20.0, 26.0},
                      DamagedStretch{"frames_garbled_mpeg4", "mpeg4", Damage::framesGarbled, 20.0, 26.0},
                      DamagedStretch{"frames_garbled_mpeg4_b_frames", "mpeg4", Damage::framesGarbled, 20.0, 26.0, 2},
                      DamagedStretch{"garbled_start_mpeg4_b_frames", "mpeg4", Damage::garbled, 0.0, 6.0, 2},
                      DamagedStretch{"garbled_middle_h264_b_frames", "libx264", Damage::garbled, 25.0, 28.0, 2},
                      DamagedStretch{"garbled_start_h264_b_frames", "libx264", Damage::garbled, 0.0, 6.0, 2},
                      DamagedStretch{"garbled_start_wmv2_with_sound", "wmv2", Damage::garbled, 0.0, 6.0, 0, true},
                      DamagedStretch{"frames_garbled_wmv2_with_sound", "wmv2", Damage::framesGarbled, 20.0, 26.0, 0, true}),
    [](const auto& info) { return info.param.name; });

// H.264 with B-frames, its times stored in decode order: the demuxer gives the frame after the
// first one it reads past a seek without a time, and it was dropped, so the group it began was
// decoded from a missing reference: a clean file named its first 0-2 s damaged, and most shuffled
// seeks answered "damaged". Every frame comes, in order and after shuffled seeks, and the
// extraction names nothing.
TEST(AsfH264, ACleanFileWithBFramesGivesEveryFrameInOrderAndAfterShuffledSeeks) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "clean.wmv";
  writeAsfVideo(path, "libx264", 2);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), kSeconds, 0.1);
  for (double seconds = 0.02; seconds < kSeconds; seconds += 0.1) {
    SCOPED_TRACE(::testing::Message() << "in order at " << seconds << " s");
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carried(seconds));
  }
  std::vector<double> times;
  for (int i = 0; i < 150; ++i) times.push_back(0.02 + i * 0.4);
  std::shuffle(times.begin(), times.end(), std::mt19937(11));
  VideoReader seeking(path);
  int damaged = 0;
  for (const double seconds : times) {
    SCOPED_TRACE(::testing::Message() << "sought at " << seconds << " s");
    try {
      EXPECT_EQ(readFrameNumber(seeking.frameAt(seconds, 4000, 4000)), carried(seconds));
    } catch (const VideoFrameDamagedError&) {
      ++damaged;
    }
  }
  EXPECT_EQ(damaged, 0);
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 40);
  EXPECT_TRUE(result.damagedSpans.empty() && result.lostSpans.empty() && !result.cutOff) << videoSpansText(result);
  EXPECT_EQ(result.framesNotReadAgain, 0);
}

// The end lost: zeroed, overwritten, or the file cut short. The length is the last good frame's,
// and the stretch from it to the length the file states is named as cut off. Its words tell what
// the bytes there are: random bytes over the last 5 s were named "missing from the file", though
// the file holds them; they are damaged frames, as are frames zeroed where they lie with the
// file's data whole after them. A file cut short is missing them.
struct LostEnd {
  std::string name;
  double from = 0;
  std::string words;  // videoSpansText's whole words, as a pattern
};

void PrintTo(const LostEnd& c, std::ostream* out) { *out << c.name; }

class AsfLostEnd : public ::testing::TestWithParam<LostEnd> {};

TEST_P(AsfLostEnd, IsNamedToTheStatedLengthInWordsThatSayWhatTheBytesAre) {
  const LostEnd& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / (c.name + ".wmv");
  writeAsfVideo(path, "wmv2");
  if (c.name == "zeroed_in_place") {
    testing::zeroTestVideoBytes(path, c.from, kSeconds);
  } else if (c.name.starts_with("garbled")) {
    testing::randomizeTestVideoBytes(path, c.from, kSeconds);
  } else {
    testing::cutTestVideoBeforeFrame(path, static_cast<int>(c.from * kFps));
  }
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), c.from, 0.2);
  ASSERT_TRUE(video.statedDurationSeconds());
  EXPECT_NEAR(*video.statedDurationSeconds(), kSeconds, 0.1);
  EXPECT_EQ(readFrameNumber(video.frameAt(c.from - 0.5, 4000, 4000)), carried(c.from - 0.5));
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 10);
  ASSERT_TRUE(result.cutOff) << videoSpansText(result);
  EXPECT_NEAR(result.cutOff->startSeconds, c.from, 0.2);
  EXPECT_NEAR(result.cutOff->endSeconds, kSeconds, 0.1);
  EXPECT_EQ(result.foreignEndBytes, 0);
  EXPECT_THAT(videoSpansText(result), ::testing::MatchesRegex(c.words));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AsfLostEnd,
    ::testing::Values(
        LostEnd{"cut", 50.0,
                "The file's video data ends at (49\\.9|50\\.0) s, though its video runs to 1m 00s: the rest is missing "
                "from the file, and no frame could be taken from there\\."},
        LostEnd{"zeroed_in_place", 50.0,
                "The video's frames from (49\\.9|50\\.0) s to its end at 1m 00s are damaged: none was taken from there\\."},
        LostEnd{"garbled", 50.0,
                "The video's frames from (49\\.9|50\\.0) s to its end at 1m 00s are damaged: none was taken from there\\."},
        LostEnd{"garbled_last_5_s", 55.0,
                "The video's frames from (54\\.9|55\\.0) s to its end at 1m 00s are damaged: none was taken from there\\."}),
    [](const auto& info) { return info.param.name; });

// The last 10 s overwritten to the file's end, its index with them, with random bytes or zeros:
// a frame asked for there had the reader look past the bad data for a keyframe, land on the
// last one before it (the demuxer's seek there finds no later time), decode up to the bad data
// again and look again, without end; each look read the bad bytes packet by packet. An
// extraction ran past the reader's 20 s limit twice. Each frame asked for there is named
// damaged, reading less than the lost bytes once over for all of them.
TEST(AsfLostEnd, AFrameAskedForInItReadsLessThanTheLostBytesOnce) {
  const auto dir = testing::scratchFolder();
  for (const bool zeros : {false, true}) {
    SCOPED_TRACE(zeros ? "zeros" : "random bytes");
    const fs::path path = dir / (zeros ? "zeroed.wmv" : "garbled.wmv");
    writeAsfVideo(path, "wmv2");
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    const std::vector<unsigned char> clean = FileBytes(path).read(0, size);
    if (zeros) {
      testing::zeroTestVideoBytesFrom(path, 50.0, size);
    } else {
      testing::randomizeTestVideoBytesFrom(path, 50.0, size);
    }
    const std::vector<unsigned char> lost = FileBytes(path).read(0, size);
    const auto lostFrom = std::ranges::mismatch(clean, lost).in1 - clean.begin();
    VideoDecoder video(path);
    EXPECT_EQ(readFrameNumber(video.frameAt(49.5, 4000, 4000)), carried(49.5));
    // Cancelled should it read the file over and over, rather than waited for.
    CancellationSource reading;
    const testing::ReadCount before = testing::readsSoFar();
    std::atomic<bool> asked{false};
    std::jthread watch([&](std::stop_token stop) {
      while (!stop.stop_requested() && !asked) {
        if (testing::readsSoFar().bytes - before.bytes > 50 * size) reading.cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    for (const double seconds : {50.5, 55.0, 59.9}) {
      EXPECT_THROW(video.frameAt(seconds, 4000, 4000, reading.token()), VideoFrameDamagedError) << seconds;
    }
    asked = true;
    watch.join();
    EXPECT_LT(testing::readsSoFar().bytes - before.bytes, size - lostFrom);
  }
}

// What the file holds after its frames, told from its own layout: its data object's packets
// all there and not ending in zeros (random bytes over them), or ending in zeros as a copy that
// stopped leaves them, or cut short.
TEST(AsfFileTail, TellsWhetherTheDataObjectIsHeldToItsEnd) {
  const auto dir = testing::scratchFolder();
  for (const auto& [lost, held] : {std::pair("clean", true), std::pair("garbled", true),
                                   std::pair("zeroed_to_the_datas_end", false), std::pair("cut", false)}) {
    SCOPED_TRACE(lost);
    const fs::path path = dir / (std::string(lost) + ".wmv");
    writeAsfVideo(path, "wmv2");
    const std::string_view name = lost;
    if (name == "garbled") {
      testing::randomizeTestVideoBytes(path, 55.0, kSeconds);
    } else if (name == "zeroed_to_the_datas_end") {
      const auto layout = std::get<AsfLayout>(readAsfLayout(path));
      testing::zeroTestVideoBytesFrom(path, 55.0, layout.packetAt(layout.packetCount) - layout.dataStart);
    } else if (name == "cut") {
      testing::cutTestVideoBeforeFrame(path, 55 * kFps);
    }
    const VideoFileTail tail = readVideoFileTail(path);
    EXPECT_EQ(tail.declaredDataHeld, held);
    EXPECT_EQ(tail.foreignBytes, 0);
  }
}

// The file's own structure as the reader reads it: packets of one size after the header, every
// one of them parsing, each video frame's payload at its presentation time; zeroed or random
// bytes parse as no packet.
TEST(AsfLayout, ReadsTheHeaderTheIndexAndEveryPacket) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "clean.wmv";
  writeAsfVideo(path, "wmv2");
  const auto read = readAsfLayout(path);
  ASSERT_TRUE(std::holds_alternative<AsfLayout>(read)) << std::get<std::string>(read);
  const AsfLayout& layout = std::get<AsfLayout>(read);
  EXPECT_GT(layout.packetBytes, 100);
  ASSERT_GT(layout.packetCount, 0);
  EXPECT_LE(layout.packetAt(layout.packetCount), static_cast<std::int64_t>(fs::file_size(path)));
  EXPECT_EQ(layout.streams, std::vector<int>{1});
  EXPECT_NEAR(static_cast<double>(layout.playMs - layout.prerollMs), kSeconds * 1000, 100);
  EXPECT_EQ(layout.indexStepMs, 1000);
  EXPECT_NEAR(static_cast<double>(layout.indexedPackets.size()), kSeconds + layout.prerollMs / 1000.0, 2);
  const AsfPacketRules rules{.streams = layout.streams, .latestMs = layout.playMs + layout.prerollMs};
  FileBytes file(path);
  std::int64_t frames = 0;
  for (std::int64_t n = 0; n < layout.packetCount; ++n) {
    const auto packet = parseAsfDataPacket(file.read(layout.packetAt(n), layout.packetBytes), rules);
    ASSERT_TRUE(packet) << "packet " << n;
    for (const AsfPayload& payload : packet->payloads) {
      if (payload.offset != 0) continue;
      ASSERT_TRUE(payload.presentationMs);
      EXPECT_NEAR(static_cast<double>(*payload.presentationMs - layout.prerollMs), frames * 1000.0 / kFps, 1.0);
      ++frames;
    }
  }
  EXPECT_EQ(frames, kSeconds * kFps);
  const std::vector<unsigned char> zeros(static_cast<std::size_t>(layout.packetBytes), 0);
  EXPECT_FALSE(parseAsfDataPacket(zeros, rules));
  std::uint32_t state = 7;
  std::vector<unsigned char> noise(zeros.size());
  for (int i = 0; i < 2000; ++i) {
    for (unsigned char& b : noise) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      b = static_cast<unsigned char>(state);
    }
    EXPECT_FALSE(parseAsfDataPacket(noise, rules)) << "random packet " << i;
  }
}

// A header whose packets are not all of one size leaves no place for each packet, and one whose
// size is not the packets' lays them out where none is: a damaged stretch could not be told from
// the frames around it, so the file is refused, saying why.
TEST(AsfLayout, RefusesPacketsItCannotPlaceNamingWhy) {
  const auto dir = testing::scratchFolder();
  struct Case {
    const char* name;
    std::uint32_t leastDelta;  // added to the smallest and the largest packet size the header states
    std::uint32_t mostDelta;
    const char* reason;
  };
  const Case cases[] = {{"many sizes", 0, 1, "its ASF data packets are not all of one size"},
                        {"another size", 100, 100, "its ASF data packets cannot be read where its header lays them out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".wmv");
    writeAsfVideo(path, "wmv2");
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The file properties object: its smallest and its largest packet size 92 and 96 bytes in.
    const std::size_t properties = head.find(std::string("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11", 8));
    ASSERT_NE(properties, std::string::npos);
    const auto size = [&](std::size_t at) {
      std::uint32_t value = 0;
      for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(head[properties + at + static_cast<std::size_t>(i)]);
      return value;
    };
    const std::uint32_t sizes[] = {size(92) + c.leastDelta, size(96) + c.mostDelta};
    for (int field = 0; field < 2; ++field) {
      file.clear();
      file.seekp(static_cast<std::streamoff>(properties + 92 + 4 * static_cast<std::size_t>(field)));
      for (int i = 0; i < 4; ++i) file.put(static_cast<char>(sizes[field] >> (8 * i) & 0xFF));
    }
    file.close();
    try {
      VideoReader video(path);
      ADD_FAILURE() << "opened";
    } catch (const MediaError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("so a damaged stretch in it could not be told"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace ot
