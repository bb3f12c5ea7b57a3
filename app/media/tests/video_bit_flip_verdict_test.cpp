// Videos with one bit flipped in each of 20 of their 600 frames, every frame's verdict checked
// against what FFmpeg's decoder alone makes of the same data and against the clean file, read
// through the picture readers as extraction and playback read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/media/media_error.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

using testing::largestDifference;

struct FlippedVideo {
  std::string name;
  testing::TestVideoSpec spec;
  std::string extension;
  // How many clean frames each packet told of may cost beside the frames decoded through it.
  int cleanLostPerToldPacket = 1;
  // Which frames and bits are flipped.
  std::uint32_t seed = 2026;
};

void PrintTo(const FlippedVideo& c, std::ostream* out) { *out << c.name; }

// How the frames came out of the reader, beside what FFmpeg's own decode of the same data makes
// of them.
struct Tally {
  int cleanGiven = 0;    // given, the clean file's frame
  int damagedGiven = 0;  // given, though not the clean file's frame
  int damagedFound = 0;  // named damaged, and not the clean file's frame
  int cleanLost = 0;     // named damaged, though FFmpeg decodes it as the clean file's frame
};

// Each frame of `spoiledPath` asked for in order and then after seeks: its verdict ("ok": the
// clean file's frame, "damaged", or what else came), the same either way, tallied.
Tally judgeEveryFrame(const std::filesystem::path& cleanPath, const std::filesystem::path& spoiledPath,
                      const testing::TestVideoSpec& spec) {
  const int fps = spec.fps;
  const int frames = spec.frameCount;
  const auto cleanDecode = testing::decodeEveryFrame(cleanPath, fps).frames;
  const auto spoiledDecode = testing::decodeEveryFrame(spoiledPath, fps).frames;
  const auto decodesClean = [&](int frame) {
    const auto at = static_cast<std::size_t>(frame);
    return at < cleanDecode.size() && at < spoiledDecode.size() && cleanDecode[at] && spoiledDecode[at] &&
           *cleanDecode[at] == *spoiledDecode[at];
  };
  std::vector<RasterImage> clean;
  {
    VideoReader video(cleanPath);
    for (int frame = 0; frame < frames; ++frame) clean.push_back(video.frameAt(frame / static_cast<double>(fps), 4000, 4000));
  }
  const auto verdicts = [&](VideoReader& video, const std::vector<int>& order) {
    std::vector<std::string> told(static_cast<std::size_t>(frames));
    for (const int frame : order) {
      std::string& verdict = told[static_cast<std::size_t>(frame)];
      try {
        const int off = largestDifference(video.frameAt(frame / static_cast<double>(fps), 4000, 4000),
                                          clean[static_cast<std::size_t>(frame)]);
        verdict = off <= 2 && decodesClean(frame) ? "ok" : "a frame " + std::to_string(off) + " levels off";
      } catch (const VideoFrameDamagedError&) {
        verdict = "damaged";
      } catch (const MediaError& error) {
        verdict = error.what();
      }
    }
    return told;
  };
  std::vector<int> inOrder(static_cast<std::size_t>(frames));
  for (int frame = 0; frame < frames; ++frame) inOrder[static_cast<std::size_t>(frame)] = frame;
  std::vector<int> shuffled = inOrder;
  unsigned state = 13;
  for (std::size_t i = shuffled.size(); i > 1; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(shuffled[i - 1], shuffled[(state >> 8) % i]);
  }
  std::vector<std::string> toldInOrder;
  {
    VideoReader video(spoiledPath);
    toldInOrder = verdicts(video, inOrder);
  }
  VideoReader video(spoiledPath);
  const std::vector<std::string> toldAfterSeeks = verdicts(video, shuffled);
  Tally tally;
  for (const int frame : inOrder) {
    const auto at = static_cast<std::size_t>(frame);
    EXPECT_EQ(toldAfterSeeks[at], toldInOrder[at]) << "frame " << frame << " after seeks";
    if (toldInOrder[at] == "ok") {
      ++tally.cleanGiven;
    } else if (toldInOrder[at] == "damaged") {
      ++(decodesClean(frame) ? tally.cleanLost : tally.damagedFound);
    } else if (toldInOrder[at].starts_with("a frame ")) {
      ++tally.damagedGiven;
      // Only a damaged frame is given that is not the clean file's.
      EXPECT_FALSE(decodesClean(frame)) << "frame " << frame << ": " << toldInOrder[at];
    } else {
      ADD_FAILURE() << "frame " << frame << ": " << toldInOrder[at];
    }
  }
  return tally;
}

