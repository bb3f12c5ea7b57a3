// Videos whose start or end is lost (zeroed bytes, the container's own structure with them), read
// through the picture readers: each frame keeps the time the container's own clock gives it, and
// the lost stretch is named where it is, in seconds where the container says how long the video
// runs and in bytes where it does not.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/video/matroska_layout.h"
#include "app/media/media_error.h"
#include "app/media/capture/media_stats.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/readers/video_reader.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::carriedFrameNumber;
using testing::readFrameNumber;

// The count of zero bytes in the file from `from` on, up to the first byte that is not.
std::int64_t zeroBytesFrom(const fs::path& path, std::int64_t from) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(from);
  std::int64_t count = 0;
  for (char c = 0; file.get(c) && c == 0;) ++count;
  return count;
}

// How many bytes the file's first run of more than 4 KiB of zeros holds.
std::int64_t firstZeroRun(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::int64_t run = 0;
  for (char c = 0; file.get(c);) {
    if (c == 0) {
      ++run;
    } else if (run > 4096) {
      return run;
    } else {
      run = 0;
    }
  }
  return run > 4096 ? run : 0;
}

struct LostStart {
  std::string name;
  testing::TestVideoSpec spec;
  double zeroedTo = 0;  // seconds of frames whose bytes are zeroed from the first frame's data on
  // Where the frames are good again: the first frame after them, or the keyframe after it where
  // the decoder recovers only there (MPEG-4 with B-frames, whose first frames after the stretch
  // are predicted across it).
  double firstGood = 0;
  // The stretch holds random bytes with this seed instead of zeros, as another file's data
  // written over it leaves it.
  std::optional<std::uint32_t> randomSeed;
  bool withoutCues = false;  // a Matroska file whose Cues were never written
};

void PrintTo(const LostStart& c, std::ostream* out) { *out << c.name; }

// Every frame of the video whose start `c` overwrote keeps its own time, the length is the
// video's, and the times of the lost start are damaged, in order, after seeks and in a player.
void expectEveryFrameAtItsOwnTime(const LostStart& c) {
  const auto dir = testing::scratchFolder();
  const auto path = dir / ("lost-start." + c.spec.container);
  testing::writeTestVideo(path, c.spec);
  if (c.withoutCues) testing::removeMatroskaCues(path);
  if (c.randomSeed) {
    testing::randomizeTestVideoBytes(path, 0.0, c.zeroedTo, *c.randomSeed);
  } else {
    testing::zeroTestVideoBytes(path, 0.0, c.zeroedTo);
  }
  const int fps = c.spec.fps;
  const double end = static_cast<double>(c.spec.frameCount) / fps;
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), end, 0.1);
  EXPECT_FALSE(video.statedDurationSeconds());
  for (const double seconds : {c.firstGood + 0.37, 0.2, end - 0.5, c.firstGood - 1.5, c.firstGood + 5.13, 2.0,
                               end - 0.03, c.firstGood + 1.0}) {
    SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
    if (seconds < c.firstGood) {
      EXPECT_THROW(video.frameAt(seconds, 4000, 4000), VideoFrameDamagedError);
      continue;
    }
    try {
      EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds, fps));
    } catch (const MediaError& error) {
      ADD_FAILURE() << error.what();
    }
  }
  // A player from the start is shown the frames after the stretch, each at its own time (the
  // first few, decoded before the decoder recovers, may be its patchwork, as a player shows them).
  const TimedFrame first = video.frameShownAt(0.0, 4000, 4000);
  EXPECT_GE(first.seconds, c.zeroedTo - 1.5 / fps);
  EXPECT_LE(first.seconds, c.firstGood + 1.5 / fps);
  int checked = 0;
  while (const auto next = video.nextFrame(4000, 4000)) {
    if (next->seconds < c.firstGood) continue;
    EXPECT_EQ(readFrameNumber(next->image), carriedFrameNumber(next->seconds, fps)) << "at " << next->seconds << " s";
    if (++checked == 30) break;
  }
  EXPECT_EQ(checked, 30);
}

class ZeroedStart : public ::testing::TestWithParam<LostStart> {};

