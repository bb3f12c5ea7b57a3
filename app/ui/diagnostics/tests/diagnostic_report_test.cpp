// The diagnostic report's record, texts, builder and loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "app/common/atomic_file.h"
#include "app/ui/diagnostics/diagnostic_builder.h"
#include "app/ui/diagnostics/diagnostic_issues.h"
#include "app/ui/diagnostics/diagnostic_loader.h"
#include "app/ui/diagnostics/diagnostic_texts.h"
#include "app/ui/diagnostics/diagnostic_view_rules.h"
#include "app/ui/diagnostics/image_health_map.h"
#include "app/ui/diagnostics/tests/diagnostic_fixture.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Report = ReconstructionDiagnosticReport;
using State = DiagnosticItemState;
using testing::makeDiagnosticFixture;
using testing::fixtureItem;
using testing::fixtureHealth;
using Code = ReconstructionHealthReasonCode;

// Owns one scratch project directory for a test and deletes it with all its content in the
// destructor, so a test that leaves early through an ASSERT still cleans up. Keep it a plain
// local: a copy would hold the same path, and the first of the two to end would delete the folder
// under the other.
class TempFolder {
 public:
  TempFolder() {
    // The process id keeps test processes that run at the same time apart, the counter keeps the
    // folders of one process apart. In process 812 the first two names end in "812-0" and "812-1".
    path_ = fs::temp_directory_path() / ("ot-diagnostics-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // Process ids come round again, so a run that was killed may have left a folder of this name.
    // Clearing it first makes each test start from an empty project, which the tests for absent
    // files depend on.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // remove_all deletes a symbolic link itself and not what it points to, so the links made in the
  // thumbnail test do not lead the cleanup elsewhere.
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  // Shared by all instances and only ever raised, so no folder name comes back within one process,
  // even after its first owner is gone.
  static inline int counter_ = 0;
  fs::path path_;
};

// The builder takes its file lookup as a function, so these two answers replace the disk: with the
// first, a name decides alone whether an item has a thumbnail; with the second, no item has one.
const ProjectFileExists kAllExist = [](std::string_view) { return true; };
const ProjectFileExists kNoneExist = [](std::string_view) { return false; };

// Dereferences the result without a check. That holds because manifest, decision and health are
// all passed here; a report built from none of them comes back empty.
Report buildFixture(const testing::DiagnosticFixture& f, const ProjectFileExists& exists = kAllExist) {
  return *buildDiagnosticReport(f.manifest, f.decision, f.health, f.observability, exists);
}

// Looks through the sources in order and returns the first item with this id. The reference points
// into the report, so the report must outlive it; do not pass a temporary.
const Report::Item& itemOf(const Report& report, std::string_view id) {
  for (const auto& source : report.sources)
    for (const auto& item : source.items)
      if (item.id == id) return item;
  // Throwing names the id in the test's output. The return type is a reference, so there is no
  // empty value to hand back for an item that was not found.
  throw std::runtime_error("no item " + std::string(id));
}

// Record --------------------------------------------------------------------------------------

TEST(DiagnosticReportRecord, JsonRoundTripKeepsEveryFieldAndLeavesOutAbsentOptionals) {
  const Report report = buildFixture(makeDiagnosticFixture());
  const Json json = report.toJson();
  EXPECT_EQ(Report::fromJson(json), report);
  // The line above compares against the in-memory value; this one also goes through text, where a
  // number or a special character could change on the way out and back.
  EXPECT_EQ(Report::fromJson(parseJson(encodeJson(json))), report);
  // An absent optional has no key at all, neither null nor 0. A 0 would read as a measured score.
  EXPECT_EQ(json.at("sources").at(0).at("items").at(0).count("sharpnessScore"), 0u);
  EXPECT_EQ(json.at("observability").at("likelyFailureSurface"), "graphConnectivity");
  EXPECT_EQ(json.at("trainingAvailability"), "overrideRequired");
  EXPECT_EQ(json.at("outcome"), "unsafe");

  // Built from health alone, this report has no run id, outcome or observability summary, so the
  // round trip covers the absent side of the optionals that the full fixture fills.
  Report legacy = *buildDiagnosticReport(std::nullopt, std::nullopt, makeDiagnosticFixture().health, std::nullopt, kNoneExist);
  EXPECT_EQ(Report::fromJson(legacy.toJson()), legacy);
  EXPECT_FALSE(legacy.toJson().contains("observability"));
}

TEST(DiagnosticReportRecord, ReadingRefusesMissingKeysWrongTypesAndUnknownCases) {
  const Json good = buildFixture(makeDiagnosticFixture()).toJson();
  // Each row makes one change to a report that reads well, so the result can be put down to that
  // change alone.
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool reads;
  };
  // The rows draw the line between required and optional. A missing required key, a wrong type or
  // an enum spelling that is not exact, as "Coherent" for "coherent", is refused. An optional key
  // may be absent or null, and an unknown key is passed over, so a report with added fields still
  // reads.
  const std::vector<Case> cases = {
      {"no isLegacy", [](Json& j) { j.erase("isLegacy"); }, false},
      {"no observability", [](Json& j) { j.erase("observability"); }, true},
      {"null observability", [](Json& j) { j["observability"] = nullptr; }, true},
      {"unknown item state", [](Json& j) { j["sources"][0]["items"][0]["state"] = "broken"; }, false},
      {"state in other case", [](Json& j) { j["sources"][0]["items"][0]["state"] = "Coherent"; }, false},
      {"count as text", [](Json& j) { j["overview"]["weakInputCount"] = "3"; }, false},
      {"unknown surface", [](Json& j) { j["observability"]["likelyFailureSurface"] = "sky"; }, false},
      {"extra key ignored", [](Json& j) { j["somethingNew"] = 1; }, true},
      {"no span title", [](Json& j) { j["sources"][0]["spans"][0].erase("title"); }, false},
      {"span without timestamps", [](Json& j) { j["sources"][0]["spans"][0].erase("startTimestampSeconds"); }, true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row; changing the good report itself would carry one row's damage into
    // the next.
    Json json = good;
    c.change(json);
    if (c.reads) {
      EXPECT_NO_THROW(Report::fromJson(json)) << c.what;
    } else {
      EXPECT_THROW(Report::fromJson(json), JsonError) << c.what;
    }
  }
  // That reading does not throw is not enough: the summary has to come back empty, not as a record
  // filled with zeros.
  Json withoutSummary = good;
  withoutSummary.erase("observability");
  EXPECT_FALSE(Report::fromJson(withoutSummary).observability);
}

TEST(DiagnosticReportRecord, IssueItemsKeepWeakExcludedPendingInOrder) {
  // Each item's id is the raw name of its state, so the expected list below reads as the states
  // that passed. Of the five, coherent and notSelected drop out, and the rest keep their order.
  Report::Source source;
  for (const State state : {State::weak, State::coherent, State::excluded, State::pending, State::notSelected})
    source.items.push_back({.id = std::string(rawValue(state)), .state = state});
  std::vector<std::string> ids;
  for (const auto& item : source.issueItems()) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"weak", "excluded", "pending"}));
  // Both states here count as no issue, so a source made of nothing else has no details to open.
  Report::Source calm;
  calm.items = {{.id = "a", .state = State::coherent}, {.id = "b", .state = State::notSelected}};
  EXPECT_TRUE(calm.issueItems().empty());
  EXPECT_FALSE(calm.hasDetails());
}

TEST(DiagnosticReportRecord, ObservabilitySummaryCopiesFieldsAndCountsArticulationImages) {
  ReconstructionObservabilityReport report;
  report.plannedPairCount = 10;
  report.graph.componentCount = 3;
  // The counts that were set are copied, and articulation images, of which none are listed, count
  // as 0. The yield ratio and the peak memory were not measured and stay absent; no ratio is made
  // up from the ten planned pairs.
  const auto summary = Report::ObservabilitySummary::from(report);
  EXPECT_EQ(summary.articulationImageCount, 0);
  EXPECT_FALSE(summary.pairYieldRatio);
  EXPECT_FALSE(summary.peakMemoryBytes);
  EXPECT_EQ(summary.graphComponentCount, 3);
  EXPECT_EQ(summary.plannedPairCount, 10);
}

// Texts ---------------------------------------------------------------------------------------

