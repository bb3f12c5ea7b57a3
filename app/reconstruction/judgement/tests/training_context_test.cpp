/*
 * Covers the way from a decision report and the folders on disk to a training context, from there
 * to the gate that answers a training request, and on to the authorization stored for it. The
 * fixture gives each test its own project folder, where an empty marker-style file stands for a
 * usable model. decision() and report() build a consistent protected-baseline selection that tests
 * then bend in one place. Two tests at the end leave this scheme: one reads real model file
 * headers, the other checks dataset paths without touching the disk.
 */
#include <fstream>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/reconstruction/judgement/training_authorization.h"
#include "app/reconstruction/judgement/training_context.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Outcome = ReconstructionOutcome;
using Mode = ReconstructionTrainingRequestMode;
using Kind = ReconstructionTrainingAuthorizationKind;
using Gate = ReconstructionTrainingGate;
using Authority = ReconstructionSelectionAuthority;

// A model counts as usable when the test put a "usable" marker into its "sparse" folder.
const SparseModelProbe probe = [](const fs::path& sparse) { return fs::exists(sparse / "usable"); };

// A decision that passes each condition for training unless a test changes it. The artifact
// identifier names run-1 whatever run the report has, so tests that use another run id should not
// expect it to follow.
ReconstructionCandidateDecision decision(std::string id, std::optional<Outcome> outcome, bool manual = true) {
  ReconstructionCandidateDecision d;
  d.evaluation.candidateID = std::move(id);
  d.evaluation.isStructurallyUsableForTraining = true;
  d.evaluation.hasReadableSparseModel = true;
  d.evaluation.artifactIdentifier = "diagnostics/run-1/candidates/" + d.evaluation.candidateID;
  d.outcome = outcome;
  d.allowsManualTraining = manual;
  d.reasonCodes = {"NORMAL_HEALTH"};
  return d;
}

// A protected-baseline report selecting candidate "c1" with the given outcome.
ReconstructionDecisionReport report(std::optional<Outcome> outcome, std::string runID = "run-1") {
  // schemaVersion keeps its default. The gate tests rely on that default being the one that
  // isProtectedBaselineSelection() accepts, since they expect automatic training to be authorized.
  ReconstructionDecisionReport r{.runID = std::move(runID)};
  r.candidates = {decision("c1", outcome), decision("c2", Outcome::normal)};
  r.protectedBaselineCandidateID = "c1";
  r.selectionAuthority = Authority::protectedBaseline;
  r.selectedCandidateID = "c1";
  r.outcome = outcome;
  return r;
}

// Owns one project folder for each test. The promoted folder is only named in SetUp and not
// created, so a test starts without any dataset and has to call makeDataset for the folders it
// wants to be trainable.
class TrainingContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart when they run in parallel
    // processes.
    project_ = fs::temp_directory_path() / ("ot-training-context-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, since a stale marker
    // would make a missing model look usable.
    fs::remove_all(project_);
    promoted_ = project_ / "Reconstruction" / "GLOMAP";
  }
  void TearDown() override { fs::remove_all(project_); }

  // Writes the marker that the probe looks for. With images set to false the model is usable but
  // the dataset is still not trainable, because hasTrainableSparseModel also wants an "images"
  // entry.
  void makeDataset(const fs::path& folder, bool images = true) {
    fs::create_directories(folder / "sparse");
    std::ofstream(folder / "sparse" / "usable").put('1');
    if (images) fs::create_directories(folder / "images");
  }
  ReconstructionTrainingContext resolved(const std::optional<ReconstructionDecisionReport>& r) {
    // A missing context is recorded as a failure, but the test goes on with a default context, so
    // it never dereferences an empty optional.
    const auto context = ReconstructionTrainingContext::resolve(r, project_, probe);
    EXPECT_TRUE(context);
    return context.value_or(ReconstructionTrainingContext{});
  }

  fs::path project_;
  fs::path promoted_;
};