class FlippedBits : public ::testing::TestWithParam<FlippedVideo> {};

// An AVI's packets carry only their decode times: a damaged B-frame there cost every frame up to
// the next keyframe (139 clean frames of 600), as did one whose decoder told only that its
// slice ended early or that an escape code lost its marker; frames got other verdicts after
// seeks than in order, and the last ones were told to lie past the data's end, at 3e17 s. The
// AV1 decoder, on threads of its own, tells a few packets late that a packet failed: the frame
// before it was given for the times of the frames lost after it, and where no keyframe followed,
// those times were told to lie past the end of the data. Where
// the decoder tells of a packet's damage, no frame decoded through it is given, and hardly a
// clean frame is lost beside; each frame gets one verdict whichever way it is reached. The
// counts over all 20 flipped bits, told of or not, are printed: the README's damage paragraph
// says what they are.
TEST_P(FlippedBits, NoFrameDecodedThroughDamageTheDecoderTellsOfIsGiven) {
  const FlippedVideo& c = GetParam();
  const auto dir = testing::scratchFolder();
  const auto cleanPath = dir / ("clean." + c.extension);
  const auto spoiledPath = dir / ("spoiled." + c.extension);
  const auto toldPath = dir / ("told." + c.extension);
  testing::writeTestVideo(cleanPath, c.spec);
  std::filesystem::copy_file(cleanPath, spoiledPath);
  const std::vector<int> flipped = testing::flipSeededBitsInTestVideo(spoiledPath, 20, c.seed);
  // The same bits flipped in the frames whose damage the decoder tells of, and no others. A
  // packet an earlier flip's damage spoiled may be told of where its own flip is not: the frames
  // are narrowed down until the decoder tells of each one's own packet.
  std::vector<int> told = flipped;
  for (std::size_t before = 0; before != told.size();) {
    before = told.size();
    std::filesystem::copy_file(cleanPath, toldPath, std::filesystem::copy_options::overwrite_existing);
    testing::flipSeededBitsInTestVideoFrames(toldPath, told, c.seed);
    const std::vector<int> toldOf = testing::decodeEveryFrame(toldPath, c.spec.fps).toldDamaged;
    std::vector<int> still;
    std::ranges::set_intersection(told, toldOf, std::back_inserter(still));
    told = still;
  }
  ASSERT_FALSE(told.empty()) << "the decoder told of none of the flipped bits";
  {
    SCOPED_TRACE("every bit flipped");
    const Tally all = judgeEveryFrame(cleanPath, spoiledPath, c.spec);
    std::cout << c.name << ", " << told.size() << " of " << flipped.size() << " flipped bits told of: " << all.cleanGiven
              << " clean frames given, " << all.cleanLost << " clean frames named damaged, " << all.damagedFound
              << " damaged frames named damaged, " << all.damagedGiven << " damaged frames given\n";
  }
  SCOPED_TRACE("the bits the decoder tells of");
  const Tally tally = judgeEveryFrame(cleanPath, toldPath, c.spec);
  std::cout << c.name << ", only the " << told.size() << " told of: " << tally.cleanGiven << " clean frames given, "
            << tally.cleanLost << " clean frames named damaged, " << tally.damagedFound << " damaged frames named damaged\n";
  EXPECT_EQ(tally.damagedGiven, 0);
  EXPECT_GT(tally.damagedFound, 0);
  // What the decoder tells of costs the frames decoded through it, and hardly any other.
  EXPECT_LE(tally.cleanLost, c.cleanLostPerToldPacket * static_cast<int>(told.size()));
}

