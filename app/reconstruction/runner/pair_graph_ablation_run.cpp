/*
 * Prepares verified match databases for the mapper stage: it makes private copies for candidates,
 * freezes a snapshot together with its settings, and applies one planned change to the pair graph.
 * For that change it reads the matched graph into a report, derives a plan and writes the plan to
 * the workspace. Edge removals are then made in a scratch copy that replaces the run's database,
 * added pairs are imported by the external tool, and excluded images become an image list. The
 * caller gets the plan back, with the list's path if one was written.
 */
#include "app/reconstruction/runner/pair_graph_ablation_run.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

#include "app/reconstruction/health/pair_graph_analysis.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/candidate_record.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sfm-database/observation_snapshot.h"
#include "app/reconstruction/sfm-database/variant_database.h"
#include "app/reconstruction/sfm-database/work_cache_keys.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Walks whole code points rather than UTF-16 units, so a character stored as a surrogate pair
// becomes one dash, not two. Letters and digits of any script are kept: "a/b 1" gives "a-b-1.db".
std::string sanitizedCandidateFileName(const std::string& candidateID) {
  const auto text = icu::UnicodeString::fromUTF8(candidateID);
  std::string name;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_isalnum(c) || c == '-' || c == '_') icu::UnicodeString(c).toUTF8String(name);
    else name += '-';
    i += U16_LENGTH(c);
  }
  return name + ".db";
}

void ablationEvent(const ReconstructionEventHandler& onEvent, std::string detail, std::string logLine) {
  onEvent({0.59, std::move(detail), std::move(logLine), std::nullopt});
}

}  // namespace

fs::path candidateDatabaseURL(const fs::path& baseDatabase, const fs::path& folder, const std::string& candidateID) {
  const auto target = folder / ".candidate-databases" / sanitizedCandidateFileName(candidateID);
  ReconstructionPairGraphVariantDatabase::copyBaseDatabase(baseDatabase, target);
  return target;
}

fs::path captureVerifiedObservationSnapshot(const fs::path& tool, const fs::path& database, const fs::path& workspace,
                                            ReconstructionMatchingMode matchingMode,
                                            const ReconstructionRunOptions& options,
                                            const ReconstructionCameraGroupPlan& cameraPlan,
                                            std::int64_t plannedPairCount) {
  // The digest ties the snapshot to the exact tool binary, so a replaced tool at the same path
  // gives a different configuration.
  const auto digest = sha256HexOfFile(tool);
  // The values are matched to fields by position. Several neighbours are plain numbers, so a
  // swapped pair would compile and record wrong settings.
  ReconstructionObservationSnapshotConfiguration configuration{
      std::string(rawValue(matchingMode)),
      options.featureSettings.maxImageSize,
      options.featureSettings.maxFeatureCount,
      options.featureComputeMode == ReconstructionFeatureComputeMode::cpu ? "cpu" : "gpu",
      options.guidedMatchingEnabled,
      options.sequenceOverlap,
      cameraPlan.featureExtractorStrategy,
      plannedPairCount,
      digest};
  return ReconstructionObservationSnapshotStore::captureSnapshot(database, workspace, configuration,
                                                                  std::chrono::system_clock::now());
}

