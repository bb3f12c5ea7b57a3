#include "app/media/extraction/frame_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/media_error.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/readers/video_reader.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using P = VideoFrameExtractionPreset;

TEST(FrameBudget, PresetsByDuration) {
  struct Case {
    double duration;
    std::int64_t budgets[4];     // auto, fewer, balanced, more
    std::int64_t candidates[4];
  };
  const Case cases[] = {
      {0.5, {1, 1, 1, 1}, {3, 2, 2, 2}},
      {10, {15, 10, 15, 20}, {45, 20, 30, 40}},
      {60, {90, 60, 90, 120}, {270, 120, 180, 240}},
      {121, {181, 121, 182, 242}, {543, 242, 364, 484}},
      {300, {270, 300, 450, 600}, {810, 600, 900, 1200}},
      {601, {421, 601, 902, 1202}, {1263, 1202, 1804, 2404}},
      {3600, {870, 3600, 5400, 7200}, {2610, 7200, 10800, 14400}},
  };
  for (const Case& c : cases) {
    for (int p = 0; p < 4; ++p) {
      const auto preset = allVideoFrameExtractionPresets()[p];
      const auto budget = targetFrameCount(preset, c.duration, std::nullopt);
      EXPECT_EQ(budget, c.budgets[p]) << c.duration << " s " << rawValue(preset);
      EXPECT_EQ(candidateFrameCount(preset, budget, c.duration), c.candidates[p])
          << c.duration << " s " << rawValue(preset);
    }
  }
  EXPECT_EQ(autoTargetFrameCount(120), 180);
  EXPECT_EQ(autoTargetFrameCount(600), 420);
}

TEST(FrameBudget, LimitsAndUnusableDurations) {
  EXPECT_EQ(targetFrameCount(P::automatic, 300, 100), 100);
  EXPECT_EQ(candidateFrameCount(P::automatic, 100, 300), 300);
  EXPECT_EQ(targetFrameCount(P::automatic, 300, 0), 1);
  EXPECT_EQ(candidateFrameCount(P::automatic, 1, 300), 3);
  EXPECT_EQ(candidateFrameCount(P::more, 1, 300), 2);
  EXPECT_EQ(targetFrameCount(P::balanced, 300, -5), 1);
  EXPECT_EQ(targetFrameCount(P::balanced, 10, 1000), 15);
  for (double d : {0.0, -3.0, double(INFINITY), double(NAN)}) {
    EXPECT_EQ(targetFrameCount(P::more, d, 50), 1);
    EXPECT_EQ(candidateFrameCount(P::more, 7, d), 7);
  }
}

// A length a reader states may be any double: 1e300 s made a count past any integer (undefined
// behaviour, 1 frame on this machine). The count saturates, growing with the length.
TEST(FrameBudget, AVastLengthSaturatesTheCount) {
  for (auto preset : allVideoFrameExtractionPresets()) {
    SCOPED_TRACE(rawValue(preset));
    const std::int64_t large = targetFrameCount(preset, 1e12, std::nullopt);
    EXPECT_GT(large, 1000000);
    EXPECT_GE(targetFrameCount(preset, 1e300, std::nullopt), large);
    EXPECT_GE(targetFrameCount(preset, std::numeric_limits<double>::max(), std::nullopt), large);
    EXPECT_EQ(targetFrameCount(preset, 1e300, 50), 50);
  }
}

TEST(FrameBudget, PresetRawValues) {
  for (auto preset : allVideoFrameExtractionPresets()) {
    EXPECT_EQ(videoFrameExtractionPresetFromRaw(rawValue(preset)), preset);
  }
  EXPECT_EQ(rawValue(P::automatic), "auto");
  EXPECT_FALSE(videoFrameExtractionPresetFromRaw("Auto"));
  EXPECT_FALSE(videoFrameExtractionPresetFromRaw("dense"));
  EXPECT_EQ(VideoFrameExtractionError(VideoFrameExtractionErrorCode::unreadableVideo).what(),
            std::string("The video could not be read."));
  EXPECT_EQ(VideoFrameExtractionError(VideoFrameExtractionErrorCode::cannotWriteFrame).what(),
            std::string("A frame could not be saved."));
}

std::string readablePart(const std::string& name) {
  // The name without its fingerprint: "<readable>-<8 hex>-frames".
  EXPECT_TRUE(name.ends_with("-frames")) << name;
  EXPECT_GT(name.size(), 16u);
  return name.substr(0, name.size() - 16);
}

TEST(FramesFolders, NamesKeepLettersAndDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"/c/IMG_0042.MOV", "IMG-0042"},    {"/c/My trip (2).mp4", "My-trip-2"},
      {"/c/clip.final.mov", "clip-final"}, {"/c/__.mov", "video"},
      {"/c/Café_über.mov", "Café-über"},  {"/c/noextension", "noextension"},
  };
  for (const auto& [path, readable] : cases) {
    EXPECT_EQ(readablePart(videoFramesFolderName(path)), readable) << path;
  }
}

TEST(FramesFolders, NamesDoNotCollide) {
  EXPECT_NE(videoFramesFolderName("/c/a_b.mov"), videoFramesFolderName("/c/a-b.mp4"));
  EXPECT_NE(videoFramesFolderName("/c/day1/IMG_1.MOV"), videoFramesFolderName("/c/day2/IMG_1.MOV"));
  EXPECT_EQ(videoFramesFolderName("/c/day1/IMG_1.MOV"), videoFramesFolderName("/c/day1/./IMG_1.MOV"));
  EXPECT_EQ(videoFramesFolderPath("/c/v.mp4", "/p/Scan.orvaletamrik"),
            fs::path("/p/Scan.orvaletamrik/Media/Frames") / videoFramesFolderName("/c/v.mp4"));
}

void touch(const fs::path& path, const std::string& content = "x") {
  std::ofstream(path) << content;
}