TEST(DiagnosticTexts, OutcomeRowsChooseByLegacyThenFatalThenOutcome) {
  using O = ReconstructionOutcome;
  using F = ReconstructionFatalDecisionReason;
  using A = DiagnosticTrainingAvailability;
  struct Case {
    std::optional<O> outcome;
    std::optional<F> fatal;
    bool legacy;
    const char* title;
    A availability;
  };
  // The rows set the order of choice. Legacy wins over the outcome: unsafe with legacy set still
  // reads "Previous result" and trains without asking. A fatal reason wins over the outcome too.
  // No outcome at all, when not legacy, reads like a failed build and makes training unavailable.
  const Case cases[] = {
      {O::unsafe, std::nullopt, true, "Previous result", A::automatic},
      {std::nullopt, std::nullopt, true, "Previous result", A::automatic},
      {O::unsafe, F::noEvaluableCandidate, false, "We couldn\u2019t build the scene", A::unavailable},
      {std::nullopt, std::nullopt, false, "We couldn\u2019t build the scene", A::unavailable},
      {O::normal, std::nullopt, false, "Ready to continue", A::automatic},
      {O::usablePartial, std::nullopt, false, "Some areas are missing", A::confirmationRequired},
      {O::notRecommended, std::nullopt, false, "Try another capture", A::overrideRequired},
      {O::unsafe, std::nullopt, false, "This result may be unreliable", A::overrideRequired},
  };
  for (const auto& c : cases) {
    const auto texts = outcomeTexts(c.outcome, c.fatal, c.legacy);
    EXPECT_EQ(texts.title, c.title);
    EXPECT_EQ(texts.trainingAvailability, c.availability) << c.title;
  }
  // The texts are compared byte for byte and use the typographic apostrophe U+2019, so a straight
  // one typed into either side fails the comparison.
  EXPECT_EQ(outcomeTexts(O::normal, std::nullopt, false).nextStep, "Click Next when you\u2019re ready.");
}

TEST(DiagnosticTexts, PercentAndEvidenceTables) {
  // The score is held to the range 0 to 1 and then rounded to a whole percent with halves going
  // up: 0.004 gives 0.4 and so 0%, 0.005 gives 0.5 and so 1%, 0.425 gives 42.5 and so 43%. Out of
  // range, 1.7 shows 100% and -0.2 shows 0%.
  const std::pair<double, const char*> percents[] = {{0.004, "0%"}, {0.005, "1%"}, {0.0, "0%"}, {0.425, "43%"},
                                                     {1.7, "100%"}, {-0.2, "0%"}, {0.5, "50%"}};
  for (const auto& [score, text] : percents) EXPECT_EQ(measuredPercentText(score), text) << score;

  // Codes match by exact case. "BLURRY" has its own sentence, while "blurry" falls through to the
  // general one on the next line, so an unknown code still gives the person something to read.
  EXPECT_EQ(selectionReasonText("BLURRY"), "This photo looks blurry or out of focus.");
  EXPECT_EQ(selectionReasonText("blurry"), "This photo needs a quick review.");
  EXPECT_EQ(selectionReasonText("OVER_BUDGET"), "A nearby photo was used instead.");
  EXPECT_EQ(safetyIssueText("EXCESSIVE_POSE_JUMPS"), "Some parts may be in the wrong place.");
  EXPECT_EQ(safetyIssueText("pose_jump"), "Orvale Tamrik found a part that may be in the wrong place.");
  EXPECT_EQ(healthReasonText(Code::lowParallaxOrDegenerateGeometry),
            "The photos are too similar to clearly rebuild this area.");
  // Without reasons the state has a sentence of its own; with reasons the first one replaces it.
  // The order in which reasons are gathered therefore decides what a photo's explanation says.
  EXPECT_EQ(stateExplanation(State::unreadable, {}), "Orvale Tamrik couldn\u2019t open this photo.");
  EXPECT_EQ(stateExplanation(State::unreadable, {"first", "second"}), "first");

  ReconstructionInputQualitySignals signals{.sharpnessScore = 0.42, .textureScore = 0.1, .duplicateScore = 0.9,
                                            .reasonCodes = {"LOW_TEXTURE"}};
  // The codes passed as the second argument pick which scores are told. Sharpness follows from
  // BLURRY and similarity from NEAR_DUPLICATE. The texture score stays out, although the signals
  // carry LOW_TEXTURE themselves, and the lower-case "blurry" adds no second sentence.
  EXPECT_EQ(measuredEvidenceTexts(signals, {"BLURRY", "NEAR_DUPLICATE", "blurry"}),
            (std::vector<std::string>{"Measured sharpness: 42%.", "Measured similarity to a nearby frame: 90%."}));
  // With no signals, or with signals that lack the score, there is no sentence. "Measured
  // sharpness: 0%." would claim a measurement that was not made.
  EXPECT_TRUE(measuredEvidenceTexts(std::nullopt, {"BLURRY"}).empty());
  EXPECT_TRUE(measuredEvidenceTexts(ReconstructionInputQualitySignals{}, {"BLURRY"}).empty());
}

// Builder -------------------------------------------------------------------------------------

TEST(DiagnosticBuilder, NothingToBuildFromGivesNoReport) {
  // Observability adds to a report but cannot carry one: without a manifest, a decision or health
  // there are no photos and no outcome to tell of.
  EXPECT_FALSE(buildDiagnosticReport(std::nullopt, std::nullopt, std::nullopt, makeDiagnosticFixture().observability,
                                     kAllExist));
}

TEST(DiagnosticBuilder, ItemStateRules) {
  using Sel = ReconstructionInputSelectionStatus;
  using Stg = ReconstructionInputStagingStatus;
  using Reg = ReconstructionInputRegistrationStatus;
  struct Case {
    bool excluded;
    Sel selection;
    Stg staging;
    Reg registration;
    bool named;
    State state;
  };
  // The checks run in a fixed order and the first that applies decides: the person's exclusion, a
  // rejected selection, a staging failure, then the registration result. So a rejected photo whose
  // staging failed is notSelected, not unreadable. A registered photo counts as weak even where
  // staging and name are missing. Pending needs all three of selected, staged and named; each of
  // the last three rows lacks one of them and falls back to notSelected.
  const Case cases[] = {
      {true, Sel::rejected, Stg::staged, Reg::registeredCoherent, true, State::excluded},
      {false, Sel::rejected, Stg::failed, Reg::notEvaluated, true, State::notSelected},
      {false, Sel::selected, Stg::unreadable, Reg::registeredCoherent, true, State::unreadable},
      {false, Sel::selected, Stg::failed, Reg::notEvaluated, true, State::unreadable},
      {false, Sel::selected, Stg::staged, Reg::registeredCoherent, true, State::coherent},
      {false, Sel::notEvaluated, Stg::notStaged, Reg::registeredWeak, false, State::weak},
      {false, Sel::selected, Stg::staged, Reg::omitted, true, State::omitted},
      {false, Sel::selected, Stg::staged, Reg::notEvaluated, true, State::pending},
      {false, Sel::selected, Stg::staged, Reg::notEvaluated, false, State::notSelected},
      {false, Sel::selected, Stg::notStaged, Reg::notEvaluated, true, State::notSelected},
      {false, Sel::notEvaluated, Stg::staged, Reg::notEvaluated, true, State::notSelected},
  };
  for (const auto& c : cases) {
    // The name is optional in the item, and its absence is one of the inputs under test. The four
    // fields below are set from the row, so the fixture's own defaults do not decide the state.
    auto item = fixtureItem("x", "s", 0, c.named ? std::optional<std::string>("x.jpg") : std::nullopt);
    item.explicitlyExcluded = c.excluded;
    item.selectionStatus = c.selection;
    item.stagingStatus = c.staging;
    item.registrationStatus = c.registration;
    EXPECT_EQ(diagnosticItemState(item), c.state) << rawValue(c.state);
  }
}

