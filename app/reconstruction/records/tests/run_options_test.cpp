/*
 * Fixes the stored JSON form of the run options and the exact spelling of stage names. The option
 * tests start from a JSON object with just the required keys, change one thing and decode it,
 * which separates keys that have defaults from keys whose absence is an error. The encoding test
 * goes the other way and checks that options survive a full round trip. The stage tests cover raw
 * values and the equality of progress records.
 */
#include <gtest/gtest.h>

#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_options.h"

namespace ot {
namespace {

// Returns a fresh object with the eight keys that decoding insists on. The five keys left out of
// it are the optional ones, so callers can add, change or erase a key without affecting other
// tests.
Json requiredOnly() {
  return Json{{"featureSettings", {{"maxImageSize", 1200}, {"maxFeatureCount", 1024}}},
              {"mapperMode", "global"},
              {"viewGraphCalibrationEnabled", true},
              {"adaptiveRepairEnabled", true},
              {"adaptiveRescueEnabled", false},
              {"acceptancePolicy", "warn"},
              {"cameraGroupingMode", "automatic"},
              {"featureComputeMode", "cpu"}};
}

TEST(RunOptions, MissingOptionalKeysTakeStoredDefaults) {
  const auto options = ReconstructionRunOptions::fromJson(requiredOnly());
  EXPECT_FALSE(options.guidedMatchingEnabled);
  EXPECT_EQ(options.sequenceOverlap, 10);
  EXPECT_EQ(options.pairGraphAblationMode, ReconstructionPairGraphAblationMode::none);
  EXPECT_TRUE(options.workCacheEnabled);
  EXPECT_TRUE(options.resourceBudgetEnabled);  // unlike every option set the application builds
  // Decoding turns the budget on when the key is absent, while the explicit defaults leave it off.
  // Merging the two sets of defaults would change how older stored options behave.
  EXPECT_FALSE(ReconstructionRunOptions::explicitRunDefaults().resourceBudgetEnabled);
  auto nulls = requiredOnly();
  // For an optional key, null means the same as absent. A required key set to null is an error, as
  // acceptancePolicy shows below.
  nulls["resourceBudgetEnabled"] = nullptr;
  nulls["sequenceOverlap"] = nullptr;
  EXPECT_TRUE(ReconstructionRunOptions::fromJson(nulls).resourceBudgetEnabled);
  EXPECT_EQ(ReconstructionRunOptions::fromJson(nulls).sequenceOverlap, 10);
}

TEST(RunOptions, SequenceOverlapIsAtLeastOne) {
  // Zero and negative overlaps are raised to 1 without an error; values from 1 upwards pass
  // unchanged.
  for (const auto& [stored, decoded] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {40, 40}}) {
    auto json = requiredOnly();
    json["sequenceOverlap"] = stored;
    EXPECT_EQ(ReconstructionRunOptions::fromJson(json).sequenceOverlap, decoded) << stored;
  }
}

TEST(RunOptions, RejectedValues) {
  // Each row breaks one key: a wrong spelling or letter case for an enum, text where a boolean
  // belongs, a fraction where an integer belongs, a nested object missing a field, and null for a
  // required key.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"pairGraphAblationMode", "boundedGapRepair"},
      {"cameraGroupingMode", "shared-single-camera"},
      {"mapperMode", "Global"},
      {"guidedMatchingEnabled", "yes"},
      {"sequenceOverlap", 2.5},
      {"featureSettings", {{"maxImageSize", 1200}}},
      {"acceptancePolicy", nullptr},
  };
  for (const auto& [key, value] : cases) {
    auto json = requiredOnly();
    json[key] = value;
    EXPECT_THROW(ReconstructionRunOptions::fromJson(json), JsonError) << key;
  }
  for (const char* key : {"featureSettings", "mapperMode", "viewGraphCalibrationEnabled", "adaptiveRepairEnabled",
                          "adaptiveRescueEnabled", "acceptancePolicy", "cameraGroupingMode", "featureComputeMode"}) {
    // A new object for every key ensures that exactly one is missing, so each failure can be
    // traced to the key printed with it.
    auto json = requiredOnly();
    json.erase(key);
    EXPECT_THROW(ReconstructionRunOptions::fromJson(json), JsonError) << key;
  }
  // The hyphenated spelling is the stored one; the enumerator's own name was rejected above.
  auto ablation = requiredOnly();
  ablation["pairGraphAblationMode"] = "bounded-gap-repair";
  EXPECT_EQ(ReconstructionRunOptions::fromJson(ablation).pairGraphAblationMode,
            ReconstructionPairGraphAblationMode::boundedGapRepair);
}

TEST(RunOptions, RoundTripWritesAllThirteenKeys) {
  // Most fields get values that differ from the decoding defaults, so a key that was dropped or
  // misread would show up in the comparison.
  ReconstructionRunOptions options{.featureSettings = {3200, 8192},
                                   .mapperMode = ReconstructionMapperMode::incremental,
                                   .acceptancePolicy = ReconstructionAcceptancePolicy::fail,
                                   .cameraGroupingMode = ReconstructionCameraGroupingMode::sharedSingleCamera,
                                   .guidedMatchingEnabled = true,
                                   .sequenceOverlap = 20,
                                   .pairGraphAblationMode = ReconstructionPairGraphAblationMode::weakTailExclusion};
  const auto json = options.toJson();
  EXPECT_EQ(json.size(), 13u);
  EXPECT_EQ(json["pairGraphAblationMode"], "weak-tail-exclusion");
  EXPECT_EQ(ReconstructionRunOptions::fromJson(json), options);
  // An overlap of 0 is the exception to the round trip: it comes back as 1, so the decoded options
  // no longer equal the ones that were encoded.
  options.sequenceOverlap = 0;
  EXPECT_EQ(ReconstructionRunOptions::fromJson(options.toJson()).sequenceOverlap, 1);
}

TEST(ProcessStage, RawValuesAreExact) {
  EXPECT_EQ(enumFromRawValue<ReconstructionProcessStage>("photos"), ReconstructionProcessStage::photos);
  // Neither a capital letter nor a trailing space is forgiven, and an unknown text gives an empty
  // result instead of an exception.
  EXPECT_FALSE(enumFromRawValue<ReconstructionProcessStage>("Photos"));
  EXPECT_FALSE(enumFromRawValue<ReconstructionProcessStage>("photos "));
  // Adding, removing or reordering stages breaks these two checks, since they depend on the count
  // and on issue being last.
  EXPECT_EQ(allCases<ReconstructionProcessStage>().size(), 12u);
  EXPECT_EQ(rawValue(allCases<ReconstructionProcessStage>().back()), "issue");
}

TEST(ProcessStage, ProgressEqualityCountsEveryField) {
  ReconstructionSubprocessProgress a{.id = "feature_extractor", .fraction = 0.5};
  // Copying gives both records the same updatedAt, so the later differences come only from the
  // field being changed.
  auto b = a;
  EXPECT_EQ(a, b);
  b.updatedAt += std::chrono::seconds(1);
  EXPECT_NE(a, b);
  auto c = a;
  // Setting the count to 0 makes it present, which must compare unequal to a count that was never
  // given.
  c.completedUnitCount = 0;
  EXPECT_NE(a, c);  // zero is not absent
}

}  // namespace
}  // namespace ot