TEST(FramesFolders, CountsOnlyFrameJpegs) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "v.mp4";
  EXPECT_EQ(countExtractedFrames(video, dir), 0);  // no folder yet
  const auto folder = videoFramesFolderPath(video, dir);
  fs::create_directories(folder);
  for (const char* name : {"frame_00001.jpg", "frame_00002.JPG", "Frame_00003.jpg", "frame_00004.jpeg",
                           ".frame_00005.jpg", "keyframe-selection.json", "other.jpg"}) {
    touch(folder / name);
  }
  EXPECT_EQ(countExtractedFrames(video, dir), 2);
}

TEST(FramesFolders, RemovalOfWhatExists) {
  const auto dir = testing::scratchFolder();
  EXPECT_NO_THROW(removeScopedItemIfExists(dir / "nothing", dir));
  fs::create_directories(dir / "Media" / "Frames" / "a-frames");
  touch(dir / "Media" / "Frames" / "a-frames" / "frame_00001.jpg");
  fs::create_symlink(dir / "gone", dir / "dangling");
  removeScopedItemIfExists(dir / "dangling", dir);
  EXPECT_FALSE(fs::is_symlink(dir / "dangling"));
  fs::create_directories(dir / "elsewhere");
  EXPECT_THROW(removeScopedItemIfExists(dir / "Media" / ".." / ".." / "elsewhere", dir / "Media"),
               fs::filesystem_error);
  EXPECT_THROW(removeScopedItemIfExists(dir / "elsewhere", dir / "Media"), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
  removeAllExtractedFrames(dir);
  EXPECT_FALSE(fs::exists(dir / "Media" / "Frames"));
  EXPECT_TRUE(fs::exists(dir / "Media"));
}

struct Extracted {
  std::vector<VideoFrameExtractionProgress> reports;
  fs::path folder;
};

std::map<std::string, std::string> folderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = readFile(entry.path());
  }
  return contents;
}

std::vector<std::string> hiddenEntries(const fs::path& root) {
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with('.')) hidden.push_back(entry.path().filename().string());
  }
  return hidden;
}

TEST(FrameExtraction, WritesTheNearestFramesOfTheSelectionWithItsManifest) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "walk_around.mp4";
  testing::writeTestVideo(video, {.fps = 30, .frameCount = 60});  // 2 s
  std::vector<VideoFrameExtractionProgress> reports;
  const auto result = extractVideoKeyframes(video, dir / "Scan", P::balanced, std::nullopt,
                                            [&](const auto& p) { reports.push_back(p); });
  const fs::path folder = result.folder;
  EXPECT_EQ(folder, videoFramesFolderPath(video, dir / "Scan"));
  EXPECT_TRUE(result.lostSpans.empty());

  // Budget 3 of 6 candidates at the middles of six slices of 2 s.
  const auto manifest = readKeyframeSelectionManifest(folder);
  EXPECT_EQ(manifest.schemaVersion, 1);
  EXPECT_EQ(manifest.preset, "balanced");
  EXPECT_EQ(manifest.videoPath, video.string());
  EXPECT_NEAR(manifest.durationSeconds, 2.0, 1e-6);
  EXPECT_EQ(manifest.analyzedFrameCount, 6);
  ASSERT_EQ(manifest.frames.size(), 6u);
  const std::int64_t n = manifest.selectedFrameCount;
  EXPECT_EQ(n, 3);

  std::vector<VideoFrameExtractionProgress> expected;
  for (int i = 0; i <= 6; ++i) expected.push_back({i, 6, "candidate frames"});
  for (int j = 0; j <= n; ++j) expected.push_back({j, n, "selected frames"});
  EXPECT_EQ(reports, expected);

  int written = 0;
  double lastTime = -1;
  for (std::size_t i = 0; i < manifest.frames.size(); ++i) {
    const auto& frame = manifest.frames[i];
    EXPECT_EQ(frame.candidateIndex, static_cast<std::int64_t>(i));
    EXPECT_NEAR(frame.requestedTimeSeconds, 2.0 * (i + 0.5) / 6, 1e-9);
    EXPECT_EQ(frame.selected, frame.outputFileName.has_value());
    if (!frame.outputFileName) continue;
    ++written;
    EXPECT_EQ(*frame.outputFileName, fmt::format("frame_{:05d}.jpg", written));
    EXPECT_GT(frame.requestedTimeSeconds, lastTime);
    lastTime = frame.requestedTimeSeconds;
    const auto image = loadImage(folder / *frame.outputFileName);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 192);
    EXPECT_EQ(testing::readFrameNumber(*image), std::lround(frame.requestedTimeSeconds * 30));
  }
  EXPECT_EQ(written, n);
  EXPECT_EQ(countExtractedFrames(video, dir / "Scan"), n);
  EXPECT_TRUE(hiddenEntries(folder.parent_path()).empty());
}

// A video of one unchanging flat picture, from a clip of a single pixel's size to a full frame,
// holds one view: its later frames are duplicates of the first, and only one is written.
TEST(FrameExtraction, AnUnchangingFlatVideoGivesOneFrame) {
  struct Case {
    int width, height, grey;
  };
  for (const Case c : {Case{192, 108, 128}, Case{2, 2, 40}, Case{64, 64, 250}}) {
    SCOPED_TRACE(fmt::format("{} x {} of grey {}", c.width, c.height, c.grey));
    const auto dir = testing::scratchFolder();
    const fs::path video = dir / "lens_cap.mp4";
    testing::writeTestVideo(video, {.width = c.width, .height = c.height, .fps = 30, .frameCount = 120,
                                    .solidGrey = c.grey});
    const auto result = extractVideoKeyframes(video, dir / "Scan", P::automatic, std::nullopt);
    const fs::path folder = result.folder;
    const auto manifest = readKeyframeSelectionManifest(folder);
    EXPECT_EQ(manifest.analyzedFrameCount, 18);
    EXPECT_EQ(manifest.selectedFrameCount, 1);
    // One frame of six asked for is no success without a word of why.
    EXPECT_EQ(videoSpansText(result),
              "Only 1 of the 6 frames asked for was kept: of the other frames looked at, 17 were near copies of the "
              "frames before them.");
    EXPECT_EQ(countExtractedFrames(video, dir / "Scan"), 1);
    for (std::size_t i = 1; i < manifest.frames.size(); ++i) {
      const auto& frame = manifest.frames[i];
      EXPECT_EQ(frame.motionScore, 0.0) << "candidate " << i;
      if (frame.selected) continue;
      EXPECT_NE(std::ranges::find(frame.rejectionReasons, VideoKeyframeRejectionReason::nearDuplicate),
                frame.rejectionReasons.end())
          << "candidate " << i;
    }
  }
}

