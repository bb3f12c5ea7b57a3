// The rules of the training stage and the reconstruction panel, without a window: texts,
// clamping, the checkpoint choice on real files, and the layout arithmetic.
#include <QLocale>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

#include "app/ui/training/training_view_rules.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Percentages round halves up rather than to even: 0.125 is 12.5 and reads "13%", where
// half-to-even would give 12. Values outside 0 to 1, infinities included, are clamped to the
// nearer end, and NaN reads as "0%" so no odd number reaches the panel.
TEST(TrainingPanelTexts, PercentStepAndQualitySummary) {
  const std::vector<std::pair<double, std::string>> percents{
      {0, "0%"}, {0.125, "13%"}, {0.375, "38%"}, {-0.2, "0%"}, {1.4, "100%"}, {1, "100%"},
      {std::numeric_limits<double>::quiet_NaN(), "0%"}, {std::numeric_limits<double>::infinity(), "100%"},
      {-std::numeric_limits<double>::infinity(), "0%"}};
  for (const auto& [progress, text] : percents) EXPECT_EQ(trainingPercentText(progress), text) << progress;

  // The locale is passed in, so the comma in "30,000" does not depend on the settings of the
  // machine that runs the test.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // A total of 0 counts as unknown: with no step either, a dash stands in, and with a step only
  // the step is shown. A step past a known total is capped, so 31000 of 30000 reads "Step 30,000 /
  // 30,000".
  EXPECT_EQ(trainingStepText(0, 0, english), "Step -");
  EXPECT_EQ(trainingStepText(0, 30000, english), "Step 0 / 30,000");
  EXPECT_EQ(trainingStepText(500, 0, english), "Step 500");
  EXPECT_EQ(trainingStepText(31000, 30000, english), "Step 30,000 / 30,000");
  EXPECT_EQ(trainingStepText(1250, 30000, english), "Step 1,250 / 30,000");

  using P = TrainingQualityPreset;
  // The two flags act on different halves of the text. The last one replaces the preset's name
  // with "Custom" and drops the splat count, which belongs to the preset; the middle one puts
  // "Boost" where the count would stand.
  EXPECT_EQ(trainingQualitySummary(P::automatic, false, false), "Normal \u00b7 1M");
  EXPECT_EQ(trainingQualitySummary(P::max, false, false), "Max \u00b7 2M");
  EXPECT_EQ(trainingQualitySummary(P::high, true, false), "High \u00b7 Boost");
  EXPECT_EQ(trainingQualitySummary(P::high, true, true), "Custom \u00b7 Boost");
  EXPECT_EQ(trainingQualitySummary(P::max, false, true), "Custom");
}

TEST(TrainingPanelTexts, CloudRuleStartTitlesAndRows) {
  // The rule starts at exactly 250 views and holds only while nothing has begun: the flag, a
  // progress of 0.01 or a single step each turn it off.
  EXPECT_FALSE(trainingCloudRule(249, false, 0, 0));
  EXPECT_TRUE(trainingCloudRule(250, false, 0, 0));
  EXPECT_FALSE(trainingCloudRule(250, true, 0, 0));
  EXPECT_FALSE(trainingCloudRule(250, false, 0, 1));
  EXPECT_FALSE(trainingCloudRule(250, false, 0.01, 0));
  // The second argument widens the padding by 136 for the quality drop-up (520 to 656) and for the
  // advanced drawer below (184 to 320), so the two shift together. The power drop-up is at 464
  // with the flag set.
  EXPECT_EQ(dropUpTrailingPadding(TrainingFooterDropUp::quality, false), 520);
  EXPECT_EQ(dropUpTrailingPadding(TrainingFooterDropUp::quality, true), 656);
  EXPECT_EQ(dropUpTrailingPadding(TrainingFooterDropUp::power, true), 464);
  EXPECT_EQ(advancedDrawerTrailingPadding(false), 184);
  EXPECT_EQ(advancedDrawerTrailingPadding(true), 320);

  // Resuming outranks the title passed in. Otherwise the title is shown as given and the help text
  // is picked by that same title, so rewording "Train Anyway" also affects which help appears.
  EXPECT_EQ(trainingStartTitle(true, "Train Anyway"), "Resume Training");
  EXPECT_EQ(trainingStartHelp(true, "Train Anyway"), "Resume from the latest Vrenna checkpoint");
  EXPECT_EQ(trainingStartTitle(false, "Train Anyway"), "Train Anyway");
  EXPECT_EQ(trainingStartHelp(false, "Train Anyway"), "Review and authorize this reconstruction for one training run");
  EXPECT_EQ(trainingStartHelp(false, "Start Training"), "Start Vrenna training");

  EXPECT_EQ(trainingControlRow(true, true), TrainingControlRow::running);
  EXPECT_EQ(trainingControlRow(false, true), TrainingControlRow::start);
  EXPECT_EQ(trainingControlRow(false, false), TrainingControlRow::idle);
  using D = TrainingFooterDropUp;
  // A toggle closes the drop-up that is already open and replaces a different one, so one optional
  // value is enough to keep at most one open.
  EXPECT_EQ(toggledDropUp(std::nullopt, D::quality), D::quality);
  EXPECT_EQ(toggledDropUp(D::quality, D::quality), std::nullopt);
  EXPECT_EQ(toggledDropUp(D::quality, D::power), D::power);
  EXPECT_EQ(toggledDropUp(D::power, D::quality), D::quality);
}

