/*
 * Builds one fixed set of four matching records and writes it into a project folder together with
 * its photos. The records refer to one another by plain strings: health entries use the manifest's
 * staged image names, while the evaluation's issues and source coverage use its item and source
 * ids. A change to an id, a name or a status therefore has to be carried through the others by
 * hand. A test can alter the returned fixture before it hands it to `writeDiagnosticFixture`.
 */
#pragma once
// A run's stored reports for the diagnostic report's tests, benchmark and screenshots: a video
// source with a gap and a photo folder, with weak, omitted, rejected, excluded, unreadable and
// pending inputs and an unsafe outcome with blocking issues, written by the records' own writers.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot::testing {

using Code = ReconstructionHealthReasonCode;

// Counts from a fixed instant, not from the clock, so each build of the fixture carries the same
// times. The literal must parse, as the result is dereferenced unchecked.
inline Timestamp fixtureTime(int secondsAfter = 0) {
  return *parseIsoDate("2026-11-02T10:15:00Z") + std::chrono::seconds(secondsAfter);
}

// Writes the bytes of a photo at a project-relative path; by default a few placeholder bytes.
using PhotoWriter = std::function<void(const std::filesystem::path& file, int index)>;

// The parent folder is made per photo because staged names can hold a folder, as in
// "walk/frame_0001.jpg". The single byte is no picture, so a caller that needs pixels passes its
// own `PhotoWriter`.
inline void writeFixturePhoto(const std::filesystem::path& file, int) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "x";
}

// Starts as the untroubled case, selected, staged and coherent, so that each special input below
// sets only what differs.
inline ReconstructionInputItem fixtureItem(std::string id, std::string source, std::int64_t order,
                                           std::optional<std::string> staged) {
  ReconstructionInputItem item;
  item.id = std::move(id);
  item.sourceID = std::move(source);
  // Reads `item.id`, since `id` has been moved from, and has to run before `staged` is moved on
  // the next line. Without a staged name the identifier comes from the id, as in "room-5.jpg".
  item.originalIdentifier = staged ? *staged : item.id + ".jpg";
  item.stagedImageName = std::move(staged);
  item.originalOrder = order;
  item.selectionStatus = ReconstructionInputSelectionStatus::selected;
  item.stagingStatus = ReconstructionInputStagingStatus::staged;
  item.registrationStatus = ReconstructionInputRegistrationStatus::registeredCoherent;
  return item;
}

inline ReconstructionImageHealth fixtureHealth(std::int64_t id, std::string name, std::int64_t index, double score,
                                               ReasonCodes codes = {}) {
  ReconstructionImageHealth image;
  image.imageID = id;
  image.imageName = std::move(name);
  image.registeredIndex = index;
  // The counts grow with the id so that images can be told apart: id 3 has 4111 features and 1533
  // observations.
  image.featureCount = 4000 + 37 * id;
  image.triangulatedObservationCount = 1500 + 11 * id;
  image.triangulationRatio = 0.375;
  image.meanReprojectionError = 0.62;
  image.meanTrackLength = 3.25;
  image.spatialCoverage = 0.7;
  image.strongNeighborCount = 4;
  image.healthScore = score;
  image.reasonCodes = std::move(codes);
  return image;
}

// The four records that `writeDiagnosticFixture` stores together.
struct DiagnosticFixture {
  ReconstructionInputManifest manifest;
  ReconstructionDecisionReport decision;
  ReconstructionHealthReport health;
  ReconstructionObservabilityReport observability;
};

