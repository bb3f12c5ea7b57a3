// Open-GOP videos damaged before one of their clean points: every frame the reader keeps is the
// frame the file shows at its time, and the frames after the clean point are kept, in order as
// after seeks back and forth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/media/media_error.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ot {
namespace {

using testing::largestDifference;
using testing::readFrameNumber;

// An MP4's HEVC pictures in the order they are stored (decoded): the time each is shown at and the
// type of its first slice (its units each behind a 4-byte length).
struct StoredPicture {
  double seconds = 0;
  int sliceType = -1;
};
std::vector<StoredPicture> storedPictures(const std::filesystem::path& path) {
  std::vector<StoredPicture> pictures;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(raw, [](AVFormatContext* c) { avformat_close_input(&c); });
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return pictures;
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  const AVRational base = input->streams[0]->time_base;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    StoredPicture picture{packet->pts * av_q2d(base)};
    for (int at = 0; at + 5 <= packet->size;) {
      const int length = packet->data[at] << 24 | packet->data[at + 1] << 16 | packet->data[at + 2] << 8 | packet->data[at + 3];
      const int type = packet->data[at + 4] >> 1 & 0x3F;
      if (type < 32) {
        picture.sliceType = type;
        break;
      }
      at += 4 + length;
    }
    pictures.push_back(picture);
    av_packet_unref(packet.get());
  }
  return pictures;
}

constexpr int kCraSlice = 21;
constexpr int kFirstLeadingSlice = 6;  // RADL and RASL pictures: 6 to 9
constexpr int kLastLeadingSlice = 9;

// An open-GOP video and the stretch of it spoiled: the frames shown from `from` up to `to` are
// lost; the clean point at `to` is whole, and so is every frame shown from it on.
struct OpenGopDamage {
  std::string name;
  testing::TestVideoSpec spec;
  std::function<void(const std::filesystem::path&)> spoil;
  double from = 0;
  double to = 0;
};

void PrintTo(const OpenGopDamage& c, std::ostream* out) { *out << c.name; }

class OpenGopAfterDamage : public ::testing::TestWithParam<OpenGopDamage> {};

// What the reader gives for frame `frame`'s time: "lost" when it names the frame damaged, the
// number the frame it hands shows otherwise, and when `clean` is given, whether its pixels are
// the clean file's.
std::string givenFor(VideoReader& spoiled, VideoReader* clean, double seconds) {
  try {
    const RasterImage image = spoiled.frameAt(seconds, 4000, 4000);
    std::string said = "frame " + std::to_string(readFrameNumber(image));
    if (clean != nullptr && largestDifference(image, clean->frameAt(seconds, 4000, 4000)) > 2) said += ", not the clean file's";
    return said;
  } catch (const VideoFrameDamagedError&) {
    return "lost";
  } catch (const MediaError& error) {
    return error.what();
  }
}