// 30 s whose bytes from the first frame's data up to the frames of 8 s are zeroed, the header and
// the tracks kept. Matroska and WebM took the first frame that decoded for the start of the
// timeline and handed every frame 8 s early (the length read 22 s); an AVI of MPEG-4 with
// B-frames did the same and made up a cut.
TEST_P(ZeroedStart, KeepsEveryFrameAtItsOwnTime) { expectEveryFrameAtItsOwnTime(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Containers, ZeroedStart,
    ::testing::Values(
        LostStart{"matroska", {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "matroska"}, 8.0, 8.0},
        LostStart{"webm", {.fps = 30, .frameCount = 900, .codec = "libvpx", .gopSize = 30, .container = "webm"}, 8.0,
                  8.0},
        LostStart{"avi",
                  {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "avi", .maxBFrames = 2},
                  3.0,
                  4.0}),
    [](const auto& info) { return info.param.name; });

class OverwrittenStart : public ::testing::TestWithParam<LostStart> {};

// The same stretch overwritten with random bytes, as another file's data leaves it. Zeros leave
// no block header that can be read; random bytes leave the first block's own header whole and
// make a track number of its contents, so the start was taken for readable: Matroska, WebM and
// AV1 in Matroska, with Cues or without, handed every frame 5 to 8 s early and named nothing.
TEST_P(OverwrittenStart, KeepsEveryFrameAtItsOwnTime) { expectEveryFrameAtItsOwnTime(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Containers, OverwrittenStart,
    ::testing::Values(
        LostStart{"matroska", {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "matroska"}, 8.0, 8.0, 1},
        LostStart{"matroska_other_bytes",
                  {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "matroska"}, 6.0, 6.0, 77},
        LostStart{"matroska_without_cues",
                  {.fps = 30, .frameCount = 900, .gopSize = 30, .container = "matroska"}, 5.0, 5.0, 5, true},
        LostStart{"webm_vp9",
                  {.fps = 30, .frameCount = 900, .codec = "libvpx-vp9", .gopSize = 30, .container = "webm",
                   .encoderOptions = "deadline=realtime:cpu-used=8"},
                  7.0, 7.0, 3},
        LostStart{"av1_in_matroska",
                  {.fps = 30, .frameCount = 600, .codec = "libaom-av1", .gopSize = 30, .container = "matroska",
                   .encoderOptions = "usage=realtime:cpu-used=8"},
                  6.0, 6.0, 9}),
    [](const auto& info) { return info.param.name; });

// The same Matroska file extracted: the lost start is named from 0 to the first good frame, no
// cut is made up, and each frame written is the frame of its time.
TEST(ZeroedStartExtraction, NamesTheLostStartAndWritesEachFrameAtItsTime) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "zeroed-start.mkv";
  testing::writeTestVideo(path, {.fps = 10, .frameCount = 300, .gopSize = 10, .container = "matroska"});
  testing::zeroTestVideoBytes(path, 0.0, 8.0);
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 20);
  EXPECT_FALSE(result.cutOff);
  ASSERT_EQ(result.damagedSpans.size(), 1u) << damagedVideoSpansText(result.damagedSpans);
  EXPECT_NEAR(result.damagedSpans[0].startSeconds, 0.0, 1e-9);
  EXPECT_NEAR(result.damagedSpans[0].endSeconds, 8.0, 0.8);
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  int written = 0;
  for (const auto& frame : manifest.frames) {
    if (!frame.outputFileName) continue;
    const auto image = loadImage(result.folder / *frame.outputFileName);
    ASSERT_TRUE(image);
    EXPECT_EQ(readFrameNumber(*image), std::lround(frame.requestedTimeSeconds * 10)) << frame.requestedTimeSeconds;
    ++written;
  }
  EXPECT_GT(written, 0);
}

// A container that keeps no clock of its own for how long a lost start ran: a transport stream,
// a program stream (an .mpg or a DVD's .vob).
struct ClocklessStream {
  std::string name;
  std::string container;
  std::string extension;
  // The time its writer gives the first frame: a program stream's starts half a second in.
  double clockStart = 0;
  // How far past the bytes that hold no packets the stretch named may reach: to the next packet
  // that begins a run (a transport stream's 188 bytes), or the next pack (a program stream's).
  double byteSlack = 0;
};

void PrintTo(const ClocklessStream& c, std::ostream* out) { *out << c.name; }

class ZeroedStartWithoutAClock : public ::testing::TestWithParam<ClocklessStream> {};

// 20 s whose bytes from the first frame's data up to the frames of 8 s are zeroed, the tables or
// the first pack before them kept. A transport stream's start held more zeros than its demuxer
// looks through for the next packet, and every request failed; a program stream's demuxer read
// through them and named nothing, every frame 8 s early. A transport stream opens at the next
// whole run of packets, which repeats the tables; the frames from there on come, timed from the
// first of them (no clock says how long the lost start ran), and the bytes lost are named.
TEST_P(ZeroedStartWithoutAClock, TimesTheFramesFromTheFirstKeptAndNamesTheBytesLost) {
  const ClocklessStream& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / ("zeroed-start." + c.extension);
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 600, .gopSize = 30, .container = c.container});
  testing::zeroTestVideoBytes(path, 0.0, c.clockStart + 8.0);
  const std::int64_t zeros = firstZeroRun(path);
  ASSERT_GT(zeros, 64 * 1024);
  VideoReader video(path);
  EXPECT_NEAR(video.durationSeconds(), 12.0, 0.1);
  ASSERT_TRUE(video.unreadableStartBytes());
  EXPECT_GE(*video.unreadableStartBytes(), zeros - 2 * 188);
  EXPECT_NEAR(static_cast<double>(*video.unreadableStartBytes()), static_cast<double>(zeros), c.byteSlack);
  EXPECT_FALSE(video.unreadableEndBytes());
  for (const double seconds : {0.0, 0.5, 11.9, 4.13, 1.0})
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), carriedFrameNumber(seconds + 8.0, 30)) << "at " << seconds;
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 10);
  EXPECT_EQ(result.unreadableStartBytes, video.unreadableStartBytes());
  ASSERT_TRUE(result.unreadableStartBytes);
  EXPECT_NE(videoSpansText(result).find("The first " + byteCountText(static_cast<std::uint64_t>(*result.unreadableStartBytes)) +
                                         " of the file could not be read"),
            std::string::npos)
      << videoSpansText(result);
}