ReconstructionPairGraphAblationApplication runPairGraphAblation(
    const ReconstructionRunContext& context, ReconstructionPairGraphAblationMode mode, const fs::path& tool,
    const fs::path& workspace, const fs::path& database, const StagedReconstructionImages& stagedImages,
    const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs, const ReconstructionEventHandler& onEvent,
    const CancellationToken& cancellation) {
  ReconstructionPairGraphAblationApplication application;
  application.plan.generatedAt = std::chrono::system_clock::now();
  application.plan.mode = mode;
  // The returned plan then holds only its time and mode, and the database hasn't been touched.
  if (mode == ReconstructionPairGraphAblationMode::none) return application;

  auto snapshot = telemetrySnapshotOf(context, std::chrono::system_clock::now());
  // Without a recorder the snapshot starts out empty, so the caller's planned pairs are filled in;
  // a recorder's snapshot is used as it is.
  if (!context.telemetry) snapshot.plannedPairs = plannedPairs;
  if (!checkpointAndVerifyDatabase(database))
    throw ReconstructionPairGraphVariantDatabase::VariantError::databaseCheckpointFailed();
  // No health report is passed because the mapper hasn't run yet and there is no model to judge.
  const auto report = makeCandidateObservabilityReport(database, stagedImages.inputManifest, std::nullopt, snapshot,
                                                       std::string("pre-mapper"));
  const auto modeText = std::string(rawValue(mode));
  if (!report)
    throw ReconstructionRunnerError::automaticReconstructionFailed({modeText + ": matched pair graph could not be read"});
  auto& plan = application.plan;
  // This replaces the whole plan, including the time and mode set above, so the source id has to
  // be set after it.
  plan = ReconstructionPairGraphAblationPlan::make(mode, *report);
  plan.sourceCandidateID = "pre-mapper";
  // Written before any change is made, so the plan is on disk even when a later step throws.
  writeAblationPlan(plan, workspace);

  // With nothing excluded, no file is written and `imageListURL` stays as it was.
  const auto writeImages = [&]() {
    if (plan.excludedImageNames.empty()) return;
    const auto list = workspace / "phase6-ablation-images.txt";
    writeImageList(stagedImages.imageURLs(),
                   std::unordered_set<std::string>(plan.excludedImageNames.begin(), plan.excludedImageNames.end()), list);
    application.imageListURL = list;
  };
  // Runs the tool over the added pairs only. It works directly on the run's database, so any
  // removal has to be finished before it is called.
  const auto importPairs = [&]() {
    ReconstructionPairPlan pairPlan;
    pairPlan.generatedAt = std::chrono::system_clock::now();
    pairPlan.retrievalProvider = "phase6-" + modeText;
    pairPlan.imageCount = static_cast<std::int64_t>(stagedImages.images.size());
    pairPlan.pairCount = static_cast<std::int64_t>(plan.addedPairs.size());
    pairPlan.pairs = plan.addedPairs;
    if (context.telemetry) context.telemetry->recordPlannedPairs(pairPlan);
    // The budget gets the total, not just the additions: 400 pairs planned earlier and 30 added
    // now are recorded as 430.
    if (context.budget)
      context.budget->recordPlannedPairCount(pairPlan.pairCount + static_cast<std::int64_t>(plannedPairs.size()));
    const auto list = workspace / "phase6-ablation-pairs.txt";
    writeMatchList(pairPlan, list);
    // Counted before the tool starts, so that progress covers only new pairs: with 500 verified
    // before and 512 now, 12 are done.
    const auto baseline = countVerifiedTwoViewGeometries(database).value_or(0);
    const auto added = pairPlan.pairCount;
    // The expected time is 0.16 seconds a pair plus 18, kept between 25 and 1500: 100 pairs give
    // 34 seconds, while 30 give 22.8 and are raised to 25.
    runToolCommand(context,
                   {.executableURL = tool,
                    .arguments = pairImportArguments(database, list, context.hostInfo()),
                    .title = "Checking the weak photo span",
                    .progressStart = 0.58,
                    .totalUnitCount = added,
                    .progressEnd = 0.62,
                    .expectedDurationSeconds = std::min(std::max(0.16 * static_cast<double>(added) + 18, 25.0), 1500.0),
                    .completedUnitCounter = [database, baseline]() -> std::optional<std::int64_t> {
                      const auto current = countVerifiedTwoViewGeometries(database);
                      // A count that can't be read at this moment is reported as unknown rather
                      // than as no progress.
                      if (!current) return std::nullopt;
                      return std::max<std::int64_t>(0, *current - baseline);
                    }},
                   onEvent, cancellation);
  };

  // Removals are handled first because they can come with additions and exclusions; the branches
  // below cover plans without removals.
  if (!plan.removedVerifiedEdges.empty()) {
    const auto variant = workspace / ".phase6-pair-graph-variant.db";
    // Edges are deleted in a copy, so a deletion that fails halfway leaves the run's database as
    // it was.
    ReconstructionPairGraphVariantDatabase::copyBaseDatabase(database, variant);
    std::int64_t removed = 0;
    try {
      removed = ReconstructionPairGraphVariantDatabase::removeVerifiedEdges(plan.removedVerifiedEdges, variant);
    } catch (...) {
      removeItemQuietly(variant);
      throw;
    }
    const ReconstructionPairGraphVariantResult result{variant, removed};
    // The cleaned copy takes the place of the run's database, so the later steps see the removals
    // under the path they already use.
    cloneCandidateDatabase(result.databaseURL, database);
    removeItemQuietly(variant);
    // SQLite names its side files by appending to the full file name, so they have to be removed
    // separately from the database.
    for (const char* suffix : {"-wal", "-shm"}) removeItemQuietly(fs::path(variant.string() + suffix));
    ablationEvent(onEvent, "Testing a cleaner photo graph",
                  "Pair-graph ablation " + modeText + " removed " + std::to_string(removed) +
                      " verified edge(s) in an isolated database");
    // This must follow the copy back, which would otherwise overwrite the newly imported pairs.
    if (!plan.addedPairs.empty()) importPairs();
    writeImages();
    return application;
  }
  if (!plan.addedPairs.empty()) {
    importPairs();
    writeImages();
    return application;
  }
  if (!plan.excludedImageNames.empty()) {
    writeImages();
    return application;
  }
  // Reached when the plan changes nothing. The log then gives its reason codes, joined as "a, b",
  // and the plan is returned without an image list.
  std::string codes;
  for (const auto& code : plan.reasonCodes) codes += (codes.empty() ? "" : ", ") + code;
  ablationEvent(onEvent, "Keeping the matched photo graph",
                "Pair-graph ablation " + modeText + " found no bounded change: " + codes);
  return application;
}

}  // namespace ot