TEST(FrameExtraction, RotatedVideoGivesUprightFrames) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "portrait.mp4";
  testing::writeTestVideo(video, {.frameCount = 30, .displayRotationClockwise = 90});
  const auto folder = extractVideoKeyframes(video, dir, P::fewer, 1).folder;
  const auto image = loadImage(folder / "frame_00001.jpg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 108);
  EXPECT_EQ(image->height, 192);
  EXPECT_TRUE(testing::isRedAt(*image, 10, 20));
}

TEST(FrameExtraction, ReplacesTheOldFolderWhole) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "clip.mp4";
  testing::writeTestVideo(video, {.frameCount = 30});
  const auto folder = videoFramesFolderPath(video, dir);
  fs::create_directories(folder);
  for (int i = 1; i <= 5; ++i) touch(folder / fmt::format("frame_{:05d}.jpg", i));
  touch(folder / "notes.txt");
  extractVideoKeyframes(video, dir, P::fewer, std::nullopt);
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  EXPECT_EQ(countExtractedFrames(video, dir), 1);  // 1 s with "fewer": one frame
  EXPECT_TRUE(hiddenEntries(folder.parent_path()).empty());
}

TEST(FrameExtraction, CancellingHalfwayKeepsTheOldFolderByteForByte) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "clip.mp4";
  testing::writeTestVideo(video, {.frameCount = 60});
  const auto folder = extractVideoKeyframes(video, dir, P::fewer, std::nullopt).folder;
  touch(folder / "user-note.txt", "kept");
  const auto before = folderContents(folder);

  for (const std::string pass : {"candidate frames", "selected frames"}) {
    CancellationSource source;
    auto cancelHalfway = [&](const VideoFrameExtractionProgress& p) {
      if (p.detail == pass && p.completedFrames * 2 >= p.totalFrames && p.completedFrames > 0) source.cancel();
    };
    EXPECT_THROW(extractVideoKeyframes(video, dir, P::more, std::nullopt, cancelHalfway,
                                       source.token()),
                 CancellationError)
        << pass;
    EXPECT_EQ(folderContents(folder), before) << pass;
    EXPECT_TRUE(hiddenEntries(folder.parent_path()).empty()) << pass;
  }
}

// An MP4 file whose index, written first, lists the frames whose data is gone, and a Matroska
// file whose index (its cues, written last) went with its end, so only its stated length tells.
class DamagedVideoExtraction : public ::testing::TestWithParam<std::string> {};

// Every written frame is the one of its time, and the record lists as selected exactly the
// frames written.
void expectTheRecordSaysWhatWasWritten(const VideoFrameExtractionResult& result, int fps) {
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  std::int64_t written = 0;
  for (const auto& frame : manifest.frames) {
    EXPECT_EQ(frame.selected, frame.outputFileName.has_value()) << frame.requestedTimeSeconds;
    if (!frame.outputFileName) continue;
    ++written;
    const auto image = loadImage(result.folder / *frame.outputFileName);
    ASSERT_TRUE(image);
    // The nearest frame, the earlier one on a tie.
    EXPECT_EQ(testing::readFrameNumber(*image), static_cast<int>(std::ceil(frame.requestedTimeSeconds * fps - 0.5)) % 1024);
  }
  EXPECT_EQ(written, manifest.selectedFrameCount);
  EXPECT_GE(written, 1);
}

TEST_P(DamagedVideoExtraction, KeepsTheFramesItHoldsAndSaysWhereTheDataEnds) {
  // 48 frames at 24 fps whose file ends where frame 24's data would begin: the video is the
  // second its data holds, and the second it lost is named as cut off, not as damage.
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / (GetParam() == "mp4" ? "cut.mp4" : "cut.mkv");
  testing::writeTestVideo(
      video, {.fps = 24, .frameCount = 48, .gopSize = 12, .indexFirst = true, .container = GetParam()});
  testing::cutTestVideoBeforeFrame(video, 24);
  const auto result = extractVideoKeyframes(video, dir / "Scan", P::balanced, std::nullopt);

  EXPECT_TRUE(result.lostSpans.empty());
  EXPECT_TRUE(result.damagedSpans.empty());
  ASSERT_TRUE(result.cutOff);
  EXPECT_NEAR(result.cutOff->startSeconds, 1.0, 1.5 / 24);
  EXPECT_NEAR(result.cutOff->endSeconds, 2.0, 1e-6);
  EXPECT_EQ(cutOffVideoText(VideoTimeSpan{1.0, 2.0}),
            "The file's video data ends at 1.0 s, though its video runs to 2.0 s: the rest is missing from the file, "
            "and no frame could be taken from there.");
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  EXPECT_EQ(countExtractedFrames(video, dir / "Scan"), manifest.selectedFrameCount);
  for (const auto& frame : manifest.frames) EXPECT_LT(frame.requestedTimeSeconds, 1.0);
  expectTheRecordSaysWhatWasWritten(result, 24);
  EXPECT_TRUE(hiddenEntries(result.folder.parent_path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedVideoExtraction, ::testing::Values("mp4", "matroska"));

// 20 s at 30 fps with its index first, cut to half its bytes, as an interrupted download leaves
// it: every frame up to 9.9 s decodes clean. It was told "damaged from 10.0 s to 20.0 s" and
// "frames from 3.8 s to 4.0 s and from 8.0 s to 10.0 s are damaged", losing their frames. No
// clean frame is lost, and the cut is told as where the data ends.
TEST(FrameExtraction, AFileCutInHalfLosesNoCleanFrame) {
  const auto dir = testing::scratchFolder();
  for (const std::string codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(codec);
    const fs::path video = dir / ("half-" + codec + ".mp4");
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 600, .codec = codec, .gopSize = 30, .indexFirst = true});
    fs::resize_file(video, fs::file_size(video) / 2);
    const auto result = extractVideoKeyframes(video, dir / "Scan", P::balanced, std::nullopt);
    EXPECT_TRUE(result.damagedSpans.empty()) << damagedVideoSpansText(result.damagedSpans);
    EXPECT_TRUE(result.lostSpans.empty()) << lostVideoSpansText(result.lostSpans);
    ASSERT_TRUE(result.cutOff);
    EXPECT_GT(result.cutOff->startSeconds, 9.4);
    EXPECT_LT(result.cutOff->startSeconds, 10.1);
    EXPECT_EQ(result.cutOff->endSeconds, 20.0);
    EXPECT_EQ(readKeyframeSelectionManifest(result.folder).analyzedFrameCount,
              candidateFrameCount(P::balanced, targetFrameCount(P::balanced, result.cutOff->startSeconds, std::nullopt),
                                  result.cutOff->startSeconds));
    expectTheRecordSaysWhatWasWritten(result, 30);
  }
}

