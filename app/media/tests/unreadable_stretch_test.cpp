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

// A video whose frames from 10 s to 40 s are lost one way: each frame asked for there is lost as
// a stalled reader's is, or the reader answers that it is damaged, or (as in an hour of garbage,
// where a look past it finds no frame) damaged and missing by turns.
enum class LostAs { unreadable, damaged, damagedOrMissing };

class LostStretchVideo final : public VideoFrameSource {
 public:
  explicit LostStretchVideo(LostAs lost) : lost_(lost) {}
  double durationSeconds() const override { return 60; }
  std::optional<std::int64_t> frameCount() const override { return 1800; }
  RasterImage frameAt(double seconds, int, int, const CancellationToken&) override {
    if (seconds >= 10 && seconds < 40) {
      ++triesInside;
      if (lost_ == LostAs::unreadable)
        throw VideoFrameUnreadableError("The video could not be decoded: it took longer than 20 seconds to read.",
                                        "it took longer than 20 seconds to read");
      if (lost_ == LostAs::damagedOrMissing && triesInside % 2 == 0)
        throw VideoFrameMissingError("its video data is damaged, so no frame could be decoded");
      throw VideoFrameDamagedError("its frame is damaged");
    }
    return testing::drawTestFrame(192, 108, static_cast<int>(std::lround(seconds * 30)));
  }
  int triesInside = 0;

 private:
  LostAs lost_;
};

struct LostStretchCase {
  const char* name;
  LostAs lost;
  const char* named;  // the words that name the stretch
};

void PrintTo(const LostStretchCase& c, std::ostream* out) { *out << c.name; }

class LostStretchExtraction : public ::testing::TestWithParam<LostStretchCase> {};

// After its first frames, an extraction once tried every candidate of a hard stretch, each up to
// its reader's time limit twice: 135 of them here, a long stretch tens of minutes; and every
// candidate of a damaged one, each a few seconds of a reader's looks past it (an hour of garbage
// after a good minute took minutes). It passes over the stretch after a few, names it whole, and
// takes every candidate after it.
TEST_P(LostStretchExtraction, PassesOverTheStretchAfterAFewAndNamesIt) {
  const LostStretchCase& c = GetParam();
  const auto dir = testing::scratchFolder();
  const fs::path file = dir / "lost-stretch.mp4";
  testing::writeTestVideo(file, {.frameCount = 2});  // the stand-in decodes nothing of it
  LostStretchVideo video(c.lost);
  std::vector<VideoFrameExtractionProgress> reports;
  const CapturePreviewItem item{.id = file.string(), .sourcePath = file.string(), .url = file,
                                .displayName = file.filename().string(), .kind = CapturePreviewItemKind::video};
  const auto result = extractVideoKeyframes(video, item.url, dir / "Scan", VideoFrameExtractionPreset::automatic,
                                            std::nullopt, [&](const auto& p) { reports.push_back(p); });
  // 270 candidates, 135 of them in the stretch.
  EXPECT_LE(video.triesInside, kUnreadableFramesBeforeSkipping + 2 * 8);
  // Named whole, by one kind or the two a reader tells in turn, without a gap.
  std::vector<VideoTimeSpan> named = result.unreadableSpans;
  named.insert(named.end(), result.damagedSpans.begin(), result.damagedSpans.end());
  named.insert(named.end(), result.lostSpans.begin(), result.lostSpans.end());
  std::ranges::sort(named, {}, &VideoTimeSpan::startSeconds);
  ASSERT_FALSE(named.empty());
  EXPECT_NEAR(named.front().startSeconds, 10.0, 1e-9);
  EXPECT_NEAR(named.back().endSeconds, 40.0, 1e-9);
  for (std::size_t k = 1; k < named.size(); ++k) EXPECT_NEAR(named[k].startSeconds, named[k - 1].endSeconds, 1e-9);
  if (c.lost != LostAs::damagedOrMissing) {
    EXPECT_EQ(named.size(), 1u);
  }
  EXPECT_NE(videoSpansText(result).find(c.named), std::string::npos) << videoSpansText(result);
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

INSTANTIATE_TEST_SUITE_P(
    Kinds, LostStretchExtraction,
    ::testing::Values(LostStretchCase{"unreadable", LostAs::unreadable,
                                      "The video's frames from 10.0 s to 40.0 s could not be read (it took longer "
                                      "than 20 seconds to read): none was taken from there."},
                      LostStretchCase{"damaged", LostAs::damaged,
                                      "The video's frames from 10.0 s to 40.0 s are damaged: none was taken from there."},
                      LostStretchCase{"damaged_or_missing", LostAs::damagedOrMissing, "The video's frames from 10.0 s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ot
