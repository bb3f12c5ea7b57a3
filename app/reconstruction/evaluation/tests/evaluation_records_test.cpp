/*
 * Checks the stored records of an evaluation: the input manifest, the derived coverage and safety
 * values, the resource record and the decision report with its training authorizations. Most tests
 * build a record, turn it into JSON and read it back, or damage that JSON and expect a JsonError.
 * The rest ask a record for a derived answer, such as whether an input is eligible or a candidate
 * may be published. Those answers are tested by starting from a valid record and breaking one
 * condition at a time.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/evaluation/decision_report.h"

namespace ot {
namespace {

// Meets every condition for eligibility, so a test can switch off one condition and know what
// caused the change.
ReconstructionInputItem stagedItem(std::string id) {
  return {.id = std::move(id), .sourceID = "source-1", .originalIdentifier = "a.jpg", .stagedImageName = "00001-a.jpg",
          .stagingStatus = ReconstructionInputStagingStatus::staged};
}

TEST(InputManifest, RoundTripsAndLeavesAbsentOptionalsOut) {
  // The first item has its time and part of its quality signals set, the second leaves its
  // optional fields out, so one round trip covers both forms.
  ReconstructionInputManifest manifest{.generatedAt = *parseIsoDate("2026-03-01T09:30:00Z")};
  manifest.sources.push_back({.id = "source-1", .kind = ReconstructionInputSourceKind::video, .displayName = "Walk",
                              .stableIdentifier = "video:Walk", .durationSeconds = 12.5});
  auto item = stagedItem("source-1-frame-3");
  item.qualitySignals = ReconstructionInputQualitySignals{.sharpnessScore = 0.5, .reasonCodes = {"BLURRY"}};
  item.timestampSeconds = 1.25;
  manifest.items.push_back(item);
  manifest.items.push_back({.id = "source-1-excluded-0", .sourceID = "source-1", .originalIdentifier = "x.jpg"});

  const auto json = manifest.toJson();
  EXPECT_EQ(json["generatedAt"], "2026-03-01T09:30:00Z");
  // An absent value means a missing key, not a null. This holds inside nested objects too, as the
  // missing textureScore shows.
  EXPECT_FALSE(json["items"][1].contains("timestampSeconds"));
  EXPECT_FALSE(json["items"][1].contains("qualitySignals"));
  EXPECT_FALSE(json["items"][1].contains("stagedImageName"));
  EXPECT_FALSE(json["items"][0]["qualitySignals"].contains("textureScore"));
  // Goes through text and not just the JSON value, so numbers, dates and strings must survive
  // encoding and parsing as well.
  EXPECT_EQ(ReconstructionInputManifest::fromJson(parseJson(encodeJson(json))), manifest);
}

// Staging's reason for leaving an input out is kept and told; a manifest of an older version,
// which kept none, still reads and tells the decode check's reason.
TEST(InputManifest, TheReasonAnInputWasLeftOutIsKeptAndTold) {
  ReconstructionInputManifest manifest;
  // A staged input belongs to the same manifest to show that no line is written for it.
  manifest.items.push_back(stagedItem("source-1-item-0"));
  manifest.items.push_back({.id = "source-1-item-1", .sourceID = "source-1", .originalIdentifier = "sub/big.tif",
                            .stagingStatus = ReconstructionInputStagingStatus::failed,
                            .stagingFailureReason = "it could not be copied into the run's folder (No space left on device)"});
  manifest.items.push_back({.id = "source-1-item-2", .sourceID = "source-1", .originalIdentifier = "notes.jpg",
                            .stagingStatus = ReconstructionInputStagingStatus::failed});
  auto json = manifest.toJson();
  EXPECT_EQ(json["items"][1]["stagingFailureReason"], "it could not be copied into the run's folder (No space left on device)");
  EXPECT_FALSE(json["items"][2].contains("stagingFailureReason"));
  const auto read = ReconstructionInputManifest::fromJson(parseJson(encodeJson(json)));
  EXPECT_EQ(read, manifest);
  // The line names just the file, so "sub/big.tif" becomes "big.tif". The item without a stored
  // reason gets the default wording.
  EXPECT_EQ(leftOutInputLines(read),
            (std::vector<std::string>{"Left out big.tif: it could not be copied into the run's folder (No space left on device)",
                                      "Left out notes.jpg: it is damaged or not a picture"}));
}

TEST(InputManifest, RejectsMissingItemsAndUnknownStatus) {
  ReconstructionInputManifest manifest{.items = {stagedItem("a")}};
  auto json = manifest.toJson();
  // Copied before the damage, so each of the two checks sees a single fault.
  auto noItems = json;
  noItems.erase("items");
  EXPECT_THROW(ReconstructionInputManifest::fromJson(noItems), JsonError);
  // An unknown status is an error and is not replaced by a default, which could turn an unread
  // state into an eligible input.
  json["items"][0]["stagingStatus"] = "skipped";
  EXPECT_THROW(ReconstructionInputManifest::fromJson(json), JsonError);
}

TEST(InputManifest, EligibilityNeedsSelectedStagedNamedAndNotExcluded) {
  auto item = stagedItem("a");
  item.stagedImageName = "";
  EXPECT_TRUE(item.isEligibleStagedInput());  // an empty name still counts as present
  // Each copy breaks one of the four conditions and keeps the other three, so each has to be
  // enough to rule the input out.
  auto unnamed = item;
  unnamed.stagedImageName.reset();
  auto excluded = item;
  excluded.explicitlyExcluded = true;
  auto rejected = item;
  rejected.selectionStatus = ReconstructionInputSelectionStatus::rejected;
  auto failed = item;
  failed.stagingStatus = ReconstructionInputStagingStatus::failed;
  for (const auto& other : {unnamed, excluded, rejected, failed}) EXPECT_FALSE(other.isEligibleStagedInput());
  // The list keeps only the first of the three, so it applies the same rule as the single check.
  ReconstructionInputManifest manifest{.items = {item, unnamed, excluded}};
  ASSERT_EQ(manifest.eligibleStagedInputs().size(), 1u);
}

TEST(InputManifest, WriterNeedsExistingFolderAndReplacesFile) {
  // The process id keeps test runs at the same time apart. The folder is removed first, since an
  // earlier run with the same id may have left one and the first write has to find none.
  const auto folder = std::filesystem::path(testing::TempDir()) / ("manifest-writer-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // The writer does not create the folder; a missing one is an error for the caller to deal with.
  EXPECT_ANY_THROW(writeInputManifest(folder, {}));
  std::filesystem::create_directories(folder);
  // Two writes with different versions show that the second replaces the first. Leftover text from
  // the first would make the file unreadable or give 7.
  writeInputManifest(folder, {.schemaVersion = 7});
  writeInputManifest(folder, {.schemaVersion = 1});
  EXPECT_EQ(parseJson(readFile(folder / "input-manifest.json"))["schemaVersion"], 1);
}

TEST(EvaluationRecords, BlockingIssueDecidesSafety) {
  ReconstructionSafetyEvaluation safety;
  // Warnings and notes do not affect safety, however many there are; one blocking issue does.
  safety.issues = {{.id = "A", .severity = ReconstructionEvaluationSeverity::warning},
                   {.id = "B", .severity = ReconstructionEvaluationSeverity::info}};
  EXPECT_TRUE(safety.hasNoBlockingIssue());
  safety.issues.push_back({.id = "C", .severity = ReconstructionEvaluationSeverity::blocking});
  EXPECT_FALSE(safety.hasNoBlockingIssue());
}

TEST(EvaluationRecords, CoverageDerivedValues) {
  ReconstructionCoverageEvaluation coverage{.perSourceEvidenceComplete = true};
  // The ratios are 4 / 5 = 0.8 and 9 / 10 = 0.9, and the smallest counts. The source with no
  // eligible input is skipped, as 0 / 0 is no coverage figure.
  coverage.sourceCoverage = {{.sourceID = "source-1", .eligibleInputCount = 5, .coherentInputCount = 4},
                             {.sourceID = "source-2", .eligibleInputCount = 10, .coherentInputCount = 9},
                             {.sourceID = "source-3", .eligibleInputCount = 0}};
  EXPECT_DOUBLE_EQ(*coverage.minimumPerSourceCoverage(), 0.8);
  // With incomplete evidence the minimum is withheld even though the counts are still there,
  // because the missing part could be lower.
  coverage.perSourceEvidenceComplete = false;
  EXPECT_FALSE(coverage.minimumPerSourceCoverage());

  coverage.requiresTemporalEvaluation = true;
  EXPECT_FALSE(coverage.minimumTemporalCoverage());  // no entry has a timeline
  EXPECT_FALSE(coverage.coversAllStartsAndEnds());
  // Only the first source gets a timeline. The others have none and are left out of the minimum
  // and maximum, so its 0.7 and 0.2 are the result.
  coverage.sourceCoverage[0].temporalCoverageRatio = 0.7;
  coverage.sourceCoverage[0].longestMissingSpanRatio = 0.2;
  coverage.sourceCoverage[0].startCovered = true;
  coverage.sourceCoverage[0].endCovered = false;
  EXPECT_DOUBLE_EQ(*coverage.minimumTemporalCoverage(), 0.7);
  EXPECT_DOUBLE_EQ(*coverage.maximumMissingSpanRatio(), 0.2);
  // The start is covered but the end is not, and both are needed.
  EXPECT_EQ(coverage.coversAllStartsAndEnds(), false);
  // The figures are still set, but incomplete evidence withholds them here too.
  coverage.temporalEvidenceComplete = false;
  EXPECT_FALSE(coverage.minimumTemporalCoverage());
}

TEST(EvaluationRecords, ResourceRecordCoding) {
  // A record without measurements leaves out the single figures but still writes the stage times
  // as an object and the thermal state as "unknown".
  const auto unavailable = ReconstructionResourceEvaluation::unavailable();
  auto json = unavailable.toJson();
  EXPECT_FALSE(json.contains("peakMemoryBytes"));
  EXPECT_TRUE(json["stageWallTimeSeconds"].is_object());
  EXPECT_EQ(json["thermalState"], "unknown");
  EXPECT_EQ(ReconstructionResourceEvaluation::fromJson(json), unavailable);
  // Thermal states are a closed set, so a word outside it fails the read and does not become
  // "unknown".
  json["thermalState"] = "warm";
  EXPECT_THROW(ReconstructionResourceEvaluation::fromJson(json), JsonError);
}

ReconstructionCandidateDecision decision(std::string id) {
  return {.evaluation = {.candidateID = std::move(id)}, .outcome = ReconstructionOutcome::normal};
}

// A valid report in which the protected baseline is also the selected candidate. The authority
// cases each break one part of it, so it has to pass unchanged for their failures to mean
// anything.
ReconstructionDecisionReport baselineReport() {
  return {.runID = "run-1",
          .candidates = {decision("base"), decision("other")},
          .protectedBaselineCandidateID = "base",
          .selectionAuthority = ReconstructionSelectionAuthority::protectedBaseline,
          .selectedCandidateID = "base",
          .outcome = ReconstructionOutcome::normal};
}

TEST(DecisionReport, PublicationAuthorityCases) {
  EXPECT_TRUE(baselineReport().hasCanonicalPublicationAuthority("base"));
  // Authority holds for the selected candidate only; "other" is in the report but was not
  // selected.
  EXPECT_FALSE(baselineReport().hasCanonicalPublicationAuthority("other"));

  struct Case {
    const char* name;
    std::function<void(ReconstructionDecisionReport&)> change;
  };
  // Each change alone must take away the authority to publish "base". Some break the report
  // itself, such as an empty run id or two candidates with one id. Others set an authority that
  // does not fit the rest: a baseline choice must not carry a certificate, an explicit choice must
  // not have a protected baseline, and a promotion needs an expected one to compare with.
  const std::vector<Case> cases = {
      {"schema 3", [](auto& r) { r.schemaVersion = 3; }},
      {"empty run id", [](auto& r) { r.runID.clear(); }},
      {"duplicate ids", [](auto& r) { r.candidates[1].evaluation.candidateID = "base"; }},
      {"selected missing", [](auto& r) { r.candidates.erase(r.candidates.begin()); }},
      {"fatal", [](auto& r) { r.candidates[0].fatalReason = ReconstructionFatalDecisionReason::unreadableSparseModel; }},
      {"baseline with certificate", [](auto& r) { r.promotionCertificateReference = ReconstructionCertificateReference{}; }},
      {"explicit with baseline", [](auto& r) { r.selectionAuthority = ReconstructionSelectionAuthority::explicitNonAutomatic; }},
      {"promoted without expectation",
       [](auto& r) { r.selectionAuthority = ReconstructionSelectionAuthority::independentlyPromoted; }},
      {"no authority", [](auto& r) { r.selectionAuthority.reset(); }},
  };
  for (const auto& c : cases) {
    // Built anew for each case so that faults do not add up.
    auto report = baselineReport();
    c.change(report);
    EXPECT_FALSE(report.hasCanonicalPublicationAuthority("base")) << c.name;
  }

  auto explicitRun = baselineReport();
  // An explicit choice is valid once no baseline is protected; the same authority with a baseline
  // is refused in the cases above.
  explicitRun.protectedBaselineCandidateID.reset();
  explicitRun.selectionAuthority = ReconstructionSelectionAuthority::explicitNonAutomatic;
  EXPECT_TRUE(explicitRun.hasCanonicalPublicationAuthority("base"));

  auto promoted = baselineReport();
  const ReconstructionCertificateReference certificate{"c1", "certs/c1.json", "abcd"};
  // A promotion moves the selection to "other" while "base" stays on record as the protected
  // baseline. The certificate in the report has to equal the one the caller expects, and so does
  // the candidate id.
  promoted.selectedCandidateID = "other";
  promoted.selectionAuthority = ReconstructionSelectionAuthority::independentlyPromoted;
  promoted.promotionCertificateReference = certificate;
  EXPECT_TRUE(promoted.hasCanonicalPublicationAuthority("other", ReconstructionExpectedPromotion{"other", certificate}));
  auto upper = certificate;
  // The hash is compared as plain text, so the same digits in capitals do not match.
  upper.sha256 = "ABCD";
  EXPECT_FALSE(promoted.hasCanonicalPublicationAuthority("other", ReconstructionExpectedPromotion{"other", upper}));
}

TEST(DecisionReport, RoundTripWithAuthorization) {
  auto report = baselineReport();
  // The date is set from whole seconds, so no fraction can be lost when it is written as text and
  // read back.
  report.generatedAt = *parseIsoDate("2026-12-01T10:00:00Z");
  report.trainingAuthorizations = std::vector<ReconstructionTrainingAuthorization>{
      {.id = Uuid::random(), .authorizedAt = report.generatedAt, .datasetRelativePath = "Reconstruction/GLOMAP"}};
  const auto json = report.toJson();
  EXPECT_FALSE(json.contains("fatalReason"));
  // The authorization has no outcome, and its key is left out as the report's absent fatalReason
  // is.
  EXPECT_FALSE(json["trainingAuthorizations"][0].contains("outcome"));
  EXPECT_EQ(ReconstructionDecisionReport::fromJson(json), report);
}

TEST(TrainingAuthorization, DecodingRules) {
  ReconstructionTrainingAuthorization authorization{
      .id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), .kind = ReconstructionTrainingAuthorizationKind::legacyAutomatic};
  auto json = authorization.toJson();
  // Ids are written in capitals whatever case they were parsed from, and reading takes either
  // case. Both forms therefore give the same id, as the lower-case copy below shows.
  EXPECT_EQ(json["id"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
  auto lower = json;
  lower["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(ReconstructionTrainingAuthorization::fromJson(lower), authorization);
  EXPECT_EQ(ReconstructionTrainingAuthorization::fromJson(json).kind, ReconstructionTrainingAuthorizationKind::legacyAutomatic);
  // This field has to be present in the JSON; its absence is an error and is not read as false. A
  // missing consent setting is thus not made up.
  auto missing = json;
  missing.erase("confirmationPreferenceEnabled");
  EXPECT_THROW(ReconstructionTrainingAuthorization::fromJson(missing), JsonError);
  auto badKind = json;
  // The kind must match a known name in full; a leading part such as "legacy" is not enough.
  badKind["kind"] = "legacy";
  EXPECT_THROW(ReconstructionTrainingAuthorization::fromJson(badKind), JsonError);
  auto badId = json;
  // A malformed id is reported as a JsonError like the other faults, so a caller has one kind of
  // error to handle.
  badId["id"] = "not-a-uuid";
  EXPECT_THROW(ReconstructionTrainingAuthorization::fromJson(badId), JsonError);
}

}  // namespace
}  // namespace ot