// A clean minute of x264's intra refresh, and its closed-GOP twin: the intra-refresh file gave 8
// frames where its twin gave 83, and was told its frames "are damaged". Both give the same.
TEST(FrameExtraction, AnIntraRefreshVideoIsExtractedAsItsClosedGopTwin) {
  const auto dir = testing::scratchFolder();
  std::vector<std::int64_t> written;
  for (const std::string params : {"intra-refresh=1:keyint=60", ""}) {
    SCOPED_TRACE(params);
    const fs::path video = dir / (params.empty() ? "closed.mp4" : "refresh.mp4");
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 1800, .codec = "libx264", .gopSize = 60, .x264Params = params});
    const auto result = extractVideoKeyframes(video, dir / "Scan", P::automatic, std::nullopt);
    EXPECT_EQ(videoSpansText(result), "");
    written.push_back(readKeyframeSelectionManifest(result.folder).selectedFrameCount);
    expectTheRecordSaysWhatWasWritten(result, 30);
  }
  EXPECT_EQ(written[0], written[1]);
}

// A Matroska file of 20 s whose time stamps jump 30 days ahead halfway: its data ends 30 days
// after its start, and its 600 frames became 1.17 million candidates, of which nearly all asked
// for the same frame. It is asked no more than the frames its data can hold.
TEST(FrameExtraction, ATimestampJumpMakesNoMillionCandidates) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "jump.mkv";
  testing::writeTestVideo(video, {.fps = 30, .frameCount = 600, .gopSize = 30, .container = "matroska",
                                  .jumpAtFrame = 300, .jumpSeconds = 30.0 * 24 * 3600});
  std::int64_t asked = 0;
  const auto result = extractVideoKeyframes(video, dir / "Scan", P::automatic, std::nullopt,
                                            [&](const VideoFrameExtractionProgress& p) {
                                              if (p.detail == "candidate frames") asked = p.totalFrames;
                                            });
  EXPECT_GT(asked, 0);
  EXPECT_LE(asked, 2 * 600);
  EXPECT_GE(readKeyframeSelectionManifest(result.folder).selectedFrameCount, 1);
}

// A reader's length is its word only: one of 1e10 s with no frame count made two bit vectors of
// 1.1 GB and scheduled 4.5e9 requests. The requests are bounded by what the file can hold.
TEST(FrameExtraction, AStatedLengthIsBoundedByWhatTheFileCanHold) {
  class Boastful final : public VideoFrameSource {
   public:
    double durationSeconds() const override { return 1.0e10; }
    std::optional<std::int64_t> frameCount() const override { return std::nullopt; }
    RasterImage frameAt(double, int, int, const CancellationToken&) override {
      ++asked;
      return testing::drawTestFrame(192, 108, static_cast<int>(asked % 1000));
    }
    std::int64_t asked = 0;
  } video;
  const auto dir = testing::scratchFolder();
  const fs::path file = dir / "small.mp4";
  touch(file, std::string(4096, 'x'));
  const auto result = extractVideoKeyframes(video, file, dir / "Scan", P::automatic, std::nullopt);
  // The candidates and the frames chosen of them.
  EXPECT_LE(video.asked, 2 * 4096 / 8);
  EXPECT_GE(readKeyframeSelectionManifest(result.folder).selectedFrameCount, 1);
}

// 20 s at 30 fps whose bytes from 6 to 14 s are zeroed, the container's own structure too, as a
// pre-allocated download that never filled that range leaves it. From a transport stream the
// whole extraction failed ("Resource temporarily unavailable"); from Matroska the frame before
// the stretch was written for the times in it. The stretch is named where it is, and the frames
// on both sides of it are taken.
TEST(FrameExtraction, AZeroedByteRangeCostsOnlyItsStretch) {
  const auto dir = testing::scratchFolder();
  for (const std::string container : {"mpegts", "matroska"}) {
    SCOPED_TRACE(container);
    const fs::path video = dir / ("zeroed." + container);
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 600, .gopSize = 30, .container = container});
    testing::zeroTestVideoBytes(video, 6.0, 14.0);
    const auto result = extractVideoKeyframes(video, dir / ("Scan-" + container), P::balanced, std::nullopt);
    EXPECT_TRUE(result.lostSpans.empty()) << lostVideoSpansText(result.lostSpans);
    EXPECT_FALSE(result.cutOff);
    ASSERT_EQ(result.damagedSpans.size(), 1u) << damagedVideoSpansText(result.damagedSpans);
    EXPECT_NEAR(result.damagedSpans[0].startSeconds, 6.0, 0.5);
    EXPECT_NEAR(result.damagedSpans[0].endSeconds, 14.0, 1.0);
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    bool takenAfter = false;
    for (const auto& frame : manifest.frames) takenAfter = takenAfter || (frame.selected && frame.requestedTimeSeconds > 15.0);
    EXPECT_TRUE(takenAfter);
    expectTheRecordSaysWhatWasWritten(result, 30);
  }
}

