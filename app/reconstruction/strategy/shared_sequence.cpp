// The shared-sequence path: stage once, plan cameras once, find features and sequence matches
// once (through the project's work cache), then one attempt per candidate on its own copy of
// the matched database, with the incremental fallbacks, the pose clean-up or the bounded
// exhaustive rescue, and the final decision.

#include <algorithm>
#include <cmath>

#include "app/projects/uuid.h"
#include "app/reconstruction/health/pair_graph_analysis.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/scoring.h"
#include "app/reconstruction/records/telemetry_notes.h"
#include "app/reconstruction/runner/mapper_fallback.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/sfm-database/variant_database.h"
#include "app/reconstruction/sfm-database/work_cache.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/strategy/strategy_events.h"

namespace ot {

namespace fs = std::filesystem;
using namespace strategy_detail;

namespace {

// Runs several mapper attempts on one set of staged photos, features and matches. The first
// candidate's settings govern the shared part; after handOff each attempt gets a database derived
// from the matched base and an output folder of its own. The verdict on an attempt steers the loop
// through Next and fills the fields that later steps read: the evaluated entries, the best
// accepted path, a source for the pose clean-up and a termination reason. If the loop accepts
// nothing, at most one follow-up runs, and conclude passes all entries to the final decision. The
// steps of run() depend on their order.
constexpr const char* kRescueID = "large-sequence-exhaustive-incremental-rescue";
constexpr const char* kRescueTitle = "bounded exhaustive incremental rescue";

// Puts the separator in front of a text once something has been written, so {"a", "b"} with ", "
// gives "a, b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : separator) + text;
  return out;
}

// A mode other than cpu reads as "gpu". The text goes into the feature cache key as well as the
// log, so changing the wording also changes the keys under which features are looked up.
std::string computeModeText(ReconstructionFeatureComputeMode mode) {
  return mode == ReconstructionFeatureComputeMode::cpu ? "cpu" : "gpu";
}

// Where an attempt goes after its step.
enum class Next { nextCandidate, endLoop };

// The files and progress span of one pass through the loop. The fallbacks receive the same record,
// so they work on the database and output folder of the attempt they replace.
struct Attempt {
  ReconstructionAutomaticCandidate candidate;
  std::int64_t index = 0;  // from 0
  fs::path database;
  fs::path output;
  double progressStart = 0;
  double progressEnd = 0;
};

// Holds the state of one run. Apart from the paths, the constructor arguments are kept as
// references and must outlive the object; runSharedSequenceAutomatic ensures this by building and
// running it within one call. An object serves a single run, because conclude moves the evaluated
// entries out.
class SharedSequenceRun {
 public:
  SharedSequenceRun(const ReconstructionRunScope& scope, fs::path tool, fs::path working, fs::path finalFolder,
                    const OrvaleProject& project, const ReconstructionRunInput& runInput,
                    const std::vector<ReconstructionAutomaticCandidate>& candidates,
                    const ReconstructionEventHandler& onEvent, const ReconstructionStrategyServices& services)
      : scope_(scope),
        tool_(std::move(tool)),
        working_(std::move(working)),
        final_(std::move(finalFolder)),
        project_(project),
        runInput_(runInput),
        candidates_(candidates),
        onEvent_(onEvent),
        services_(services) {}

  ReconstructionResult run() {
    // Has to come first: setUp reads the front of the list, and the progress steps divide by its
    // size.
    if (candidates_.empty()) throw ReconstructionRunnerError::noImages();
    setUp();
    featuresAndMatches();
    handOff();
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      // Catches a cancellation that arrived between two attempts, before the next one creates its
      // files.
      if (scope_.cancellation.isCancelled()) throw CancellationError();
      if (runAttempt(static_cast<std::int64_t>(i)) == Next::endLoop) break;
    }
    decideFollowUps();
    return conclude();
  }

 private:
  // ---- set-up --------------------------------------------------------------------------------
  void setUp() {
    // The first candidate stands for all in the shared steps. Its matching mode, feature settings,
    // guided matching, overlap and camera grouping apply to every attempt; the other candidates'
    // options count from calibration and mapping onwards.
    template_ = candidates_.front();
    runID_ = Uuid::random().toString();
    // Kept for the whole run, because each candidate's snapshot is later read with this same start
    // time.
    stagingStart_ = std::chrono::system_clock::now();
    staged_ = services_.stageInputImages(scope_, project_, working_, onEvent_);
    recordStageObservation(scope_.context, "stage_input_images", "Preparing photos", ReconstructionProcessStage::photos,
                           stagingStart_, true);
    workingDatabase_ = working_ / "database.db";
    // Starts from an empty place, so that features or matches of an earlier run in this folder do
    // not mix with the new ones.
    removeItemQuietly(workingDatabase_);
    imageURLs_ = staged_.imageURLs();
    // The number of photos actually staged. The acceptance gate and the time estimates use it,
    // whereas scores and stop rules use the image count of the run input.
    m_ = static_cast<std::int64_t>(imageURLs_.size());

    const auto inputs = staged_.cameraGroupInputs();
    const auto now = std::chrono::system_clock::now();
    // One plan is made for all candidates, because the features are extracted once and the
    // extractor is given this plan.
    plan_ = template_.options.cameraGroupingMode == ReconstructionCameraGroupingMode::sharedSingleCamera
                ? services_.makeSharedCameraGroupPlan(inputs, "shared-single-camera-for-sequence", now)
                : services_.makeAutomaticCameraGroupPlan(inputs, now);
    services_.writeCameraGroupPlan(plan_, working_);

    const auto groupCount = plan_.groupCount;
    std::vector<std::string> ids;
    for (const auto& candidate : candidates_) ids.push_back(candidate.id);
    const auto& options = template_.options;
    const auto logLine = "Shared sequence automatic setup: " + joined(ids, ", ") + ". Camera grouping: " +
                         plural(groupCount, "group") + ", " + plan_.featureExtractorStrategy + "; SIFT " +
                         computeModeText(options.featureComputeMode) + "; guided matching " +
                         (options.guidedMatchingEnabled ? "on" : "off") + "; sequence overlap " +
                         std::to_string(options.sequenceOverlap);
    send(onEvent_, 0.13, "Planning cameras", logLine,
         subprocess("camera-planner", ReconstructionProcessStage::photos, "Planning cameras",
                    plural(groupCount, "camera group"), 1.0, std::nullopt, std::nullopt, 3.0));
    if (const auto note = singleCameraDeclinedNote(plan_)) send(onEvent_, 0.13, "Planning cameras", *note);
  }

