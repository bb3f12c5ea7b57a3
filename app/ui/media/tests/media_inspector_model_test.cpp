/*
 * These tests drive a media inspector model through its setters and check the rows, texts and
 * button it exposes. Statistics come from a loader that blocks until a test hands over an answer,
 * so the reading state, the finished state and an answer that comes too late can each be produced
 * on purpose. A test usually selects an item, checks the reading state, releases the answer for
 * that item's id and then waits for the model to show it. Clamping, summaries and progress are
 * also tested as plain functions, without a model.
 */
#include <gtest/gtest.h>

#include "app/ui/media/tests/media_items.h"

#include "app/ui/media/tests/app_instance.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>
#include <condition_variable>
#include <map>
#include <mutex>
#include <QThread>
#include <limits>
#include <cmath>

#include "app/ui/media/media_inspector_model.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

using testing::mediaItem;

// A loader whose answers wait until the test releases them, one item id at a time.
class LatchedLoader {
 public:
  // Blocks its caller until an answer is there, so the model has to call it off the test's thread.
  // The start is counted before the wait, which lets a test see a load that is still pending.
  MediaItemStats load(const CapturePreviewItem& item) {
    std::unique_lock lock(mutex_);
    ++started_[item.id];
    changed_.wait(lock, [&] { return all_ || released_.contains(item.id); });
    // A released answer wins even after releaseAll(); an id that never got one yields default
    // statistics. The answer stays in the map, so a second load of the same id returns at once.
    return released_.contains(item.id) ? released_.at(item.id) : MediaItemStats{};
  }
  // May come before or after the load of that id: an early answer is found by the wait's first
  // check. A second release replaces the first.
  void release(const std::string& id, MediaItemStats stats) {
    std::lock_guard lock(mutex_);
    released_[id] = std::move(stats);
    changed_.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(mutex_);
    all_ = true;
    changed_.notify_all();
  }
  int started(const std::string& id) {
    std::lock_guard lock(mutex_);
    // An id that was never loaded gets a zero entry here, so the count reads 0.
    return started_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, MediaItemStats> released_;
  std::map<std::string, int> started_;
  bool all_ = false;
};

// A frame count of 0 comes out as the text "Not extracted", which the codec test below expects in
// its Frames row.
MediaItemStats videoStats(const char* size, std::int64_t frames) {
  return {size, "1920 x 1080", "0m 10s", extractedFramesText(frames), frames};
}

struct Inspector : ::testing::Test {
  void SetUp() override {
    testing::coreApplication();
    // A fixed default locale keeps number texts independent of the machine; in US English the
    // comma in "1,000" groups digits.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    model.setStatsLoader([this](const CapturePreviewItem& item, const std::filesystem::path&) { return latch.load(item); });
  }
  // Lets loads that are still waiting return before the fixture's members are destroyed; several
  // tests end with an answer never released.
  void TearDown() override { latch.releaseAll(); }
  // Flattens the model's rows to "title=value", so one comparison covers which rows there are,
  // their order and their values.
  std::vector<QString> rows() {
    std::vector<QString> out;
    for (const QVariant& row : model.statRows()) {
      out.push_back(row.toMap()["title"].toString() + "=" + row.toMap()["value"].toString());
    }
    return out;
  }
  // Declared before the model and so destroyed after it, because the model's loader refers to this
  // object.
  LatchedLoader latch;
  MediaInspectorModel model;
};

TEST_F(Inspector, RowsPerKindReadingAndReloadOnANewTokenOnly) {
  const auto photo = mediaItem("/c/a.jpg", "/c/a.jpg");
  const auto video = mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video);
  EXPECT_FALSE(model.hasItem());
  model.setItem(photo);
  EXPECT_EQ(rows(), (std::vector<QString>{"Size=Reading", "Resolution=Reading"}));
  EXPECT_EQ(model.kindText(), "Photo");
  // The duration and frames given here must not turn into rows: a photo keeps its two.
  latch.release(photo.id, {"12 KB", "40 x 30", "Not applicable", "Not applicable", 0});
  OT_WAIT_FOR(model.stats().fileSize == "12 KB");
  EXPECT_EQ(rows(), (std::vector<QString>{"Size=12 KB", "Resolution=40 x 30"}));
  EXPECT_EQ(model.kindText(), "Photo");