// Without a report the promoted folder alone decides: no dataset gives no context at all, and a
// dataset gives a legacy context that trains on manual request only.
TEST_F(TrainingContextTest, LegacyProjects) {
  EXPECT_FALSE(ReconstructionTrainingContext::resolve(std::nullopt, project_, probe));
  makeDataset(promoted_);
  const auto context = resolved(std::nullopt);
  EXPECT_TRUE(context.isLegacy);
  EXPECT_TRUE(context.isStructurallyTrainable);
  EXPECT_EQ(context.datasetRelativePath, "Reconstruction/GLOMAP");
  EXPECT_EQ(context.datasetURL, promoted_);
  EXPECT_FALSE(context.outcome());
  EXPECT_EQ(context.trainingGate(Mode::automatic, true), Gate::unavailable());
  EXPECT_EQ(context.trainingGate(Mode::manual, true), Gate::authorized(Kind::legacyManual));

  // "images" as a link counts only while its target exists.
  fs::remove_all(promoted_ / "images");
  // The link points at a folder that does not exist yet. Creating the target two lines on changes
  // the answer from false to true while the link itself stays the same.
  fs::create_directory_symlink(project_ / "gone", promoted_ / "images");
  EXPECT_FALSE(ReconstructionTrainingContext::hasTrainableSparseModel(promoted_, probe));
  fs::create_directories(project_ / "gone");
  EXPECT_TRUE(ReconstructionTrainingContext::hasTrainableSparseModel(promoted_, probe));
  // The exception has to end in a plain false, as with a probe that finds no model.
  const SparseModelProbe throwing = [](const fs::path&) -> bool { throw std::runtime_error("corrupt"); };
  EXPECT_FALSE(ReconstructionTrainingContext::hasTrainableSparseModel(promoted_, throwing));
}

// With a report the context exists even when training is impossible, so the caller still has
// something to show. The test removes one requirement after another and checks that the gate
// closes while the context remains.
TEST_F(TrainingContextTest, ReportsAlwaysGiveAContext) {
  makeDataset(promoted_, false);
  auto context = resolved(report(Outcome::normal));
  EXPECT_FALSE(context.isLegacy);
  EXPECT_FALSE(context.isStructurallyTrainable);  // no "images"
  // The identifier is filled in before the folder is examined, so it is there although the dataset
  // lacks its images.
  EXPECT_EQ(context.sourceArtifactIdentifier, "diagnostics/run-1/candidates/c1");
  EXPECT_EQ(context.trainingGate(Mode::manual, true), Gate::unavailable());
  EXPECT_EQ(context.trainingGate(Mode::automatic, true), Gate::unavailable());

  // The context is a snapshot, so the report has to be resolved again before the new folder shows
  // up in it.
  fs::create_directories(promoted_ / "images");
  context = resolved(report(Outcome::normal));
  EXPECT_TRUE(context.isStructurallyTrainable);
  EXPECT_EQ(context.candidateID(), "c1");

  auto noSelection = report(Outcome::normal);
  // The candidates are still listed, but without a selected id no decision is found, and resolve()
  // returns before it looks at the folder.
  noSelection.selectedCandidateID.reset();
  context = resolved(noSelection);
  EXPECT_FALSE(context.selectedDecision);
  EXPECT_FALSE(context.isStructurallyTrainable);
  EXPECT_FALSE(context.sourceArtifactIdentifier);
  EXPECT_EQ(context.trainingGate(Mode::manual, false), Gate::unavailable());

  auto manualRefused = report(Outcome::notRecommended);
  // The promoted dataset is complete here, so the refusal comes from the decision's flag alone.
  manualRefused.candidates[0].allowsManualTraining = false;
  EXPECT_FALSE(resolved(manualRefused).isStructurallyTrainable);

  // A selected decision without outcome takes the report's; with neither nothing is allowed.
  auto reportOutcome = report(Outcome::usablePartial);
  reportOutcome.candidates[0].outcome.reset();
  EXPECT_EQ(resolved(reportOutcome).outcome(), Outcome::usablePartial);
  // Now neither the decision nor the report has an outcome. The dataset stays structurally
  // trainable, and it is trainingGate that refuses, because it has no outcome to choose a kind
  // from.
  reportOutcome.outcome.reset();
  context = resolved(reportOutcome);
  EXPECT_TRUE(context.isStructurallyTrainable);
  EXPECT_EQ(context.trainingGate(Mode::manual, true), Gate::unavailable());
}