  // ---- features and matches ------------------------------------------------------------------
  void featuresAndMatches() {
    const auto& options = template_.options;
    const auto names = fileNames(imageURLs_);
    // The planned pairs are needed beyond the matcher: they are part of the match cache key, their
    // number goes into the observation snapshot, and the pair graph ablation receives them.
    plannedPairs_ = plannedPairsForMatcher(names, rawValue(template_.matchingMode), options.sequenceOverlap);
    notePlannedPairsForMatcher(scope_.context, names, template_.matchingMode, options.sequenceOverlap);

    const auto root = ReconstructionWorkCache::rootURL(project_.url);
    std::optional<std::string> toolDigest;
    std::optional<std::string> featuresKey;
    if (options.workCacheEnabled) {
      try {
        // The digest of the tool file is part of the key, so features made by a different tool
        // binary are not reused.
        toolDigest = sha256HexOfFile(tool_);
        featuresKey = featureCacheDescriptor(imageURLs_, staged_.inputManifest, plan_,
                                             options.featureSettings.maxImageSize,
                                             options.featureSettings.maxFeatureCount,
                                             computeModeText(options.featureComputeMode), *toolDigest)
                          .value;
      } catch (const std::exception&) {
        // Without a key the path neither restores nor stores; it still runs both tools.
      }
    }

    // The key is tested before the restore, so a run without one goes straight to the extractor. A
    // failed restore ends in the same branch, which makes the cache a shortcut and not a
    // condition.
    if (featuresKey && ReconstructionWorkCache::restore(ReconstructionWorkCacheKind::features, *featuresKey, root,
                                                         workingDatabase_, m_)) {
      recordStageObservation(scope_.context, "restore_feature_cache", "Reusing photo features",
                             ReconstructionProcessStage::features, std::chrono::system_clock::now(), true);
      send(onEvent_, 0.34, "Reusing photo features", "Feature cache hit: " + *featuresKey);
    } else {
      // The progress span 0.14 to 0.34 ends where the matcher's begins; a cache hit reports 0.34
      // as well. The time estimate grows with the photos: 100 of them give 1.25 * 100 + 28 = 153
      // seconds, handed on with the limits 35 and 1800.
      services_.runToolCommand(
          scope_,
          {.executableURL = tool_,
           .arguments = services_.featureExtractorArguments(workingDatabase_, staged_.directoryURL, plan_, options),
           .title = "Finding image features",
           .progressStart = 0.14,
           .totalUnitCount = m_,
           .progressEnd = 0.34,
           .expectedDurationSeconds = clampedEstimate(1.25 * static_cast<double>(m_) + 28, 35, 1800)},
          onEvent_);
      // Must run before matching, while the database holds the features alone, because the entry
      // is filed under the features key.
      storeQuietly(ReconstructionWorkCacheKind::features, featuresKey, toolDigest, root);
    }

    std::optional<std::string> matchesKey;
    // The match key is built on the features key, so whatever changes the features also changes
    // the key of the matches. Without a features key there is none for the matches, and the
    // matcher runs.
    if (featuresKey)
      matchesKey = matchCacheDescriptor(*featuresKey, template_.matchingMode, options.guidedMatchingEnabled,
                                        options.sequenceOverlap, plannedPairs_)
                       .value;
    if (matchesKey && ReconstructionWorkCache::restore(ReconstructionWorkCacheKind::matches, *matchesKey, root,
                                                        workingDatabase_, m_)) {
      recordStageObservation(scope_.context, "restore_match_cache", "Reusing photo matches",
                             ReconstructionProcessStage::matching, std::chrono::system_clock::now(), true);
      send(onEvent_, 0.58, "Reusing photo matches", "Match cache hit: " + *matchesKey);
    } else {
      // Works on the database that now holds the features, whether they were restored or just
      // extracted.
      services_.runToolCommand(scope_,
                               {.executableURL = tool_,
                                .arguments = services_.matcherArguments(workingDatabase_, options.guidedMatchingEnabled,
                                                                        options.sequenceOverlap, template_.matchingMode),
                                .title = "Matching sequence once",
                                .progressStart = 0.34,
                                .progressEnd = 0.58,
                                .expectedDurationSeconds = matcherEstimateSeconds(m_)},
                               onEvent_);
      storeQuietly(ReconstructionWorkCacheKind::matches, matchesKey, toolDigest, root);
    }

    // The cache is kept within its byte budget on every run that uses it, with or without a
    // bound budget controller; otherwise default runs would let it grow without bound.
    if (options.workCacheEnabled) {
      // A bound budget supplies its own limit; otherwise a budget is worked out here from the
      // image count and the memory of the host, just to obtain the cache limit.
      const auto maximumBytes =
          scope_.context.budget
              ? scope_.context.budget->budget().maximumCacheBytes
              : ReconstructionResourceBudget::make(runInput_.imageCount, scope_.context.hostInfo().physicalMemoryBytes())
                    .maximumCacheBytes;
      ReconstructionWorkCache::prune(root, maximumBytes);
    }
  }

