/*
 * Builds a first model, then tries a repair and a rescue, all on one database while each solve
 * writes to its own numbered folder. runAdaptiveSparse holds the state in an AdaptiveRun, whose
 * plan list and manifest grow as later passes append to them, and the manifest's length supplies
 * the next attempt number. Candidates are compared by healthComparisonScore, with the later one
 * winning a tie. The rescue works in batches and hands back its best checkpoint. Only the winning
 * attempt is copied to the final folder, after the acceptance gate, and that copy is then checked
 * and leveled.
 */
#include "app/reconstruction/adaptive/adaptive_pipeline.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "app/reconstruction/adaptive/repair_targeting.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/scoring.h"
#include "app/reconstruction/runner/tool_runner.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The separator goes before each part but the first: "3 weak frames" and "12 bridge pairs" become
// "3 weak frames · 12 bridge pairs". An empty list gives an empty text.
std::string joinedParts(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? " \u00b7 " : "") + parts[i];
  return text;
}

ReconstructionEvent subprocessEvent(double progress, std::string detail, std::optional<std::string> logLine,
                                    ReconstructionSubprocessProgress subprocess) {
  // One clock reading fills both times, so a new event starts with startedAt equal to updatedAt.
  // Values the caller put in those fields are overwritten.
  const auto now = Clock::now();
  subprocess.startedAt = now;
  subprocess.updatedAt = now;
  return {.progress = progress, .detail = std::move(detail), .logLine = std::move(logLine), .subprocess = std::move(subprocess)};
}

ReconstructionPairPlan makePlan(std::string provider, std::int64_t imageCount, std::vector<ReconstructionImagePair> pairs) {
  // The count is taken before pairs is moved into the plan, so pairCount always matches the list.
  const auto count = static_cast<std::int64_t>(pairs.size());
  return {.schemaVersion = 1,
          .generatedAt = Clock::now(),
          .retrievalProvider = std::move(provider),
          .imageCount = imageCount,
          .pairCount = count,
          .pairs = std::move(pairs)};
}

void removeIgnoringErrors(const fs::path& folder) {
  // The error_code overload reports failure without throwing, and a folder that does not exist is
  // no error. Whatever could not be deleted stays in place.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::string spaced(std::string stageName) {
  std::replace(stageName.begin(), stageName.end(), '-', ' ');
  return stageName;
}