TEST(DiagnosticBuilder, ThumbnailPathsRefuseNamesThatCouldLeaveTheImageFolder) {
  std::vector<std::string> asked;
  // Answers yes to every path and notes it. A missing thumbnail below can therefore come only from
  // the check of the name, and the list shows which names got as far as the lookup.
  const ProjectFileExists record = [&](std::string_view path) {
    asked.emplace_back(path);
    return true;
  };
  using namespace std::string_literals;
  // Names are judged by component: "." and ".." are refused wherever they stand, also at the end
  // as in "a/..". Absolute, empty and absent names are refused, and so is one with a NUL inside.
  // That last literal needs its s suffix, because as a plain C string it would end at the NUL and
  // test the name "a". A doubled slash is let through unchanged.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"img.jpg", "Reconstruction/GLOMAP/images/img.jpg"},
      {"a//b.jpg", "Reconstruction/GLOMAP/images/a//b.jpg"},
      {"../x.jpg", std::nullopt},
      {"a/./b.jpg", std::nullopt},
      {"a/..", std::nullopt},
      {"/abs.jpg", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"a\0b.jpg"s, std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(makeThumbnailRelativePath(name, record), expected);
  // Nine names went in and two were looked up. A refused name must not reach the lookup, which
  // would otherwise ask the disk about a place outside the image folder.
  EXPECT_EQ(asked, (std::vector<std::string>{"Reconstruction/GLOMAP/images/img.jpg",
                                             "Reconstruction/GLOMAP/images/a//b.jpg"}));
  // A well-formed name is not enough; the file has to exist as well, or the report would point to
  // a picture that cannot be shown.
  EXPECT_EQ(makeThumbnailRelativePath("img.jpg", kNoneExist), std::nullopt);
}

TEST(DiagnosticBuilder, HealthIsFoundByNameOrLastPathComponentWithTheLaterImageWinning) {
  ReconstructionInputManifest manifest;
  manifest.sources = {{"s", ReconstructionInputSourceKind::imageFolder, "S", "s", std::nullopt}};
  manifest.items = {fixtureItem("a", "s", 0, "sub/img.jpg"), fixtureItem("b", "s", 1, "x/other.jpg")};
  ReconstructionHealthReport health;
  // Item "a" is called "sub/img.jpg", which no health image has as its full name, so the last
  // component "img.jpg" is tried. Two images share it, and the later one gives 0.6, not 0.3. Item
  // "b" matches "x/other.jpg" and gets 0.9.
  health.images = {fixtureHealth(1, "a/img.jpg", 0, 0.3), fixtureHealth(2, "b/img.jpg", 1, 0.6),
                   fixtureHealth(3, "x/other.jpg", 2, 0.9)};
  const auto report = *buildDiagnosticReport(manifest, std::nullopt, health, std::nullopt, kAllExist);
  EXPECT_EQ(itemOf(report, "a").healthScore, 0.6);
  EXPECT_EQ(itemOf(report, "b").healthScore, 0.9);
  // A trailing slash does not yield an empty name: "a/b/" gives "b".
  EXPECT_EQ(lastPathComponent("a/b/"), "b");
  EXPECT_EQ(lastPathComponent("plain"), "plain");
}

TEST(DiagnosticBuilder, ItemsSortByOrderThenIdAndEvidenceIsUniqueInOrder) {
  ReconstructionInputManifest manifest;
  manifest.sources = {{"s", ReconstructionInputSourceKind::imageFolder, "S", "s", std::nullopt}};
  // Both items get order 4, so the id breaks the tie and "a" comes first, although the manifest
  // lists "b" before it. Without the second key the order of equal items would hang on the input.
  auto blurry = fixtureItem("b", "s", 4, "dir/b.jpg");
  blurry.selectionReasons = {"BLURRY"};
  blurry.qualitySignals = ReconstructionInputQualitySignals{.sharpnessScore = 0.42};
  auto plain = fixtureItem("a", "s", 4, "a.jpg");
  plain.selectionReasons = {"LOW_TEXTURE"};
  plain.registrationStatus = ReconstructionInputRegistrationStatus::registeredWeak;
  // This item's source is not in the manifest's list. It shows up under no source, which leaves
  // two items below, yet it still counts as requested, so the overview says 3 requested and 2
  // eligible.
  manifest.items = {blurry, plain, fixtureItem("orphan", "nowhere", 0, "o.jpg")};
  ReconstructionHealthReport health;
  health.images = {fixtureHealth(1, "a.jpg", 0, 0.5, {Code::lowFeatureSupport, Code::shortTracks})};
  const auto report = *buildDiagnosticReport(manifest, std::nullopt, health, std::nullopt, kNoneExist);
  ASSERT_EQ(report.sources.size(), 1u);
  const auto& items = report.sources[0].items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "a");
  // Three reasons lead here, LOW_TEXTURE from the selection and two from health, but they give two
  // sentences. A sentence already present is not repeated, and the first mention keeps its place.
  EXPECT_EQ(items[0].evidence, (std::vector<std::string>{"This photo has too little clear detail.",
                                                         "The same details appear in too few nearby photos."}));
  EXPECT_EQ(items[1].evidence, (std::vector<std::string>{"This photo looks blurry or out of focus.",
                                                         "Measured sharpness: 42%."}));
  // The explanation is the first sentence of the evidence, so the reason has to come before the
  // measured score in that list.
  EXPECT_EQ(items[1].explanation, "This photo looks blurry or out of focus.");
  EXPECT_EQ(items[1].displayName, "b.jpg");
  EXPECT_FALSE(items[1].thumbnailRelativePath);
  // A manifest does not lift the legacy mark; the decision is what is missing here.
  EXPECT_TRUE(report.isLegacy);
  EXPECT_EQ(report.overview.requestedInputCount, 3);
  EXPECT_EQ(report.overview.eligibleInputCount, 2);
}

TEST(DiagnosticBuilder, LegacyPathBuildsOneSourceFromTheHealthReport) {
  ReconstructionHealthReport health;
  health.generatedAt = testing::fixtureTime();
  health.global.registeredImageCount = 9;
  // Listed out of order on purpose: ids 7, 3, 5, 6 have the orders 2, 0, 1, 3, so the sorted items
  // are 3, 5, 7, 6. Weak are 3 for its score of 0.69, 5 for 0.7 and 6 for its reason despite 0.9.
  // That leaves 7 as the one coherent photo and gives the counts 3 and 1.
  health.images = {fixtureHealth(7, "b/late.jpg", 2, 0.95), fixtureHealth(3, "early.jpg", 0, 0.69),
                   fixtureHealth(5, "mid.jpg", 1, 0.7), fixtureHealth(6, "bad.jpg", 3, 0.9, {Code::shortTracks})};
  const auto report = *buildDiagnosticReport(std::nullopt, std::nullopt, health, std::nullopt, kAllExist);
  EXPECT_TRUE(report.isLegacy);
  EXPECT_FALSE(report.reconstructionRunID);
  EXPECT_EQ(report.title, "Previous result");
  ASSERT_EQ(report.sources.size(), 1u);
  const auto& source = report.sources[0];
  EXPECT_EQ(source.id, "legacy-registered");
  EXPECT_EQ(source.displayName, "Photos");
  EXPECT_EQ(source.kind, ReconstructionInputSourceKind::mixed);
  ASSERT_EQ(source.items.size(), 4u);
  // With no manifest there are no item ids, so one is made from the health image's id and not from
  // its place in the list.
  EXPECT_EQ(source.items[0].id, "legacy-3");
  EXPECT_EQ(source.items[0].state, State::weak);
  EXPECT_EQ(source.items[0].explanation, "This photo may not line up with the rest of the capture.");
  // 0.7 is below the 0.72 under which Health asks to check a photo.
  EXPECT_EQ(source.items[1].state, State::weak);
  EXPECT_EQ(source.items[2].displayName, "late.jpg");
  EXPECT_EQ(source.items[2].state, State::coherent);
  EXPECT_EQ(source.items[2].thumbnailRelativePath, "Reconstruction/GLOMAP/images/b/late.jpg");
  EXPECT_EQ(source.items[3].state, State::weak);
  EXPECT_EQ(source.weakInputCount, 3);
  EXPECT_EQ(source.coherentInputCount, 1);
  EXPECT_EQ(source.eligibleInputCount, 4);
  // The requested count comes from the global number of registered images, 9, not from the four
  // images listed.
  EXPECT_EQ(report.overview.requestedInputCount, 9);
  ASSERT_EQ(source.spans.size(), 2u);  // 0 and 1, then 3 alone

  ReconstructionHealthReport empty;
  // A health report without images still makes a report with one source, which is empty. Code that
  // reads the first source of a legacy report depends on it.
  const auto bare = *buildDiagnosticReport(std::nullopt, std::nullopt, empty, std::nullopt, kAllExist);
  ASSERT_EQ(bare.sources.size(), 1u);
  EXPECT_TRUE(bare.sources[0].items.empty());
}