INSTANTIATE_TEST_SUITE_P(Containers, ZeroedStartWithoutAClock,
                         ::testing::Values(ClocklessStream{"mpegts", "mpegts", "ts", 0, 2 * 188},
                                           ClocklessStream{"mpeg", "mpeg", "mpg", 0.5, 2048}),
                         [](const auto& info) { return info.param.name; });

// Files whose last stretch of bytes is zeroed. Matroska and WebM, which declare their length,
// named nothing: the stretch from the last good frame to that length is named. A transport
// stream, which declares none, was called a video of its whole length; a program stream named
// nothing. Each runs to its last good frame, and the bytes lost after it are named.
TEST(ZeroedEnd, IsNamedToTheDeclaredLengthOrInBytes) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string name;
    testing::TestVideoSpec spec;
    double zeroedFrom;
    bool declaresItsLength;
    double clockStart = 0;  // the time its writer gives the first frame
    double byteSlack = 2 * 188;  // how far the bytes named may reach past the zeros (see ClocklessStream)
  };
  const Case cases[] = {
      {"matroska", {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "matroska"}, 19.5, true},
      {"webm", {.fps = 30, .frameCount = 600, .codec = "libvpx", .gopSize = 30, .container = "webm"}, 19.5, true},
      {"mpegts", {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "mpegts"}, 10.0, false},
      {"mpeg", {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "mpeg"}, 10.0, false, 0.5, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / ("zeroed-end." + c.spec.container);
    testing::writeTestVideo(path, c.spec);
    testing::zeroTestVideoBytes(path, c.clockStart + c.zeroedFrom, c.clockStart + 20.0);
    VideoReader video(path);
    EXPECT_NEAR(video.durationSeconds(), c.zeroedFrom, 0.1);
    EXPECT_EQ(readFrameNumber(video.frameAt(c.zeroedFrom - 0.2, 4000, 4000)), carriedFrameNumber(c.zeroedFrom - 0.2, 30));
    EXPECT_FALSE(video.unreadableStartBytes());
    const auto result = extractVideoKeyframes(path, dir / ("Scan-" + c.name),
                                              VideoFrameExtractionPreset::balanced, 10);
    if (c.declaresItsLength) {
      ASSERT_TRUE(video.statedDurationSeconds());
      EXPECT_NEAR(*video.statedDurationSeconds(), 20.0, 0.1);
      EXPECT_FALSE(video.unreadableEndBytes());
      ASSERT_TRUE(result.cutOff);
      EXPECT_NEAR(result.cutOff->endSeconds, 20.0, 0.1);
    } else {
      EXPECT_FALSE(video.statedDurationSeconds());
      ASSERT_TRUE(video.unreadableEndBytes());
      EXPECT_GE(*video.unreadableEndBytes(), firstZeroRun(path));
      EXPECT_NEAR(static_cast<double>(*video.unreadableEndBytes()), static_cast<double>(firstZeroRun(path)), c.byteSlack);
      EXPECT_FALSE(result.cutOff);
      EXPECT_EQ(result.unreadableEndBytes, video.unreadableEndBytes());
      EXPECT_NE(videoSpansText(result).find("The last "), std::string::npos) << videoSpansText(result);
    }
  }
}

