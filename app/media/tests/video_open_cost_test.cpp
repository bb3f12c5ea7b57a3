// What opening a video reads of its file (here in this process, where its reads can be counted):
// what its content needs (its header, its index, its first and its last frames), not its size.
// Zeros a file is padded with after its data, as a download whose space was set aside first
// leaves it, are not read through; a container that holds many elements costs memory by what they
// hold, not by their count.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/media/media_error.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/process_io.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/matroska_layout.h"
#include "app/media/video/video_decoder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::readFrameNumber;

// The file's bytes from `from` up to `to` become zeros.
void zeroBytes(const fs::path& path, std::int64_t from, std::int64_t to) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::string zeros(static_cast<std::size_t>(to - from), '\0');
  file.seekp(from);
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  ASSERT_TRUE(file) << path;
}

// The file grows to `bytes` with zeros it holds no disk for.
void padWithZeros(const fs::path& path, std::uintmax_t bytes) { fs::resize_file(path, bytes); }

struct Opened {
  std::unique_ptr<VideoDecoder> video;
  testing::ReadCount cost;
};

Opened open(const fs::path& path) {
  const testing::ReadCount before = testing::readsSoFar();
  auto video = std::make_unique<VideoDecoder>(path);
  const testing::ReadCount after = testing::readsSoFar();
  return {std::move(video), {after.reads - before.reads, after.bytes - before.bytes}};
}

// The video opened, or nothing and a failure that tells why.
std::optional<Opened> openedOrFailure(const fs::path& path) {
  try {
    return open(path);
  } catch (const MediaError& error) {
    ADD_FAILURE() << error.what();
    return std::nullopt;
  }
}

// 200 s of 320 x 180 at 10 fps, a keyframe each second, in Matroska with its Cues and without
// them. Every open read every cluster, Cues or not: the whole file. With Cues it reads the start
// and the last clusters the Cues name; without them each cluster's header, past its body.
TEST(VideoOpenCost, MatroskaIsReadByItsCuesOrItsClustersHeadersNotWhole) {
  const auto dir = testing::scratchFolder();
  for (const bool withCues : {true, false}) {
    SCOPED_TRACE(withCues ? "with Cues" : "without Cues");
    const fs::path path = dir / (withCues ? "cues.mkv" : "no-cues.mkv");
    testing::writeTestVideo(path, {.width = 320, .height = 180, .fps = 10, .frameCount = 2000, .gopSize = 10,
                                   .container = "matroska"});
    if (!withCues) testing::removeMatroskaCues(path);
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    const Opened opened = open(path);
    EXPECT_LT(opened.cost.bytes, size / 8) << opened.cost.bytes << " of " << size;
    EXPECT_NEAR(opened.video->durationSeconds(), 200.0, 0.11);
    for (const double seconds : {199.9, 0.0, 123.4})
      EXPECT_EQ(readFrameNumber(opened.video->frameAt(seconds, 4000, 4000)), std::lround(seconds * 10) % 1024) << seconds;
  }
}