// 12 s at 10 fps whose coded data is damaged from 5 to 8 s: the decoder's patchwork there was
// written as a good frame. No frame from there is a candidate; the stretch is named damaged,
// and every frame written is the one of its time.
TEST(FrameExtraction, TakesNoDamagedFrameAndNamesTheDamagedStretch) {
  const auto dir = testing::scratchFolder();
  for (const std::string codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(codec);
    const fs::path video = dir / (codec + ".mp4");
    testing::writeTestVideo(video, {.fps = 10, .frameCount = 120, .codec = codec, .gopSize = 20});
    testing::damageTestVideo(video, 5.0, 8.0);
    const auto result = extractVideoKeyframes(video, dir / "Scan", P::balanced, std::nullopt);
    // 36 candidates, one each third of a second: the 15th to the 23rd fall from 5 to 8 s.
    EXPECT_TRUE(result.lostSpans.empty());
    ASSERT_EQ(result.damagedSpans.size(), 1u);
    EXPECT_NEAR(result.damagedSpans[0].startSeconds, 5.0, 1e-9);
    EXPECT_NEAR(result.damagedSpans[0].endSeconds, 8.0, 1e-9);
    EXPECT_EQ(videoSpansText(result), "The video's frames from 5.0 s to 8.0 s are damaged: none was taken from there.");
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    EXPECT_EQ(manifest.analyzedFrameCount, 36 - 9);
    for (const auto& frame : manifest.frames) {
      EXPECT_TRUE(frame.requestedTimeSeconds < 5.0 || frame.requestedTimeSeconds >= 8.0) << frame.requestedTimeSeconds;
      if (!frame.outputFileName) continue;
      const auto image = loadImage(result.folder / *frame.outputFileName);
      ASSERT_TRUE(image);
      EXPECT_EQ(testing::readFrameNumber(*image), std::lround(frame.requestedTimeSeconds * 10));
    }
  }
}

// 30 s of MPEG-4 Part 2 whose blocks (a Matroska file's) or chunks (an AVI's) from 20 to 26 s
// hold another file's bytes, each kept in its place. The frame at 19.97 s, or the one at 26 s,
// was written for the times in the stretch, and the stretch went unnamed. The stretch is named,
// no frame is taken from it, and every frame written is the one of its own time.
TEST(FrameExtraction, AGarbledStretchIsNamedAndGivesNoOtherTimesFrame) {
  const auto dir = testing::scratchFolder();
  for (const std::string container : {"matroska", "avi"}) {
    SCOPED_TRACE(container);
    const fs::path video = dir / ("garbled." + container);
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 900, .gopSize = 30, .container = container});
    testing::garbleTestVideo(video, 20.0, 26.0);
    const auto result = extractVideoKeyframes(video, dir / ("Scan-" + container), P::balanced, std::nullopt);
    EXPECT_TRUE(result.lostSpans.empty()) << lostVideoSpansText(result.lostSpans);
    ASSERT_EQ(result.damagedSpans.size(), 1u) << damagedVideoSpansText(result.damagedSpans);
    EXPECT_NEAR(result.damagedSpans[0].startSeconds, 20.0, 0.5);
    EXPECT_NEAR(result.damagedSpans[0].endSeconds, 26.0, 0.5);
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    std::set<long> written;
    for (const auto& frame : manifest.frames) {
      if (!frame.outputFileName) continue;
      EXPECT_TRUE(frame.requestedTimeSeconds < 20.0 || frame.requestedTimeSeconds >= 26.0) << frame.requestedTimeSeconds;
      const auto image = loadImage(result.folder / *frame.outputFileName);
      ASSERT_TRUE(image);
      const int number = testing::readFrameNumber(*image);
      EXPECT_EQ(number, testing::carriedFrameNumber(frame.requestedTimeSeconds, 30)) << frame.requestedTimeSeconds;
      EXPECT_TRUE(written.insert(number).second) << "frame " << number << " written twice";
    }
    EXPECT_GT(written.size(), 0u);
  }
}

// Whole 2-second clips whose headers claim more (a movie length of a century, a million frames)
// or whose audio runs 2 s past the pictures: the extraction spans the video's own 2 s, finds
// nothing lost and writes no copy of a frame.
TEST(FrameExtraction, AVideoWhoseHeaderOrAudioRunsLongerIsExtractedWhole) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string name;
    testing::TestVideoSpec spec;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"years.mp4", {.fps = 24, .frameCount = 48},
       [](const fs::path& path) { testing::setMp4MovieDuration(path, 100 * 365.25 * 86400); }},
      {"frames.avi", {.fps = 24, .frameCount = 48, .container = "avi"},
       [](const fs::path& path) { testing::setAviFrameCount(path, 1000000); }},
      {"audio.mkv", {.fps = 24, .frameCount = 48, .withAudio = true, .audioExtraSeconds = 2, .container = "matroska"}, {}},
      {"audio.mp4", {.fps = 24, .frameCount = 48, .withAudio = true, .audioExtraSeconds = 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeTestVideo(dir / c.name, c.spec);
    if (c.change) c.change(dir / c.name);
    const auto result = extractVideoKeyframes(dir / c.name, dir / "Scan", P::more, std::nullopt);
    EXPECT_EQ(lostVideoSpansText(result.lostSpans), "");
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    EXPECT_NEAR(manifest.durationSeconds, 2.0, 0.01);
    std::set<int> shown;
    for (const auto& frame : manifest.frames) {
      EXPECT_LT(frame.requestedTimeSeconds, 2.0);
      if (!frame.outputFileName) continue;
      const auto image = loadImage(result.folder / *frame.outputFileName);
      ASSERT_TRUE(image);
      const int number = testing::readFrameNumber(*image);
      EXPECT_LE(std::abs(number - frame.requestedTimeSeconds * 24), 0.5 + 1e-6) << "the frame nearest its time";
      EXPECT_TRUE(shown.insert(number).second) << "a copy of a frame was written";
    }
  }
}