  void storeQuietly(ReconstructionWorkCacheKind kind, const std::optional<std::string>& key,
                    const std::optional<std::string>& toolDigest, const fs::path& root) {
    // Both values are needed. The digest can be present without a key, when the hash succeeded and
    // building the descriptor then threw; nothing is stored in that case.
    if (!key || !toolDigest) return;
    try {
      ReconstructionWorkCache::store(workingDatabase_, kind, *key, root, m_, *toolDigest);
    } catch (const std::exception&) {
      // A cache entry is an optimisation; the run does not depend on it.
    }
  }

  // ---- hand-off ------------------------------------------------------------------------------
  void handOff() {
    // Taken from the common database before any candidate works on it, along with the number of
    // pairs that were planned for matching.
    services_.captureVerifiedObservationSnapshot(tool_, workingDatabase_, working_, template_.matchingMode,
                                                 template_.options, plan_,
                                                 static_cast<std::int64_t>(plannedPairs_.size()));
    ablation_ = services_.runPairGraphAblation(scope_, template_.options.pairGraphAblationMode, tool_, working_,
                                               workingDatabase_, staged_, plannedPairs_, onEvent_);
    matchedBase_ = working_ / ".matched-base.db";
    // Copied after the ablation, so the base is the database as that step leaves it. The attempts,
    // the solve fallback and the rescue start from this copy, which keeps one mapper's changes out
    // of another's input.
    ReconstructionPairGraphVariantDatabase::copyBaseDatabase(workingDatabase_, matchedBase_);
  }

  // ---- one attempt ---------------------------------------------------------------------------
  Next runAttempt(std::int64_t index) {
    const auto n = static_cast<double>(candidates_.size());
    Attempt attempt{.candidate = candidates_[static_cast<std::size_t>(index)], .index = index};
    attempt.output = working_ / ("sparse-" + attempt.candidate.id);
    attempt.database = services_.candidateDatabaseURL(matchedBase_, working_, attempt.candidate.id);
    removeItemQuietly(attempt.output);
    fs::create_directories(attempt.output);
    // The attempts share the span from 0.58 to 0.88 equally. With three candidates the second one,
    // index 1, runs from 0.58 + 0.3 * 1 / 3 = 0.68 to 0.78.
    attempt.progressStart = 0.58 + 0.3 * static_cast<double>(index) / n;
    attempt.progressEnd = 0.58 + 0.3 * static_cast<double>(index + 1) / n;

    const auto& options = attempt.candidate.options;
    const bool global = options.mapperMode == ReconstructionMapperMode::global;
    try {
      double mapperStart = attempt.progressStart;
      if (global && options.viewGraphCalibrationEnabled) {
        // Calibration takes at most 0.05 of the attempt's span and stops 0.02 before its end, to
        // leave room for the mapper. From 0.58 to 0.68 it ends at min(0.63, 0.66) = 0.63; with ten
        // candidates the first span ends at 0.61, and it stops at min(0.63, 0.59) = 0.59.
        const double calibrationEnd = std::min(attempt.progressStart + 0.05, attempt.progressEnd - 0.02);
        services_.runViewGraphCalibrator(scope_, tool_, attempt.database, m_, 0, false,
                                         "Calibrating sequence view graph", onEvent_, calibrationEnd,
                                         attempt.progressStart);
        mapperStart = calibrationEnd;
      }
      // The image list comes from the ablation, so each candidate's mapper is held to the same
      // choice of photos.
      services_.runToolCommand(scope_,
                               {.executableURL = tool_,
                                .arguments = services_.mapperArguments(attempt.database, staged_, attempt.output,
                                                                       ablation_.imageListURL, options, false),
                                .title = "Building " + attempt.candidate.title,
                                .progressStart = mapperStart,
                                .totalUnitCount = m_,
                                .progressEnd = attempt.progressEnd,
                                .expectedDurationSeconds = mapperDurationEstimate(m_)},
                               onEvent_);
      // A tool that ends without an error may still have built nothing. Checking inside the try
      // block sends an empty model down the same way as a failed mapper.
      requireSolvedModel(attempt.output);
    } catch (const CancellationError&) {
      throw CancellationError();
    } catch (const ReconstructionResourceBudgetViolation&) {
      // Handled apart from other errors, since a fallback would spend more of a budget that is
      // already used up. failSharedAttempt records the stop and ends the loop.
      return failSharedAttempt(attempt, std::current_exception());
    } catch (const std::exception& error) {
      // A failed global solve gets one incremental fallback before it counts as a failure. An
      // incremental candidate is recorded as failed at once, and the loop goes on.
      if (global) return solveFailureFallback(attempt, error.what(), ReconstructionFailureCause::of(error, working_));
      recordFailedCandidate(evaluated_, services_, attempt.candidate, project_, error.what(),
                            ReconstructionFailureCause::of(error, working_));
      return Next::nextCandidate;
    }
    return judgeSolvedAttempt(attempt, global);
  }

