// The frame handed for a time is the frame the video shows then, whatever the container and
// whatever damaged it: small videos that show their frame numbers, damaged in the ways files are
// (random bytes, zeros, another file's bytes after them, whole groups of pictures lost), each
// kept frame checked by the number it shows, read in order and after shuffled seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/media/media_error.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

constexpr int kFps = 30;
constexpr int kSeconds = 60;
constexpr int kGopFrames = 2 * kFps;
// A fragment per group of pictures, listed at the file's end, or not (a recording that stopped).
constexpr const char* kFragmented = "movflags=frag_keyframe+empty_moov";
constexpr const char* kFragmentedUnlisted = "movflags=frag_keyframe+empty_moov+skip_trailer";

// fragmentHeader: random bytes over the header of the fragment that holds `from` (2 s each).
enum class Damage { none, randomBytes, zeros, appendedRandomBytes, appendedCopy, fragmentHeader };

struct DamagedVideo {
  std::string name;
  std::string container;  // "mpegts", "matroska", "mp4"
  std::string extension;
  Damage damage = Damage::randomBytes;
  double from = 0;  // the stretch damaged, by the times its frames are shown
  double to = 0;
  int gopFrames = kGopFrames;
  std::string x264Params;  // the encoder's own settings ("bframes=3")
  std::string muxerOptions;  // the muxer's own ("movflags=frag_keyframe+empty_moov")
};

void PrintTo(const DamagedVideo& c, std::ostream* out) { *out << c.name; }

// What the reader told of one time: the number the frame handed shows, or that none is handed
// and whether it named the time damaged.
struct Told {
  int shown = -1;  // -1: no frame handed
  bool namedDamaged = false;
  std::string why;
};

Told ask(VideoReader& video, double seconds) {
  try {
    return {testing::readFrameNumber(video.frameAt(seconds, 4000, 4000)), false, {}};
  } catch (const VideoFrameDamagedError& error) {
    return {-1, true, error.what()};
  } catch (const MediaError& error) {
    return {-1, false, error.what()};
  }
}

// Writes the clip and damages it as the case says.
void makeDamagedVideo(const DamagedVideo& c, const fs::path& dir, const fs::path& path) {
  const testing::TestVideoSpec spec{.fps = kFps, .frameCount = kSeconds * kFps, .codec = "libx264",
                                    .gopSize = c.gopFrames, .container = c.container,
                                    .x264Params = c.x264Params, .muxerOptions = c.muxerOptions};
  testing::writeTestVideo(path, spec);
  switch (c.damage) {
    case Damage::none: break;
    case Damage::randomBytes: testing::randomizeTestVideoBytes(path, c.from, c.to); break;
    case Damage::zeros: testing::zeroTestVideoBytes(path, c.from, c.to); break;
    case Damage::fragmentHeader: testing::overwriteMp4FragmentHeader(path, static_cast<int>(c.from / 2) + 1, 584); break;
    case Damage::appendedRandomBytes: testing::appendRandomBytes(path, std::uint64_t{4} << 20); break;
    case Damage::appendedCopy: {
      const fs::path other = dir / ("other." + c.extension);
      testing::writeTestVideo(other, spec);
      std::ifstream in(other, std::ios::binary);
      std::ofstream(path, std::ios::binary | std::ios::app) << in.rdbuf();
      break;
    }
  }
}

class DamagedVideoFrames : public ::testing::TestWithParam<DamagedVideo> {};