// x264's own defaults, which the test videos' faster preset leaves out, on one thread so that
// every machine writes the same bytes: three B-frames in a pyramid, three references, weighted
// prediction.
constexpr const char* kX264Defaults =
    "threads=1:ref=3:subme=7:mixed-refs=1:rc-lookahead=40:me=hex:trellis=1:weightp=2:8x8dct=1:mbtree=1:"
    "partitions=p8x8,b8x8,i8x8,i4x4:direct=spatial:b-adapt=1:bframes=3:b-pyramid=normal";

INSTANTIATE_TEST_SUITE_P(
    Codecs, FlippedBits,
    ::testing::Values(
        FlippedVideo{"h264_b_frames_192x108",
                     {.width = 192, .height = 108, .fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 250,
                      .x264Params = kX264Defaults},
                     "mp4"},
        FlippedVideo{"h264_b_frames_320x180",
                     {.width = 320, .height = 180, .fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 250,
                      .x264Params = kX264Defaults},
                     "mp4"},
        // Matroska: its demuxer gives no packet's damage of its own, so all of it is the decoder's.
        FlippedVideo{"h264_b_frames_matroska",
                     {.width = 320, .height = 180, .fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 250,
                      .container = "matroska", .x264Params = kX264Defaults},
                     "mkv"},
        // ... among them three bits the decoder decodes without a word, whatever checks it is
        // opened with (every error recognition flag FFmpeg has): the one in the frame at 10.97 s
        // changes it and the frames predicted from it up to the next damage it tells of (19
        // frames to 11.60 s), which nothing the decoder says tells from clean ones.
        FlippedVideo{"h264_b_frames_matroska_silent_bits",
                     {.width = 320, .height = 180, .fps = 30, .frameCount = 600, .codec = "libx264", .gopSize = 250,
                      .container = "matroska", .x264Params = kX264Defaults},
                     "mkv",
                     1,
                     99},
        FlippedVideo{"mpeg4_b_frames_avi",
                     {.fps = 30, .frameCount = 600, .gopSize = 60, .container = "avi", .maxBFrames = 2},
                     "avi"},
        // Other bits: among them one that gives a coefficient a level no picture holds, which the
        // decoder clamped and told nothing of.
        FlippedVideo{"mpeg4_b_frames_avi_other_bits",
                     {.fps = 30, .frameCount = 600, .gopSize = 60, .container = "avi", .maxBFrames = 2},
                     "avi",
                     1,
                     99},
        FlippedVideo{"mpeg4_b_frames_avi_more_bits",
                     {.fps = 30, .frameCount = 600, .gopSize = 60, .container = "avi", .maxBFrames = 2},
                     "avi",
                     1,
                     7},
        // libaom's hidden frames, each shown later by a packet of a few bytes. A frame such a
        // packet shows again, decoded before the damage, is named damaged with the frames after
        // it; so are the frames of the packets in flight when the decoder, on threads of its own,
        // tells a few packets late that one of them failed.
        FlippedVideo{"av1",
                     {.fps = 30, .frameCount = 600, .codec = "libaom-av1", .gopSize = 60,
                      .encoderOptions = "cpu-used=8:crf=30:b=0"},
                     "mp4",
                     3},
        // ... and without them, each packet a frame shown as it is decoded.
        FlippedVideo{"av1_realtime",
                     {.fps = 30, .frameCount = 600, .codec = "libaom-av1", .gopSize = 60,
                      .encoderOptions = "cpu-used=8:usage=realtime:crf=20:b=0"},
                     "mp4"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