inline DiagnosticFixture makeDiagnosticFixture() {
  using Registration = ReconstructionInputRegistrationStatus;
  DiagnosticFixture f;
  f.manifest.generatedAt = fixtureTime(0);
  f.manifest.sources = {{"walk", ReconstructionInputSourceKind::video, "Walk around the hall.mov", "walk-1", 40.0},
                        {"room", ReconstructionInputSourceKind::imageFolder, "Living room", "room-1", std::nullopt}};
  // The video: frames every 2 s; 2-3 weak, 5-6 left out (the gap), 8 turned down as blurry.
  for (int i = 0; i < 10; ++i) {
    char name[64];
    // Ids and orders count from 0 but file names from 1, so item "walk-2" is
    // "walk/frame_0003.jpg".
    std::snprintf(name, sizeof name, "walk/frame_%04d.jpg", i + 1);
    auto item = fixtureItem("walk-" + std::to_string(i), "walk", i, std::string(name));
    // Gives 0.4, 2.4 and so on up to 18.4 s; the two omitted frames stand at 10.4 and 12.4 s.
    item.timestampSeconds = i * 2.0 + 0.4;
    // These two also have health entries, with the low scores 0.52 and 0.61.
    if (i == 2 || i == 3) item.registrationStatus = Registration::registeredWeak;
    // Omitted frames were staged and so keep their photos, but they have no entry among the health
    // images.
    if (i == 5 || i == 6) item.registrationStatus = Registration::omitted;
    if (i == 8) {
      item.selectionStatus = ReconstructionInputSelectionStatus::rejected;
      item.selectionReasons = {"BLURRY"};
      item.qualitySignals = ReconstructionInputQualitySignals{.sharpnessScore = 0.31, .reasonCodes = {"BLURRY"}};
      item.stagingStatus = ReconstructionInputStagingStatus::notStaged;
      // A frame that was not staged has no staged name. `originalIdentifier` was filled from it
      // earlier and still tells the file.
      item.stagedImageName.reset();
      item.registrationStatus = Registration::notEvaluated;
    }
    f.manifest.items.push_back(item);
  }
  // The photo folder, listed out of order on purpose.
  auto excluded = fixtureItem("room-1", "room", 1, "IMG_0002.jpg");
  // Still selected and staged, so its photo is written; the flag, the reason and the missing
  // evaluation set it apart.
  excluded.explicitlyExcluded = true;
  excluded.selectionReasons = {"EXPLICITLY_EXCLUDED"};
  excluded.registrationStatus = Registration::notEvaluated;
  auto unreadable = fixtureItem("room-2", "room", 2, "IMG_0003.heic");
  // Keeps its staged name, so `writeFixturePhotos` has to test the staging status as well as the
  // name.
  unreadable.stagingStatus = ReconstructionInputStagingStatus::unreadable;
  unreadable.registrationStatus = Registration::notEvaluated;
  auto pending = fixtureItem("room-3", "room", 3, "IMG_0004.jpg");
  // Selected, staged and not excluded, yet without a registration result: this is the pending
  // input.
  pending.registrationStatus = Registration::notEvaluated;
  auto weak = fixtureItem("room-4", "room", 4, "IMG_0005.jpg");
  weak.registrationStatus = Registration::registeredWeak;
  weak.selectionReasons = {"LOW_TEXTURE"};
  weak.qualitySignals = ReconstructionInputQualitySignals{.textureScore = 0.425, .reasonCodes = {"LOW_TEXTURE"}};
  // Made without a staged name, unlike the blurry frame, whose name is taken away afterwards.
  auto duplicate = fixtureItem("room-5", "room", 5, std::nullopt);
  duplicate.selectionStatus = ReconstructionInputSelectionStatus::rejected;
  duplicate.selectionReasons = {"NEAR_DUPLICATE"};
  duplicate.qualitySignals = ReconstructionInputQualitySignals{.duplicateScore = 0.97, .reasonCodes = {"NEAR_DUPLICATE"}};
  duplicate.stagingStatus = ReconstructionInputStagingStatus::notStaged;
  duplicate.registrationStatus = Registration::notEvaluated;
  // The folder's orders run 6, 5, 4, 3, 2, 1, 0, so code that forgets to sort by `originalOrder`
  // shows them backwards.
  f.manifest.items.push_back(fixtureItem("room-6", "room", 6, "IMG_0007.jpg"));
  f.manifest.items.push_back(duplicate);
  f.manifest.items.push_back(weak);
  f.manifest.items.push_back(pending);
  f.manifest.items.push_back(unreadable);
  f.manifest.items.push_back(excluded);
  f.manifest.items.push_back(fixtureItem("room-0", "room", 0, "IMG_0001.jpg"));

  // Health of the registered images (video frames 0-4, 7, 9 and photos 0, 4, 6).
  const std::vector<std::tuple<int, std::string, double, ReasonCodes>> registered = {
      {1, "walk/frame_0001.jpg", 0.93, {}},
      {2, "walk/frame_0002.jpg", 0.88, {}},
      {3, "walk/frame_0003.jpg", 0.52, {Code::localPoseInconsistency, Code::poseJump}},
      {4, "walk/frame_0004.jpg", 0.61, {Code::weakGraphConnectivity}},
      {5, "walk/frame_0005.jpg", 0.8, {}},
      {6, "walk/frame_0008.jpg", 0.84, {Code::fragileBridge}},
      {7, "walk/frame_0010.jpg", 0.9, {}},
      {8, "IMG_0001.jpg", 0.91, {}},
      {9, "IMG_0005.jpg", 0.58, {Code::lowFeatureSupport}},
      {10, "IMG_0007.jpg", 0.87, {}},
  };
  // The stored times differ on purpose of order: manifest 0 s, evaluation 60, decision 90,
  // observability 100 and health 120 after the fixed instant.
  f.health.generatedAt = fixtureTime(120);
  f.health.global.overallHealthScore = 0.66;
  // Taken from the table, so the count follows when a row is added or removed.
  f.health.global.registeredImageCount = static_cast<std::int64_t>(registered.size());
  f.health.global.sparsePointCount = 5400;
  f.health.global.poseJumpCount = 1;
  f.health.global.reasonCodes = {Code::localPoseInconsistency, Code::poseJump};
  for (std::size_t i = 0; i < registered.size(); ++i) {
    const auto& [id, name, score, codes] = registered[i];
    // The registered index is the row's position from 0, while ids start at 1:
    // "walk/frame_0008.jpg" has id 6 and index 5.
    f.health.images.push_back(fixtureHealth(id, name, static_cast<std::int64_t>(i), score, codes));
  }
  // Positions in the table, not ids: 2 is id 3 and 5 is id 6. A row put in before them would move
  // both marks to other images.
  f.health.images[2].poseJumpFromPrevious = ReconstructionPoseJump{0.8, 31, 0.4, 20};
  f.health.images[5].isBridge = true;
  // Only ids 3 and 9 are listed here, but `problemImages` returns 3, 4, 6 and 9: 4 for its score
  // of 0.61 and its reason, 6 for its reason alone, as 0.84 is not below 0.72.
  f.health.suspiciousImages = {{3, "walk/frame_0003.jpg", 0.52, {Code::localPoseInconsistency}},
                               {9, "IMG_0005.jpg", 0.58, {Code::lowFeatureSupport}}};
  f.health.fragileConnections = {{3, "walk/frame_0003.jpg", 4, "walk/frame_0004.jpg", 12, true, {Code::fragileBridge}},
                                 {6, "walk/frame_0008.jpg", 3, "walk/frame_0003.jpg", 9, true, {Code::fragileBridge}}};
  // Covers the two weak frames, ids 3 and 4; 0.565 is the mean of their scores 0.52 and 0.61.
  f.health.badSegments = {{2, 3, 3, "walk/frame_0003.jpg", 4, "walk/frame_0004.jpg", 2, 0.565,
                           {Code::localPoseInconsistency}, "The camera path breaks here."}};

  ReconstructionCandidateEvaluation evaluation;
  evaluation.candidateID = "cand.2";
  evaluation.evaluatedAt = fixtureTime(60);
  evaluation.artifactIdentifier = "cand-2-sparse";
  // Two blocking issues and a warning. They name manifest items, not health ids: "walk-7" is
  // "walk/frame_0008.jpg", the image marked as a bridge.
  evaluation.safety.issues = {
      {"POSE_JUMP", ReconstructionEvaluationDimension::safety, ReconstructionEvaluationSeverity::blocking,
       "pose jump", {"walk-2"}},
      {"FRAGILE_BRIDGE", ReconstructionEvaluationDimension::safety, ReconstructionEvaluationSeverity::blocking,
       "fragile bridge", {"walk-3", "walk-7"}},
      {"LOCAL_POSE_INCONSISTENCY", ReconstructionEvaluationDimension::safety, ReconstructionEvaluationSeverity::warning,
       "inconsistent", {"walk-2"}}};
  // 17 is the ten video items and seven folder items.
  evaluation.coverage.requestedInputCount = 17;
  evaluation.coverage.eligibleStagedInputCount = 13;
  evaluation.coverage.coherentEligibleInputCount = 8;
  // The counts follow the items above. Of the ten frames 9 were staged, 7 registered and 5 of
  // those are not weak. In the folder 4 are left without the duplicate, the excluded and the
  // unreadable photo; 3 of them registered, 2 not weak. The folder has no times, so its remaining
  // values are empty.
  evaluation.coverage.sourceCoverage = {
      {"walk", 9, 7, 5, 0.72, 0.18, true, false},
      {"room", 4, 3, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  evaluation.quality.overallHealthScore = 0.66;
  evaluation.quality.sparsePointCount = 5400;
  // The space and the slash make an id that cannot serve as a single file name as it stands.
  f.decision.runID = "run 7/b";
  f.decision.generatedAt = fixtureTime(90);
  f.decision.terminationReason = ReconstructionTerminationReason::boundedPortfolioExhausted;
  f.decision.candidates = {ReconstructionCandidateDecision{.evaluation = evaluation,
                                                           .outcome = ReconstructionOutcome::unsafe}};
  // Has to equal the `candidateID` of an entry in `candidates`.
  f.decision.selectedCandidateID = "cand.2";
  f.decision.outcome = ReconstructionOutcome::unsafe;

  f.observability.generatedAt = fixtureTime(100);
  f.observability.plannedPairCount = 120;
  f.observability.matchedPairCount = 96;
  f.observability.verifiedPairCount = 71;
  // Verified pairs over planned ones, not over the 96 matched: 71 / 120 is about 0.59.
  f.observability.pairYieldRatio = 71.0 / 120.0;
  f.observability.graph.componentCount = 2;
  f.observability.graph.bridgeCount = 1;
  // The same image that health marks with `isBridge`.
  f.observability.graph.articulationImageNames = {"walk/frame_0008.jpg"};
  f.observability.graph.unsupportedNonlocalPairCount = 3;
  f.observability.localization.likelySurface = ReconstructionFailureSurface::graphConnectivity;
  f.observability.resources.totalWallTimeSeconds = 412.5;
  return f;
}

// The staged images of the fixture under "Reconstruction/GLOMAP/images" (all but IMG_0003.heic).
inline void writeFixturePhotos(const std::filesystem::path& project, const DiagnosticFixture& f,
                               const PhotoWriter& write = writeFixturePhoto) {
  const auto images = reconstructionOutputDirectoryURL(project) / "images";
  // Counts the photos written, not the items, in manifest order: the video takes 0 to 8,
  // "IMG_0007.jpg" is 9 and "IMG_0001.jpg", listed last, is 13.
  int index = 0;
  for (const auto& item : f.manifest.items)
    if (item.stagedImageName && item.stagingStatus == ReconstructionInputStagingStatus::staged)
      write(images / *item.stagedImageName, index++);
}

inline void writeDiagnosticFixture(const std::filesystem::path& project, const DiagnosticFixture& f,
                                   const PhotoWriter& write = writeFixturePhoto) {
  const auto output = reconstructionOutputDirectoryURL(project);
  std::filesystem::create_directories(output);
  // Reports and photos go under the same output folder, the photos into its "images".
  ReconstructionDecisionArtifactStore::writeDecisionArtifacts(f.manifest, f.health, f.observability, f.decision, output);
  writeFixturePhotos(project, f, write);
}

}  // namespace ot::testing