// The promoted folder gets no dataset of its own here, so the context can only be trainable
// through the copy. The run id "run 7/a" also shows that the folder name is cleaned: the space and
// the slash both become dashes, which keeps the run in a single path component.
TEST_F(TrainingContextTest, UnsafeCandidatesTrainFromTheirDiagnosticsCopy) {
  const auto r = report(Outcome::unsafe, "run 7/a");
  const auto copy = promoted_ / "diagnostics" / "run-7-a" / "candidates" / "c1";
  makeDataset(copy);
  const auto context = resolved(r);
  EXPECT_EQ(context.datasetRelativePath, "Reconstruction/GLOMAP/diagnostics/run-7-a/candidates/c1");
  EXPECT_EQ(context.datasetURL, copy);
  EXPECT_TRUE(context.isStructurallyTrainable);
  EXPECT_EQ(context.trainingGate(Mode::manual, true), Gate::overrideRequired(Outcome::unsafe));
}

// The setting changes the answer for usablePartial only: true asks for confirmation in both modes,
// false authorizes at once with a kind that records why nobody was asked. Outcomes below that
// refuse automatic requests and ask for an override on manual ones.
TEST_F(TrainingContextTest, GateForEveryOutcomeModeAndSetting) {
  makeDataset(promoted_);
  struct Case {
    std::optional<Outcome> outcome;
    bool setting;
    Gate automatic;
    Gate manual;
  };
  const std::vector<Case> cases{
      {Outcome::normal, true, Gate::authorized(Kind::automaticNormal), Gate::authorized(Kind::manualNormal)},
      {Outcome::normal, false, Gate::authorized(Kind::automaticNormal), Gate::authorized(Kind::manualNormal)},
      {Outcome::usablePartial, true, Gate::confirmationRequired(), Gate::confirmationRequired()},
      {Outcome::usablePartial, false, Gate::authorized(Kind::usablePartialConfirmationDisabled),
       Gate::authorized(Kind::usablePartialConfirmationDisabled)},
      {Outcome::notRecommended, true, Gate::automaticUnavailable(Outcome::notRecommended),
       Gate::overrideRequired(Outcome::notRecommended)},
      {Outcome::unsafe, false, Gate::automaticUnavailable(Outcome::unsafe), Gate::overrideRequired(Outcome::unsafe)},
  };
  for (const auto& c : cases) {
    auto r = report(c.outcome);
    // The promoted dataset made above does not help this row, since an unsafe candidate is looked
    // up in its diagnostics folder.
    if (c.outcome == Outcome::unsafe) {
      // Trained from the diagnostics copy.
      makeDataset(promoted_ / "diagnostics" / "run-1" / "candidates" / "c1");
    }
    const auto context = resolved(r);
    EXPECT_TRUE(context.isProtectedBaselineSelection());
    EXPECT_EQ(context.trainingGate(Mode::automatic, c.setting), c.automatic) << rawValue(*c.outcome);
    EXPECT_EQ(context.trainingGate(Mode::manual, c.setting), c.manual) << rawValue(*c.outcome);
  }
}

