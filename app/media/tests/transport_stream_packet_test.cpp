// A transport stream's video packets read by their own transport packets: whether one is whole
// (each in its place and counting on from the one before, as far as its data goes), and the
// times they are stamped with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/transport_stream_sync.h"
#include "app/media/video/video_decoder_limits.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

constexpr int kVideoPid = 256;  // where FFmpeg's muxer puts the first stream
constexpr std::int64_t kPacket = 188;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int pidAt(const std::string& bytes, std::int64_t at) {
  return ((static_cast<unsigned char>(bytes[at + 1]) & 0x1f) << 8) | static_cast<unsigned char>(bytes[at + 2]);
}
bool startsAt(const std::string& bytes, std::int64_t at) { return (static_cast<unsigned char>(bytes[at + 1]) & 0x40) != 0; }

// The video's transport packets from its first frame's on: where each is.
std::vector<std::int64_t> firstFramesPackets(const std::string& bytes) {
  std::vector<std::int64_t> packets;
  for (std::int64_t at = 0; at + kPacket <= static_cast<std::int64_t>(bytes.size()); at += kPacket) {
    if (pidAt(bytes, at) != kVideoPid) continue;
    if (startsAt(bytes, at) && !packets.empty()) break;
    if (startsAt(bytes, at) || !packets.empty()) packets.push_back(at);
  }
  return packets;
}

TEST(TransportStreamPacket, IsWholeWhereEachOfItsPacketsIsInPlaceAndCountsOn) {
  const auto dir = testing::scratchFolder();
  const fs::path clean = dir / "clean.ts";
  testing::writeTestVideo(clean, {.fps = 30, .frameCount = 30, .gopSize = 30, .container = "mpegts"});
  const std::string bytes = readAll(clean);
  const auto packets = firstFramesPackets(bytes);
  ASSERT_GE(packets.size(), 4u);
  const std::int64_t first = packets.front();
  // The frame's data as far as its first three packets hold it.
  const std::int64_t size = 2 * 184;
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    std::int64_t at;
    std::optional<bool> whole;
  };
  const Case cases[] = {
      {"as written", [](std::string&) {}, first, true},
      {"another file's byte for its second packet's sync", [&](std::string& b) { b[packets[1]] = 0x12; }, first, false},
      {"its second packet counting on by two",
       [&](std::string& b) { b[packets[1] + 3] = static_cast<char>((b[packets[1] + 3] & 0xf0) | ((b[packets[1] + 3] + 1) & 0x0f)); },
       first, false},
      {"its fourth packet damaged, past its data", [&](std::string& b) { b[packets[3]] = 0x12; }, first, true},
      {"asked where no packet of it starts", [](std::string&) {}, packets[1], std::nullopt},
      {"asked inside a packet", [](std::string&) {}, first + 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = bytes;
    c.change(changed);
    const fs::path path = dir / "changed.ts";
    writeAll(path, changed);
    EXPECT_EQ(transportStreamPacketIsWhole(path, c.at, size, kVideoPid, kMostBytesForAPacket), c.whole);
  }
  EXPECT_FALSE(transportStreamPacketIsWhole(dir / "missing.ts", first, size, kVideoPid, kMostBytesForAPacket));
}

// A stream's stamps read by its packets' headers: each frame's own time, one frame's ticks after
// the one before; past bytes that hold no packets, the first frame after them.
TEST(TransportStreamPacket, StampsAreTheFramesOwnTimes) {
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / "clip.ts";
  testing::writeTestVideo(path, {.fps = 30, .frameCount = 90, .gopSize = 30, .container = "mpegts"});
  constexpr std::int64_t kFrameTicks = 90000 / 30;
  std::vector<TransportStreamStamps::Stamp> stamps;
  {
    TransportStreamStamps read(path, kVideoPid);
    for (std::int64_t at = 0; stamps.size() < 90;) {
      const auto stamp = read.firstFrom(at, std::int64_t{1} << 20);
      if (!stamp) break;
      stamps.push_back(*stamp);
      at = stamp->byte + 1;
    }
    EXPECT_FALSE(read.firstFrom(stamps.back().byte + 1, std::int64_t{1} << 20));
  }
  ASSERT_EQ(stamps.size(), 90u);
  const std::string bytes = readAll(path);
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_EQ(pidAt(bytes, stamps[i].byte), kVideoPid);
    EXPECT_TRUE(startsAt(bytes, stamps[i].byte));
    if (i > 0) {
      EXPECT_EQ(stamps[i].pts - stamps[i - 1].pts, kFrameTicks) << i;
    }
  }
  // Frames 30 to 59 become another file's bytes, a few bytes off the packets' grid.
  std::string changed = bytes;
  for (std::int64_t at = stamps[30].byte + 5; at < stamps[60].byte + 5; ++at) changed[at] = static_cast<char>((at * 7919) % 251);
  const fs::path damaged = dir / "damaged.ts";
  writeAll(damaged, changed);
  TransportStreamStamps read(damaged, kVideoPid);
  const auto after = read.firstFrom(stamps[40].byte, std::int64_t{1} << 20);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->pts, stamps[61].pts);
  EXPECT_FALSE(read.firstFrom(stamps[40].byte, 1000));
  EXPECT_FALSE(TransportStreamStamps(dir / "missing.ts", kVideoPid).firstFrom(0, std::int64_t{1} << 20));
}

}  // namespace
}  // namespace ot