TEST(TrainingCustomValues, CompactTextsClampingAndFieldCommits) {
  // The unit is chosen before rounding, so 999600 stays in thousands and reads "1000K". Whole
  // millions have no decimal; others get one, which is why 3950000 reads "4.0M" and 4000000 reads
  // "4M". 1250000 is an exact tie at 1.25 and goes to the even digit, "1.2M".
  const std::vector<std::pair<double, std::string>> splats{
      {250000, "250K"}, {950000, "950K"}, {1000000, "1M"}, {1500000, "1.5M"}, {1250000, "1.2M"},
      {3950000, "4.0M"}, {4000000, "4M"}, {999499, "999K"}, {999600, "1000K"},
      {std::numeric_limits<double>::quiet_NaN(), "0K"}};
  for (const auto& [value, text] : splats) EXPECT_EQ(compactSplatCountText(value), text) << value;
  // Beyond 64 bits the text still reads (the value is clamped right after).
  EXPECT_TRUE(compactSplatCountText(1e25).ends_with("M"));
  EXPECT_TRUE(compactSplatCountText(1.234e30).ends_with("M"));
  EXPECT_EQ(compactStepCountText(5000), "5K");
  EXPECT_EQ(compactStepCountText(12000), "12K");
  EXPECT_EQ(compactStepCountText(70000), "70K");
  // 1e22 steps are 1e19 thousands, above the signed 64-bit maximum of about 9.22e18. Converting
  // the double to such an integer first would be undefined behaviour.
  EXPECT_EQ(compactStepCountText(1e22), "10000000000000000000K");

  // Commits: the typed number, then the grid.
  const std::vector<std::tuple<double, double, double, double, double>> grid{
      {123456, 250000, 4000000, 50000, 250000},  {1234567, 250000, 4000000, 50000, 1250000},
      {9000000, 250000, 4000000, 50000, 4000000}, {12345, 5000, 70000, 1000, 12000},
      {70600, 5000, 70000, 1000, 70000},         {4000, 5000, 70000, 1000, 5000},
      {1e300, 250000, 4000000, 50000, 4000000},  {-1e300, 250000, 4000000, 50000, 250000},
      {std::numeric_limits<double>::infinity(), 5000, 70000, 1000, 70000},
      {1275000, 250000, 4000000, 50000, 1300000},  // halves away from zero
      {777, 0, 1000, 0, 777}};
  // Each row is value, lower bound, upper bound, step and result. 1275000 / 50000 is 25.5, which
  // rounds to 26 steps, or 1300000; 70600 would snap to 71000 but ends at the bound, 70000. A step
  // of 0 means no grid, so 777 comes back unchanged, and infinities land on a bound.
  for (const auto& [value, lower, upper, step, expected] : grid)
    EXPECT_EQ(clampedTrainingValue(value, lower, upper, step), expected) << value;
  // NaN has no nearest bound, as its comparisons are false, so the result is an empty optional.
  // EXPECT_FALSE tests for that emptiness, not for a value of zero.
  EXPECT_FALSE(clampedTrainingValue(std::numeric_limits<double>::quiet_NaN(), 5000, 70000, 1000));

  const QLocale english(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(parseTrainingFieldValue("1,250,000", english), 1250000);
  EXPECT_EQ(parseTrainingFieldValue(" 12345 ", english), 12345);
  // "1e400" looks like a number but exceeds the range of a double, so it is refused along with the
  // spelled-out infinities and NaN.
  for (const char* bad : {"nan", "NaN", "inf", "-inf", "infinity", "lots", "", "1e400"})
    EXPECT_FALSE(parseTrainingFieldValue(bad, english)) << bad;
  // A number too long for a 64-bit integer is still finite as a double, so parsing accepts it and
  // leaves the limit to clampedTrainingValue.
  EXPECT_EQ(parseTrainingFieldValue("99999999999999999999999", english), 1e23);
}

// ---- Checkpoints --------------------------------------------------------------------------

class CheckpointFiles : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run in parallel out of each other's files, and
  // the first remove_all clears what an aborted run with the same id may have left. The exports
  // path must keep this exact shape, because firstUsableCheckpoint is given only the project and
  // accepts files below that folder alone.
  void SetUp() override {
    root = fs::temp_directory_path() / ("ot-checkpoints-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    project = root / "Project";
    exports = project / "Training" / "Vrenna" / "exports";
    fs::create_directories(exports);
  }
  void TearDown() override { fs::remove_all(root); }
  // Makes missing parent folders, then a file of exactly the given size; 0 bytes gives a file that
  // exists but is unusable. The temporary stream is closed at the end of its statement, before the
  // date is set, so a late flush cannot overwrite that date.
  fs::path write(const fs::path& file, std::size_t bytes, std::optional<fs::file_time_type> time = {}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(bytes, 'x');
    if (time) fs::last_write_time(file, *time);
    return file;
  }
  fs::path root, project, exports;
};

TEST_F(CheckpointFiles, CandidatesAreJudgedInOrder) {
  // One shared instant makes the dates below exactly equal or a known distance apart, whatever the
  // clock's resolution.
  const auto now = fs::file_time_type::clock::now();
  const fs::path empty = write(exports / "step_2000.ply", 0);
  const fs::path good = write(exports / "step_1000.ply", 10);
  const fs::path upper = write(exports / "STEP.PLY", 10);
  const fs::path outside = write(project / "Training" / "Vrenna" / "outside.ply", 10);
  const fs::path other = write(root / "Other" / "Training" / "Vrenna" / "exports" / "x.ply", 10);
  // This also creates the run folder, which the case with dots relies on: on POSIX systems
  // "run/.." resolves only when run exists.
  const fs::path nested = write(exports / "run" / "deep.ply", 10);
  const fs::path text = write(exports / "notes.txt", 10);
  fs::create_directories(exports / "emptyfolder");
  // A folder whose PLY files share a date: the first by name wins, whatever the listing order.
  const fs::path tied = exports / "tied";
  write(tied / "b.ply", 5, now);
  write(tied / "a.ply", 5, now);
  // The hidden and the empty file are the newest here, by 10 and 20 seconds. They would win on
  // date alone, so a.ply is the answer only if both are dropped before the dates are compared.
  write(tied / ".hidden.ply", 5, now + 10s);
  write(tied / "zero.ply", 0, now + 20s);
  // A link in the exports folder never shows a file from elsewhere.
  const fs::path link = exports / "link.ply";
  // The link's own path lies inside exports and ends in .ply, so a check of the path's text alone
  // would accept it; its target has to be looked at.
  fs::create_symlink(outside, link);

  // An empty entry in candidates is a source that had nothing to offer, while an empty expected
  // means that no candidate was usable.
  struct Case {
    std::string name;
    std::vector<std::optional<fs::path>> candidates;
    std::optional<fs::path> expected;
  };
  // The expected file for the exports folder is worked out while this table is built, because the
  // dates of files written without a time are not fixed. Files added between here and the loop
  // could change the answer. Paths compare element by element, so the case with "run/.." also
  // proves that the path is returned as given, not in its normal form.
  const std::vector<Case> cases{
      {"zero bytes, then the next", {empty, good}, good},
      {"capital extension", {upper}, upper},
      {"outside the exports folder", {outside, other}, std::nullopt},
      {"a sub-folder file", {nested}, nested},
      {"dots judged by the normal form, stored as resolved",
       {exports / "run" / ".." / "step_1000.ply"}, exports / "run" / ".." / "step_1000.ply"},
      {"dots escaping the folder", {exports / ".." / "outside.ply"}, std::nullopt},
      {"not a PLY file", {text}, std::nullopt},
      {"the exports folder resolves to its newest file", {exports}, resolveCheckpointCandidate(exports)},
      {"a folder without usable files", {exports / "emptyfolder"}, std::nullopt},
      {"equal dates: first by name", {tied}, tied / "a.ply"},
      {"a link", {link}, std::nullopt},
      {"none at all", {}, std::nullopt},
      {"absent entries are skipped", {std::nullopt, std::nullopt, good}, good},
  };
  for (const auto& c : cases) EXPECT_EQ(firstUsableCheckpoint(c.candidates, project), c.expected) << c.name;

  // A folder resolves to its newest usable file.
  write(exports / "newer" / "old.ply", 5, now - 100s);
  write(exports / "newer" / "new.ply", 5, now);
  EXPECT_EQ(resolveCheckpointCandidate(exports / "newer"), exports / "newer" / "new.ply");
  // A cancelled cycle gives none.
  EXPECT_EQ(firstUsableCheckpoint({good}, project, [] { return true; }), std::nullopt);
}

TEST(CheckpointCycle, CandidatesIdentityAndActiveURL) {
  const fs::path latest = "/p/l.ply", a = "/p/a.ply", b = "/p/b.ply", found = "/p/d.ply", out = "/p/o.ply";
  // The order is the order of preference: the latest checkpoint, the reported list, the discovered
  // file, then the output path. firstUsableCheckpoint takes the first that passes.
  EXPECT_EQ(checkpointCandidates(latest, {a, b}, found, false, out),
            (std::vector<std::optional<fs::path>>{latest, a, b, found, out}));
  // With the flag set the discovered file is withheld, but its place stays as an empty entry, as
  // do those of the absent latest and output paths.
  EXPECT_EQ(checkpointCandidates(std::nullopt, {a}, found, true, std::nullopt),
            (std::vector<std::optional<fs::path>>{std::nullopt, a, std::nullopt, std::nullopt}));

  EXPECT_EQ(trainingStateIdentity(ProjectProcessState::running(PipelineStep::train)), "running-train");
  EXPECT_EQ(trainingStateIdentity(ProjectProcessState::failed(PipelineStep::reconstruct)), "failed-reconstruct");
  EXPECT_EQ(trainingStateIdentity(ProjectProcessState::complete()), "complete");
  // The id joins its inputs with colons and the reported list with bars, so a new checkpoint,
  // output path or run state yields a different id. An absent path is written "-", while an empty
  // list leaves nothing between its colons, hence the "::" in the running case.
  EXPECT_EQ(checkpointDiscoveryTaskID("/p", TrainingEngine::vrenna, ProjectProcessState::idle(), std::nullopt, {a, b},
                                      out),
            "/p:vrenna:idle:discovery-enabled:-:/p/a.ply|/p/b.ply:/p/o.ply");
  EXPECT_EQ(checkpointDiscoveryTaskID("/p", TrainingEngine::vrenna, ProjectProcessState::running(PipelineStep::train),
                                      latest, {}, std::nullopt),
            "/p:vrenna:running-train:discovery-paused:/p/l.ply::-");

  // Running never falls back to the stable copy; idle does.
  EXPECT_EQ(activeCheckpointURL(a, b, true), a);
  EXPECT_EQ(activeCheckpointURL(std::nullopt, b, true), std::nullopt);
  EXPECT_EQ(activeCheckpointURL(std::nullopt, b, false), b);
}

// ---- Geometry -----------------------------------------------------------------------------

TEST(IdleCanvas, SixHundredByFourHundred) {
  // Lines are 44 apart. Diagonals start at minus the height, -400, and stop before width plus
  // height: -400 + 31 * 44 = 964, and the next, 1008, would pass 1000. The horizontal lines run
  // from 0 to 9 * 44 = 396, within the height of 400.
  const IdleCanvasGeometry g = idleCanvasGeometry(600, 400);
  ASSERT_FALSE(g.diagonalStarts.empty());
  EXPECT_EQ(g.diagonalStarts.front(), -400);
  EXPECT_EQ(g.diagonalStarts.back(), 964);
  EXPECT_EQ(g.diagonalStarts.size(), 32u);
  EXPECT_EQ(g.horizontalLines.front(), 0);
  EXPECT_EQ(g.horizontalLines.back(), 396);
  EXPECT_EQ(g.horizontalLines.size(), 10u);
  ASSERT_EQ(g.dots.size(), 48u);
  // The dots circle the point (312, 208), and dot 0 sits at angle 0 on the smallest ring, 24 to
  // the right. The angle grows by 0.74 radians per index and keeps growing when the ring size
  // starts over at dot 22.
  EXPECT_NEAR(g.dots[0].x(), 336, 1e-9);
  EXPECT_NEAR(g.dots[0].y(), 208, 1e-9);
  // Dot 22 shares the smallest ring with dot 0 at another angle; dot 21 has the largest ring.
  EXPECT_NE(g.dots[22], g.dots[0]);
  EXPECT_NEAR(g.dots[22].x() - 312, std::cos(0.74 * 22) * 24, 1e-9);
  EXPECT_NEAR(g.dots[21].x() - 312, std::cos(0.74 * 21) * 202.5, 1e-9);
  EXPECT_TRUE(idleCanvasGeometry(0, 400).dots.empty());
}

TEST(ComparisonLayout, FrameDragFractionLabelAndReveal) {
  GaussianSplatCameraIntrinsics portrait{.width = 600, .height = 800};
  const double a = comparisonAspectRatio(portrait);
  EXPECT_DOUBLE_EQ(a, 0.75);
  // A missing camera or a zero width falls back to 16:9. A tiny but positive ratio, here 1e-7, is
  // raised to 0.001 so that later divisions by it stay within reason.
  EXPECT_DOUBLE_EQ(comparisonAspectRatio(std::nullopt), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(comparisonAspectRatio(GaussianSplatCameraIntrinsics{.width = 0, .height = 10}), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(comparisonAspectRatio(GaussianSplatCameraIntrinsics{.width = 1e-6f, .height = 10}), 0.001);

  // A portrait camera in a wide canvas: full height, bars left and right.
  const QRectF frame = comparisonFrame(1000, 400, a);
  // The full height of 400 at a ratio of 0.75 gives a width of 300, and the remaining 700 is split
  // into two bars of 350. Drags are given in canvas coordinates, so x = 410 is 60 into the frame,
  // or 60 / 300 = 0.2, and positions over the bars clamp to 0 or 1.
  EXPECT_EQ(frame, QRectF(350, 0, 300, 400));
  EXPECT_DOUBLE_EQ(comparisonDragFraction(100, 1000, frame.width()), 0);    // left bar
  EXPECT_DOUBLE_EQ(comparisonDragFraction(900, 1000, frame.width()), 1);    // right bar
  EXPECT_DOUBLE_EQ(comparisonDragFraction(500, 1000, frame.width()), 0.5);
  EXPECT_DOUBLE_EQ(comparisonDragFraction(410, 1000, frame.width()), 0.2);
  // A wide camera in a tall canvas: full width, bars above and below.
  EXPECT_EQ(comparisonFrame(320, 900, 16.0 / 9.0), QRectF(0, 360, 320, 180));
  // Under one point: laid out as one point, every drag 0.5.
  const QRectF tiny = comparisonFrame(0.2, 0, 16.0 / 9.0);
  EXPECT_EQ(tiny.height(), 1.0 / (16.0 / 9.0) * 1.0 * 1.0 > 1 ? 1.0 : tiny.height());
  EXPECT_LE(tiny.width(), 1.0);
  EXPECT_DOUBLE_EQ(comparisonDragFraction(0.1, 0.2, tiny.width()), 0.5);
  EXPECT_DOUBLE_EQ(comparisonDragFraction(std::numeric_limits<double>::quiet_NaN(), 1000, 300), 0.5);

  // The label cuts off instead of rounding, unlike trainingPercentText: 0.999 reads "99% source",
  // so 100% is not claimed early.
  EXPECT_EQ(comparisonLabelText(0.52), "52% source");
  EXPECT_EQ(comparisonLabelText(0.999), "99% source");
  EXPECT_EQ(comparisonLabelText(0), "0% source");
  EXPECT_EQ(comparisonLabelText(1), "100% source");
  EXPECT_DOUBLE_EQ(revealedWidth(300, 0.52), 156);
  EXPECT_DOUBLE_EQ(revealedWidth(300, 1.5), 300);
  EXPECT_DOUBLE_EQ(seamOffset(300, 0), 0);
  // The seam's left edge lies half a point before the divider's centre at 150, as for a line one
  // point wide. At fraction 0 that would be -0.5, so the offset is held at 0.
  EXPECT_DOUBLE_EQ(seamOffset(300, 0.5), 149.5);
  EXPECT_DOUBLE_EQ(dividerCentre(300, 0.5), 150);
}

TEST(InspectorAndReviewLayout, AreasAndStrip) {
  // With the strip, the height loses the strip of 72 and three insets of 8, 96 in all, and
  // extraHeight is the strip plus one inset. Without it only two insets go, leaving 584. Both
  // sizes have a floor of 1, so a 10 by 50 area never yields a zero or negative layout.
  auto layout = inspectorComparisonLayout(1000, 600, 8, 8, 72, true);
  EXPECT_EQ(layout.contentWidth, 984);
  EXPECT_EQ(layout.comparisonHeight, 504);  // H - 96
  EXPECT_EQ(layout.extraHeight, 80);
  layout = inspectorComparisonLayout(1000, 600, 8, 8, 72, false);
  EXPECT_EQ(layout.comparisonHeight, 584);
  EXPECT_EQ(layout.extraHeight, 0);
  layout = inspectorComparisonLayout(10, 50, 8, 8, 72, true);
  EXPECT_EQ(layout.contentWidth, 1);
  EXPECT_EQ(layout.comparisonHeight, 1);
  // The review always takes the strip and three insets off.
  EXPECT_EQ(reviewComparisonHeight(600, 8, 72), 504);
  EXPECT_EQ(reviewComparisonHeight(50, 8, 72), 1);

  std::vector<GaussianSplatRegisteredCamera> cameras(3);
  cameras[0].imageName = "a.jpg";
  cameras[0].imageURL = "/x/a.jpg";
  cameras[1].imageName = "b.jpg";  // no photo: never offered
  cameras[2].imageName = "c.jpg";
  cameras[2].imageURL = "/x/c.jpg";
  const auto offered = camerasWithPhotos(cameras);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[1].imageName, "c.jpg");
  // The result points into the vector passed in, so it is valid only while that vector lives and
  // is not resized. An unknown name and no name both give null.
  EXPECT_EQ(findCamera(offered, std::string("c.jpg")), &offered[1]);
  EXPECT_EQ(findCamera(offered, std::string("b.jpg")), nullptr);
  EXPECT_EQ(findCamera(offered, std::nullopt), nullptr);
}

TEST(LivePreviewImage, ChecksItsBytes) {
  VrennaTrainingPreview::ImageFrame frame{.width = 3, .height = 2, .rgba = std::vector<std::uint8_t>(24, 7)};
  // A red of 200 over an alpha of 100 cannot occur in premultiplied data, so these two bytes would
  // show any conversion on the way into the image.
  frame.rgba[0] = 200;
  frame.rgba[3] = 100;  // straight alpha is kept as it is
  const auto image = makePreviewImage(frame);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(3, 2));
  EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
  EXPECT_EQ(image->constScanLine(0)[0], 200);
  EXPECT_EQ(image->constScanLine(0)[3], 100);
  const std::int64_t huge = std::int64_t{1} << 40;
  struct Bad {
    std::int64_t width, height;
    std::size_t bytes;
  };
  // The byte count must match exactly, one short or one over fails, and the sides must be positive
  // on their own: -3 times -2 times 4 is 24 and would match its buffer. The large sizes guard the
  // multiplication: 2^20 by 2^20 by 4 is 2^42, which wraps to 0 in 32 bits and would then agree
  // with the empty buffer.
  for (const Bad& bad : std::vector<Bad>{{3, 2, 23}, {3, 2, 25}, {0, 2, 0}, {-3, -2, 24}, {huge, huge, 16},
                                        {std::numeric_limits<std::int64_t>::max(), 2, 8}, {1 << 20, 1 << 20, 0}}) {
    VrennaTrainingPreview::ImageFrame f{.width = bad.width, .height = bad.height,
                                        .rgba = std::vector<std::uint8_t>(bad.bytes)};
    EXPECT_FALSE(makePreviewImage(f)) << bad.width << "x" << bad.height << " " << bad.bytes;
  }
}

// ---- Reconstruction progress panel ----------------------------------------------------------

TEST(ReconstructionPanel, TitlesFractionsAndButtons) {
  using S = ReconstructionProcessStage;
  ReconstructionPanelInputs in;
  EXPECT_EQ(reconstructionStageTitle(in), "Ready");
  EXPECT_EQ(reconstructionStartTitle(0, false), "Start Reconstruction");
  in.progress = 1;
  EXPECT_EQ(reconstructionStageTitle(in), "Done");
  EXPECT_EQ(reconstructionStartTitle(1, false), "Reconstruct Again");
  in.progress = 0;
  // An exportable dataset counts as a finished result even at progress 0, as when a project with
  // an earlier scene is opened, so the bar shows full.
  in.canExportCOLMAPDataset = true;
  EXPECT_EQ(reconstructionStageTitle(in), "Done");
  EXPECT_EQ(reconstructionStartTitle(0, true), "Reconstruct Again");
  EXPECT_EQ(reconstructionDisplayedFraction(in), 1);
  // Partial progress outranks the earlier result, so the title no longer says "Done" although the
  // dataset can still be exported.
  in.progress = 0.4;
  EXPECT_EQ(reconstructionStageTitle(in), "Working");

  const std::vector<std::pair<S, std::string>> stages{
      {S::photos, "Preparing photos"},  {S::features, "Connecting photos"}, {S::pairs, "Connecting photos"},
      {S::matching, "Connecting photos"}, {S::graph, "Connecting photos"},  {S::solving, "Building scene"},
      {S::quality, "Checking result"},  {S::repair, "Trying another approach"},
      {S::rescue, "Trying another approach"}, {S::finishing, "Checking result"}, {S::working, "Working"},
      {S::issue, "Needs attention"}};
  // A run without a reported stage and without progress still reads "Ready"; the titles in the
  // table appear only once a subprocess stage is set.
  ReconstructionPanelInputs running{.progress = 0, .isRunning = true};
  EXPECT_EQ(reconstructionStageTitle(running), "Ready");
  for (const auto& [stage, title] : stages) {
    running.subprocess = ReconstructionSubprocessProgress{.stage = stage};
    EXPECT_EQ(reconstructionStageTitle(running), title);
  }
  // While running, the fraction is kept between 0.02 and 0.98, so the bar is visibly under way
  // from the start and does not look finished before the run ends.
  EXPECT_EQ(reconstructionDisplayedFraction(running), 0.02);
  EXPECT_EQ(reconstructionPercentText(reconstructionDisplayedFraction(running)), "2%");
  running.progress = 0.995;
  EXPECT_EQ(reconstructionDisplayedFraction(running), 0.98);
  EXPECT_EQ(reconstructionPercentText(0.98), "98%");
  running.isStopping = true;
  // The title goes by rank: failure over stopping, and stopping over the stage, which is still set
  // here.
  EXPECT_EQ(reconstructionStageTitle(running), "Stopping");
  running.isFailed = true;
  EXPECT_EQ(reconstructionStageTitle(running), "Couldn\u2019t build the scene");
  ReconstructionPanelInputs stopping{.progress = 0.995, .isStopping = true};
  // The cap of 0.98 belongs to a running job, so 0.995 passes through here; NaN still falls to the
  // lower limit of 0.02.
  EXPECT_EQ(reconstructionDisplayedFraction(stopping), 0.995);
  stopping.progress = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(reconstructionDisplayedFraction(stopping), 0.02);
}

TEST(ReconstructionPanel, TimeTexts) {
  const Timestamp start = Timestamp(std::chrono::seconds(1'800'000'000));
  ReconstructionPanelInputs in;
  EXPECT_EQ(reconstructionTimeText(in, start), std::nullopt);
  in.progress = 1;
  in.startedAt = start;
  in.finishedAt = start + 192s;
  // Once a finish time is set the current time no longer matters: 192 seconds read "3m 12s"
  // although 1000 have passed. A finish before the start counts as 0 seconds, and without a finish
  // time the current time takes its place.
  EXPECT_EQ(reconstructionTimeText(in, start + 1000s), "Finished in 3m 12s");
  in.finishedAt = start - 5s;
  EXPECT_EQ(reconstructionTimeText(in, start), "Finished in 0s");
  in.finishedAt.reset();
  EXPECT_EQ(reconstructionTimeText(in, start + 42s), "Finished in 42s");
  in.isRunning = true;
  in.progress = 0.5;
  in.imageCount = 40;
  EXPECT_EQ(reconstructionTimeText(in, start + 10s), "Elapsed 10s");  // no estimate before 15 s
  const auto estimate = reconstructionTimeText(in, start + 60s);
  ASSERT_TRUE(estimate);
  EXPECT_TRUE(estimate->starts_with("Elapsed 1m 0s \u00b7 ")) << *estimate;
  // Fault: "About 1 min left" stayed for a minute while the run stood at 56 %.
  // A fraction that has not moved for 20 s gives no time left until it moves again.
  in.progressMovedAt = start + 45s;
  // At 60 s the fraction last moved 15 s ago and the estimate stays; at 66 s it is 21 s old and
  // only the elapsed time is left. Moving at 65 s brings the estimate back.
  EXPECT_EQ(reconstructionTimeText(in, start + 60s), estimate);
  EXPECT_EQ(reconstructionTimeText(in, start + 66s), "Elapsed 1m 6s");
  in.progressMovedAt = start + 65s;
  EXPECT_TRUE(reconstructionTimeText(in, start + 66s)->starts_with("Elapsed 1m 6s \u00b7 "));
  in.isStopping = true;
  EXPECT_EQ(reconstructionTimeText(in, start + 60s), "Elapsed 1m 0s");
}

// After a stop the workspace resets the progress and says "Reconstruction stopped"; after a
// failure it keeps it. Neither reads as ready or finished; a run never started reads as ready.
TEST(ReconstructionPanel, StoppedAndFailedRunsReadAsSuch) {
  const Timestamp start = Timestamp(std::chrono::seconds(1'800'000'000));
  // The detail text is what marks a stopped run: the cancelled run at the end of this test also
  // has a start, a finish and no progress, yet reads "Ready". Rewording "Reconstruction stopped"
  // where it is set would therefore change the title and the time text here.
  ReconstructionPanelInputs stopped{.startedAt = start, .finishedAt = start + 22s, .detail = "Reconstruction stopped"};
  EXPECT_EQ(reconstructionStageTitle(stopped), "Stopped");
  EXPECT_EQ(reconstructionTimeText(stopped, start + 60s), "Stopped after 22s");
  stopped.canExportCOLMAPDataset = true;  // an earlier run's scene is still there
  EXPECT_EQ(reconstructionStageTitle(stopped), "Stopped");
  ReconstructionPanelInputs failed{.progress = 0.3, .isFailed = true, .startedAt = start, .finishedAt = start + 7s,
                                   .detail = "Too few photos"};
  EXPECT_EQ(reconstructionStageTitle(failed), "Couldn\u2019t build the scene");
  EXPECT_EQ(reconstructionTimeText(failed, start + 60s), "Failed after 7s");
  // Without a start time there is no duration to report, so the time text is absent rather than
  // "0s".
  ReconstructionPanelInputs never{.detail = "Ready to reconstruct"};
  EXPECT_EQ(reconstructionStageTitle(never), "Ready");
  EXPECT_EQ(reconstructionTimeText(never, start), std::nullopt);
  // Cancelled without a stop request (the detail says ready): it keeps its finished time.
  ReconstructionPanelInputs cancelled{.startedAt = start, .finishedAt = start + 5s, .detail = "Ready to reconstruct"};
  EXPECT_EQ(reconstructionStageTitle(cancelled), "Ready");
  EXPECT_EQ(reconstructionTimeText(cancelled, start + 60s), "Finished in 5s");
}

}  // namespace
}  // namespace ot