// The bytes lost at a file's ends travel from the reader with the rest of what it says of the
// video, and only counts a file can hold are taken.
TEST(VideoReaderProtocol, TellsTheBytesLostAtTheFilesEnds) {
  namespace protocol = picture_reader;
  const protocol::VideoOpened opened{12.0, 192, 108, 0, 360, {}, VideoCodec{"MPEG-4 Part 2", VideoDamageSigns::partly},
                                     {}, 361472, std::nullopt};
  std::string encoded = protocol::encodeAnswer(opened);
  encoded.pop_back();
  EXPECT_EQ(protocol::decodeAnswer(encoded), protocol::Answer(opened)) << encoded;
  const std::string told = " 361472 -";
  ASSERT_TRUE(encoded.ends_with(told)) << encoded;
  const std::string before = encoded.substr(0, encoded.size() - told.size());
  for (const std::string& line : {before + " -5 -", before + " 1e300 -", before + " 0.5 -", before + " 361472"})
    EXPECT_FALSE(protocol::decodeAnswer(line)) << line;
  EXPECT_EQ(unreadableVideoBytesText(361472, 1400000),
            "The first 361 KB of the file could not be read: its frames there are lost. The last 1.4 MB of the file "
            "could not be read: its frames there are lost.");
  EXPECT_EQ(unreadableVideoBytesText(std::nullopt, std::nullopt), "");
}

// The cluster index of a Matroska file without Cues, read from the clusters' headers: every
// cluster with its first keyframe, and a zeroed stretch found where it is.
TEST(MatroskaLayout, ListsEachClustersKeyframeAndWhereNothingCanBeRead) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "clusters.mkv";
  testing::writeTestVideo(path, {.fps = 10, .frameCount = 200, .gopSize = 10, .container = "matroska"});
  testing::removeMatroskaCues(path);
  const auto whole = readMatroskaLayout(path, 0);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->hasCues);
  EXPECT_TRUE(whole->unreadable.empty());
  std::vector<std::int64_t> keyframes;
  for (const MatroskaCluster& cluster : whole->keyframeClusters)
    if (cluster.firstKeyframe) keyframes.push_back(*cluster.firstKeyframe);
  ASSERT_FALSE(keyframes.empty());
  // A keyframe each second, in milliseconds; each cluster's first one listed once.
  for (const std::int64_t keyframe : keyframes) EXPECT_EQ(keyframe % 1000, 0) << keyframe;
  EXPECT_EQ(keyframes.front(), 0);
  EXPECT_EQ(keyframes.back(), 19000);

  testing::zeroTestVideoBytes(path, 5.0, 9.0);
  const auto zeroed = readMatroskaLayout(path, 0);
  ASSERT_TRUE(zeroed);
  ASSERT_EQ(zeroed->unreadable.size(), 1u);
  // From the first zeroed block's header to the next cluster's.
  const ByteSpan lost = zeroed->unreadable[0];
  const std::int64_t zeros = zeroBytesFrom(path, lost.from + 8);
  EXPECT_GT(zeros, 1000);
  EXPECT_LE(zeros, lost.to - lost.from);
  EXPECT_LE(lost.to - lost.from, zeros + 64);
  EXPECT_FALSE(zeroed->startIsUnreadable());
  EXPECT_FALSE(zeroed->endIsUnreadable());
  for (const MatroskaCluster& cluster : zeroed->keyframeClusters) {
    if (cluster.firstKeyframe) {
      EXPECT_TRUE(*cluster.firstKeyframe < 5000 || *cluster.firstKeyframe >= 9000) << *cluster.firstKeyframe;
    }
  }
}

// A Matroska file with Cues, read at its start and from the last cluster its Cues list on: the
// demuxer's index is the Cues, and what is lost at either end is found there. Its last clusters
// overwritten, the last listed cluster that can be read is where the end is read from; its first
// block overwritten with random bytes, whose header still reads as a block, the start is lost.
TEST(MatroskaLayout, WithCuesFindsWhatIsLostAtEitherEnd) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "cues.mkv";
  testing::writeTestVideo(path, {.fps = 10, .frameCount = 200, .gopSize = 10, .container = "matroska"});
  const auto whole = readMatroskaLayout(path, 0);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->hasCues);
  EXPECT_TRUE(whole->keyframeClusters.empty());
  ASSERT_TRUE(whole->firstCluster);
  EXPECT_EQ(whole->firstCluster->timestamp, 0);
  EXPECT_TRUE(whole->unreadable.empty());

  testing::zeroTestVideoBytes(path, 15.0, 20.0);
  const auto lostEnd = readMatroskaLayout(path, 0);
  ASSERT_TRUE(lostEnd);
  EXPECT_TRUE(lostEnd->hasCues);
  EXPECT_TRUE(lostEnd->endIsUnreadable());
  EXPECT_FALSE(lostEnd->startIsUnreadable());

  testing::randomizeTestVideoBytes(path, 0.0, 3.0, 11);
  const auto lostBoth = readMatroskaLayout(path, 0);
  ASSERT_TRUE(lostBoth);
  EXPECT_TRUE(lostBoth->startIsUnreadable());
  EXPECT_TRUE(lostBoth->endIsUnreadable());
  ASSERT_TRUE(lostBoth->firstCluster);
  EXPECT_EQ(lostBoth->firstCluster->timestamp, 0);
}

}  // namespace
}  // namespace ot