  // A photo the reader cannot open is named for what it is once its statistics tell.
  const auto notes = mediaItem("/c/notes.jpg", "/c/notes.jpg");
  model.setItem(notes);
  EXPECT_EQ(model.kindText(), "Photo");
  latch.release(notes.id, {.fileSize = "44 bytes", .resolution = "Unknown", .duration = "Not applicable",
                           .frames = "Not applicable", .isPicture = false});
  OT_WAIT_FOR(model.stats().fileSize == "44 bytes");
  EXPECT_EQ(model.kindText(), "Not a picture");

  model.setItem(video);
  EXPECT_EQ(rows(), (std::vector<QString>{"Size=Reading", "Resolution=Reading", "Duration=Reading", "Frames=Reading"}));
  EXPECT_EQ(model.kindText(), "Video");
  latch.release(video.id, videoStats("3 MB", 0));
  OT_WAIT_FOR(model.stats().fileSize == "3 MB");
  EXPECT_EQ(latch.started(video.id), 1);

  // Other inputs do not reload; a new token does.
  model.setExtractingFrames(true);
  model.setFrameExtractionProgress(std::optional(VideoFrameExtractionProgress{3, 12, "selected frames"}));
  model.setExtractingFrames(false);
  // Runs whatever the setters may have queued, so that a reload they caused could show in the
  // count.
  QCoreApplication::processEvents();
  EXPECT_EQ(latch.started(video.id), 1);
  model.setRefreshToken("token-2");
  // The old statistics go at once. The answer released earlier is still held, so the second load
  // needs no new release.
  EXPECT_EQ(model.stats(), MediaItemStats::reading());
  OT_WAIT_FOR(model.stats().fileSize == "3 MB");
  EXPECT_EQ(latch.started(video.id), 2);

  model.setItem(std::nullopt);
  EXPECT_EQ(model.stats(), MediaItemStats::reading());
  EXPECT_FALSE(model.hasItem());
}

// A video's codec is a row of its own, and so is whether damage in its data can be told.
TEST_F(Inspector, AVideoShowsItsCodecAndWhetherItsDamageCanBeTold) {
  const auto video = mediaItem("/c/v.mkv", "/c/v.mkv", CapturePreviewItemKind::video);
  model.setItem(video);
  // Codec and damage are left empty by videoStats(); filled in, they add two rows after the usual
  // four.
  MediaItemStats stats = videoStats("3 MB", 0);
  stats.codec = "HEVC";
  stats.damageDetection = "Would go unnoticed";
  latch.release(video.id, stats);
  OT_WAIT_FOR(model.stats().fileSize == "3 MB");
  EXPECT_EQ(rows(), (std::vector<QString>{"Size=3 MB", "Resolution=1920 x 1080", "Duration=0m 10s",
                                          "Frames=Not extracted", "Codec=HEVC", "Damage=Would go unnoticed"}));
}

// A video the readers refuse is named for what it is with their reason, tells no size, length
// or frames it does not have, and offers no extraction.
TEST_F(Inspector, AVideoTheReadersRefuseSaysWhyAndOffersNoExtraction) {
  const auto video = mediaItem("/c/loop.mp4", "/c/loop.mp4", CapturePreviewItemKind::video);
  model.setItem(video);
  MediaItemStats stats = videoStats("140 bytes", 0);
  // The frames text is still "Not extracted" here, yet its row is expected to vanish along with
  // Resolution and Duration.
  stats.resolution = stats.duration = "Unknown";
  stats.videoRefusal = "it is a still picture, not a video";
  latch.release(video.id, stats);
  OT_WAIT_FOR(model.stats().fileSize == "140 bytes");
  EXPECT_TRUE(model.isRefusedVideo());
  EXPECT_EQ(model.kindText(), "Video that cannot be read");
  // The reason arrives in lower case without a full stop; the model capitalises it, ends the
  // sentence and adds the consequence.
  EXPECT_EQ(model.refusalText(), "It is a still picture, not a video. The reconstruction leaves it out.");
  EXPECT_EQ(rows(), (std::vector<QString>{"Size=140 bytes"}));
  EXPECT_EQ(model.actionButton(), "");
  QSignalSpy requests(&model, &MediaInspectorModel::extractFramesRequested);
  // Called directly, although no button offers it: the model itself must ignore the request.
  model.startFrameExtraction();
  EXPECT_EQ(requests.count(), 0);

  // A video they read has no such words.
  const auto walk = mediaItem("/c/walk.mov", "/c/walk.mov", CapturePreviewItemKind::video);
  model.setItem(walk);
  latch.release(walk.id, videoStats("3 MB", 0));
  OT_WAIT_FOR(model.stats().fileSize == "3 MB");
  EXPECT_FALSE(model.isRefusedVideo());
  EXPECT_EQ(model.refusalText(), "");
  EXPECT_EQ(model.actionButton(), "extract");
}