// Each report breaks one condition of the protected-baseline check: the schema, the authority
// (twice) and the baseline candidate. Automatic requests are refused for all four, while a manual
// request for a normal outcome does not depend on that check and goes through.
TEST_F(TrainingContextTest, AutomaticRequestsNeedAProtectedBaselineSelection) {
  makeDataset(promoted_);
  std::vector<ReconstructionDecisionReport> reports(4, report(Outcome::normal));
  reports[0].schemaVersion = 3;
  reports[1].selectionAuthority = Authority::independentlyPromoted;
  reports[2].selectionAuthority = Authority::explicitNonAutomatic;
  reports[3].protectedBaselineCandidateID = "c2";  // fails the publication authority check
  for (const auto& r : reports) {
    const auto context = resolved(r);
    EXPECT_FALSE(context.isProtectedBaselineSelection());
    EXPECT_EQ(context.trainingGate(Mode::automatic, true), Gate::unavailable());
    EXPECT_EQ(context.trainingGate(Mode::manual, true), Gate::authorized(Kind::manualNormal));
  }
}

// Follows each field from the context into the authorization. The kind is derived from the
// outcome, while the confirmation preference is only recorded and plays no part in choosing it.
TEST_F(TrainingContextTest, AuthorizationsAreMadeFromTheContext) {
  makeDataset(promoted_);
  auto r = report(Outcome::usablePartial);
  r.promotionCertificateReference = ReconstructionCertificateReference{"cert-9", "c.json", "ab"};
  const auto context = resolved(r);
  const auto made = makeConfirmedTrainingAuthorization(context, Mode::manual, false);
  EXPECT_EQ(made.schemaVersion, 2);
  EXPECT_FALSE(made.id.isNil());
  EXPECT_EQ(made.kind, Kind::usablePartialConfirmed);
  EXPECT_TRUE(made.wasUserConfirmed);
  EXPECT_FALSE(made.confirmationPreferenceEnabled);
  EXPECT_EQ(made.reconstructionRunID, "run-1");
  EXPECT_EQ(made.candidateID, "c1");
  EXPECT_EQ(made.outcome, Outcome::usablePartial);
  EXPECT_EQ(made.reasonCodes, std::vector<std::string>{"NORMAL_HEALTH"});
  EXPECT_EQ(made.datasetRelativePath, "Reconstruction/GLOMAP");
  EXPECT_EQ(made.sourceArtifactIdentifier, "diagnostics/run-1/candidates/c1");
  EXPECT_EQ(made.selectionAuthority, Authority::protectedBaseline);
  EXPECT_EQ(made.promotionCertificateID, "cert-9");
  // A second call with the same arguments must give a new id, as each authorization is a record of
  // its own.
  EXPECT_NE(makeConfirmedTrainingAuthorization(context, Mode::manual, false).id, made.id);

  // No diagnostics copy exists for the unsafe outcome here, so that context is not trainable. The
  // kind is still derived, because making an authorization looks at the outcome and not at the
  // folder.
  auto confirmedKind = [&](std::optional<Outcome> outcome, Mode mode) {
    auto other = report(outcome);
    other.candidates[0].outcome = outcome;
    return makeConfirmedTrainingAuthorization(resolved(other), mode, true).kind;
  };
  EXPECT_EQ(confirmedKind(Outcome::notRecommended, Mode::manual), Kind::notRecommendedOverride);
  EXPECT_EQ(confirmedKind(Outcome::unsafe, Mode::manual), Kind::unsafeOverride);
  EXPECT_EQ(confirmedKind(Outcome::normal, Mode::automatic), Kind::automaticNormal);
  // A missing outcome is treated as normal when the record is made.
  EXPECT_EQ(confirmedKind(std::nullopt, Mode::manual), Kind::manualNormal);

  // Built by hand without a report, so the fields that come from a report or a decision must stay
  // empty.
  const auto legacy = ReconstructionTrainingContext{.datasetRelativePath = "Reconstruction/GLOMAP", .isLegacy = true};
  const auto legacyAuthorization = makeTrainingAuthorization(legacy, Mode::manual, Kind::legacyManual, false, true);
  EXPECT_FALSE(legacyAuthorization.reconstructionRunID);
  EXPECT_FALSE(legacyAuthorization.selectionAuthority);
  EXPECT_TRUE(legacyAuthorization.reasonCodes.empty());
}

