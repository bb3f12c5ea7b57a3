// The signs by which the reader tells that a demuxer passed over part of a file, and the search
// for where a file's data can be read again after a stretch it could not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "app/media/video/demux_gaps.h"

namespace ot {
namespace {

constexpr std::int64_t kFrame = 1;  // ticks a frame
constexpr std::int64_t kPacket = 4000;

// Packets of 4000 bytes one after another, one a frame, from `first` on.
struct Packets {
  PacketGapWatch watch;
  std::int64_t position = 0;
  std::int64_t time = 0;
  std::optional<std::int64_t> next(std::int64_t skippedBytes = 0, std::int64_t skippedFrames = 0) {
    position += skippedBytes;
    time += skippedFrames;
    const auto lost = watch.follows(position, kPacket, time, kFrame, 0);
    position += kPacket;
    time += kFrame;
    return lost;
  }
};

TEST(PacketGapWatch, TellsLostPacketsOnlyWhereBothTimeAndBytesJump) {
  Packets packets;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(packets.next());
  // A recording resumed: the time jumps, the packets follow each other in the file.
  EXPECT_FALSE(packets.next(0, 3000));
  // Another stream's data between two frames: the time goes on.
  EXPECT_FALSE(packets.next(std::int64_t{4} << 20, 0));
  // Megabytes and seconds gone: the packets between were lost after the latest time shown.
  const std::int64_t latest = packets.time - kFrame;
  EXPECT_EQ(packets.next(std::int64_t{4} << 20, 300), latest);
  EXPECT_FALSE(packets.next());
  // After a seek nothing is compared with what came before.
  packets.watch.restart();
  EXPECT_FALSE(packets.next(std::int64_t{4} << 20, 300));
}

TEST(PacketGapWatch, AllowsBFramesShownBeforeTheFrameBeforeThem) {
  PacketGapWatch watch;
  // Decode order I0 P3 B1 B2 P6 B4 B5 ..., each packet next to the one before.
  const std::int64_t times[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  std::int64_t position = 0;
  for (const std::int64_t time : times) {
    EXPECT_FALSE(watch.follows(position, kPacket, time, kFrame, 2)) << time;
    position += kPacket;
  }
}

// A file of 1 GiB whose bytes from `bad` to `good` hold no packet; each read covers 16 MiB, and
// finds the first packet at or after where it starts within that.
struct FakeFile {
  std::int64_t bad = 0;
  std::int64_t good = 0;
  std::int64_t end = std::int64_t{1} << 30;
  std::int64_t cover = std::int64_t{16} << 20;
  int reads = 0;
  std::optional<std::int64_t> readsFrom(std::int64_t at) {
    ++reads;
    const std::int64_t first = at < bad || at >= good ? at : good;
    if (first >= end || first - at > cover) return std::nullopt;
    return first;
  }
};

TEST(FindReadableDataAfter, FindsTheStretchsEndWithinABoundedNumberOfReads) {
  struct Case {
    std::int64_t bad;
    std::int64_t good;
  };
  for (const Case c : {Case{100 << 20, 130 << 20}, Case{100 << 20, 300 << 20}, Case{5 << 20, 900 << 20}}) {
    FakeFile file{.bad = c.bad, .good = c.good};
    const auto from = findReadableDataAfter(c.bad + file.cover, file.end, file.cover,
                                            [&](std::int64_t at) { return file.readsFrom(at); });
    ASSERT_TRUE(from) << c.good;
    // Reading from there finds a packet after the stretch, passing over a 256th of it at most.
    const auto first = file.readsFrom(*from);
    ASSERT_TRUE(first) << c.good;
    EXPECT_GE(*first, c.good);
    EXPECT_LE(*first, c.good + (c.good - c.bad) / 256);
    EXPECT_LE(file.reads, 40) << c.good;
  }
}

TEST(FindReadableDataAfter, FindsNothingWhenTheStretchRunsToTheEnd) {
  FakeFile file{.bad = 100 << 20, .good = std::int64_t{2} << 30};
  EXPECT_FALSE(findReadableDataAfter(file.bad + file.cover, file.end, file.cover,
                                     [&](std::int64_t at) { return file.readsFrom(at); }));
  EXPECT_LE(file.reads, 12);
}

}  // namespace
}  // namespace ot