// A model from an imported dataset has no decision report either, but it is no earlier result
// to rebuild: the head says where it came from, and it trains as it is. A decision of a later
// run beside the import's note speaks for that run.
TEST(DiagnosticBuilder, AnImportedDatasetIsToldAsImportedUntilARunDecides) {
  auto f = makeDiagnosticFixture();
  // The import record is empty: that it is there at all changes the head, not what it contains. It
  // wins over the legacy texts, although the report is still marked legacy further down.
  const auto imported = *buildDiagnosticReport(std::nullopt, std::nullopt, f.health, std::nullopt, kAllExist,
                                                ImportedDatasetRecord{});
  EXPECT_EQ(imported.title, "Imported reconstruction");
  EXPECT_EQ(imported.summary,
            "This scene comes from the COLMAP dataset you imported: its cameras and points are used as they are.");
  EXPECT_EQ(imported.recommendationTitle, "Check the imported scene");
  // Fault: the head said "Look over the photos below" also where no photo was below.
  // It points to the photos where the report shows some to check, else to the scene in 3D.
  ASSERT_FALSE(issuePreviews(imported.sources.at(0)).empty());
  EXPECT_EQ(imported.recommendation, "Look over the photos below before you train this result.");
  // No health images means no photos to list, so the recommendation must point to the 3D scene
  // instead of to photos below.
  const auto nothingToCheck = *buildDiagnosticReport(std::nullopt, std::nullopt, ReconstructionHealthReport{},
                                                     std::nullopt, kAllExist, ImportedDatasetRecord{});
  EXPECT_EQ(nothingToCheck.recommendation, "Look over the scene in 3D before you train this result.");
  EXPECT_EQ(imported.trainingAvailability, DiagnosticTrainingAvailability::automatic);
  EXPECT_TRUE(imported.isLegacy);  // built without a decision report
  // Once a decision exists, the import record has no say in the head. The title is compared with
  // that of the same build without the record, so the test does not depend on the fixture's
  // outcome.
  const auto decided = *buildDiagnosticReport(f.manifest, f.decision, f.health, std::nullopt, kAllExist,
                                               ImportedDatasetRecord{});
  EXPECT_EQ(decided.title, buildDiagnosticReport(f.manifest, f.decision, f.health, std::nullopt, kAllExist)->title);
  EXPECT_NE(decided.title, "Imported reconstruction");
}

TEST(DiagnosticBuilder, DecisionWithoutManifestUsesLegacySourceAndSelectedCoverageCounts) {
  auto f = makeDiagnosticFixture();
  const auto report = *buildDiagnosticReport(std::nullopt, f.decision, f.health, std::nullopt, kNoneExist);
  // Two things that sound alike are settled apart: the legacy mark follows the missing decision,
  // the source "legacy-registered" follows the missing manifest. This report has a decision and no
  // manifest, so it is not legacy but uses that source.
  EXPECT_FALSE(report.isLegacy);
  EXPECT_EQ(report.sources.at(0).id, "legacy-registered");
  // With no manifest items to count, these three numbers come from the coverage of the decision's
  // selected candidate.
  EXPECT_EQ(report.overview.requestedInputCount, 17);
  EXPECT_EQ(report.overview.eligibleInputCount, 13);
  EXPECT_EQ(report.overview.coherentInputCount, 8);
  EXPECT_EQ(report.reconstructionRunID, "run 7/b");
  EXPECT_EQ(report.sourceArtifactIdentifier, "cand-2-sparse");
  EXPECT_EQ(report.generatedAt, testing::fixtureTime(120));
}

TEST(DiagnosticBuilder, OverviewFallsBackToDecisionQualityWithoutHealth) {
  auto f = makeDiagnosticFixture();
  const auto report = *buildDiagnosticReport(f.manifest, f.decision, std::nullopt, std::nullopt, kNoneExist);
  // Health would normally supply score and point count. Without it they are taken from the quality
  // that the decision keeps for its selected candidate.
  EXPECT_EQ(report.overview.overallHealthScore, 0.66);
  EXPECT_EQ(report.overview.sparsePointCount, 5400);
  // The selected id now matches no candidate. Score and artifact identifier are then left absent
  // instead of being borrowed from another candidate, and the requested count is the number of
  // manifest items.
  f.decision.selectedCandidateID = "nobody";
  const auto none = *buildDiagnosticReport(f.manifest, f.decision, std::nullopt, std::nullopt, kNoneExist);
  EXPECT_FALSE(none.overview.overallHealthScore);
  EXPECT_FALSE(none.sourceArtifactIdentifier);
  EXPECT_EQ(none.overview.requestedInputCount, static_cast<std::int64_t>(f.manifest.items.size()));
}

// Makes items whose id is "i" plus their order, so a span id such as "weak-i3-i5" can be read
// straight off the input. Equal orders give equal ids; a test that needs them distinct must change
// one.
std::vector<Report::Item> itemsWith(const std::vector<std::pair<std::int64_t, State>>& orders) {
  std::vector<Report::Item> items;
  for (const auto& [order, state] : orders)
    items.push_back({.id = "i" + std::to_string(order), .originalOrder = order, .state = state});
  return items;
}