// A transport stream whose whole groups of pictures from 28 to 30 s were overwritten named
// nothing: the demuxer passes over bytes that hold no packets without a sign, and the frame
// before the stretch (27.87 s) was handed for every time up to 30 s. Bytes overwritten inside a
// group of pictures (28.3 to 29.7 s) were named only in part, and in order as after shuffled
// seeks the frame at 28.17 s was handed for the times after it. Every frame handed, at its
// own time and a little after, in order and after shuffled seeks, is the one the video shows
// then; the damaged stretch is named, and it costs no more than the frames up to the first
// keyframe after it. A clean program stream was handed the frame of 2.07 s for every time up to
// 1.93 s, and frames a frame early or late all through: its demuxer sought to its start landed
// seconds in, a keyframe it stamps no time on stood for any time, and where two frames begin in
// one of its packets both were given the second one's time. A fragmented MP4 with H.264's
// B-frames, a fragment per 2 s, damaged from 28.5 to 31.3 s or over the header of the fragment at
// 30 s, named 32-34 s lost in order too (decoding went on a keyframe late), and after a seek into
// the lost fragment 4-32 s (its demuxer landed at 2 s and read on into the fragment after it).
TEST_P(DamagedVideoFrames, EveryFrameHandedIsTheOneShownAtItsTime) {
  const DamagedVideo& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / ("video." + c.extension);
  makeDamagedVideo(c, dir, path);
  const bool damagedInside = c.to > c.from;
  // What damage may cost: from a little before the stretch (the pictures stored after its first
  // frame and shown before it) to the first keyframe after it.
  const double mayLoseFrom = c.from - 0.5;
  const double gopSeconds = static_cast<double>(c.gopFrames) / kFps;
  const double mayLoseTo = std::ceil(c.to / gopSeconds) * gopSeconds + 0.5;
  std::vector<int> inOrder;
  for (int frame = 0; frame < kSeconds * kFps; ++frame) inOrder.push_back(frame);
  std::vector<int> shuffled = inOrder;
  unsigned state = 7;
  for (std::size_t i = shuffled.size(); i > 1; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(shuffled[i - 1], shuffled[(state >> 8) % i]);
  }
  shuffled.resize(300);
  // ... and as many seeks inside the stretch, where a frame from before it was handed.
  for (int frame = static_cast<int>(c.from * kFps); frame < static_cast<int>(c.to * kFps); frame += 3)
    shuffled.insert(shuffled.begin() + (frame * 7) % static_cast<int>(shuffled.size()), frame);
  for (const auto& [way, order] : {std::pair{"in order", inOrder}, std::pair{"after shuffled seeks", shuffled}}) {
    SCOPED_TRACE(way);
    VideoReader video(path);
    int namedInside = 0;
    for (const int frame : order) {
      for (const double seconds : {frame / double(kFps), (frame + 0.4) / kFps}) {
        SCOPED_TRACE(::testing::Message() << "at " << seconds << " s");
        const Told told = ask(video, seconds);
        const bool mayBeLost = damagedInside && seconds >= mayLoseFrom && seconds < mayLoseTo;
        if (told.shown >= 0) {
          EXPECT_EQ(told.shown, frame % 1024);
        } else {
          EXPECT_TRUE(mayBeLost) << told.why;
          EXPECT_TRUE(told.namedDamaged) << told.why;
          if (seconds >= c.from && seconds < c.to) ++namedInside;
        }
      }
    }
    if (damagedInside) {
      EXPECT_GT(namedInside, 0) << "the damaged stretch is named";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, DamagedVideoFrames,
    ::testing::Values(
        DamagedVideo{"ts_random_gops_28_32", "mpegts", "ts", Damage::randomBytes, 28, 32},
        DamagedVideo{"ts_zeros_gops_28_32", "mpegts", "ts", Damage::zeros, 28, 32},
        DamagedVideo{"ts_random_gop_28_30", "mpegts", "ts", Damage::randomBytes, 28, 30},
        DamagedVideo{"ts_zeros_gop_28_30", "mpegts", "ts", Damage::zeros, 28, 30},
        DamagedVideo{"ts_random_unaligned", "mpegts", "ts", Damage::randomBytes, 28.5, 31.3},
        DamagedVideo{"ts_random_in_one_gop", "mpegts", "ts", Damage::randomBytes, 28.3, 29.7},
        DamagedVideo{"ts_zeros_in_one_gop", "mpegts", "ts", Damage::zeros, 28.3, 29.7},
        DamagedVideo{"ts_random_over_a_keyframe", "mpegts", "ts", Damage::randomBytes, 29.5, 30.5},
        DamagedVideo{"ts_random_unaligned_long", "mpegts", "ts", Damage::randomBytes, 28.5, 33.7},
        DamagedVideo{"ts_appended_copy", "mpegts", "ts", Damage::appendedCopy},
        DamagedVideo{"ts_appended_random", "mpegts", "ts", Damage::appendedRandomBytes},
        DamagedVideo{"mkv_random_gops_28_32", "matroska", "mkv", Damage::randomBytes, 28, 32},
        DamagedVideo{"mkv_zeros_gops_28_32", "matroska", "mkv", Damage::zeros, 28, 32},
        DamagedVideo{"mkv_random_unaligned", "matroska", "mkv", Damage::randomBytes, 28.5, 31.3},
        DamagedVideo{"mp4_random_gops_28_32", "mp4", "mp4", Damage::randomBytes, 28, 32},
        DamagedVideo{"mp4_zeros_gops_28_32", "mp4", "mp4", Damage::zeros, 28, 32},
        DamagedVideo{"mp4_random_unaligned", "mp4", "mp4", Damage::randomBytes, 28.5, 31.3},
        DamagedVideo{"mp4_appended_random", "mp4", "mp4", Damage::appendedRandomBytes},
        DamagedVideo{"mkv_appended_copy", "matroska", "mkv", Damage::appendedCopy},
        DamagedVideo{"avi_random_gops_28_32", "avi", "avi", Damage::randomBytes, 28, 32},
        DamagedVideo{"avi_zeros_unaligned", "avi", "avi", Damage::zeros, 28.5, 31.3},
        DamagedVideo{"fmp4_random_gops_28_32", "mp4", "mp4", Damage::randomBytes, 28, 32, kGopFrames, {}, kFragmented},
        DamagedVideo{"fmp4_zeros_gops_28_32", "mp4", "mp4", Damage::zeros, 28, 32, kGopFrames, {}, kFragmented},
        DamagedVideo{"fmp4_random_unaligned", "mp4", "mp4", Damage::randomBytes, 28.5, 31.3, kGopFrames, {}, kFragmented},
        DamagedVideo{"fmp4_header_at_30_s", "mp4", "mp4", Damage::fragmentHeader, 30, 32, kGopFrames, {}, kFragmented},
        DamagedVideo{"fmp4_unlisted_random_unaligned", "mp4", "mp4", Damage::randomBytes, 28.5, 31.3, kGopFrames, {},
                     kFragmentedUnlisted},
        DamagedVideo{"fmp4_unlisted_header_at_30_s", "mp4", "mp4", Damage::fragmentHeader, 30, 32, kGopFrames, {},
                     kFragmentedUnlisted},
        DamagedVideo{"mkv_gop_250_3_bframes_unaligned", "matroska", "mkv", Damage::randomBytes, 28.5, 31.3, 250, "bframes=3"},
        DamagedVideo{"mkv_gop_250_3_bframes_over_a_keyframe", "matroska", "mkv", Damage::randomBytes, 33, 34, 250, "bframes=3"},
        DamagedVideo{"ps_clean", "mpeg", "mpg", Damage::none},
        DamagedVideo{"ps_clean_no_bframes", "mpeg", "mpg", Damage::none, 0, 0, kGopFrames, "bframes=0"},
        DamagedVideo{"ps_clean_2_bframes", "mpeg", "mpg", Damage::none, 0, 0, kGopFrames, "bframes=2"},
        DamagedVideo{"ps_clean_3_bframes_gop_250", "mpeg", "mpg", Damage::none, 0, 0, 250, "bframes=3"},
        DamagedVideo{"ps_clean_3_bframes_gop_12", "mpeg", "mpg", Damage::none, 0, 0, 12, "bframes=3"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