// A slow clip holds fewer frames than its length would ask candidates for: 40 frames over 10 s
// give 40 candidates, not the 45 of the automatic preset.
TEST(FrameExtraction, AsksForNoMoreCandidatesThanTheVideoHoldsFrames) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "slow.mp4", {.fps = 4, .frameCount = 40, .gopSize = 4});
  std::int64_t asked = 0;
  const auto result = extractVideoKeyframes(dir / "slow.mp4", dir / "Scan", P::automatic, std::nullopt,
                                            [&](const VideoFrameExtractionProgress& p) {
                                              if (p.detail == "candidate frames") asked = p.totalFrames;
                                            });
  EXPECT_EQ(asked, 40);
  EXPECT_LE(readKeyframeSelectionManifest(result.folder).analyzedFrameCount, 40);
}

TEST(FrameExtraction, AVideoWithNoFrameInItsFileFailsAndCreatesNothing) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "empty.mp4";
  testing::writeTestVideo(video, {.fps = 24, .frameCount = 24, .indexFirst = true});
  testing::cutTestVideoBeforeFrame(video, 0);
  EXPECT_THROW(extractVideoKeyframes(video, dir / "Scan", P::balanced, std::nullopt), MediaError);
  EXPECT_FALSE(fs::exists(videoFramesFolderPath(video, dir / "Scan")));
}

TEST(FrameExtraction, LostStretchesInWords) {
  EXPECT_EQ(lostVideoSpansText({}), "");
  EXPECT_EQ(damagedVideoSpansText({}), "");
  EXPECT_EQ(videoSpansText({}), "");
  EXPECT_EQ(videoSpansText({.lostSpans = {{9.7, 20.0}}, .damagedSpans = {{5.0, 8.0}, {65.0, 70.0}}}),
            "The video is damaged from 9.7 s to 20.0 s: no frames could be taken from there. The video's frames "
            "from 5.0 s to 8.0 s and from 1m 05s to 1m 10s are damaged: none was taken from there.");
  EXPECT_EQ(lostVideoSpansText({{0.25, 0.5}}),
            "The video is damaged from 0.2 s to 0.5 s: no frames could be taken from there.");
  EXPECT_EQ(lostVideoSpansText({{5.0, 6.5}, {70.0, 125.2}}),
            "The video is damaged from 5.0 s to 6.5 s and from 1m 10s to 2m 05s: no frames could be taken from "
            "there.");
  EXPECT_EQ(lostVideoSpansText({{1, 2}, {3, 4}, {3700, 3725}}),
            "The video is damaged from 1.0 s to 2.0 s, from 3.0 s to 4.0 s and from 1h 01m 40s to 1h 02m 05s: no "
            "frames could be taken from there.");
}

TEST(FrameExtraction, UnreadableVideoCreatesNothing) {
  const auto dir = testing::scratchFolder();
  touch(dir / "broken.mov", "not a movie at all");
  EXPECT_THROW(extractVideoKeyframes(dir / "broken.mov", dir / "Scan", P::automatic, std::nullopt),
               MediaError);
  EXPECT_FALSE(fs::exists(dir / "Scan"));
}

// A Matroska file's index lists keyframes only, so what its frames take is read at its ends. Of
// a video still for ten minutes and busy for its last five seconds, only the busy end was read:
// 306 frames where its MP4 twin's index lists 18,150, and automatic extraction asked 306
// candidates instead of 1,263. Here five minutes still and five seconds busy: both twins are
// asked the same candidates, spread over the whole video.
TEST(FrameExtraction, AStillMatroskaVideoWithABusyEndIsSampledAsItsMp4Twin) {
  const auto dir = testing::scratchFolder();
  std::vector<std::int64_t> asked;
  for (const std::string container : {"mp4", "matroska"}) {
    SCOPED_TRACE(container);
    const fs::path video = dir / (container == "mp4" ? "still.mp4" : "still.mkv");
    testing::writeTestVideo(video, {.fps = 30, .frameCount = 9150, .gopSize = 300, .container = container,
                                    .solidGrey = 90, .numberedFromFrame = 9000});
    EXPECT_NEAR(static_cast<double>(VideoReader(video).frameCount().value_or(0)), 9150, 2);
    std::int64_t candidates = 0;
    double firstTime = -1;
    double lastTime = -1;
    const auto result = extractVideoKeyframes(video, dir / "Scan", P::automatic, std::nullopt,
                                              [&](const VideoFrameExtractionProgress& p) {
                                                if (p.detail == "candidate frames") candidates = p.totalFrames;
                                              });
    for (const auto& frame : readKeyframeSelectionManifest(result.folder).frames) {
      if (firstTime < 0) firstTime = frame.requestedTimeSeconds;
      lastTime = frame.requestedTimeSeconds;
    }
    asked.push_back(candidates);
    EXPECT_LT(firstTime, 1.0);
    EXPECT_GT(lastTime, 304.0);
  }
  EXPECT_EQ(asked[0], candidateFrameCount(P::automatic, targetFrameCount(P::automatic, 305, std::nullopt), 305));
  EXPECT_EQ(asked[1], asked[0]);
}