TEST(DiagnosticSpans, RunsOfNeighbouringWeakOrOmittedItems) {
  struct Case {
    std::vector<std::pair<std::int64_t, State>> items;
    std::vector<std::string> ids;
  };
  // At the greatest 64-bit value, adding one to an order to find its neighbour would overflow,
  // which is undefined for signed integers. The row with top checks that the last two orders still
  // join.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  // A run needs one state and orders that follow each other without a gap. Orders 3, 4, 5 join,
  // the coherent 6 ends the run, and 7 stands alone. Weak 3 and omitted 4 stay apart by state,
  // omitted 3 and 5 by the missing 4. Input order does not matter, as 5 before 4 gives
  // "weak-i4-i5", and a pending item makes no span.
  const Case cases[] = {
      {{{3, State::weak}, {4, State::weak}, {5, State::weak}, {6, State::coherent}, {7, State::weak}},
       {"weak-i3-i5", "weak-i7-i7"}},
      {{{3, State::weak}, {4, State::omitted}}, {"weak-i3-i3", "omitted-i4-i4"}},
      {{{3, State::omitted}, {5, State::omitted}}, {"omitted-i3-i3", "omitted-i5-i5"}},
      {{{5, State::weak}, {4, State::weak}, {9, State::pending}}, {"weak-i4-i5"}},
      {{{top - 1, State::weak}, {top, State::weak}}, {"weak-i9223372036854775806-i9223372036854775807"}},
      {{{1, State::coherent}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& span : makeSpans(itemsWith(c.items))) ids.push_back(span.id);
    EXPECT_EQ(ids, c.ids);
  }
  // Two spans, one of three photos and one of a single photo, so that both the plural and the
  // singular wording get checked.
  const auto spans = makeSpans(itemsWith({{3, State::weak}, {4, State::weak}, {5, State::weak}, {7, State::omitted}}));
  EXPECT_EQ(spans[0].itemCount, 3);
  EXPECT_EQ(spans[0].title, "Section to check");
  EXPECT_EQ(spans[0].detail, "These nearby photos may not line up correctly.");
  EXPECT_EQ(spans[1].title, "Missing section");
  EXPECT_EQ(spans[1].detail, "This photo was left out.");
  // Equal orders never join one run.
  auto twins = itemsWith({{3, State::weak}, {3, State::weak}});
  // itemsWith gave both the id "i3"; with a second id the two spans are told apart by their
  // photos.
  twins[1].id = "j3";
  EXPECT_EQ(makeSpans(twins).size(), 2u);
}

std::vector<std::string> findingIDs(const Report& report) {
  std::vector<std::string> ids;
  for (const auto& finding : report.findings) ids.push_back(finding.id);
  return ids;
}

TEST(DiagnosticFindings, FixtureFindingsInSeverityOrder) {
  const auto report = buildFixture(makeDiagnosticFixture());
  // Compares the whole list, so a finding that is missing, added or moved fails. The indexes used
  // below, 0, 1, 4 and 5, rely on this order.
  EXPECT_EQ(findingIDs(report),
            (std::vector<std::string>{"unsafe-camera-path", "weak-registered-input", "selection-blurry",
                                      "selection-low_texture", "missing-capture-endpoints", "omitted-selected-input",
                                      "selection-near_duplicate"}));
  const auto& unsafe = report.findings[0];
  EXPECT_EQ(unsafe.severity, DiagnosticFindingSeverity::blocking);
  EXPECT_EQ(unsafe.evidence, (std::vector<std::string>{"Some parts may be in the wrong place.",
                                                       "Some photos do not connect well with nearby photos."}));
  EXPECT_EQ(unsafe.itemIDs, (std::vector<std::string>{"walk-2", "walk-3", "walk-7"}));
  EXPECT_EQ(report.findings[4].evidence, (std::vector<std::string>{"Walk around the hall.mov: the end is missing"}));
  EXPECT_EQ(report.findings[5].evidence, (std::vector<std::string>{"2 photos were left out."}));
  // "frame_0008.jpg" depends on one weak connection: Health asks to check it, so does the report.
  EXPECT_EQ(report.findings[1].evidence, (std::vector<std::string>{"4 photos need a quick check."}));
  // Four photos from two sources give two source ids: each source is named once, however many of
  // its photos are affected.
  EXPECT_EQ(report.findings[1].sourceIDs, (std::vector<std::string>{"walk", "room"}));
}

TEST(DiagnosticFindings, ConditionsAndFallbacks) {
  // Builds a single source with a single photo in the given state, the least that makeFindings can
  // work on, so each finding below follows from that state and the one argument that is set.
  const auto one = [](State state) {
    Report::Source source{.id = "s", .displayName = "S"};
    source.items = {{.id = "a", .sourceID = "s", .state = state}};
    return std::vector<Report::Source>{source};
  };
  auto omitted = makeFindings(one(State::omitted), std::nullopt, std::nullopt, std::nullopt,
                              ReconstructionOutcome::usablePartial);
  ASSERT_EQ(omitted.size(), 1u);
  EXPECT_EQ(omitted[0].severity, DiagnosticFindingSeverity::info);
  EXPECT_EQ(omitted[0].evidence, (std::vector<std::string>{"1 photo was left out."}));
  // The same left-out photo as above; the outcome alone lifts the finding from info to warning.
  omitted = makeFindings(one(State::omitted), std::nullopt, std::nullopt, std::nullopt,
                         ReconstructionOutcome::notRecommended);
  EXPECT_EQ(omitted[0].severity, DiagnosticFindingSeverity::warning);

  // Where nothing is wrong the list is not empty: one finding says so, and the view has something
  // to show.
  const auto calm = makeFindings(one(State::coherent), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(calm.size(), 1u);
  EXPECT_EQ(calm[0].id, "no-material-gaps");

  // An unsafe outcome with no decision and no health has no reasons to quote, so the finding falls
  // back to a general sentence instead of going without evidence.
  const auto unsafe =
      makeFindings(one(State::coherent), std::nullopt, std::nullopt, std::nullopt, ReconstructionOutcome::unsafe);
  EXPECT_EQ(unsafe[0].evidence, (std::vector<std::string>{"Orvale Tamrik found parts that do not line up."}));

  // Path consistency only without an unsafe outcome; suspicious image ids in decimal.
  ReconstructionHealthReport health;
  // Of the three codes, two concern the camera path and become evidence. shortTracks does not, so
  // two sentences are expected and not three.
  health.global.reasonCodes = {Code::localPoseInconsistency, Code::poseJump, Code::shortTracks};
  health.suspiciousImages = {{42, "x", 0.2, {}}};
  const auto path = makeFindings(one(State::coherent), std::nullopt, std::nullopt, health, ReconstructionOutcome::normal);
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].id, "camera-path-consistency");
  EXPECT_EQ(path[0].evidence,
            (std::vector<std::string>{"Nearby photos may not line up.", "This part may be in the wrong place."}));
  EXPECT_EQ(path[0].itemIDs, (std::vector<std::string>{"42"}));
  // An unsafe outcome has its own finding about the camera path. The count of one shows that the
  // consistency finding is not added beside it.
  EXPECT_EQ(makeFindings(one(State::coherent), std::nullopt, std::nullopt, health, ReconstructionOutcome::unsafe).size(),
            1u);

  // A code in both selection reasons and quality signals counts once.
  ReconstructionInputManifest manifest;
  auto item = fixtureItem("a", "s", 0, "a.jpg");
  // BLURRY stands here and again in the quality signals, yet the finding must say one photo and
  // not two. OVER_BUDGET makes no finding, since the photo was passed over for a nearby one and
  // has no defect to report.
  item.selectionReasons = {"BLURRY", "OVER_BUDGET"};
  item.qualitySignals = ReconstructionInputQualitySignals{.reasonCodes = {"BLURRY"}};
  manifest.items = {item};
  const auto blurry = makeFindings(one(State::coherent), manifest, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(blurry.size(), 1u);
  EXPECT_EQ(blurry[0].id, "selection-blurry");
  EXPECT_EQ(blurry[0].evidence, (std::vector<std::string>{"1 photo was affected."}));

  // Endpoints: absent counts as covered.
  auto sources = one(State::coherent);
  // The start is left unset, which must not be reported as missing. Setting it to false further
  // down changes the sentence to name both ends.
  sources[0].endCovered = false;
  const auto ends = makeFindings(sources, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(ends[0].evidence, (std::vector<std::string>{"S: the end is missing"}));
  sources[0].startCovered = false;
  EXPECT_EQ(makeFindings(sources, std::nullopt, std::nullopt, std::nullopt, std::nullopt)[0].evidence,
            (std::vector<std::string>{"S: the beginning and end are missing"}));
}

// Golden files --------------------------------------------------------------------------------

void expectGolden(const Report& report, const std::string& name) {
  const fs::path golden = fs::path(OT_SOURCE_DIR) / "app/ui/diagnostics/tests/golden" / name;
  const std::string text = encodeJson(report.toJson()) + "\n";
  // Only the presence of the variable is tested, so OT_UPDATE_GOLDEN=0 rewrites as well. After a
  // rewrite the comparison reads back what was just written and passes, so a passing update run
  // proves nothing; read the difference in the golden file.
  if (std::getenv("OT_UPDATE_GOLDEN")) writeFileAtomically(golden, text);
  EXPECT_EQ(text, readFile(golden)) << "set OT_UPDATE_GOLDEN=1 to rewrite " << golden;
}

TEST(DiagnosticGolden, ReportFromFixtureFolder) {
  TempFolder project;
  // Goes the whole way from files on disk through loader and builder to JSON. The project folder
  // has a new name in each run, so the text can match a fixed file only as long as no absolute
  // path gets into the report.
  testing::writeDiagnosticFixture(project.path(), makeDiagnosticFixture());
  const auto report = ReconstructionDiagnosticReportLoader::load(project.path());
  ASSERT_TRUE(report);
  expectGolden(*report, "fixture-report.json");
}

TEST(DiagnosticGolden, LegacyReportFromHealthAlone) {
  TempFolder project;
  const auto f = makeDiagnosticFixture();
  // Health is the one report written, with neither manifest nor decision beside it, which is what
  // sends the loader down the legacy path. The photos are needed too, because a thumbnail path is
  // given for a picture found on disk.
  writeHealthArtifacts(f.health, project.path());
  testing::writeFixturePhotos(project.path(), f);
  const auto report = ReconstructionDiagnosticReportLoader::load(project.path());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->isLegacy);
  expectGolden(*report, "legacy-report.json");
}

// Loader --------------------------------------------------------------------------------------

fs::path outputOf(const fs::path& project) { return reconstructionOutputDirectoryURL(project); }

// Replaces the file if it exists and makes its folders if they do not, so a test can overwrite one
// fixture file with broken content.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the load that follows
  // sees the complete text. Binary mode keeps the bytes as given on each platform.
  std::ofstream(file, std::ios::binary) << text;
}

TEST(DiagnosticLoader, NoFilesOrObservabilityAloneGiveNoReport) {
  TempFolder project;
  EXPECT_FALSE(ReconstructionDiagnosticReportLoader::hasDiagnosticArtifacts(project.path()));
  EXPECT_FALSE(ReconstructionDiagnosticReportLoader::load(project.path()));
  // From here on the folder has an artifact but still no report. A true answer from
  // hasDiagnosticArtifacts does not promise that load returns something, so callers must check
  // both.
  write(outputOf(project.path()) / "observability/reconstruction-observability.json",
        encodeObservabilityReportFile(makeDiagnosticFixture().observability));
  EXPECT_TRUE(ReconstructionDiagnosticReportLoader::hasDiagnosticArtifacts(project.path()));
  EXPECT_FALSE(ReconstructionDiagnosticReportLoader::load(project.path()));
}

// Runs a load that is expected to fail and hands the error back by value, so that both its kind
// and its text can be checked. An exception of another type passes through and fails the test.
DiagnosticReportLoaderError loadError(const fs::path& project) {
  try {
    ReconstructionDiagnosticReportLoader::load(project);
  } catch (const DiagnosticReportLoaderError& error) {
    return error;
  }
  // Reached when the load succeeds. Without the throw the function would end with no value to
  // return.
  throw std::runtime_error("the load did not fail");
}