std::unordered_set<std::string> nameSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// Errors that stop the whole run wherever they arise: the user cancelled, or the run's resource
// budget is used up. A checkpoint must never swallow them.
bool stopsTheRun(const std::exception_ptr& error) {
  try {
    // An exception_ptr does not reveal its type, so the error is thrown again and sorted by the
    // handlers. The pointer must not be null; the one caller passes current_exception() from
    // inside a catch block.
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (const ReconstructionResourceBudgetViolation&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The run's state for one call.
struct AdaptiveRun {
  // The two references and the provider pointer borrow objects that live in runAdaptiveSparse, so
  // an AdaptiveRun must not outlive that call.
  const AdaptiveAttemptContext& context;
  const std::vector<ReconstructionImageDescriptor>& descriptors;
  const ReconstructionRetrievalProvider* provider;  // the bag-of-words provider, or none
  // The first plan stays at the front, where targetedRepair reads it. Repair and rescue plans are
  // appended, and the rescue planner receives the whole list.
  std::vector<ReconstructionPairPlan> planList;
  ReconstructionRunManifest manifest;
  // Stays empty when the first solve failed. targetedRepair dereferences it and its health report
  // without a check, so its caller must test both.
  std::optional<ReconstructionAttemptResult> firstAttempt;
  // Both branches after the first solve assign this before the acceptance step reads it.
  ReconstructionAttemptResult bestAttempt;
  bool rescueRan = false;

  fs::path workspaceFile(const std::string& name) const { return context.workspace / name; }
  // Attempt numbers start at 1 and equal the record's position plus one. With the first attempt
  // and a repair recorded, the next number is 3.
  std::int64_t nextAttemptIndex() const { return static_cast<std::int64_t>(manifest.attempts.size()) + 1; }

  void targetedRepair();
  std::optional<ReconstructionRescueAttemptResult> rescue(const std::optional<ReconstructionHealthReport>& report) {
    rescueRan = true;
    // The next index is read before any record is added. The returned records are numbered upwards
    // from it, so appending them in order keeps index and position in step. When nothing comes
    // back, the manifest and the plan list stay as they were.
    auto result = runBoundedRescuePass(context, report, descriptors, planList, nextAttemptIndex(), provider);
    if (result) {
      manifest.attempts.insert(manifest.attempts.end(), result->manifestAttempts.begin(), result->manifestAttempts.end());
      planList.push_back(result->pairPlan);
    }
    return result;
  }
};

// Rebuilds the scene with the planned pairs added and the weak frames passed as exclusions, then
// replaces bestAttempt if the new score is no lower than the first attempt's. With nothing to
// repair it returns before it writes a file, sends an event or adds a manifest record.
void AdaptiveRun::targetedRepair() {
  const auto n = context.imageCount();
  const auto repair = planTargetedRepairPairs(*firstAttempt->healthReport, descriptors, planList.front(), provider);
  const auto w = static_cast<std::int64_t>(repair.excludedImageNames.size());
  const auto m = static_cast<std::int64_t>(repair.pairs.size());
  if (w == 0 && m == 0) return;  // nothing to repair
  const auto& services = *context.services;
  auto plan = makePlan("targeted-health-bridge", n, repair.pairs);
  services.notePlannedPairs(plan);
  // The list is written before the plan is moved into planList, because the local plan must not be
  // read after that.
  const auto matchList = workspaceFile("matches-repair.txt");
  writeMatchList(plan, matchList);
  planList.push_back(std::move(plan));
  const auto imageList = workspaceFile("images-repair.txt");
  writeImageList(context.staged->imageURLs(), nameSet(repair.excludedImageNames), imageList);
  // The size before push_back is the new record's position. An index stays valid if the vector
  // reallocates, which a reference would not.
  const auto recordIndex = manifest.attempts.size();
  manifest.attempts.push_back({.index = nextAttemptIndex(),
                               .name = "targeted-repair",
                               .imageListFileName = "images-repair.txt",
                               .matchListFileName = "matches-repair.txt",
                               .pairCount = m,
                               .excludedImageNames = repair.excludedImageNames,
                               .startedAt = Clock::now()});
  context.send(announceTargetedRepairPass(w, m));
  // Excluded frames alone are enough for a repair: with 3 weak frames and 0 pairs, import and
  // calibration are skipped, but the scene is still solved again with the new image list.
  if (m > 0) {
    importAdaptivePairs(context, matchList, m, true, "Adding repair matches", {0.68, 0.72});
    if (context.options->viewGraphCalibrationEnabled)
      calibrateAdaptiveViewGraph(context, m, true, "Checking repaired graph", {0.72, 0.76});
  }
  const auto folder = workspaceFile("sparse-attempt-2");
  // The folder is cleared first so that model files left from an earlier run are not evaluated as
  // this attempt's result.
  removeIgnoringErrors(folder);
  solveAdaptiveAttempt(context, folder, imageList, "Rebuilding repaired scene", {0.76, 0.90});
  auto repaired = evaluateAdaptiveAttempt(context, folder);
  auto& record = manifest.attempts[recordIndex];
  record.finishedAt = Clock::now();
  record.health = makeRunHealthSummary(repaired.healthReport);
  // A tie keeps the repaired attempt.
  if (healthComparisonScore(repaired.healthReport) >= healthComparisonScore(firstAttempt->healthReport))
    bestAttempt = std::move(repaired);
}

}  // namespace

// A count of zero is left out: 0 and 12 give "12 bridge pairs". If both were zero the log line
// would end after the colon, but targetedRepair returns before that case.
ReconstructionEvent announceTargetedRepairPass(std::int64_t excludedCount, std::int64_t pairCount) {
  std::vector<std::string> parts;
  if (excludedCount >= 1) parts.push_back(formatLocaleInteger(excludedCount) + " weak frames");
  if (pairCount >= 1) parts.push_back(formatLocaleInteger(pairCount) + " bridge pairs");
  const auto summary = joinedParts(parts);
  return subprocessEvent(0.68, "Repairing weak areas", "Starting targeted repair pass: " + summary,
                         {.id = "repair-plan", .stage = ReconstructionProcessStage::repair,
                          .title = "Planning repair pass", .detail = summary, .fraction = 1.0,
                          .estimatedDurationSeconds = 8});
}

ReconstructionEvent announceBoundedRescuePass(const std::string& reason, std::int64_t rescuePairCount,
                                              std::int64_t weakFrameCount) {
  // The pair count is shown whatever its value; only the weak frames depend on their count. The
  // fraction of 1.0 below refers to the planning, which is finished when this event is sent.
  std::vector<std::string> parts{formatLocaleInteger(rescuePairCount) + " rescue pairs"};
  if (weakFrameCount >= 1) parts.push_back(formatLocaleInteger(weakFrameCount) + " weak frames");
  const auto summary = joinedParts(parts);
  return subprocessEvent(0.78, "Trying a broader match pass",
                         "Starting bounded exhaustive rescue (" + reason + "): " + summary,
                         {.id = "bounded-rescue-plan", .stage = ReconstructionProcessStage::rescue,
                          .title = "Planning rescue pass", .detail = summary, .fraction = 1.0,
                          .estimatedDurationSeconds = 10});
}

StagedRescueOutcome runStagedRescueImport(const AdaptiveAttemptContext& context,
                                          const std::vector<ReconstructionRescueImportBatch>& batches,
                                          const std::string& reason, std::int64_t attemptIndex,
                                          std::int64_t totalPairCount,
                                          const std::vector<std::string>& excludedImageNames,
                                          const std::optional<fs::path>& imageList, bool hasHealthReport) {
  const auto n = context.imageCount();
  // Plans written during the rescue carry this prefix plus a suffix, the stage name for a batch or
  // "checkpoint-2" for the second checkpoint, so a list can be traced to the step that wrote it.
  const std::string prefix = "bounded-exhaustive-rescue:" + reason;
  // At least 1, so that figure never divides by zero.
  const double total = static_cast<double>(std::max<std::int64_t>(totalPairCount, 1));
  // Maps a number of imported pairs to overall progress between 0.76 and 0.84, where calibration
  // takes over. With 400 pairs in total, a batch that goes from 100 to 200 reports 0.78 to 0.80.
  // The cap holds the result at 0.84 if the batches contain more pairs than the total.
  auto figure = [&](std::size_t pairs) {
    const double r = static_cast<double>(pairs) / total;
    return r <= 0 ? 0.76 : 0.76 + 0.08 * std::min(r, 1.0);
  };
  StagedRescueOutcome outcome;
  // Starts at the lowest double so that the first solved checkpoint can be kept even with a
  // negative score.
  double keptScore = std::numeric_limits<double>::lowest();
  std::int64_t checkpointCount = 0;
  for (const auto& batch : batches) {
    const auto listURL = context.workspace / ReconstructionRescueStagePlanner::rescueBatchMatchListName(
                                                 attemptIndex, batch.stageIndex, batch.batchIndex);
    writeMatchList(makePlan(prefix + ":" + batch.stageName, n, batch.pairs), listURL);
    // Both totals are taken before the batch is appended to importedPairs, since they mark the two
    // ends of its progress range.
    const auto before = outcome.importedPairs.size();
    const auto after = before + batch.pairs.size();
    // Only this batch's pairs are passed, as earlier batches have already been imported. The call
    // is outside the try block below, so an error here ends the rescue and drops the outcome
    // collected so far.
    importAdaptivePairs(context, listURL, static_cast<std::int64_t>(batch.pairs.size()), true,
                        "Adding " + spaced(batch.stageName) + " " + std::to_string(batch.batchIndex) + "/" +
                            std::to_string(batch.batchCount),
                        {figure(before), figure(after)});
    outcome.importedPairs.insert(outcome.importedPairs.end(), batch.pairs.begin(), batch.pairs.end());
    // With a health report, a stage of five batches is solved after batch 5; without one, after
    // batches 1, 2 and 5, which gives a run with no model an earlier chance of one. Reaching the
    // total also forces a solve, so the final pairs are not left untested.
    const bool checkpoint = static_cast<std::int64_t>(outcome.importedPairs.size()) >= totalPairCount ||
                            batch.batchIndex == batch.batchCount || (!hasHealthReport && batch.batchIndex <= 2);
    if (!checkpoint) continue;

    if (context.options->viewGraphCalibrationEnabled)
      calibrateAdaptiveViewGraph(context, static_cast<std::int64_t>(batch.pairs.size()), true,
                                 "Checking staged rescue graph", {0.84, 0.87});
    // k counts checkpoints within this rescue and m numbers the attempt within the run. If the
    // rescue starts at attempt 3, its second checkpoint is attempt 4 and solves into
    // "sparse-attempt-4", while its match list is named from 3 and 2.
    const auto k = checkpointCount + 1;
    const auto m = attemptIndex + k - 1;
    const auto checkpointList = rescueCheckpointMatchListName(attemptIndex, k);
    // Unlike a batch list, this one holds every pair imported so far in the rescue.
    writeMatchList(makePlan(prefix + ":checkpoint-" + std::to_string(k), n, outcome.importedPairs),
                   context.workspace / checkpointList);
    ReconstructionRunAttempt record{.index = m,
                                    .name = "staged-rescue-" + batch.stageName,
                                    .matchListFileName = checkpointList,
                                    .pairCount = static_cast<std::int64_t>(outcome.importedPairs.size()),
                                    .excludedImageNames = excludedImageNames,
                                    .startedAt = Clock::now()};
    // Just the file name is recorded. The field stays unset when no frames are excluded.
    if (imageList) record.imageListFileName = imageList->filename().string();
    const auto folder = context.workspace / ("sparse-attempt-" + std::to_string(m));
    removeIgnoringErrors(folder);
    std::optional<ReconstructionAttemptResult> attempt;
    // Solving and evaluating share the try block, so a model that was built but could not be
    // evaluated also counts as a failed checkpoint.
    try {
      solveAdaptiveAttempt(context, folder, imageList,
                           "Rebuilding rescue scene after " + spaced(batch.stageName) + " - " +
                               formatLocaleInteger(static_cast<std::int64_t>(outcome.importedPairs.size())) + " pairs",
                           {0.87, 0.93});
      attempt = evaluateAdaptiveAttempt(context, folder);
    } catch (...) {
      // A failed checkpoint is recorded and skipped, but a cancellation or a used-up budget ends
      // the rescue: an earlier checkpoint must not turn a stopped run into a success.
      if (stopsTheRun(std::current_exception())) throw;
    }
    // Reached after success and after a skipped failure, so both kinds of record get an end time.
    record.finishedAt = Clock::now();
    // Failed checkpoints count as well; otherwise the next one would reuse the same attempt number
    // and clear the same folder.
    checkpointCount = k;
    if (!attempt) {
      outcome.manifestAttempts.push_back(std::move(record));
      continue;
    }
    // The health summary must be filled in before the record is moved into the outcome.
    record.health = makeRunHealthSummary(attempt->healthReport);
    outcome.manifestAttempts.push_back(std::move(record));
    const double score = healthComparisonScore(attempt->healthReport);
    // A checkpoint without a health report is never strong enough, so the loop goes on to the next
    // batch. This is worked out before the attempt may be moved into keptAttempt, after which its
    // report can no longer be relied on.
    const bool strongEnough = attempt->healthReport && !needsBoundedRescue(*attempt->healthReport, n);
    if (keptScore <= score) {  // a tie goes to the later checkpoint
      keptScore = score;
      outcome.keptAttempt = std::move(attempt);
    }
    // Later batches are not imported, so importedPairs can end up shorter than the planned rescue.
    if (strongEnough) break;
  }
  return outcome;
}

std::optional<ReconstructionRescueAttemptResult> runBoundedRescuePass(
    const AdaptiveAttemptContext& context, const std::optional<ReconstructionHealthReport>& healthReport,
    const std::vector<ReconstructionImageDescriptor>& descriptors, const std::vector<ReconstructionPairPlan>& planList,
    std::int64_t attemptIndex, const ReconstructionRetrievalProvider* retrievalProvider) {
  const auto& services = *context.services;
  const auto urls = context.staged->imageURLs();
  const auto n = context.imageCount();
  const auto rescue = planBoundedRescuePairs(healthReport, descriptors, planList, retrievalProvider);
  // An empty plan returns before any file is written, any pairs are noted or any event is sent.
  if (rescue.pairs.empty()) return std::nullopt;
  const auto a = std::to_string(attemptIndex);
  const auto matchList = context.workspace / ("matches-rescue-" + a + ".txt");
  std::optional<fs::path> imageList;
  // Without exclusions this stays empty and no image list is written; the first attempt is solved
  // with an empty value too.
  if (!rescue.excludedImageNames.empty()) imageList = context.workspace / ("images-rescue-" + a + ".txt");
  const auto plan = makePlan("bounded-exhaustive-rescue:" + rescue.reason, n, rescue.pairs);
  services.notePlannedPairs(plan);
  // One memory reading feeds both the stage plan and the batches, so the plan written to disk and
  // the work carried out rest on the same figure.
  const auto memory = services.hostInfo().physicalMemoryBytes();
  const auto stagePlan = ReconstructionRescueStagePlanner::makeRescueStagePlan(attemptIndex, rescue, n, memory);
  const auto batches = ReconstructionRescueStagePlanner::makeRescueImportBatches(rescue, n, memory);
  // Records the whole rescue in one list. The imports do not read it, since each batch writes its
  // own.
  writeMatchList(plan, matchList);
  ReconstructionRescueStagePlanner::writeRescueStagePlan(stagePlan, context.workspace);
  if (imageList) writeImageList(urls, nameSet(rescue.excludedImageNames), *imageList);
  context.send(announceBoundedRescuePass(rescue.reason, static_cast<std::int64_t>(rescue.pairs.size()),
                                         static_cast<std::int64_t>(rescue.excludedImageNames.size())));
  auto outcome = runStagedRescueImport(context, batches, rescue.reason, attemptIndex,
                                       static_cast<std::int64_t>(rescue.pairs.size()), rescue.excludedImageNames,
                                       imageList, healthReport.has_value());
  // No checkpoint gave a result, so the records of the failed ones are dropped with the outcome.
  if (!outcome.keptAttempt) return std::nullopt;
  // The returned plan lists the pairs really imported, not those planned: if 900 were planned and
  // the loop stopped after 400, pairCount is 400. The records include failed checkpoints next to
  // the kept one.
  return ReconstructionRescueAttemptResult{
      .attempt = std::move(*outcome.keptAttempt),
      .pairPlan = makePlan("bounded-exhaustive-rescue:" + rescue.reason + ":staged", n, std::move(outcome.importedPairs)),
      .manifestAttempts = std::move(outcome.manifestAttempts)};
}

ReconstructionAttemptResult runAdaptiveSparse(const fs::path& tool, const fs::path& workspace, const fs::path& database,
                                              const StagedReconstructionImages& staged,
                                              const ReconstructionCameraGroupPlan& cameraPlan,
                                              const fs::path& sparseFolder, const ReconstructionRunOptions& options,
                                              const ReconstructionEventHandler& onEvent,
                                              const AdaptiveSparseServices& services) {
  // The context stores plain pointers to staged, options and services, so the caller's objects
  // must live until this function returns.
  const AdaptiveAttemptContext context{.tool = tool, .workspace = workspace, .database = database, .staged = &staged,
                                       .options = &options, .onEvent = onEvent, .services = &services};
  const auto n = context.imageCount();
  const auto urls = staged.imageURLs();

  // Step 1: the pair plan.
  const auto planningStart = Clock::now();
  const auto bagOfWords = services.makeRetrievalProvider(database, urls, workspace);
  context.send(subprocessEvent(0.35, "Planning view pairs", "Selecting image pairs for adaptive matching",
                               {.id = "pair-planner", .stage = ReconstructionProcessStage::pairs,
                                .title = "Planning view pairs", .detail = "Selecting likely overlaps",
                                .fraction = 0.35, .estimatedDurationSeconds = 8}));
  const LightweightReconstructionRetrievalProvider lightweight;
  const auto descriptors = services.describeImages(urls);
  // The cast gives both branches the base type, so the conditional yields a reference to whichever
  // provider is chosen.
  const auto plan = makeAdaptivePairPlan(descriptors, {},
                                         bagOfWords ? static_cast<const ReconstructionRetrievalProvider&>(*bagOfWords)
                                                    : lightweight);
  const auto k = plan.pairCount;
  services.notePlannedPairs(plan);
  if (services.recordStage) {
    const auto thermal = services.thermalState();
    // The duration includes making the retrieval provider and describing the images, since
    // planningStart was taken before both. The system clock can be set back during a run, so a
    // negative result is raised to zero.
    services.recordStage({.command = "adaptive_pair_planner",
                          .detail = "Planning view pairs",
                          .stage = "pairs",
                          .startedAt = planningStart,
                          .durationSeconds = std::max(std::chrono::duration<double>(Clock::now() - planningStart).count(), 0.0),
                          .thermalStateAtStart = thermal,
                          .thermalStateAtEnd = thermal,
                          .succeeded = true});
  }
  const auto matchList = workspace / "matches-adaptive.txt";
  writeMatchList(plan, matchList);
  const auto kText = formatLocaleInteger(k);
  context.send(subprocessEvent(0.36, "View pairs planned", "Adaptive matching plan: " + kText + " pairs",
                               {.id = "pair-planner", .stage = ReconstructionProcessStage::pairs,
                                .title = "Planning view pairs", .detail = kText + " pairs selected", .fraction = 1.0,
                                .completedUnitCount = k, .totalUnitCount = k, .estimatedDurationSeconds = 8}));

  // Step 2: the first attempt.
  const auto firstFolder = workspace / "sparse-attempt-1";
  removeIgnoringErrors(firstFolder);
  // Repair and rescue get the bag-of-words provider or a null pointer, not the lightweight
  // fallback used for the first plan.
  AdaptiveRun run{.context = context, .descriptors = descriptors, .provider = bagOfWords.get(), .planList = {plan}};
  run.manifest = {.generatedAt = Clock::now(), .imageCount = n};
  run.manifest.attempts.push_back({.index = 1, .name = "initial-adaptive", .matchListFileName = "matches-adaptive.txt",
                                   .pairCount = k, .startedAt = Clock::now()});
  importAdaptivePairs(context, matchList, k, false, "Matching selected views", {0.34, 0.58});
  // The snapshot is taken after the first import and before calibration, repair or rescue, so it
  // describes the settings and pair count of the first plan only.
  services.captureSnapshot(database, workspace,
                           {.matchingMode = "adaptiveSparse",
                            .featureMaxImageSize = options.featureSettings.maxImageSize,
                            .featureMaxCount = options.featureSettings.maxFeatureCount,
                            .featureComputeMode = options.featureComputeMode == ReconstructionFeatureComputeMode::cpu ? "cpu" : "gpu",
                            .guidedMatchingEnabled = options.guidedMatchingEnabled,
                            .sequenceOverlap = options.sequenceOverlap,
                            .cameraGroupingStrategy = cameraPlan.featureExtractorStrategy,
                            .plannedPairCount = k,
                            .colmapToolSHA256 = services.fileDigest(tool)});
  if (options.viewGraphCalibrationEnabled)
    calibrateAdaptiveViewGraph(context, k, false, "Calibrating view graph", {0.58, 0.68});
  std::exception_ptr solveError;
  // Only the solve and its evaluation are guarded. An error from the import or the calibration
  // above leaves the function at once and starts no rescue.
  try {
    solveAdaptiveAttempt(context, firstFolder, std::nullopt, "Building scene", {0.68, 0.84});
    run.firstAttempt = evaluateAdaptiveAttempt(context, firstFolder);
  } catch (...) {
    run.manifest.attempts[0].finishedAt = Clock::now();
    solveError = std::current_exception();
    // Only an error that isSolveFailure accepts leads to the rescue; others go on to the caller.
    if (!isSolveFailure(solveError)) throw;
  }

  if (solveError) {
    // Rescue after a failed solve, whatever the rescue switch says: no repair, no second rescue.
    auto rescued = run.rescue(std::nullopt);
    // If the rescue gives no model, the caller sees the first solve's error and not a new one
    // about the rescue.
    if (!rescued) std::rethrow_exception(solveError);
    run.bestAttempt = std::move(rescued->attempt);
  } else {
    // Step 3: improvement.
    auto& first = run.manifest.attempts[0];
    first.finishedAt = Clock::now();
    first.health = makeRunHealthSummary(run.firstAttempt->healthReport);
    // Copied, not moved, because targetedRepair still reads the first attempt's report to plan and
    // to compare scores.
    run.bestAttempt = *run.firstAttempt;
    if (options.adaptiveRepairEnabled && run.firstAttempt->healthReport) run.targetedRepair();
    // The test looks at the best attempt after the repair, so a repair that made the scene healthy
    // enough also avoids the rescue. Without a health report neither pass runs.
    if (options.adaptiveRescueEnabled && !run.rescueRan && run.bestAttempt.healthReport &&
        needsBoundedRescue(*run.bestAttempt.healthReport, n)) {
      const auto report = run.bestAttempt.healthReport;
      auto rescued = run.rescue(report);
      // A tie keeps the rescued attempt.
      if (rescued && healthComparisonScore(rescued->attempt.healthReport) >= healthComparisonScore(report))
        run.bestAttempt = std::move(rescued->attempt);
    }
  }

  // Step 4: acceptance, promotion and manifest.
  applyAcceptanceGate(run.bestAttempt.healthReport, n, options.acceptancePolicy, onEvent);
  replaceByCopying(run.bestAttempt.outputURL, sparseFolder);
  std::optional<SparseModelCounts> counts;
  try {
    // The counts come from the copy and not from the attempt's folder, so a bad copy is noticed
    // too. An error while reading is treated like a missing count and ends in the empty-model
    // error below.
    counts = services.readModelCounts(sparseFolder);
  } catch (...) {
    counts.reset();
  }
  if (!counts || !counts->usable()) throw ReconstructionRunnerError::emptySparseModel();
  run.manifest.finalHealth = makeRunHealthSummary(run.bestAttempt.healthReport);
  writeRunManifest(run.manifest, workspace);
  context.send({.progress = 0.95, .detail = "Leveling scene"});

  // Step 5: leveling never fails the run.
  try {
    // Leveling works on the promoted model in "0" after the counts and the manifest are done, so a
    // failure here changes neither.
    const auto leveled = services.level(sparseFolder / "0", staged.directoryURL);
    context.send({.progress = 0.97, .detail = leveled.applied ? "Scene leveled" : "Checking scene level",
                  .logLine = leveled.summary});
  } catch (const std::exception& error) {
    context.send({.progress = 0.97, .detail = "Checking scene level",
                  .logLine = std::string("Scene auto-level skipped: ") + error.what()});
  }
  context.send({.progress = 1.0, .detail = "Reconstruction complete", .logLine = "Saved adaptive sparse reconstruction"});
  return {.outputURL = sparseFolder, .healthReport = run.bestAttempt.healthReport};
}

ReconstructionAttemptResult runAdaptiveSparse(const ReconstructionRunContext& context, const fs::path& tool,
                                              const ReconstructionWorkspace& workspace, const fs::path& database,
                                              const StagedReconstructionImages& staged,
                                              const ReconstructionCameraGroupPlan& cameraPlan,
                                              const fs::path& sparseFolder, const ReconstructionRunOptions& options,
                                              const ReconstructionEventHandler& onEvent,
                                              const CancellationToken& cancellation) {
  // The services object is a temporary that lives until the end of this full expression. That
  // covers the whole call, during which the context points to it.
  return runAdaptiveSparse(tool, workspace.workingURL, database, staged, cameraPlan, sparseFolder, options, onEvent,
                           AdaptiveSparseServices::standard(context, onEvent, cancellation));
}

const AdaptiveSparseRunner& standardAdaptiveSparseRunner() {
  // The static is set up once, on the first call and safely across threads, so the returned
  // reference stays valid for later callers. The lambda selects the overload that takes a run
  // context, as the bare function name would be ambiguous.
  static const AdaptiveSparseRunner runner =
      [](const ReconstructionRunContext& context, const fs::path& tool, const ReconstructionWorkspace& workspace,
         const fs::path& database, const StagedReconstructionImages& staged,
         const ReconstructionCameraGroupPlan& cameraPlan, const fs::path& sparseFolder,
         const ReconstructionRunOptions& options, const ReconstructionEventHandler& onEvent,
         const CancellationToken& cancellation) {
        return runAdaptiveSparse(context, tool, workspace, database, staged, cameraPlan, sparseFolder, options, onEvent,
                                 cancellation);
      };
  return runner;
}

}  // namespace ot