// A minute of video padded with zeros to 4 GB, as a download whose space was set aside before it
// came leaves it (the file sparse, so it costs no disk). The scans that look for the next element
// or packet read the zeros to the end: the Matroska file took 33.6 s to open, past what a request
// may take, and could not be read at all. Each opens within a few megabytes of reads, with its
// own length and its last frame; a transport or program stream, which says nothing of its
// length, names the bytes after its last packet as lost. A program stream's demuxer read 75 MB
// of the zeros looking for its last times.
TEST(VideoOpenCost, ZerosAVideoIsPaddedWithAreNotReadThrough) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string name;
    std::string container;
    bool withoutCues = false;
  };
  for (const Case& c : {Case{"matroska", "matroska"}, Case{"matroska-without-cues", "matroska", true},
                        Case{"webm", "webm"}, Case{"mp4", "mp4"}, Case{"mpegts", "mpegts"}, Case{"mpeg", "mpeg"},
                        Case{"asf", "asf"}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (c.name + ".video");
    testing::writeTestVideo(path, {.width = 160, .height = 90, .fps = 10, .frameCount = 600,
                                   .codec = c.container == "webm" ? "libvpx" : "mpeg4", .gopSize = 10,
                                   .container = c.container});
    if (c.withoutCues) testing::removeMatroskaCues(path);
    const auto data = static_cast<std::int64_t>(fs::file_size(path));
    padWithZeros(path, std::uintmax_t{4} << 30);
    auto tried = openedOrFailure(path);
    if (!tried) continue;
    Opened& opened = *tried;
    EXPECT_LT(opened.cost.bytes, 64 << 20) << opened.cost.bytes;
    EXPECT_NEAR(opened.video->durationSeconds(), 60.0, 0.11);
    EXPECT_EQ(readFrameNumber(opened.video->frameAt(59.9, 4000, 4000)), 599);
    EXPECT_EQ(readFrameNumber(opened.video->frameAt(0.0, 4000, 4000)), 0);
    if (c.container == "mpegts" || c.container == "mpeg") {
      ASSERT_TRUE(opened.video->unreadableEndBytes());
      EXPECT_NEAR(static_cast<double>(*opened.video->unreadableEndBytes()), static_cast<double>((std::int64_t{4} << 30) - data),
                  c.container == "mpeg" ? 2048 : 2 * 188);
    } else {
      EXPECT_FALSE(opened.video->unreadableEndBytes());
    }
  }
}

// Another file's bytes after a video's data, as a copy that ran on or a recovered disk leaves
// it: 128 MB of them were read whole by an open (and again by a seek to the last frame), as the
// demuxer looked through them for its next element and the transport stream's end was looked for
// back through them all; the transport stream's length came out unknown. A Matroska file's
// Segment declares where it ends, and a transport stream's last packets are found by looks at a
// few places (those of another file in its middle, packets after them, are no end): an open costs
// what the video holds, its length is its frames', and the bytes after a transport stream's
// packets are named. A live recording's Segment declares no size: its next element was looked for
// through every byte after its last (2 GB after a minute: 4 GB of reads and 17 s), and a program
// stream's last pack back through them all (1.1 GB for a gigabyte): the one ends where no element
// follows within a bounded look, the other where looks at places twice as far back each time and
// then by halves find its parts last, and its bytes after them are named.
TEST(VideoOpenCost, AnotherFilesBytesAfterTheDataAreNotReadThrough) {
  const auto dir = testing::scratchFolder();
  constexpr std::int64_t kTail = std::int64_t{256} << 20;
  struct Case {
    std::string container;
    bool badMiddle = false;  // another file's bytes over its frames from 20 s to 30 s too
    bool segmentOfUnknownSize = false;
  };
  for (const Case& c : {Case{"matroska"}, Case{"matroska", false, true}, Case{"matroska", true, true}, Case{"mpegts"},
                        Case{"mpegts", true}, Case{"mpeg"}, Case{"mpeg", true}}) {
    const std::string& container = c.container;
    const std::string name =
        container + (c.segmentOfUnknownSize ? "-of-unknown-size" : "") + (c.badMiddle ? "-bad-middle" : "");
    SCOPED_TRACE(name);
    const fs::path path = dir / (name + ".video");
    testing::writeTestVideo(path, {.width = 160, .height = 90, .fps = 10, .frameCount = 600, .gopSize = 10,
                                   .container = container});
    if (c.segmentOfUnknownSize) testing::setMatroskaSegmentSizeUnknown(path);
    if (c.badMiddle) testing::randomizeTestVideoBytes(path, 20, 30);
    testing::appendRandomBytes(path, kTail);
    auto tried = openedOrFailure(path);
    if (!tried) continue;
    Opened& opened = *tried;
    EXPECT_LT(opened.cost.bytes, kTail / 8) << opened.cost.bytes;
    EXPECT_NEAR(opened.video->durationSeconds(), 60.0, 0.11);
    const testing::ReadCount before = testing::readsSoFar();
    EXPECT_EQ(readFrameNumber(opened.video->frameAt(59.9, 4000, 4000)), 599);
    EXPECT_LT(testing::readsSoFar().bytes - before.bytes, kTail / 8);
    EXPECT_EQ(readFrameNumber(opened.video->frameAt(0.0, 4000, 4000)), 0);
    if (container == "mpegts" || container == "mpeg") {
      ASSERT_TRUE(opened.video->unreadableEndBytes());
      EXPECT_NEAR(static_cast<double>(*opened.video->unreadableEndBytes()), static_cast<double>(kTail),
                  container == "mpeg" ? 2048 : 2 * 188);
    }
  }
}