TEST(DiagnosticLoader, UnreadableReportsNameTheirCase) {
  using Case = DiagnosticReportLoaderErrorCase;
  const auto f = makeDiagnosticFixture();
  {  // A bad decision is the error reported even when the health report cannot be read either.
    TempFolder project;
    testing::writeDiagnosticFixture(project.path(), f);
    // Decision and health are both damaged, and the decision's error must be the one that is told.
    // A user who may read any file, such as root, can still open the health report below; the
    // expected error is the same in that case.
    write(ReconstructionDecisionArtifactStore::decisionReportURL(project.path()), "{not json");
    fs::permissions(outputOf(project.path()) / "health/reconstruction-health.json", fs::perms::none);
    const auto error = loadError(project.path());
    EXPECT_EQ(error.kind(), Case::unreadableDecision);
    EXPECT_EQ(error.description(), "The saved report couldn\u2019t be verified. Try again before using this result.");
    fs::permissions(outputOf(project.path()) / "health/reconstruction-health.json", fs::perms::owner_all);
  }
  {  // A folder in the manifest's place counts as present and fails to read.
    TempFolder project;
    testing::writeDiagnosticFixture(project.path(), f);
    // The file has to go first, since a folder cannot be created where a file of that name stands.
    fs::remove(outputOf(project.path()) / "input-manifest.json");
    fs::create_directories(outputOf(project.path()) / "input-manifest.json");
    const auto error = loadError(project.path());
    EXPECT_EQ(error.kind(), Case::unreadableManifest);
    EXPECT_EQ(error.description(), "The saved report couldn\u2019t be opened. Try again to rebuild it.");
  }
  {  // A manifest that decodes as JSON but not as the record.
    TempFolder project;
    testing::writeDiagnosticFixture(project.path(), f);
    // Valid JSON that lacks the rest of the manifest. The failure to decode must surface as the
    // manifest's own case and not as a plain JSON error.
    write(outputOf(project.path()) / "input-manifest.json", R"({"schemaVersion": 1})");
    EXPECT_EQ(loadError(project.path()).kind(), Case::unreadableManifest);
  }
  {
    TempFolder project;
    testing::writeDiagnosticFixture(project.path(), f);
    // Also valid JSON, but a list where the record should be an object.
    write(outputOf(project.path()) / "health/reconstruction-health.json", "[]");
    EXPECT_EQ(loadError(project.path()).kind(), Case::unreadableHealth);
  }
  {  // A corrupt observability report is left out.
    TempFolder project;
    testing::writeDiagnosticFixture(project.path(), f);
    // Unlike the three reports above, this one is an extra: if it cannot be read, it is dropped
    // and the load goes on, with both sources still there.
    write(outputOf(project.path()) / "observability/reconstruction-observability.json", "garbage");
    const auto report = ReconstructionDiagnosticReportLoader::load(project.path());
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->observability);
    EXPECT_EQ(report->sources.size(), 2u);
  }
}

// The loader answers "is the photo there" from folder listings; each row is what a lookup of the
// file itself would say.
TEST(DiagnosticLoader, ThumbnailsAreTheStagedPhotosThatExist) {
  TempFolder project;
  const fs::path images = outputOf(project.path()) / "images";
  testing::writeFixturePhoto(images / "a.jpg", 0);
  testing::writeFixturePhoto(images / "sub/b.jpg", 0);
  testing::writeFixturePhoto(project.path() / "elsewhere/c.jpg", 0);
  // A folder named like a photo counts as present, because the question is whether the path
  // exists, not what kind of thing it is.
  fs::create_directories(images / "folder.jpg");
  // Links are followed: this one reaches a photo and counts, while the next one points nowhere and
  // counts as absent, although the link itself appears in the folder's listing.
  fs::create_symlink(images / "a.jpg", images / "linked.jpg");
  fs::create_symlink(images / "nothing.jpg", images / "dangling.jpg");
  // A link to a folder outside the images. "through/c.jpg" has to be found by way of it, so a
  // listing must follow linked folders too.
  fs::create_directory_symlink(project.path() / "elsewhere", images / "through");
  // The less obvious rows: "a.jpg/" is false because a trailing slash asks for a folder and a.jpg
  // is a file. "a.jpg/x.jpg" has a file for its parent and "missing/a.jpg" has no parent at all;
  // both must answer false and not raise an error.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"a.jpg", true},         {"sub/b.jpg", true},      {"linked.jpg", true},  {"through/c.jpg", true},
      {"folder.jpg", true},    {"a.jpg/", false},        {"gone.jpg", false},   {"dangling.jpg", false},
      {"sub/gone.jpg", false}, {"missing/a.jpg", false}, {"a.jpg/x.jpg", false}};
  ReconstructionInputManifest manifest;
  manifest.sources = {{"s", ReconstructionInputSourceKind::imageFolder, "S", "s", std::nullopt}};
  for (std::size_t i = 0; i < rows.size(); ++i)
    manifest.items.push_back(fixtureItem("i" + std::to_string(i), "s", static_cast<std::int64_t>(i), rows[i].first));
  writeInputManifest(outputOf(project.path()), manifest);

  const auto report = ReconstructionDiagnosticReportLoader::load(project.path());
  ASSERT_TRUE(report);
  // Each name is asked twice, once through the loaded report and once through the single lookup,
  // and both must agree with the row. The ids "i0", "i1" and so on tie an item back to its row.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [name, present] = rows[i];
    EXPECT_EQ(itemOf(*report, "i" + std::to_string(i)).thumbnailRelativePath.has_value(), present) << name;
    EXPECT_EQ(ReconstructionDiagnosticReportLoader::projectFileExists("Reconstruction/GLOMAP/images/" + name,
                                                                      project.path()),
              present)
        << name;
  }
}

TEST(DiagnosticLoader, SelectedCandidateSparseModelFolderNames) {
  TempFolder project;
  EXPECT_FALSE(ReconstructionDiagnosticReportLoader::selectedCandidateSparseModelURL(project.path()));
  auto decision = makeDiagnosticFixture().decision;
  // Captures the decision by reference, so each call saves whatever the test has changed since the
  // last one.
  const auto writeDecision = [&] {
    fs::create_directories(outputOf(project.path()) / "decision");
    writeDecisionReport(outputOf(project.path()) / "decision", decision);
  };
  writeDecision();
  // The fixture's run id is "run 7/b". In the path the space and the slash turn into hyphens,
  // giving "run-7-b"; the slash left as it is would make two folders.
  const fs::path expected = outputOf(project.path()) / "diagnostics/run-7-b/candidates/cand-2/sparse";
  // The decision names a candidate, but its folder is not there yet. The answer is empty until the
  // folder exists, so a returned path can be opened.
  EXPECT_FALSE(ReconstructionDiagnosticReportLoader::selectedCandidateSparseModelURL(project.path()));
  fs::create_directories(expected);
  EXPECT_EQ(ReconstructionDiagnosticReportLoader::selectedCandidateSparseModelURL(project.path()), expected);

  // An empty run id is replaced by "unknown"; an empty path component would drop out and lead to
  // another folder. The earlier folder still exists, so this also shows that the id decides and
  // not whichever folder is found.
  decision.runID = "";
  writeDecision();
  fs::create_directories(outputOf(project.path()) / "diagnostics/unknown/candidates/cand-2/sparse");
  EXPECT_EQ(ReconstructionDiagnosticReportLoader::selectedCandidateSparseModelURL(project.path()),
            outputOf(project.path()) / "diagnostics/unknown/candidates/cand-2/sparse");

  // Both model folders remain on disk, yet without a selected candidate there is no answer: the
  // function does not guess from what it finds.
  decision.selectedCandidateID.reset();
  writeDecision();
  EXPECT_FALSE(ReconstructionDiagnosticReportLoader::selectedCandidateSparseModelURL(project.path()));

  // A missing decision gave an empty answer at the start of this test, but one that cannot be
  // parsed is an error, so a caller has to be ready for both.
  write(ReconstructionDecisionArtifactStore::decisionReportURL(project.path()), "{");
  EXPECT_THROW(ReconstructionDiagnosticReportLoader::selectedCandidateSparseModelURL(project.path()), JsonError);
}

