#include "app/media/extraction/unreadable_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// What a pass over `count` frames makes of a stretch [from, to) that cannot be read: the frames
// it takes in turn, the frames it passes over and how many tries inside the stretch it spent.
struct Pass {
  std::vector<std::int64_t> taken;
  std::vector<std::int64_t> lost;  // named in turn, or passed over
  int triesInside = 0;
};

Pass runPass(std::int64_t count, std::int64_t from, std::int64_t to) {
  Pass pass;
  UnreadableStretchSearch search(count);
  const auto lose = [&](UnreadableStretchSearch::PassedOver passed) {
    for (std::int64_t k = passed.from; k < passed.to; ++k) pass.lost.push_back(k);
  };
  for (int guard = 0; guard < 100000; ++guard) {
    const auto next = search.next();
    if (!next) return pass;
    const bool inside = *next >= from && *next < to;
    pass.triesInside += inside ? 1 : 0;
    const bool probing = search.probing();
    if (inside) {
      const auto passed = search.unreadable();
      if (!probing) pass.lost.push_back(*next);
      lose(passed);
    } else {
      const auto passed = search.answered();
      if (!probing) pass.taken.push_back(*next);
      lose(passed);
    }
  }
  ADD_FAILURE() << "the pass did not end";
  return pass;
}

// Every frame is settled once, in turn: the frames outside the stretch are taken, those inside
// lost, and a long stretch costs about twice log2 of its length in tries, not one try a frame.
TEST(UnreadableStretch, PassesOverAStretchInFewTriesAndKeepsEveryFrameAroundIt) {
  struct Case {
    std::int64_t count, from, to;
  };
  for (const Case c : {Case{270, 45, 180}, Case{270, 45, 270}, Case{270, 0, 1}, Case{270, 100, 102},
                       Case{270, 100, 103}, Case{270, 100, 104}, Case{270, 267, 270}, Case{5000, 1000, 4990},
                       Case{5000, 10, 4999}, Case{3, 0, 3}, Case{1, 0, 1}}) {
    SCOPED_TRACE(fmt::format("{} frames, stretch [{}, {})", c.count, c.from, c.to));
    const Pass pass = runPass(c.count, c.from, c.to);
    std::vector<std::int64_t> taken;
    std::vector<std::int64_t> lost;
    for (std::int64_t k = 0; k < c.count; ++k) (k >= c.from && k < c.to ? lost : taken).push_back(k);
    EXPECT_EQ(pass.taken, taken);
    EXPECT_EQ(pass.lost, lost);
    const double length = static_cast<double>(c.to - c.from);
    EXPECT_LE(pass.triesInside, kUnreadableFramesBeforeSkipping + 2 * static_cast<int>(std::ceil(std::log2(length + 1))));
  }
}

// Stands in for a reader of a minute at 30 frames a second that cannot read from 10 s to 40 s:
// each frame asked for there is lost as a stalled reader's is.
class HardStretchVideo final : public VideoFrameSource {
 public:
  double durationSeconds() const override { return 60; }
  std::optional<std::int64_t> frameCount() const override { return 1800; }
  RasterImage frameAt(double seconds, int, int, const CancellationToken&) override {
    if (seconds >= 10 && seconds < 40) {
      ++triesInside;
      throw VideoFrameUnreadableError("The video could not be decoded: it took longer than 20 seconds to read.",
                                      "it took longer than 20 seconds to read");
    }
    return testing::drawTestFrame(192, 108, static_cast<int>(std::lround(seconds * 30)));
  }
  int triesInside = 0;
};

// After its first frames, an extraction once tried every candidate of a hard stretch, each up to
// its reader's time limit twice: 135 of them here, a long stretch tens of minutes. It passes over
// the stretch after a few, names it whole, and takes every candidate after it.
TEST(UnreadableStretch, AnExtractionPassesOverAHardStretchAndNamesIt) {
  const auto dir = testing::scratchFolder();
  const fs::path file = dir / "hard-stretch.mp4";
  testing::writeTestVideo(file, {.frameCount = 2});  // the stand-in decodes nothing of it
  HardStretchVideo video;
  std::vector<VideoFrameExtractionProgress> reports;
  const CapturePreviewItem item{.id = file.string(), .sourcePath = file.string(), .url = file,
                                .displayName = file.filename().string(), .kind = CapturePreviewItemKind::video};
  const auto result = extractVideoKeyframes(video, item.url, dir / "Scan", VideoFrameExtractionPreset::automatic,
                                            std::nullopt, [&](const auto& p) { reports.push_back(p); });
  // 270 candidates, 135 of them in the stretch.
  EXPECT_LE(video.triesInside, kUnreadableFramesBeforeSkipping + 2 * 8);
  ASSERT_EQ(result.unreadableSpans.size(), 1u);
  EXPECT_NEAR(result.unreadableSpans[0].startSeconds, 10.0, 1e-9);
  EXPECT_NEAR(result.unreadableSpans[0].endSeconds, 40.0, 1e-9);
  EXPECT_NE(videoSpansText(result).find("The video's frames from 10.0 s to 40.0 s could not be read (it took longer "
                                        "than 20 seconds to read): none was taken from there."),
            std::string::npos)
      << videoSpansText(result);
  const auto manifest = readKeyframeSelectionManifest(result.folder);
  std::int64_t analyzedAfter = 0;
  for (const auto& frame : manifest.frames) {
    EXPECT_TRUE(frame.requestedTimeSeconds < 10 || frame.requestedTimeSeconds >= 40) << frame.requestedTimeSeconds;
    if (frame.requestedTimeSeconds >= 40) ++analyzedAfter;
  }
  EXPECT_EQ(analyzedAfter, 90);
  // Progress counts every candidate once, in turn.
  std::vector<VideoFrameExtractionProgress> candidateReports;
  for (const auto& report : reports)
    if (report.detail == "candidate frames") candidateReports.push_back(report);
  ASSERT_EQ(candidateReports.size(), 271u);
  for (std::size_t k = 0; k < candidateReports.size(); ++k)
    EXPECT_EQ(candidateReports[k], (VideoFrameExtractionProgress{static_cast<std::int64_t>(k), 270, "candidate frames"}));
}

}  // namespace
}  // namespace ot