// A reader that lies is a test's stand-in (see lying_picture_reader_main.cpp), each pool its own.
PictureReaderPoolOptions standInReaders(const fs::path& dir, std::chrono::milliseconds timeLimit) {
  PictureReaderPoolOptions options;
  options.program = fs::path(OT_BUILD_DIR) / "tests" / "ot_lying_picture_reader";
  options.size = 1;
  (void)dir;
  options.timeLimit = timeLimit;
  return options;
}

// A reader that stalls twice on one frame ended the whole extraction with none of its frames,
// and the frame after it had no retry of its own. The frame is lost, named where it is; the frame
// after it, on which a reader stalls once, is kept, and so are the others.
TEST(FrameExtraction, AFrameItsReaderCannotGiveCostsThatFrameAlone) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(standInReaders(dir, std::chrono::seconds(1)));
  const fs::path video = dir / "hard-frames.mp4";
  touch(video, std::string(4096, 'x'));  // the stand-in reads no file; its size bounds the requests
  VideoReader reader(pool, video);
  // A second at 30 frames: 6 candidates at the middles of sixths; the third (0.42 s) stalls in
  // every reader, the fourth (0.58 s) in the first one asked.
  const auto result = extractVideoKeyframes(reader, video, dir / "Scan", P::automatic, std::nullopt);
  ASSERT_EQ(result.unreadableSpans.size(), 1u);
  EXPECT_NEAR(result.unreadableSpans[0].startSeconds, 2.0 / 6, 1e-9);
  EXPECT_NEAR(result.unreadableSpans[0].endSeconds, 3.0 / 6, 1e-9);
  EXPECT_EQ(result.unreadableReason, "it took longer than 1 second to read");
  EXPECT_NE(videoSpansText(result).find("The video's frames from 0.3 s to 0.5 s could not be read (it took longer "
                                        "than 1 second to read): none was taken from there."),
            std::string::npos)
      << videoSpansText(result);
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  std::set<std::int64_t> analyzed;
  for (const auto& frame : manifest.frames) analyzed.insert(frame.candidateIndex);
  EXPECT_EQ(analyzed, (std::set<std::int64_t>{0, 1, 3, 4, 5}));
  EXPECT_EQ(countExtractedFrames(video, dir / "Scan"), manifest.selectedFrameCount);
  EXPECT_GE(manifest.selectedFrameCount, 1);
}

// A video none of whose frames read (its reader dies on each) is not waited on frame by frame:
// it fails after its first few with the reader's words, and no folder is left.
TEST(FrameExtraction, AVideoOfWhichNoFrameReadsFailsAfterItsFirstFew) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(standInReaders(dir, std::chrono::seconds(60)));
  const fs::path video = dir / "frames-crash.mp4";
  touch(video, std::string(4096, 'x'));
  VideoReader reader(pool, video);
  const int started = pool.startedReaders();
  try {
    extractVideoKeyframes(reader, video, dir / "Scan", P::automatic, std::nullopt);
    ADD_FAILURE() << "extracted";
  } catch (const VideoFrameUnreadableError& error) {
    EXPECT_EQ(error.reason(), "its reader ended on it twice, the last time by signal 11 (Segmentation fault)");
  }
  // The video is opened in two readers that crash at most, over the whole extraction: the one
  // that opened it, and one fresh reader after it (it was 7 readers, one more for each frame).
  EXPECT_EQ(pool.startedReaders() - started, 1);
  EXPECT_FALSE(fs::exists(videoFramesFolderPath(video, dir / "Scan")));
  EXPECT_TRUE(hiddenEntries(framesRootPath(dir / "Scan")).empty());
}

// A reader's length is checked before it is used: one of 1e10 s on a file whose frames span a
// second made 32,400 requests for one frame, reported as success; 1e300 s overflowed the budget's
// integer. No video runs so long: the reader is at fault, and the video is not opened.
TEST(FrameExtraction, ALengthNoVideoRunsIsTheReadersFault) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(standInReaders(dir, std::chrono::seconds(60)));
  for (const char* name : {"length-1e10.mp4", "length-1e300.mp4"}) {
    SCOPED_TRACE(name);
    touch(dir / name, "the stand-in reads no file");
    try {
      VideoReader reader(pool, dir / name);
      ADD_FAILURE() << "opened, " << reader.durationSeconds() << " s";
    } catch (const MediaError& error) {
      EXPECT_NE(std::string(error.what()).find("its reader stated a length of 1e+"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("longer than any video runs"), std::string::npos) << error.what();
    }
  }
}