  // Resolves the mapper's output and insists on at least one registered image and one point.
  void requireSolvedModel(const fs::path& output) {
    // Must precede the counting, which reads the model from the same folder.
    services_.resolveSparseModel(output);
    std::optional<SparseModelCounts> counts;
    try {
      counts = services_.readSparseModelCounts(output);
    } catch (const std::exception&) {
      // A model that cannot be read is treated like an empty one, so both end in the same error
      // and the caller needs one path for them.
      counts.reset();
    }
    if (!counts || !counts->usable())
      throw ReconstructionRunnerError::emptySparseModel();
  }

  // Turns an error of the health computation into an empty report. The attempt is then still
  // recorded but cannot be accepted, and the run goes on.
  std::optional<ReconstructionHealthReport> healthOf(const fs::path& output) {
    try {
      return services_.computeReconstructionHealth(output);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  void record(const ReconstructionAutomaticCandidate& candidate, const fs::path& output, const fs::path& database,
              const std::optional<ReconstructionHealthReport>& health) {
    auto execution =
        services_.readDatabaseSnapshot(scope_, working_, output, health, staged_.inputManifest, database, stagingStart_);
    auto evaluation = services_.evaluateCandidateExecution(candidate.id, execution);
    // Evaluation and manifest are taken from the execution before it is moved into the entry;
    // reading them after the move would find emptied fields.
    auto manifest = execution.inputManifest;
    evaluated_.push_back({candidate, std::move(execution), std::move(manifest), std::move(evaluation)});
  }

  // Scores with the run's image count, not the staged count, so that candidates compared with each
  // other are measured against the same number.
  ReconstructionAutomaticSharedCandidateSelection selectionOf(const ReconstructionAutomaticCandidate& candidate,
                                                              const fs::path& database, const fs::path& output,
                                                              const ReconstructionHealthReport& report) const {
    return {.candidate = candidate,
            .databaseURL = database,
            .outputURL = output,
            .healthReport = report,
            .score = computeCandidateScore(report, runInput_.imageCount, true)};
  }

  Next judgeSolvedAttempt(const Attempt& attempt, bool global) {
    const auto health = healthOf(attempt.output);
    // A global result that misses the gate goes to the fallback without being recorded. The
    // attempt is recorded afterwards, with what the fallback made of it, so it does not appear
    // twice.
    if (global && !evaluateAcceptanceGate(health, m_).empty()) return acceptanceFallback(attempt, health);
    return takeJudgedReport(attempt, health);
  }

  // Records the attempt and gives its verdict: none without a report, else by the gate.
  Next takeJudgedReport(const Attempt& attempt, const std::optional<ReconstructionHealthReport>& health) {
    // Recorded before the verdict, so the final decision also sees attempts that are rejected here
    // or have no health report.
    record(attempt.candidate, attempt.output, attempt.database, health);
    if (!health) return Next::nextCandidate;
    const auto reasons = evaluateAcceptanceGate(health, m_);
    if (!reasons.empty()) return rejectSharedAttempt(attempt, *health, reasons);
    return acceptSharedAttempt(attempt, *health);
  }

  Next rejectSharedAttempt(const Attempt& attempt, const ReconstructionHealthReport& report,
                           const std::vector<std::string>& reasons) {
    const auto& global = report.global;
    // At least 1, so the shares below can be worked out even when no photo was staged.
    const double staged = static_cast<double>(std::max<std::int64_t>(m_, 1));
    // Up to 120 staged photos three pose jumps are many; above that it takes five. Four jumps
    // therefore count as many in a run of 100 photos but not in one of 200.
    const bool manyJumps = m_ <= 120 ? global.poseJumpCount > 2 : global.poseJumpCount >= 5;
    // The mapper placed nearly all photos, yet the poses do not fit together. With 100 staged, 92
    // registered and 3 jumps the share is 0.92 and the jumps are many, so this is true. With 85
    // registered it is false, whatever the jumps.
    const bool highCoverage =
        static_cast<double>(global.registeredImageCount) / staged >= 0.9 &&
        (manyJumps || hasReasonCode(global.reasonCodes, ReconstructionHealthReasonCode::localPoseInconsistency));
    if (highCoverage) {
      // Cleaning up pays off if a solid core remains: the largest strong component must hold 70
      // percent of the staged photos, 70 out of 100. Below that the solve is still marked as
      // inconsistent but not kept as a source.
      if (static_cast<double>(global.largestStrongComponentImageCount) / staged >= 0.7) {
        auto selection = selectionOf(attempt.candidate, attempt.database, attempt.output, report);
        if (!poseCleanupSource_ || selection.score > poseCleanupSource_->score) poseCleanupSource_ = std::move(selection);
      }
      highCoveragePoseInconsistency_ = true;
    }
    const auto n = static_cast<std::int64_t>(candidates_.size());
    const auto position = attempt.index + 1;
    send(onEvent_, 0.58 + 0.3 * static_cast<double>(position) / static_cast<double>(n), "Path rejected",
         "Shared sequence automatic rejected " + attempt.candidate.id + ": " + joined(reasons, "; "),
         subprocess("automatic-candidate", ReconstructionProcessStage::issue, "Path rejected", attempt.candidate.title,
                    static_cast<double>(position) / static_cast<double>(n), position, n));
    // High coverage with bad poses ends the loop, and decideFollowUps takes over. After other
    // rejections the next candidate gets its turn.
    return highCoverage ? Next::endLoop : Next::nextCandidate;
  }

  Next acceptSharedAttempt(const Attempt& attempt, const ReconstructionHealthReport& report) {
    const auto N = runInput_.imageCount;
    auto selection = selectionOf(attempt.candidate, attempt.database, attempt.output, report);
    // Read now, because the selection may be moved away in the next step while the message below
    // still needs the score.
    const double score = selection.score;
    if (!bestAcceptedPath_ || preferredSharedCandidate(selection, *bestAcceptedPath_, N))
      bestAcceptedPath_ = std::move(selection);
    const auto n = static_cast<std::int64_t>(candidates_.size());
    const auto position = attempt.index + 1;
    send(onEvent_, 0.58 + 0.3 * static_cast<double>(position) / static_cast<double>(n), "Candidate accepted",
         "Shared sequence automatic accepted " + attempt.candidate.id + ": " + candidateScoreSummary(report, N, score),
         subprocess("automatic-candidate", ReconstructionProcessStage::quality, "Comparing reconstruction paths",
                    attempt.candidate.title, static_cast<double>(position) / static_cast<double>(n), position, n));

    const bool met = meetsAutomaticStopThreshold(report, N, true);
    // Remembered for conclude, which reports qualityTargetReached if no other reason was recorded.
    if (met) metStopThreshold_ = true;
    // The budget is looked at before the quality stop. A run that is out of budget therefore
    // records that limit even if this candidate met the threshold, and conclude gives the recorded
    // reason priority.
    if (const auto& budget = scope_.context.budget) {
      const auto thermal = currentReconstructionThermalState(scope_.context.hostInfo());
      if (!budget->allowsAnotherAttempt(std::chrono::system_clock::now(), thermal)) {
        recordedTerminationReason_ = currentReconstructionThermalState(scope_.context.hostInfo()) ==
                                             ReconstructionThermalState::serious
                                         ? ReconstructionTerminationReason::thermalBudgetReached
                                         : ReconstructionTerminationReason::timeBudgetExhausted;
        return Next::endLoop;
      }
    }
    // A second accepted candidate is sought for comparison in runs of up to 120 images. The first
    // acceptance finds 0 + 1 > 1 false and goes on, the second finds 1 + 1 > 1 true and stops.
    // With 121 images the first acceptance is enough.
    if (met || N > 120 || acceptedAttemptCount_ + 1 > 1) return Next::endLoop;
    ++acceptedAttemptCount_;
    return Next::nextCandidate;
  }

  // A failed fallback (or a failed solve that is no solve failure): cancellation ends the run,
  // a budget violation ends the loop, anything else fails the attempt.
  Next failSharedAttempt(const Attempt& attempt, std::exception_ptr error) {
    try {
      // Throwing the stored exception again lets one set of handlers sort the errors of several
      // callers. The two specific types stand before std::exception so that the general handler
      // cannot take them.
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      throw CancellationError();
    } catch (const ReconstructionResourceBudgetViolation& violation) {
      recordBudgetStoppedCandidate(evaluated_, services_, attempt.candidate, project_, violation);
      // The recorded reason does more than end the loop: it also keeps decideFollowUps from
      // starting further work, and it becomes the termination reason of the run.
      recordedTerminationReason_ = violation.terminationReason();
      return Next::endLoop;
    } catch (const std::exception& other) {
      recordFailedCandidate(evaluated_, services_, attempt.candidate, project_, other.what(),
                            ReconstructionFailureCause::of(other, working_));
      return Next::nextCandidate;
    }
  }

  // The fallback gets the attempt's own database and output folder, so the model recorded
  // afterwards is read from the same place. An empty `health` stands for a solve that failed
  // before a report could be made.
  std::optional<ReconstructionHealthReport> mapperFallback(const Attempt& attempt,
                                                           const std::optional<ReconstructionHealthReport>& health) {
    return services_.runMapperFallback(scope_, tool_, working_, attempt.database, staged_, attempt.output,
                                       health, m_, ablation_.imageListURL, onEvent_);
  }

  Next solveFailureFallback(const Attempt& attempt, const std::string& solveError,
                            const ReconstructionFailureCause& solveCause) {
    send(onEvent_, attempt.progressEnd, "Global mapper unavailable",
         "Global mapper failed before acceptance (" + solveError + "); trying the one incremental fallback");
    std::optional<ReconstructionHealthReport> report;
    try {
      // The fallback starts from the shared matches as they were before calibration and mapping.
      ReconstructionPairGraphVariantDatabase::copyBaseDatabase(matchedBase_, attempt.database);
      report = mapperFallback(attempt, std::nullopt);
    } catch (...) {
      // An error of the fallback itself is sorted anew, because a cancellation or a budget stop
      // can also happen during this second solve.
      return failSharedAttempt(attempt, std::current_exception());
    }
    if (!report) {
      // Without a report from the fallback the attempt is recorded with the error and cause of the
      // first solve, which is what made the fallback necessary.
      recordFailedCandidate(evaluated_, services_, attempt.candidate, project_, solveError, solveCause);
      return Next::nextCandidate;
    }
    return takeJudgedReport(attempt, report);
  }

  Next acceptanceFallback(const Attempt& attempt, const std::optional<ReconstructionHealthReport>& health) {
    std::optional<ReconstructionHealthReport> report;
    try {
      // Unlike the fallback after a failed solve, this one keeps the attempt's database as
      // calibration and mapping left it, and passes on the health report that missed the gate.
      report = mapperFallback(attempt, health);
    } catch (...) {
      return failSharedAttempt(attempt, std::current_exception());
    }
    return takeJudgedReport(attempt, report);
  }

  // ---- follow-ups ----------------------------------------------------------------------------
  void decideFollowUps() {
    const bool anySpeculative = std::any_of(candidates_.begin(), candidates_.end(), [](const auto& candidate) {
      return candidate.role == ReconstructionAutomaticCandidateRole::speculative;
    });
    // Follow-ups are for a run in which nothing was accepted, no limit was hit, and at least one
    // speculative candidate was planned.
    if (recordedTerminationReason_ || !anySpeculative || bestAcceptedPath_) return;
    if (poseCleanupSource_) {
      const auto weak = collectHealthRepairCandidates(poseCleanupSource_->healthReport, m_, {});
      // Without weak frames there is nothing to leave out, and the clean-up would offer the mapper
      // the same photos again.
      if (!weak.empty()) {
        runPoseCleanup(*poseCleanupSource_, weak);
        if (recordedTerminationReason_) return;
      }
    }
    // Matching all pairs grows with the square of the photos: 160 give 160 * 159 / 2 = 12720
    // pairs, and 160 is the last count allowed. A clean-up source is kept only together with the
    // inconsistency flag tested here, so clean-up and rescue exclude each other.
    if (!bestAcceptedPath_ && runInput_.imageCount <= 160 &&
        template_.options.pairGraphAblationMode == ReconstructionPairGraphAblationMode::none &&
        !highCoveragePoseInconsistency_)
      runExhaustiveRescue();
  }

  // Runs a follow-up's mapper (and, for the rescue, its matcher first) and checks the model.
  // Returns false when the follow-up ended without a model: its failure is then recorded.
  bool runFollowUpSolve(const ReconstructionAutomaticCandidate& candidate, const fs::path& output,
                        const std::function<void()>& commands) {
    // The commands run inside the try block, so errors of the matcher, the mapper and the model
    // check are all sorted here.
    try {
      commands();
      requireSolvedModel(output);
      return true;
    } catch (const CancellationError&) {
      throw CancellationError();
    } catch (const ReconstructionResourceBudgetViolation& violation) {
      // The limit becomes the termination reason of the run. The result is false, so the caller
      // stops without reading a model.
      recordedTerminationReason_ = violation.terminationReason();
    } catch (const std::exception& error) {
      // Avoids a second entry for an id that is already in the list.
      if (!evaluatedCandidate(evaluated_, candidate.id))
        recordFailedCandidate(evaluated_, services_, candidate, project_, error.what(),
                              ReconstructionFailureCause::of(error, working_));
    }
    return false;
  }

  void runPoseCleanup(const ReconstructionAutomaticSharedCandidateSelection& source,
                      const std::vector<std::string>& weak) {
    const auto n = static_cast<std::int64_t>(candidates_.size());
    ReconstructionAutomaticCandidate cleanup{.id = source.candidate.id + "-pose-cleanup",
                                             .title = source.candidate.title + " cleanup 1",
                                             .matchingMode = source.candidate.matchingMode,
                                             .options = source.candidate.options,
                                             .role = ReconstructionAutomaticCandidateRole::speculative};
    // The set removes names that occur in both sources and keeps them sorted. Adding the
    // ablation's exclusions matters because this list replaces the ablation's own; without them
    // those photos would return to the mapper.
    std::set<std::string> exclusions(weak.begin(), weak.end());
    exclusions.insert(ablation_.plan.excludedImageNames.begin(), ablation_.plan.excludedImageNames.end());
    const std::vector<std::string> sorted(exclusions.begin(), exclusions.end());  // byte order
    const auto k = static_cast<std::int64_t>(sorted.size());

    // Starts from the database of the rejected solve and not from the matched base, so the
    // clean-up builds on the state that attempt left.
    const auto database = services_.candidateDatabaseURL(source.databaseURL, working_, cleanup.id);
    const auto output = working_ / ("sparse-" + cleanup.id);
    removeItemQuietly(output);
    fs::create_directories(output);
    const auto imageList = working_ / (cleanup.id + "-image-list.txt");
    // The mapper reads this file, so it has to be written before the command below starts.
    services_.writeImageList(imageURLs_, exclusions, imageList);

    // The event names at most 12 frames, while its count gives them all: with 30 exclusions the
    // text says 30 and lists 12. The smaller of the two numbers keeps the range within the vector.
    const std::vector<std::string> shown(sorted.begin(), sorted.begin() + std::min<std::int64_t>(k, 12));
    send(onEvent_, 0.885, "Cleaning weak pose span",
         "Shared sequence automatic cleanup 1: excluding " + plural(k, "weak frame") + " after " + source.candidate.id +
             " failed pose/local gates (" + joined(shown, ", ") + ")",
         subprocess("automatic-candidate", ReconstructionProcessStage::repair, "Cleaning pose span", cleanup.title, 1.0,
                    n, n + 1, mapperDurationEstimate(m_)));
    const bool solved = runFollowUpSolve(cleanup, output, [&] {
      services_.runToolCommand(scope_,
                               {.executableURL = tool_,
                                .arguments = services_.mapperArguments(database, staged_, output, imageList,
                                                                       cleanup.options, false),
                                .title = "Cleaning weak pose span",
                                .progressStart = 0.885,
                                .totalUnitCount = m_,
                                .progressEnd = 0.935,
                                .expectedDurationSeconds = mapperDurationEstimate(m_)},
                               onEvent_);
    });
    if (!solved) return;
    const auto health = healthOf(output);
    record(cleanup, output, database, health);
    if (!health) return;
    // Judged against all staged photos, not just those left in the image list, so dropping frames
    // does not lower the bar.
    const auto reasons = evaluateAcceptanceGate(health, m_);
    if (!reasons.empty()) {
      send(onEvent_, 0.935, "Pose cleanup rejected",
           "Shared sequence automatic rejected " + cleanup.id + ": " + joined(reasons, "; "),
           subprocess("automatic-candidate", ReconstructionProcessStage::issue, "Path rejected", cleanup.title, 1.0,
                      n + 1, n + 1));
      return;
    }
    // No comparison is needed: decideFollowUps starts the clean-up only when nothing has been
    // accepted before.
    bestAcceptedPath_ = selectionOf(cleanup, database, output, *health);
    send(onEvent_, 0.935, "Pose cleanup accepted",
         "Shared sequence automatic accepted " + cleanup.id + ": " +
             candidateScoreSummary(*health, runInput_.imageCount, bestAcceptedPath_->score),
         subprocess("automatic-candidate", ReconstructionProcessStage::quality, "Cleanup accepted", cleanup.title, 1.0,
                    n + 1, n + 1));
  }

  void runExhaustiveRescue() {
    const auto n = static_cast<std::int64_t>(candidates_.size());
    const auto& shared = template_.options;
    // Starts as a copy of the shared options, so whatever is not changed below stays as in the
    // first candidate. Repair and rescue are switched off because this is itself the last resort.
    ReconstructionRunOptions options = shared;
    options.mapperMode = ReconstructionMapperMode::incremental;
    options.adaptiveRepairEnabled = false;
    options.adaptiveRescueEnabled = false;
    options.acceptancePolicy = ReconstructionAcceptancePolicy::fail;
    options.guidedMatchingEnabled = false;
    options.sequenceOverlap = std::max<std::int64_t>(shared.sequenceOverlap, 1);
    options.pairGraphAblationMode = ReconstructionPairGraphAblationMode::none;
    options.workCacheEnabled = true;
    options.resourceBudgetEnabled = true;
    const ReconstructionAutomaticCandidate rescue{.id = kRescueID,
                                                  .title = kRescueTitle,
                                                  .matchingMode = ReconstructionMatchingMode::allPairs,
                                                  .options = options,
                                                  .role = ReconstructionAutomaticCandidateRole::speculative};

    // The base already holds the features of the photos, which is why the rescue runs a matcher
    // and a mapper but no extractor.
    const auto database = services_.candidateDatabaseURL(matchedBase_, working_, rescue.id);
    const auto output = working_ / ("sparse-" + rescue.id);
    removeItemQuietly(output);
    fs::create_directories(output);
    send(onEvent_, 0.885, "Trying exhaustive rescue",
         std::string("Shared sequence automatic fallback: running ") + kRescueID + " after sequence candidates failed",
         subprocess("automatic-candidate", ReconstructionProcessStage::repair, "Trying exhaustive rescue", kRescueTitle,
                    1.0, n, n + 1));

    const bool solved = runFollowUpSolve(rescue, output, [&] {
      // Noted afresh, because the rescue plans all pairs where the shared matcher may have planned
      // fewer. It precedes the matcher, whose work it describes.
      notePlannedPairsForMatcher(scope_.context, fileNames(imageURLs_), ReconstructionMatchingMode::allPairs,
                                 shared.sequenceOverlap);
      services_.runToolCommand(scope_,
                               {.executableURL = tool_,
                                .arguments = services_.matcherArguments(database, false, shared.sequenceOverlap,
                                                                        ReconstructionMatchingMode::allPairs),
                                .title = "Matching rescue pairs",
                                .progressStart = 0.885,
                                .progressEnd = 0.92,
                                .expectedDurationSeconds = matcherEstimateSeconds(m_)},
                               onEvent_);
      // Needs the matches of the command above. No image list is passed: the rescue runs only with
      // ablation switched off, so it has no exclusions to carry over. The span ends at 0.945, just
      // before the final decision reports 0.95.
      services_.runToolCommand(
          scope_,
          {.executableURL = tool_,
           .arguments = services_.mapperArguments(database, staged_, output, std::nullopt, rescue.options, false),
           .title = "Building bounded exhaustive incremental rescue",
           .progressStart = 0.92,
           .totalUnitCount = m_,
           .progressEnd = 0.945,
           .expectedDurationSeconds = mapperDurationEstimate(m_)},
          onEvent_);
    });
    if (!solved) return;
    const auto health = healthOf(output);
    record(rescue, output, database, health);
    if (!health) return;
    const auto reasons = evaluateAcceptanceGate(health, m_);
    if (!reasons.empty()) {
      send(onEvent_, 0.945, "Exhaustive rescue rejected",
           std::string("Shared sequence automatic rejected ") + kRescueID + ": " + joined(reasons, "; "),
           subprocess("automatic-candidate", ReconstructionProcessStage::issue, "Path rejected", kRescueTitle, 1.0, n + 1,
                      n + 1));
      return;
    }
    // The score is for the message here. The rescue reaches the final decision through the entry
    // that record added, like any other candidate.
    const auto score = computeCandidateScore(health, runInput_.imageCount, true);
    send(onEvent_, 0.945, "Exhaustive rescue accepted",
         std::string("Shared sequence automatic accepted ") + kRescueID + ": " +
             candidateScoreSummary(health, runInput_.imageCount, score),
         subprocess("automatic-candidate", ReconstructionProcessStage::quality, "Rescue accepted", kRescueTitle, 1.0,
                    n + 1, n + 1));
  }

  // ---- conclusion ----------------------------------------------------------------------------
  ReconstructionResult conclude() {
    const auto n = static_cast<std::int64_t>(candidates_.size());
    // Tells why no rescue was tried. A successful clean-up sets the accepted path and so silences
    // this message.
    if (!bestAcceptedPath_ && highCoveragePoseInconsistency_)
      send(onEvent_, 0.885, "Skipping exhaustive rescue",
           "Shared sequence automatic skipped exhaustive rescue because a high-coverage sequence solve failed on "
           "pose/local-consistency gates; exhaustive matching is unlikely to repair that trajectory safely",
           subprocess("automatic-candidate", ReconstructionProcessStage::issue, "Rescue skipped",
                      "High-coverage pose inconsistency", 1.0, n, n));
    // A recorded limit comes before the quality target. If only a clean-up or the rescue
    // succeeded, the reason is boundedPortfolioExhausted, since the threshold flag is set by the
    // loop's accepted attempts alone.
    const auto reason = recordedTerminationReason_ ? *recordedTerminationReason_
                        : metStopThreshold_        ? ReconstructionTerminationReason::qualityTargetReached
                                                   : ReconstructionTerminationReason::boundedPortfolioExhausted;
    // The best accepted path is not handed over. It steers the loop and the follow-ups, while the
    // final decision selects anew from all recorded entries, rejected and failed ones included.
    return finalizeReconstructionDecision(runID_, std::move(evaluated_), working_, final_, reason, "Automatic SfM",
                                          onEvent_, services_);
  }

  const ReconstructionRunScope& scope_;
  const fs::path tool_;
  const fs::path working_;
  const fs::path final_;
  const OrvaleProject& project_;
  const ReconstructionRunInput& runInput_;
  const std::vector<ReconstructionAutomaticCandidate>& candidates_;
  const ReconstructionEventHandler& onEvent_;
  const ReconstructionStrategyServices& services_;

  ReconstructionAutomaticCandidate template_;
  std::string runID_;
  Timestamp stagingStart_{};
  StagedReconstructionImages staged_;
  std::vector<fs::path> imageURLs_;
  // Set once the photos are staged; before that it is 0.
  std::int64_t m_ = 0;
  fs::path workingDatabase_;
  ReconstructionCameraGroupPlan plan_;
  std::vector<ReconstructionPlannedPairEvidence> plannedPairs_;
  ReconstructionPairGraphAblationApplication ablation_;
  // The common starting point of the candidates' databases. Mappers work on the paths derived from
  // it, so it must stay unchanged for later attempts and the rescue.
  fs::path matchedBase_;

  // One entry per attempt or follow-up that was recorded, in the order they ran.
  std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluated_;
  std::optional<ReconstructionAutomaticSharedCandidateSelection> bestAcceptedPath_;
  std::optional<ReconstructionAutomaticSharedCandidateSelection> poseCleanupSource_;
  // Set when a solve with high coverage was rejected for its poses; it blocks the exhaustive
  // rescue.
  bool highCoveragePoseInconsistency_ = false;
  bool metStopThreshold_ = false;
  // Counts the accepted attempts after which the loop went on. The one that ends the loop is not
  // added.
  std::int64_t acceptedAttemptCount_ = 0;
  // Empty as long as no limit has stopped the run. Once set, it suppresses further follow-ups and
  // takes priority in conclude.
  std::optional<ReconstructionTerminationReason> recordedTerminationReason_;
};

}  // namespace

ReconstructionResult runSharedSequenceAutomatic(const ReconstructionRunScope& scope, const fs::path& toolURL,
                                                const fs::path& workingFolder, const fs::path& finalFolder,
                                                const OrvaleProject& project, const ReconstructionRunInput& runInput,
                                                const std::vector<ReconstructionAutomaticCandidate>& candidates,
                                                const ReconstructionEventHandler& onEvent,
                                                const ReconstructionStrategyServices& services) {
  // The object lives on the stack of this call, so the references it keeps to the arguments stay
  // valid until run() has returned or thrown.
  SharedSequenceRun run(scope, toolURL, workingFolder, finalFolder, project, runInput, candidates, onEvent, services);
  return run.run();
}

}  // namespace ot