// x265 in MP4 with an open GOP, its packets shown from 20 to 60 s zeroed or overwritten: the
// frames from 60 to 64 s, whole in a decoder started at the CRA picture at 60 s, were named lost
// with the stretch. Moving past the bad data, the reader tried the CRA with its leading picture
// (shown before it, part of the stretch) and called it no place to start; at the next one it
// sought by that picture's presentation time, which an MP4's index, by decode times, places after
// the picture's own, and so started a keyframe later still. And the frames decoded before the
// stretch that the decoder still held back for reordering were named lost with it. Every frame
// of the file is asked for in order, then those around the clean point and a sample of the rest
// after seeks in a shuffled order: the stretch's and its first CRA's leading pictures are named,
// every other is the frame its time shows, near the clean point the clean file's picture.
TEST_P(OpenGopAfterDamage, FramesAfterTheCleanPointAreKept) {
  const OpenGopDamage& c = GetParam();
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "clean.mp4", c.spec);
  // The clean point after the stretch is a CRA picture with leading pictures, and so is the one
  // the stretch begins at, whose leading pictures (shown before it, predicted from it) are lost
  // with it.
  const std::vector<StoredPicture> pictures = storedPictures(dir / "clean.mp4");
  std::vector<int> leadingLost;
  bool cleanPointAtEnd = false;
  bool leadingAtEnd = false;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const bool leading = pictures[i].sliceType >= kFirstLeadingSlice && pictures[i].sliceType <= kLastLeadingSlice;
    if (std::abs(pictures[i].seconds - c.to) < 1e-3) cleanPointAtEnd = pictures[i].sliceType == kCraSlice;
    if (leading && i > 0 && std::abs(pictures[i - 1].seconds - c.to) < 1e-3) leadingAtEnd = true;
    if (leading && pictures[i].seconds < c.from && pictures[i].seconds > c.from - 1.0)
      leadingLost.push_back(static_cast<int>(std::lround(pictures[i].seconds * c.spec.fps)));
  }
  ASSERT_TRUE(cleanPointAtEnd) << "the picture at the stretch's end is no CRA";
  ASSERT_TRUE(leadingAtEnd) << "the CRA at the stretch's end has no leading pictures";
  ASSERT_FALSE(leadingLost.empty()) << "the CRA at the stretch's start has no leading pictures";
  std::filesystem::copy_file(dir / "clean.mp4", dir / "spoiled.mp4");
  c.spoil(dir / "spoiled.mp4");
  const int fps = c.spec.fps;
  auto expected = [&](int frame) {
    const double seconds = static_cast<double>(frame) / fps;
    const bool lost = (seconds >= c.from - 1e-6 && seconds < c.to - 1e-6) || std::ranges::find(leadingLost, frame) != leadingLost.end();
    return lost ? std::string("lost") : "frame " + std::to_string(frame % 1024);
  };
  // Frames near the clean point are compared with the clean file's pixels too.
  auto nearCleanPoint = [&](int frame) { return std::abs(static_cast<double>(frame) / fps - c.to) < 4.0; };
  // A little after each frame's time, so that the frame asked for is that one.
  auto timeOf = [&](int frame) { return (frame + 0.25) / fps; };
  {
    SCOPED_TRACE("in order");
    VideoReader spoiled(dir / "spoiled.mp4");
    VideoReader clean(dir / "clean.mp4");
    for (int frame = 0; frame < c.spec.frameCount; ++frame)
      EXPECT_EQ(givenFor(spoiled, nearCleanPoint(frame) ? &clean : nullptr, timeOf(frame)), expected(frame))
          << "at " << timeOf(frame) << " s";
  }
  std::vector<int> asked;
  for (int frame = 0; frame < c.spec.frameCount; ++frame)
    if (nearCleanPoint(frame) || frame % 17 == 0) asked.push_back(frame);
  unsigned state = 7;
  for (std::size_t i = asked.size(); i > 1; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(asked[i - 1], asked[(state >> 8) % i]);
  }
  SCOPED_TRACE("after shuffled seeks");
  VideoReader spoiled(dir / "spoiled.mp4");
  VideoReader clean(dir / "clean.mp4");
  for (const int frame : asked)
    EXPECT_EQ(givenFor(spoiled, nearCleanPoint(frame) ? &clean : nullptr, timeOf(frame)), expected(frame))
        << "at " << timeOf(frame) << " s";
}

// x265's open GOP, a CRA picture every 60 frames with 2 B-frames between references.
const testing::TestVideoSpec kX265OpenGop{.width = 320, .height = 180, .fps = 30, .frameCount = 2700, .codec = "libx265",
                                          .gopSize = 60, .maxBFrames = 2,
                                          .x265Params = "keyint=60:min-keyint=60:bframes=2:open-gop=1:scenecut=0"};

INSTANTIATE_TEST_SUITE_P(
    Damage, OpenGopAfterDamage,
    ::testing::Values(OpenGopDamage{"zeroed_packets", kX265OpenGop,
                                    [](const auto& path) { testing::zeroTestVideo(path, 20.0, 60.0); }, 20.0, 60.0},
                      OpenGopDamage{"random_packets", kX265OpenGop,
                                    [](const auto& path) { testing::garbleTestVideo(path, 20.0, 60.0); }, 20.0, 60.0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