// A reader's length within what any video runs, 9.9e7 s, on a file of 297 MB whose frames span
// a second: with its frame count the extraction asked for 32,400 candidates and kept 1 "of 32399
// near copies"; without one, for 37 million. The plan follows the length the frames bear out (the
// frame shown at the length's end is the last, at 29/30 s), and the length they do not is named.
TEST(FrameExtraction, ALengthTheFramesDoNotBearOutIsNamedAndNotPlannedFor) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(standInReaders(dir, std::chrono::seconds(60)));
  for (const char* name : {"length-9.9e7.mp4", "length-9.9e7-uncounted.mp4"}) {
    SCOPED_TRACE(name);
    const fs::path video = dir / name;
    touch(video);
    fs::resize_file(video, std::uintmax_t{297} << 20);  // sparse: the stand-in reads no file
    VideoReader reader(pool, video);
    ASSERT_DOUBLE_EQ(reader.durationSeconds(), 9.9e7);
    // A plan larger than a second's frames is stopped at once rather than waited out.
    CancellationSource stop;
    std::int64_t candidates = 0;
    const auto progress = [&](const VideoFrameExtractionProgress& step) {
      if (step.detail != "candidate frames") return;
      candidates = std::max(candidates, step.totalFrames);
      if (candidates > 30) stop.cancel();
    };
    const auto result =
        extractVideoKeyframes(reader, video, dir / "Scan", P::automatic, std::nullopt, progress, stop.token());
    EXPECT_EQ(candidates, 6) << "three candidates for each of the second's two frames asked for";
    ASSERT_TRUE(result.unborneLength);
    EXPECT_DOUBLE_EQ(result.unborneLength->startSeconds, 29.0 / 30);
    EXPECT_DOUBLE_EQ(result.unborneLength->endSeconds, 9.9e7);
    EXPECT_TRUE(result.lostSpans.empty()) << "no candidate asked past the last frame";
    EXPECT_NE(videoSpansText(result).find("The file says its video runs to 27500h 00m 00s, but its frames end at "
                                          "1.0 s: frames were taken up to there alone."),
              std::string::npos)
        << videoSpansText(result);
    const auto manifest = readKeyframeSelectionManifest(result.folder);
    for (const auto& frame : manifest.frames) EXPECT_LT(frame.requestedTimeSeconds, 1.0);
    EXPECT_GE(manifest.selectedFrameCount, 1);
  }
  // A length the frames bear out is no news: the honest stand-in's last frame is at its end.
  touch(dir / "honest.mp4", std::string(4096, 'x'));
  VideoReader honest(pool, dir / "honest.mp4");
  const auto last = honest.lastFrameSeconds();
  ASSERT_TRUE(last);
  EXPECT_TRUE(lastFrameBearsOut(*last, honest.durationSeconds()));
}

// Whether a last frame bears a length out: one up to two seconds before its end does, or up to
// a fiftieth of a long length; one further before does not.
TEST(FrameExtraction, ALastFrameBearsOutTheLengthItIsNear) {
  struct Case {
    double last, length;
    bool bearsOut;
  };
  for (const Case c : {Case{9.9, 10, true}, Case{8.1, 10, true}, Case{7.9, 10, false}, Case{3530, 3600, true},
                       Case{3520, 3600, false}, Case{29.0 / 30, 9.9e7, false}, Case{0, 1, true}}) {
    SCOPED_TRACE(fmt::format("{} s of {} s", c.last, c.length));
    EXPECT_EQ(lastFrameBearsOut(c.last, c.length), c.bearsOut);
  }
}

// A replaced reader was asked for frames of a video it never opened, and its "no video is open"
// was laid on the file. Where every fresh reader is at fault, the extraction fails in the
// reader's words, and no folder is left.
TEST(FrameExtraction, AReplacedReadersFaultFailsTheExtractionInTheReadersWords) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(standInReaders(dir, std::chrono::seconds(60)));
  const fs::path video = dir / "open-flood.mp4";
  touch(video, std::string(4096, 'x'));
  VideoReader reader(pool, video);
  try {
    extractVideoKeyframes(reader, video, dir / "Scan", P::automatic, std::nullopt);
    ADD_FAILURE() << "extracted";
  } catch (const VideoFrameUnreadableError& error) {
    EXPECT_EQ(error.reason(), "its reader wrote more lines than any picture needs");
  }
  EXPECT_FALSE(fs::exists(videoFramesFolderPath(video, dir / "Scan")));
}

// Fewer frames kept than asked for: the sentence accounts for those not kept. Where fewer were
// looked at than asked for, it says how many were, and the causes of those looked at alone: "1 was
// a near copy" did not explain the 217 others of 218 asked for.
TEST(FrameExtraction, AShortfallSaysHowManyFramesWereLookedAt) {
  struct Case {
    VideoKeyframeShortfall shortfall;
    const char* text;
  };
  for (const Case& c : {
           Case{{.asked = 218, .kept = 1, .lookedAt = 2, .nearCopies = 1},
                "Only 1 of the 218 frames asked for was kept: only 2 frames of the video could be looked at, and of "
                "those not kept, 1 was a near copy of a frame before it."},
           Case{{.asked = 218, .kept = 1, .lookedAt = 1},
                "Only 1 of the 218 frames asked for was kept: only 1 frame of the video could be looked at."},
           Case{{.asked = 90, .kept = 3, .lookedAt = 40, .nearCopies = 30, .blurred = 5},
                "Only 3 of the 90 frames asked for were kept: only 40 frames of the video could be looked at, and "
                "of those not kept, 30 were near copies of the frames before them and 5 were blurred."},
           Case{{.asked = 6, .kept = 1, .lookedAt = 18, .nearCopies = 17},
                "Only 1 of the 6 frames asked for was kept: of the other frames looked at, 17 were near copies of "
                "the frames before them."},
           Case{{.asked = 6, .kept = 6, .lookedAt = 18}, ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shortfallText(c.shortfall), c.text);
  }
}

// A player's frame times come from its reader: -1 s, 1e300 s and 2^63 ns reached the player as
// they were. A time outside the video fails that frame, naming it.
TEST(FrameExtraction, APlayersFrameTimeOutsideTheVideoIsRefused) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(standInReaders(dir, std::chrono::seconds(60)));
  for (const char* name : {"time-minus.mp4", "time-1e300.mp4", "time-2e63ns.mp4"}) {
    SCOPED_TRACE(name);
    touch(dir / name, "the stand-in reads no file");
    VideoReader reader(pool, dir / name);
    try {
      const auto frame = reader.frameShownAt(0.5, 96, 96);
      ADD_FAILURE() << "a frame at " << frame.seconds << " s";
    } catch (const VideoFrameUnreadableError& error) {
      EXPECT_NE(error.reason().find("its reader stated a frame at "), std::string::npos) << error.reason();
      EXPECT_NE(error.reason().find("outside the video's 1.0 s"), std::string::npos) << error.reason();
    }
  }
  touch(dir / "honest.mp4", "the stand-in reads no file");
  VideoReader honest(pool, dir / "honest.mp4");
  EXPECT_DOUBLE_EQ(honest.frameShownAt(0.5, 96, 96).seconds, 0.5);
}

}  // namespace
}  // namespace ot