TEST_F(Inspector, ALateResultOfAnEarlierSelectionIsDropped) {
  const auto a = mediaItem("/c/a.mov", "/c/a.mov", CapturePreviewItemKind::video);
  const auto b = mediaItem("/c/b.mov", "/c/b.mov", CapturePreviewItemKind::video);
  model.setItem(a);
  // Waiting for the start makes sure A's load is under way before B is selected. Both loads then
  // block together, so they must be able to run side by side.
  OT_WAIT_FOR(latch.started(a.id) == 1);
  model.setItem(b);
  OT_WAIT_FOR(latch.started(b.id) == 1);
  // A's answer arrives after B was selected: B keeps reading until its own answer.
  latch.release(a.id, videoStats("A size", 40));
  // The expected outcome is that nothing changes, so there is no condition to wait for. Twenty
  // rounds of 5 ms give A's answer about 100 ms to arrive wrongly.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  // (B's size, which needs no reader, may be there already.)
  MediaItemStats shown = model.stats();
  // Overwriting the size takes it out of the comparison, which then covers the remaining fields.
  shown.fileSize = MediaItemStats::reading().fileSize;
  EXPECT_EQ(shown, MediaItemStats::reading());
  EXPECT_EQ(model.actionButton(), "extract");
  latch.release(b.id, videoStats("B size", 0));
  OT_WAIT_FOR(model.stats().fileSize == "B size");
  EXPECT_EQ(model.actionButton(), "extract");
}