// Only composes paths, so "/p" need not exist. The other loader tests write their files under this
// same layout, and a change here would leave them with files the loader does not look for.
TEST(DiagnosticLoader, OutputFolderIsTheOneDefinition) {
  EXPECT_EQ(reconstructionOutputDirectoryURL("/p"), fs::path("/p/Reconstruction/GLOMAP"));
  EXPECT_EQ(ReconstructionDecisionArtifactStore::decisionReportURL("/p"),
            fs::path("/p/Reconstruction/GLOMAP/decision/reconstruction-decision.json"));
  EXPECT_EQ(healthArtifactURLs("/p").reportURL, fs::path("/p/Reconstruction/GLOMAP/health/reconstruction-health.json"));
}

// A normal outcome whose capture still lost photos: the headline names the missing areas the
// cards below show, the training texts stay those of a normal result (it trains without asking).
TEST(DiagnosticBuilder, TheHeadlineOfANormalOutcomeAgreesWithLeftOutPhotos) {
  using Reg = ReconstructionInputRegistrationStatus;
  using O = ReconstructionOutcome;
  struct Case {
    O outcome;
    std::vector<Reg> registrations;
    const char* title;
    const char* summary;
    const char* symbol;
    DiagnosticStateColor color;
    DiagnosticTrainingAvailability availability;
  };
  // The first and fourth rows share title, summary and look but not the training rule: the normal
  // outcome borrows the head for missing areas and still trains without asking, the partial one
  // needs a confirmation. A weak photo changes summary and colour but not title or symbol. The
  // last row keeps its own head even though every photo was left out.
  const Case cases[] = {
      {O::normal, {Reg::registeredCoherent, Reg::registeredCoherent, Reg::omitted}, "Some areas are missing",
       "You can continue, but the missing parts shown below will not appear in the final scene.",
       "circle.lefthalf.filled", DiagnosticStateColor::orange, DiagnosticTrainingAvailability::automatic},
      {O::normal, {Reg::registeredCoherent, Reg::registeredWeak, Reg::registeredCoherent}, "Ready to continue",
       "Your capture was rebuilt successfully. The photos shown below need a quick check.", "checkmark.seal.fill",
       DiagnosticStateColor::orange, DiagnosticTrainingAvailability::automatic},
      {O::normal, {Reg::registeredCoherent, Reg::registeredCoherent}, "Ready to continue",
       "Your capture was rebuilt successfully and no important gaps were found.", "checkmark.seal.fill",
       DiagnosticStateColor::green, DiagnosticTrainingAvailability::automatic},
      {O::usablePartial, {Reg::registeredCoherent, Reg::omitted}, "Some areas are missing",
       "You can continue, but the missing parts shown below will not appear in the final scene.",
       "circle.lefthalf.filled", DiagnosticStateColor::orange, DiagnosticTrainingAvailability::confirmationRequired},
      {O::notRecommended, {Reg::omitted, Reg::omitted}, "Try another capture",
       "Too much of the capture is missing for a reliable result.", "exclamationmark.triangle.fill",
       DiagnosticStateColor::orange, DiagnosticTrainingAvailability::overrideRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ReconstructionInputManifest manifest;
    manifest.sources = {{"s", ReconstructionInputSourceKind::imageFolder, "Porch", "s", std::nullopt}};
    for (std::size_t i = 0; i < c.registrations.size(); ++i) {
      auto item = fixtureItem("i" + std::to_string(i), "s", static_cast<std::int64_t>(i), "p" + std::to_string(i) + ".jpg");
      item.registrationStatus = c.registrations[i];
      manifest.items.push_back(item);
    }
    ReconstructionDecisionReport decision;
    decision.outcome = c.outcome;
    // Health is not passed, so the weak and omitted states come from the registration set above
    // and nothing else can colour the head.
    const Report report = *buildDiagnosticReport(manifest, decision, std::nullopt, std::nullopt, kAllExist);
    EXPECT_EQ(report.title, c.title);
    EXPECT_EQ(report.summary, c.summary);
    EXPECT_EQ(outcomeCardLook(report).symbol, c.symbol);
    EXPECT_EQ(outcomeCardLook(report).color, c.color);
    EXPECT_EQ(report.trainingAvailability, c.availability);
    EXPECT_EQ(report.outcome, c.outcome) << "the decision's outcome itself is kept";
    // The texts of the plain outcome, to compare with. Title and summary may have been adapted to
    // the photos, but recommendation title and next step must still be those of the decision's
    // outcome.
    const DiagnosticOutcomeTexts own = outcomeTexts(c.outcome, std::nullopt, false);
    EXPECT_EQ(report.recommendationTitle, own.recommendationTitle);
    EXPECT_EQ(report.nextStep, own.nextStep);
  }
  // A fatal reason keeps its own head whatever the blocks show.
  EXPECT_EQ(reportHeadTexts(O::normal, ReconstructionFatalDecisionReason::unreadableSparseModel, false, {3, 2, 1}),
            outcomeTexts(O::normal, ReconstructionFatalDecisionReason::unreadableSparseModel, false));
}

// Fault: Health asked to check photos (a low score, a reason, a suspicious place) that the report
// called used, and its head said no important gaps were found.
// Every photo Health asks to check is one the report asks a quick check of, in its blocks and its
// head, with a manifest and in a report of an older run without one.
TEST(DiagnosticBuilder, ThePhotosHealthAsksToCheckAreTheReportsToo) {
  using Code = ReconstructionHealthReasonCode;
  ReconstructionHealthReport health;
  // One photo for each way of being asked about: b scores 0.71, just under 0.72; c scores well but
  // has a reason; d has neither but is listed as suspicious on the line below. Photos a and e have
  // none of the three and must stay out.
  health.images = {fixtureHealth(1, "00000-a.jpg", 0, 0.95), fixtureHealth(2, "00001-b.jpg", 1, 0.71),
                   fixtureHealth(3, "00002-c.jpg", 2, 0.9, {Code::shortTracks}), fixtureHealth(4, "00003-d.jpg", 3, 0.93),
                   fixtureHealth(5, "00004-e.jpg", 4, 0.88)};
  health.suspiciousImages = {{4, "00003-d.jpg", 0.4, {}}};
  std::set<std::string> asked;
  // A set, because the check is about which photos are asked for, not in what order or how often
  // one is listed.
  for (const auto* image : problemImages(health)) asked.insert(image->imageName);
  EXPECT_EQ(asked, (std::set<std::string>{"00001-b.jpg", "00002-c.jpg", "00003-d.jpg"}));

  ReconstructionInputManifest manifest;
  manifest.sources = {{"s", ReconstructionInputSourceKind::imageFolder, "Porch", "s", std::nullopt}};
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::string(1, char('a' + i));
    // The names equal those of the health images, "00001-b.jpg" for i = 1, which is how the two
    // are matched. No item is marked weak here, so a weak state in the report has to come from
    // health.
    manifest.items.push_back(fixtureItem(name, "s", i, "0000" + std::to_string(i) + "-" + name + ".jpg"));
  }
  ReconstructionDecisionReport decision;
  decision.outcome = ReconstructionOutcome::normal;
  // The second round drops the decision along with the manifest, so the items are made from health
  // alone. Both ways of building them must find the same number of photos to check.
  for (const bool withManifest : {true, false}) {
    SCOPED_TRACE(withManifest ? "with a manifest" : "an older run's");
    const Report report = *buildDiagnosticReport(withManifest ? std::optional(manifest) : std::nullopt,
                                                 withManifest ? std::optional(decision) : std::nullopt, health,
                                                 std::nullopt, kAllExist);
    std::set<std::string> weak;
    for (const auto& item : report.sources.at(0).items)
      if (item.state == DiagnosticItemState::weak) weak.insert(item.displayName);
    EXPECT_EQ(weak.size(), 3u);
    EXPECT_EQ(report.overview.weakInputCount, 3);
    const auto finding = std::find_if(report.findings.begin(), report.findings.end(),
                                      [](const auto& f) { return f.id == "weak-registered-input"; });
    // Stops the test if the finding is absent; the next line would otherwise dereference the end
    // iterator.
    ASSERT_NE(finding, report.findings.end());
    EXPECT_EQ(finding->evidence, (std::vector<std::string>{"3 photos need a quick check."}));
    if (withManifest) {
      EXPECT_EQ(weak, (std::set<std::string>{"00001-b.jpg", "00002-c.jpg", "00003-d.jpg"}));
      EXPECT_EQ(report.title, "Ready to continue");
      EXPECT_EQ(report.summary, "Your capture was rebuilt successfully. The photos shown below need a quick check.");
      EXPECT_EQ(outcomeCardLook(report).color, DiagnosticStateColor::orange);
    }
  }
  // Photos to check and files left out: the head names both.
  auto notPicture = fixtureItem("tif", "s", 5, std::nullopt);
  // Failed staging, no staged name and no registration: a file that never became a picture of the
  // run. It joins the three weak photos, so the summary has to cover both in one sentence.
  notPicture.stagingStatus = ReconstructionInputStagingStatus::failed;
  notPicture.registrationStatus = ReconstructionInputRegistrationStatus::notEvaluated;
  manifest.items.push_back(notPicture);
  EXPECT_EQ(buildDiagnosticReport(manifest, decision, health, std::nullopt, kAllExist)->summary,
            "Your capture was rebuilt successfully. The photos shown below need a quick check, and the files listed "
            "below were left out.");
}