// Makes records from one context and checks them against the same or another one. Four contexts
// are enough: normal, partial, one with an older report schema, and legacy.
TEST_F(TrainingContextTest, AuthorizationValidity) {
  makeDataset(promoted_);
  const auto normal = resolved(report(Outcome::normal));
  const auto partial = resolved(report(Outcome::usablePartial));
  auto older = report(Outcome::normal);
  older.schemaVersion = 3;
  const auto oldReport = resolved(older);
  const ReconstructionTrainingContext legacy{.datasetURL = promoted_, .datasetRelativePath = "Reconstruction/GLOMAP",
                                             .isStructurallyTrainable = true, .isLegacy = true};

  auto make = [](const ReconstructionTrainingContext& c, Mode mode, Kind kind, bool confirmed = false) {
    return makeTrainingAuthorization(c, mode, kind, confirmed, true);
  };
  // A schema-1 legacy record.
  auto legacyRecord = make(legacy, Mode::manual, Kind::legacyManual);
  // Schema 1 is accepted for legacy contexts only, which is why the same record fails against the
  // normal context below.
  legacyRecord.schemaVersion = 1;
  EXPECT_TRUE(isValidTrainingAuthorization(legacyRecord, legacy, Mode::manual));
  EXPECT_FALSE(isValidTrainingAuthorization(legacyRecord, legacy, Mode::automatic));
  EXPECT_FALSE(isValidTrainingAuthorization(legacyRecord, normal, Mode::manual));
  // The kind matches the mode, but a legacy project accepts no automatic record.
  EXPECT_FALSE(isValidTrainingAuthorization(make(legacy, Mode::automatic, Kind::legacyAutomatic), legacy, Mode::automatic));
  auto movedLegacy = legacyRecord;
  movedLegacy.datasetRelativePath = "Elsewhere";
  EXPECT_FALSE(isValidTrainingAuthorization(movedLegacy, legacy, Mode::manual));

  EXPECT_TRUE(isValidTrainingAuthorization(make(normal, Mode::automatic, Kind::automaticNormal), normal, Mode::automatic));
  EXPECT_FALSE(isValidTrainingAuthorization(make(normal, Mode::automatic, Kind::automaticNormal), normal, Mode::manual));
  // The record fits its outcome and its context, but schema 3 is no protected-baseline selection,
  // so the automatic mode fails. The manual record for the same report is valid.
  EXPECT_FALSE(isValidTrainingAuthorization(make(oldReport, Mode::automatic, Kind::automaticNormal), oldReport,
                                            Mode::automatic));
  EXPECT_TRUE(isValidTrainingAuthorization(make(oldReport, Mode::manual, Kind::manualNormal), oldReport, Mode::manual));

  // The kind says confirmed while the flag says otherwise; kind and flag have to agree. The
  // confirmation-disabled kind further down needs no such flag.
  EXPECT_FALSE(isValidTrainingAuthorization(make(partial, Mode::manual, Kind::usablePartialConfirmed, false), partial,
                                            Mode::manual));
  EXPECT_TRUE(isValidTrainingAuthorization(make(partial, Mode::manual, Kind::usablePartialConfirmed, true), partial,
                                           Mode::manual));
  EXPECT_TRUE(isValidTrainingAuthorization(make(partial, Mode::automatic, Kind::usablePartialConfirmationDisabled),
                                           partial, Mode::automatic));

  // Reason codes never matter; every identity field does.
  auto record = make(normal, Mode::manual, Kind::manualNormal);
  record.reasonCodes = {"SOMETHING_ELSE"};
  EXPECT_TRUE(isValidTrainingAuthorization(record, normal, Mode::manual));
  // Each entry spoils one field of a record that was just shown to be valid, so a field dropped
  // from the comparison shows up as one failing index.
  std::vector<std::function<void(ReconstructionTrainingAuthorization&)>> changes{
      [](auto& a) { a.reconstructionRunID.reset(); },
      [](auto& a) { a.reconstructionRunID = "run-2"; },
      [](auto& a) { a.candidateID = "c2"; },
      [](auto& a) { a.outcome = Outcome::usablePartial; },
      [](auto& a) { a.datasetRelativePath = "Reconstruction/Other"; },
      [](auto& a) { a.sourceArtifactIdentifier.reset(); },
      [](auto& a) { a.selectionAuthority = Authority::explicitNonAutomatic; },
      [](auto& a) { a.promotionCertificateID = "cert"; },
      [](auto& a) { a.schemaVersion = 3; },
      [](auto& a) { a.kind = Kind::notRecommendedOverride; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Starts from a fresh copy each time; otherwise an earlier change would keep the record
    // invalid and hide a check that no longer works.
    auto changed = record;
    changes[i](changed);
    EXPECT_FALSE(isValidTrainingAuthorization(changed, normal, Mode::manual)) << i;
  }

  // Overrides are manual and confirmed only.
  auto unsafeReport = report(Outcome::unsafe);
  makeDataset(promoted_ / "diagnostics" / "run-1" / "candidates" / "c1");
  const auto unsafe = resolved(unsafeReport);
  EXPECT_TRUE(isValidTrainingAuthorization(make(unsafe, Mode::manual, Kind::unsafeOverride, true), unsafe, Mode::manual));
  EXPECT_FALSE(isValidTrainingAuthorization(make(unsafe, Mode::manual, Kind::unsafeOverride, false), unsafe, Mode::manual));
  EXPECT_FALSE(isValidTrainingAuthorization(make(unsafe, Mode::automatic, Kind::unsafeOverride, true), unsafe,
                                            Mode::automatic));
}

// Uses the real hasUsableSparseModel in place of the marker probe, with the model in a numbered
// subfolder. The three files hold nothing but their leading count.
TEST_F(TrainingContextTest, ModelFilesDecideUsability) {
  const auto model = project_ / "sparse" / "0";
  fs::create_directories(model);
  // Opening the stream truncates the file, so a later call replaces the count. Passing fewer than
  // 8 bytes leaves a file that ends inside the number.
  auto writeCount = [&](const char* name, std::uint64_t count, std::size_t bytes = 8) {
    std::ofstream file(model / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(&count), static_cast<std::streamsize>(bytes));
  };
  // The model folder exists but holds no files yet.
  EXPECT_FALSE(hasUsableSparseModel(project_ / "sparse"));
  writeCount("cameras.bin", 1);
  writeCount("images.bin", 2);
  writeCount("points3D.bin", 5);
  EXPECT_TRUE(hasUsableSparseModel(project_ / "sparse"));
  // Two images remain registered, but a model without 3D points is not usable.
  writeCount("points3D.bin", 0);
  EXPECT_FALSE(hasUsableSparseModel(project_ / "sparse"));
  writeCount("points3D.bin", 5, 3);  // cut inside its count
  EXPECT_FALSE(hasUsableSparseModel(project_ / "sparse"));
}

// The stored path is joined to the project folder later, so forms that are absolute, contain dot
// components or have stray slashes give no URL at all instead of being normalized. No folder has
// to exist for this.
TEST(TrainingAuthorizationDataset, OnlySafeRelativePaths) {
  ReconstructionTrainingAuthorization authorization;
  const fs::path project = "/projects/Walk.orvaletamrik";
  authorization.datasetRelativePath = "Reconstruction/GLOMAP";
  EXPECT_EQ(authorization.datasetURL(project), project / "Reconstruction" / "GLOMAP");
  for (const char* path : {"", "/Reconstruction", "Reconstruction/", "Reconstruction//GLOMAP", "./GLOMAP",
                           "Reconstruction/../..", "..", "."}) {
    authorization.datasetRelativePath = path;
    EXPECT_FALSE(authorization.datasetURL(project)) << path;
  }
}

}  // namespace
}  // namespace ot