TEST(FrameOptions, LimitClampAndSummaries) {
  const struct {
    double typed;
    double stored;
  } limits[] = {{5, 24}, {5000, 1000}, {100.5, 101}, {180.4, 180}, {24, 24}, {1000, 1000}, {-3, 24}};
  // Values are rounded to whole numbers and held within 24 to 1000: 100.5 becomes 101, 180.4
  // becomes 180, and -3 becomes 24.
  for (const auto& c : limits) EXPECT_EQ(clampedFrameLimit(c.typed), c.stored) << c.typed;
  // Infinity is not clamped to 1000; like NaN it gives no limit at all.
  EXPECT_EQ(clampedFrameLimit(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(clampedFrameLimit(std::nan("")), std::nullopt);
  EXPECT_EQ(frameSettingsSummary(VideoFrameExtractionPreset::more, 300), "Dense, max 300");
  EXPECT_EQ(frameSettingsSummary(VideoFrameExtractionPreset::balanced, std::nullopt), "Balanced");
  EXPECT_EQ(frameExtractionProgressValue({30, 120, ""}), 0.25);
  // A total of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(frameExtractionProgressValue({5, 0, ""}), 0);
}

TEST_F(Inspector, TheLimitFieldCommitsWholeNumbersAndKeepsItsValueOnGarbage) {
  const auto video = mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video);
  model.setItem(video);
  EXPECT_EQ(model.limitText(), "No cap");
  EXPECT_EQ(model.frameSettingsSummaryText(), "Auto");
  model.setUsesManualFrameLimit(true);
  // Turning the switch on without typing anything gives a limit of 180.
  EXPECT_EQ(model.limitText(), "180 max");
  // The order matters, since a rejected text keeps what the case before it stored: "abc", "inf"
  // and the empty text still show the 1000 from "1,000". The closing "300" shows that input is
  // accepted again and sets up the checks after the loop.
  const struct {
    const char* text;
    double stored;
  } cases[] = {{"5", 24}, {"500", 500}, {"5000", 1000}, {"100.5", 101}, {"180.4", 180}, {"1,000", 1000},
               {"abc", 1000}, {"inf", 1000}, {"", 1000}, {"300", 300}};
  for (const auto& c : cases) {
    model.commitManualFrameLimitText(c.text);
    EXPECT_EQ(model.manualFrameLimit(), c.stored) << c.text;
  }
  EXPECT_EQ(model.manualFrameLimitText(), "300");
  model.setExtractionPreset("more");
  EXPECT_EQ(model.frameSettingsSummaryText(), "Dense, max 300");
  EXPECT_EQ(model.limitText(), "300 max");
  model.setManualFrameLimitFromSlider(712.6);
  EXPECT_EQ(model.manualFrameLimit(), 713);
  model.setExtractionPreset("fewer");
  EXPECT_EQ(model.extractionPreset(), "fewer");  // settable, though no chip offers it
  QStringList labels;
  for (const QVariant& chip : model.presetChips()) labels << chip.toMap()["label"].toString();
  EXPECT_EQ(labels, QStringList({"Auto", "Balanced", "Dense"}));
}

TEST_F(Inspector, OfferRulesFollowTheAppliedSettingsAndTheListedFrames) {
  const auto video = mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video);
  std::vector<CapturePreviewItem> items = {video};
  for (int i = 0; i < 4; ++i) {
    // The four frames name the video's path first and their own second. They match the extracted
    // count of 4 released below.
    items.push_back(mediaItem("/c/v.mov", "/f/frame_" + std::to_string(i) + ".jpg", CapturePreviewItemKind::image, true));
  }
  model.setSnapshot({items, 5});
  model.setItem(video);
  latch.release(video.id, videoStats("3 MB", 4));
  OT_WAIT_FOR(model.stats().extractedFrameCount == 4);
  EXPECT_EQ(model.actionButton(), "") << "extracted before, no entry, Auto without a cap";
  for (const char* preset : {"balanced", "more"}) {
    model.setExtractionPreset(preset);
    EXPECT_EQ(model.actionButton(), "replace") << preset;
  }
  model.setExtractionPreset("auto");
  // With the preset back on Auto, the cap of 180 alone is enough to differ from what was applied.
  model.setUsesManualFrameLimit(true);
  EXPECT_EQ(model.actionButton(), "replace");

  QSignalSpy requests(&model, &MediaInspectorModel::extractFramesRequested);
  model.startFrameExtraction();
  ASSERT_EQ(requests.count(), 1);
  EXPECT_EQ(*previewItemFromVariant(requests[0][0]), video);
  EXPECT_EQ(requests[0][1].toString(), "auto");
  EXPECT_EQ(requests[0][2].toLongLong(), 180);
  // The request itself records Auto with 180 as applied; no extraction has been reported yet.
  EXPECT_EQ(model.actionButton(), "") << "applied from the moment it was asked for";

  model.setShowsFrameOptions(true);
  model.setExtractingFrames(true);
  EXPECT_FALSE(model.showsFrameOptions()) << "an extraction folds the options away";
  model.toggleFrameOptions();
  EXPECT_FALSE(model.showsFrameOptions()) << "and they cannot open while it runs";
  EXPECT_EQ(model.actionButton(), "cancel");
  // Progress is accepted as a variant map too: 30 of 120 gives 0.25.
  model.setFrameExtractionProgress(QVariantMap{{"completedFrames", 30}, {"totalFrames", 120}});
  EXPECT_EQ(model.progressValue(), 0.25);
  model.setExtractingFrames(false);
  model.setFrameExtractionProgress(QVariant());
  EXPECT_FALSE(model.showsProgress());

  // Auto without a cap needed no button earlier, but the applied settings now include the cap.
  // Turning it back on restores 180 and the match.
  model.setUsesManualFrameLimit(false);
  EXPECT_EQ(model.actionButton(), "replace");
  model.setUsesManualFrameLimit(true);
  EXPECT_EQ(model.actionButton(), "");
  // Frames removed from the list: offered again with unchanged settings.
  items.pop_back();
  // Three frames are listed now, while the statistics still tell of 4.
  model.setSnapshot({items, 4});
  EXPECT_EQ(model.actionButton(), "replace");

  // Another video keeps the preset, switch and limit.
  const auto other = mediaItem("/c/w.mov", "/c/w.mov", CapturePreviewItemKind::video);
  // No answer is released for this video, so its statistics stay in the reading state up to the
  // end of the test.
  model.setItem(other);
  EXPECT_TRUE(model.usesManualFrameLimit());
  EXPECT_EQ(model.manualFrameLimit(), 180);
  EXPECT_EQ(model.actionButton(), "extract") << "while its statistics read, no frames are known";
}

}  // namespace
}  // namespace ot