// Fault: a normal outcome whose run left out only files that are no picture read "Some areas are
// missing ... the missing parts shown below", though no area was missing.
// Files staging left out (no picture, cut short) are listed below the head of a normal outcome,
// each with its staging reason, and the head says files were left out. A file the person
// excluded is no such file.
TEST(DiagnosticBuilder, FilesLeftOutInStagingCarryTheirReasonAndTheHeadAgrees) {
  ReconstructionInputManifest manifest;
  manifest.sources = {{"s", ReconstructionInputSourceKind::imageFolder, "Porch", "s", std::nullopt}};
  manifest.items = {fixtureItem("a", "s", 0, "00000-a.jpg"), fixtureItem("b", "s", 1, "00001-b.jpg")};
  auto notPicture = fixtureItem("tif", "s", 2, std::nullopt);
  // With no staged copy, the file's own path is the one name left; its last component becomes the
  // display name checked below.
  notPicture.originalIdentifier = "scans/cmyk1bit-tiled.tif";
  notPicture.stagingStatus = ReconstructionInputStagingStatus::failed;
  notPicture.registrationStatus = ReconstructionInputRegistrationStatus::notEvaluated;
  auto older = notPicture;  // a manifest of an older version recorded no reason
  older.id = "old";
  older.originalIdentifier = "old.heic";
  notPicture.stagingFailureReason = "the file is empty";
  // Copied from the failed file, so staging failed for this one as well. Exclusion is judged
  // before staging, so it gets no reason and does not count among the files that were left out.
  auto excluded = older;
  excluded.id = "excluded";
  excluded.explicitlyExcluded = true;
  // The reason was set on notPicture after older had been copied from it. Moving that assignment
  // above the copy would give all three files a reason and lose the case without one.
  manifest.items.insert(manifest.items.end(), {notPicture, older, excluded});
  ReconstructionDecisionReport decision;
  decision.outcome = ReconstructionOutcome::normal;
  const Report report = *buildDiagnosticReport(manifest, decision, std::nullopt, std::nullopt, kAllExist);
  EXPECT_EQ(report.title, "Ready to continue");
  EXPECT_EQ(report.summary,
            "Your capture was rebuilt successfully. The files listed below were left out; everything else is in the scene.");
  EXPECT_EQ(outcomeCardLook(report).symbol, "checkmark.seal.fill");
  EXPECT_EQ(outcomeCardLook(report).color, DiagnosticStateColor::orange);
  EXPECT_EQ(report.trainingAvailability, DiagnosticTrainingAvailability::automatic);
  // Keyed by id, so the order of the items does not matter. The optional is kept as the value to
  // tell an item without a reason from an item that is missing.
  std::map<std::string, std::optional<std::string>> reasons;
  std::map<std::string, std::string> names;
  for (const auto& item : report.sources.at(0).items) {
    reasons[item.id] = item.leftOutReason;
    names[item.id] = item.displayName;
  }
  // A recorded reason is passed on as it is; the file without one gets a general sentence, so each
  // file in the list says something. The two photos and the excluded file have no entry.
  EXPECT_EQ(reasons, (std::map<std::string, std::optional<std::string>>{
                         {"a", std::nullopt},
                         {"b", std::nullopt},
                         {"tif", "the file is empty"},
                         {"old", "it is damaged or not a picture"},
                         {"excluded", std::nullopt}}));
  EXPECT_EQ(names["tif"], "cmyk1bit-tiled.tif");
  // The reason survives the report's record.
  EXPECT_EQ(Report::fromJson(report.toJson()), report);

  // Without them the same run reads as the normal outcome it is.
  manifest.items.resize(2);
  EXPECT_EQ(buildDiagnosticReport(manifest, decision, std::nullopt, std::nullopt, kAllExist)->title, "Ready to continue");
}

// A photo is named by the person's file, not by the copy staging made of it; a video frame, which
// has no file of its own, by its extracted picture. The cards carry those names.
TEST(DiagnosticBuilder, PhotosAreNamedByThePersonsFiles) {
  using Reg = ReconstructionInputRegistrationStatus;
  ReconstructionInputManifest manifest;
  manifest.sources = {{"porch", ReconstructionInputSourceKind::imageFolder, "Porch", "porch", std::nullopt},
                      {"walk", ReconstructionInputSourceKind::video, "Walk.mov", "walk", 20.0}};
  // Paths as the person has them, two of them in a subfolder. The second photo is coherent and
  // lies between the left-out ones, so they form two groups: the first alone, then the third and
  // fourth.
  const std::pair<const char*, Reg> photos[] = {{"IMG_0001.jpg", Reg::omitted},
                                                {"IMG_0002.jpg", Reg::registeredCoherent},
                                                {"evening/IMG_0003.jpg", Reg::omitted},
                                                {"evening/IMG_0004.jpg", Reg::omitted}};
  for (std::size_t i = 0; i < std::size(photos); ++i) {
    // The name of the staged copy, "00001-IMG-0001.jpg" for i = 0, differs from the person's file
    // on purpose, so a display name taken from the wrong one fails.
    auto item = fixtureItem("porch-" + std::to_string(i), "porch", static_cast<std::int64_t>(i),
                            "0000" + std::to_string(i + 1) + "-IMG-000" + std::to_string(i + 1) + ".jpg");
    item.originalIdentifier = photos[i].first;
    item.registrationStatus = photos[i].second;
    manifest.items.push_back(item);
  }
  auto frame = fixtureItem("walk-0", "walk", 0, "00005-frame-0007.jpg");
  // For a video frame this identifier names no file, so showing its last component would put
  // "candidate-7" on the card. The source is a video, and the name of the extracted picture is
  // used.
  frame.originalIdentifier = "candidate-7";
  frame.timestampSeconds = 3.5;
  frame.registrationStatus = Reg::omitted;
  manifest.items.push_back(frame);
  ReconstructionDecisionReport decision;
  decision.outcome = ReconstructionOutcome::usablePartial;
  const Report report = *buildDiagnosticReport(manifest, decision, std::nullopt, std::nullopt, kAllExist);
  ASSERT_EQ(report.sources.size(), 2u);
  EXPECT_EQ(report.sources[0].items[0].displayName, "IMG_0001.jpg");
  EXPECT_EQ(report.sources[0].items[2].displayName, "IMG_0003.jpg");
  EXPECT_EQ(report.sources[1].items[0].displayName, "00005-frame-0007.jpg");

  const auto porch = issuePreviews(report.sources[0]);
  ASSERT_EQ(porch.size(), 2u);
  // Places are counted from 1, so order 0 is "Photo 1" and the orders 2 and 3 are "Photos 3–4". A
  // group is named by its first and last photo, joined by an en dash.
  EXPECT_EQ(porch[0].location, "Photo 1");
  EXPECT_EQ(porch[0].photoNames, "IMG_0001.jpg");
  // The spoken label joins the place, the names and the card's title, so a listener gets in one
  // sentence what the card shows in separate parts.
  EXPECT_EQ(issueCardAccessibilityLabel(porch[0]), "Photo 1, IMG_0001.jpg. The connection breaks here");
  EXPECT_EQ(porch[1].location, "Photos 3\u20134");
  EXPECT_EQ(porch[1].photoNames, "IMG_0003.jpg \u2013 IMG_0004.jpg");
  const auto walk = issuePreviews(report.sources[1]);
  ASSERT_EQ(walk.size(), 1u);
  // Frames of a video are placed by time and not by number: 3.5 seconds is rounded up to 4 and
  // shown as "0:04".
  EXPECT_EQ(walk[0].location, "0:04");
  EXPECT_EQ(walk[0].photoNames, "00005-frame-0007.jpg");
}

}  // namespace
}  // namespace ot