// An hour of a transport stream of small frames whose clock jumps by 5 s: its places, a place each
// 2.5 s of it, were read through the demuxer, which fills a buffer of 32 KB at each and reads on
// to the packet after: 50 MB of reads for a file of 42 MB. Read by the packets' own headers, a
// place costs the packets up to the next frame's: the jump is found, reading a fraction.
TEST(VideoOpenCost, AnHourOfATransportStreamIsReadAtPlacesForItsClockNotWhole) {
  const fs::path path = testing::scratchFolder() / "hour.ts";
  testing::writeTestVideo(path, {.width = 160, .height = 90, .fps = 5, .frameCount = 3600 * 5, .gopSize = 5,
                                 .container = "mpegts", .jumpAtFrame = 1800 * 5, .jumpSeconds = 5});
  auto tried = openedOrFailure(path);
  ASSERT_TRUE(tried);
  const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
  EXPECT_LT(tried->cost.bytes, bytes / 2) << tried->cost.bytes << " of " << bytes;
  ASSERT_EQ(tried->video->clockJumps().size(), 1u);
  EXPECT_NEAR(tried->video->clockJumps()[0].startSeconds, 1800, 0.3);
  EXPECT_NEAR(tried->video->clockJumps()[0].endSeconds, 1805, 0.3);
}

// Ten hours of a transport stream (1 fps, its clock jumping by 5 minutes half-way): its places
// were as many as its time holds half a least jump's stretches, 3,600, each a seek and a read
// (on a disk that seeks in 8 ms, half a minute); ten times an hour's. A stream longer than an
// hour is read at an hour's places: the jump, long against the stretches between them, is found.
TEST(VideoOpenCost, ATransportStreamLongerThanAnHourIsReadAtNoMorePlacesThanAnHours) {
  const fs::path path = testing::scratchFolder() / "ten-hours.ts";
  constexpr int kHalf = 5 * 3600;
  testing::writeTestVideo(path, {.width = 64, .height = 36, .fps = 1, .frameCount = 2 * kHalf, .gopSize = 10,
                                 .container = "mpegts", .jumpAtFrame = kHalf, .jumpSeconds = 300});
  auto tried = openedOrFailure(path);
  ASSERT_TRUE(tried);
  // An hour's places at this rate: half the least jump (20 frames) each.
  constexpr int kAnHoursPlaces = 3600 / 10;
  EXPECT_LT(tried->cost.reads, 2 * kAnHoursPlaces) << tried->cost.reads;
  ASSERT_EQ(tried->video->clockJumps().size(), 1u);
  EXPECT_NEAR(tried->video->clockJumps()[0].startSeconds, kHalf, 1.1);
  EXPECT_NEAR(tried->video->clockJumps()[0].endSeconds, kHalf + 300, 1.1);
}

// A download of a minute of Matroska whose space was set aside first, stopped half-way: the
// file as large as the whole (here 4 GB), its second half (the Cues with it) zeros that its
// segment still declares. It opens within a few megabytes of reads, with the frames it holds,
// and names the rest as lost by the length it states.
TEST(VideoOpenCost, ADownloadStoppedHalfWayInItsSetAsideSpaceNamesTheRestLost) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "download.mkv";
  testing::writeTestVideo(path, {.width = 160, .height = 90, .fps = 10, .frameCount = 600, .gopSize = 10,
                                 .container = "matroska"});
  testing::cutTestVideoBeforeFrame(path, 300);
  padWithZeros(path, std::uintmax_t{4} << 30);
  const Opened opened = open(path);
  EXPECT_LT(opened.cost.bytes, 64 << 20) << opened.cost.bytes;
  EXPECT_NEAR(opened.video->durationSeconds(), 30.0, 0.11);
  ASSERT_TRUE(opened.video->statedDurationSeconds());
  EXPECT_NEAR(*opened.video->statedDurationSeconds(), 60.0, 0.11);
  for (const double seconds : {29.8, 0.0, 12.3})
    EXPECT_EQ(readFrameNumber(opened.video->frameAt(seconds, 4000, 4000)), std::lround(seconds * 10)) << seconds;
}

