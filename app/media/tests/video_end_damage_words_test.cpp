// Videos whose last seconds are lost in each of the ways a file loses them, in each container:
// random bytes written over them where they lie (the file holds its whole data, unreadable),
// zeros over them to the end of the data (what a copy or a download that stopped leaves in
// space set aside for it), or the file cut short. What an extraction tells a person says which:
// frames that are there but cannot be read are damaged, frames whose bytes the file does not
// hold are missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

constexpr int kFps = 30;
constexpr double kSeconds = 20;
constexpr double kLostFrom = 15;

// How the file lost its last seconds: every byte from the first frame of kLostFrom on to the
// file's end random, or zeros, or the file cut there.
enum class EndLoss { randomBytes, zeros, cut };
// What the words say of them: the frames there damaged, or missing from the file; or, for a
// container that declares no length (a transport or program stream), the bytes that could not
// be read, or nothing (a stream cut short is a shorter stream).
enum class Told { damaged, missing, unreadableBytes, nothing };

struct EndDamage {
  std::string name;
  std::string container;
  std::string extension;
  std::string codec;
  EndLoss loss;
  Told told;
};

void PrintTo(const EndDamage& c, std::ostream* out) { *out << c.name; }

void loseTheEnd(const fs::path& path, EndLoss loss) {
  const auto all = static_cast<std::int64_t>(fs::file_size(path));
  switch (loss) {
    case EndLoss::randomBytes:
      testing::randomizeTestVideoBytesFrom(path, kLostFrom, all);
      return;
    case EndLoss::zeros:
      testing::zeroTestVideoBytesFrom(path, kLostFrom, all);
      return;
    case EndLoss::cut:
      testing::cutTestVideoBeforeFrame(path, static_cast<int>(kLostFrom * kFps));
      return;
  }
}

class VideoEndDamageWords : public ::testing::TestWithParam<EndDamage> {};

// Random bytes over the last 5 s, to the file's end, are damaged frames: the file holds every
// byte its container declares. A file cut short is missing them. An AVI's said nothing at all
// whichever way it lost them, its length the frames' with no word of the rest its headers state. Each container's words are
// held here together, so that a change to one container's keeps to the others'. Random bytes
// or zeros over a WMV's end had its reader look past them without end, twice past its 20 s limit.
TEST_P(VideoEndDamageWords, NamesTheLostEndDamagedWhereTheFileHoldsItsBytesAndMissingWhereNot) {
  const EndDamage& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path path = dir / ("clip." + c.extension);
  // An MP4's index first, as a camera that streams it writes it: what the end loses is frames.
  testing::writeTestVideo(path, {.fps = kFps, .frameCount = static_cast<int>(kSeconds * kFps), .codec = c.codec,
                                 .gopSize = kFps, .indexFirst = true, .container = c.container});
  loseTheEnd(path, c.loss);
  const auto result = extractVideoKeyframes(path, dir / "Scan", VideoFrameExtractionPreset::balanced, 10);
  const std::string words = videoSpansText(result);
  switch (c.told) {
    case Told::damaged:
      EXPECT_THAT(words, ::testing::MatchesRegex("The video's frames from 1[45]\\.[0-9] s to (its end at )?20\\.0 s "
                                                 "are damaged: none was taken from there\\."));
      break;
    case Told::missing:
      EXPECT_THAT(words, ::testing::MatchesRegex("The file's video data ends at 1[45]\\.[0-9] s, though its video runs "
                                                 "to 20\\.0 s: the rest is missing from the file, and no frame could "
                                                 "be taken from there\\."));
      break;
    case Told::unreadableBytes:
      EXPECT_THAT(words, ::testing::MatchesRegex("The last [0-9]+ KB of the file could not be read: its frames there "
                                                 "are lost\\."));
      break;
    case Told::nothing:
      EXPECT_EQ(words, "");
      break;
  }
}

std::vector<EndDamage> endDamages() {
  struct Container {
    std::string name, container, extension, codec;
    Told randomBytes, zeros, cut;
  };
  // An MP4's index lists every frame: what its data holds in their place, random bytes or
  // zeros, is their damaged data. An AVI's RIFF chunk, an ASF data object or a Matroska Segment
  // that ends in zeros is a download that stopped in the space set aside for it. A transport or program stream states
  // no length: what cannot be read is named by its bytes, and a stream cut short is a shorter one.
  const std::vector<Container> containers{
      {"mp4", "mp4", "mp4", "mpeg4", Told::damaged, Told::damaged, Told::missing},
      {"mov", "mov", "mov", "mpeg4", Told::damaged, Told::damaged, Told::missing},
      {"avi", "avi", "avi", "mpeg4", Told::damaged, Told::missing, Told::missing},
      {"wmv", "asf", "wmv", "wmv2", Told::damaged, Told::missing, Told::missing},
      {"matroska", "matroska", "mkv", "mpeg4", Told::damaged, Told::missing, Told::missing},
      {"ts", "mpegts", "ts", "mpeg4", Told::unreadableBytes, Told::unreadableBytes, Told::nothing},
      {"ps", "mpeg", "mpg", "mpeg2video", Told::unreadableBytes, Told::unreadableBytes, Told::nothing}};
  std::vector<EndDamage> cases;
  for (const Container& k : containers) {
    cases.push_back({k.name + "_random_bytes", k.container, k.extension, k.codec, EndLoss::randomBytes, k.randomBytes});
    cases.push_back({k.name + "_zeros", k.container, k.extension, k.codec, EndLoss::zeros, k.zeros});
    cases.push_back({k.name + "_cut", k.container, k.extension, k.codec, EndLoss::cut, k.cut});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, VideoEndDamageWords, ::testing::ValuesIn(endDamages()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