// Three packets of a transport stream and 2 GB of zeros took 7.7 s to refuse: the search for its
// next packets read every zero. It is refused within a few megabytes of reads.
TEST(VideoOpenCost, AFewPacketsBeforeGigabytesOfZerosAreRefusedWithoutReadingThem) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "three-packets.ts";
  testing::writeTestVideo(path, {.width = 160, .height = 90, .fps = 10, .frameCount = 20, .container = "mpegts"});
  fs::resize_file(path, 3 * 188);
  padWithZeros(path, std::uintmax_t{2} << 30);
  const testing::ReadCount before = testing::readsSoFar();
  EXPECT_THROW(VideoDecoder{path}, MediaError);
  EXPECT_LT(testing::readsSoFar().bytes - before.bytes, 64 << 20);
}

// 20 s of a transport stream zeroed from its first byte up to the frames of 5 s, its program
// tables too. It was refused ("End of file"), though FFmpeg's own demuxer, told to look further
// for its next packet, reads it: it opens at its first packets, its frames timed from the first
// of them (no clock says how long the lost start ran), and the bytes lost are named.
TEST(TransportStreamZeroedFromItsFirstByte, OpensAtItsFirstPacketsAndNamesTheBytesLost) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "zeroed-from-the-first-byte.ts";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "mpegts"});
  testing::zeroTestVideoBytes(path, 0.0, 5.0);
  zeroBytes(path, 0, 4096);
  std::int64_t zeros = 0;
  {
    std::ifstream file(path, std::ios::binary);
    for (char c = 0; file.get(c) && c == 0;) ++zeros;
  }
  ASSERT_GT(zeros, 64 * 1024);
  VideoDecoder video(path);
  EXPECT_NEAR(video.durationSeconds(), 15.0, 0.1);
  ASSERT_TRUE(video.unreadableStartBytes());
  EXPECT_NEAR(static_cast<double>(*video.unreadableStartBytes()), static_cast<double>(zeros), 2 * 188);
  for (const double seconds : {0.0, 14.9, 7.13, 1.0})
    EXPECT_EQ(readFrameNumber(video.frameAt(seconds, 4000, 4000)), std::lround((seconds + 5.0) * 30) % 1024) << seconds;
}

// A 2 s clip followed by two million clusters that hold nothing (16 MB). Its layout kept a record
// of each (10 million took 790 MiB of a reader's memory; 30 million made a 2 s clip too large to
// read): it keeps what the clusters hold, the keyframes, and opens in memory that does not grow
// with the empty ones.
TEST(VideoOpenCost, EmptyClustersCostNoMemory) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "empty-clusters.mkv";
  testing::writeTestVideo(path, {.fps = 10, .frameCount = 20, .gopSize = 10, .container = "matroska"});
  testing::removeMatroskaCues(path);
  testing::appendEmptyMatroskaClusters(path, 2'000'000);
  const std::int64_t peakBefore = testing::peakResidentBytes();
  const auto layout = readMatroskaLayout(path, 0);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->keyframeClusters.size(), 2u);
  VideoDecoder video(path);
  EXPECT_NEAR(video.durationSeconds(), 2.0, 0.11);
  EXPECT_EQ(readFrameNumber(video.frameAt(1.9, 4000, 4000)), 19);
  EXPECT_LT(testing::peakResidentBytes() - peakBefore, 48 << 20);
}

}  // namespace
}  // namespace ot
