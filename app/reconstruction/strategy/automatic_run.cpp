// The run entry, dense video frames, the automatic strategy with its candidate loop and
// conclusion, and the manual run.

#include <cmath>
#include <sstream>

#include "app/projects/uuid.h"
#include "app/platform/bookmark.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/scoring.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/strategy/strategy_events.h"

namespace ot {

namespace fs = std::filesystem;
using namespace strategy_detail;

// Copies the scope and gives the copy its own recorder, so what one candidate records does not mix
// with another's. The original scope keeps its recorder, and the copy carries over the
// cancellation and the other context members.
ReconstructionRunScope ReconstructionRunScope::withFreshTelemetry() const {
  auto copy = *this;
  copy.context.telemetry = std::make_shared<ReconstructionRunTelemetryRecorder>();
  return copy;
}

namespace {

// Runs `body`; when it fails, removes the working folder first. A cancellation always surfaces
// as a fresh cancellation error; a full disk is told as one, looked for before the removal frees
// the space.
template <typename Body>
auto removingOnFailure(const fs::path& workingFolder, Body&& body) -> decltype(body()) {
  // On success the folder is left as it is: the shared-sequence caller removes it inside its body,
  // while the manual run hands it on to the final decision step.
  try {
    return body();
  } catch (const CancellationError&) {
    removeItemQuietly(workingFolder);
    throw CancellationError();
  } catch (...) {
    // The exception pointer keeps the error alive, so it can be rethrown after the folder is gone.
    const auto told = tellingAFullDisk(std::current_exception(), workingFolder);
    removeItemQuietly(workingFolder);
    std::rethrow_exception(told);
  }
}

// Used on the exits of the candidate loop, where several attempts may have left folders behind.
void removeAllQuietly(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) removeItemQuietly(folder);
}

// Asks the host on each call and stores nothing, so a long run sees the machine's present state
// and not the one at its start.
ReconstructionThermalState thermalNow(const ReconstructionRunScope& scope) {
  return currentReconstructionThermalState(scope.context.hostInfo());
}

// The reason a budget refusal records: heat when the machine is serious, else time (critical too).
ReconstructionTerminationReason refusalReason(const ReconstructionRunScope& scope) {
  return thermalNow(scope) == ReconstructionThermalState::serious ? ReconstructionTerminationReason::thermalBudgetReached
                                                                  : ReconstructionTerminationReason::timeBudgetExhausted;
}

// A run without a budget may go on to another attempt at any time; otherwise the budget decides
// from the wall clock and the current heat.
bool budgetAllowsAnotherAttempt(const ReconstructionRunScope& scope) {
  const auto& budget = scope.context.budget;
  return !budget || budget->allowsAnotherAttempt(std::chrono::system_clock::now(), thermalNow(scope));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dense video frames

DenseVideoFrameBudget denseVideoFrameBudget(double durationSeconds) {
  DenseVideoFrameBudget budget;
  // Both limits are inclusive: 150 seconds still gives a cap of 320 and 360 seconds a cap of 480,
  // while anything longer gets 600.
  budget.cap = durationSeconds <= 150 ? 320 : durationSeconds <= 360 ? 480 : 600;
  budget.target = targetFrameCount(VideoFrameExtractionPreset::more, durationSeconds, budget.cap);
  // The cast drops the fraction: a target of 320 gives 288, and a target of 55 gives 49 from 49.5.
  // A video with at least this many extracted frames keeps them.
  budget.replacementThreshold = static_cast<std::int64_t>(static_cast<double>(budget.target) * 0.9);
  return budget;
}

double denseVideoFrameEstimatedSeconds(std::int64_t target) {
  return std::clamp(8 + 0.12 * static_cast<double>(target), 12.0, 180.0);
}

// Goes through the project's video sources and extracts frames again where too few exist. It
// changes the project folder, so it must run before the run input is built, or the image count
// would describe the old frames.
void prepareDenseVideoFrames(const OrvaleProject& project, const ReconstructionEventHandler& onEvent,
                             const ReconstructionStrategyServices& services, const CancellationToken& cancellation) {
  for (const auto& source : project.sourcesExcludingExtractedFrames()) {
    if (source.kind != CaptureSourceKind::video) continue;
    cancellation.throwIfCancelled();
    fs::path videoURL = source.path;
    // The bookmark's path replaces the stored one only when it resolves and is not stale;
    // otherwise the stored path is used.
    if (source.bookmarkData) {
      const auto resolved = Bookmark::resolve(*source.bookmarkData);
      if (resolved && !resolved->isStale) videoURL = resolved->path;
    }
    Bookmark::startAccessing(videoURL);
    // The guard lives for one pass of the loop, so access to this video ends on `continue`, on an
    // exception and on normal completion alike.
    struct StopAccess {
      fs::path url;
      ~StopAccess() { Bookmark::stopAccessing(url); }
    } stop{videoURL};

    const double duration = services.videoDurationSeconds(videoURL);
    // An unreadable video arrives here as NaN and is skipped without failing the run. The check
    // also keeps NaN out of the budget, where both comparisons would be false and the longest cap
    // would be chosen.
    if (!std::isfinite(duration) || duration <= 0) continue;
    const auto budget = denseVideoFrameBudget(duration);
    const auto count = services.countExtractedFrames(videoURL, project.url);
    // Frames at or above nine tenths of the target are kept, which spares a repeated run the
    // extraction: with target 320, 288 frames are enough and 287 are replaced.
    if (count >= budget.replacementThreshold) continue;

    send(onEvent, 0.02, "Preparing dense video frames",
         "Automatic reconstruction replacing " + plural(count, "extracted frame") +
             " with dense video frames; target " + std::to_string(budget.target),
         subprocess("dense-video-frames", ReconstructionProcessStage::photos, "Preparing video frames",
                    "Dense frame extraction", 0.02, 0, budget.target, denseVideoFrameEstimatedSeconds(budget.target)));

    CapturePreviewItem item;
    // The id joins the stored path and the resolved one, which can differ when a bookmark was
    // followed.
    item.id = source.path + "|" + videoURL.string();
    item.sourcePath = source.path;
    item.url = videoURL;
    item.accessURL = videoURL;
    item.displayName = videoURL.filename().string();
    item.kind = CapturePreviewItemKind::video;
    item.isFromFolder = false;
    item.isGeneratedFrame = false;
    // The progress callback captures `services` and `onEvent` by reference, so it must not be
    // called after this function returns. The token goes along so that a cancellation can also
    // take effect within a video, not just between two.
    services.extractVideoKeyframes(
        item, project.url, VideoFrameExtractionPreset::more, budget.target,
        [&](const VideoFrameExtractionProgress& progress) { services.reportDenseFrameProgress(progress, onEvent); },
        cancellation);
  }
}

// ---------------------------------------------------------------------------------------------
// Run entry

ReconstructionResult runReconstruction(const OrvaleProject& project, const ReconstructionRunOptions& options,
                                       ReconstructionMatchingMode matchingMode,
                                       const ReconstructionEventHandler& onEvent,
                                       const ReconstructionStrategyServices& services,
                                       const CancellationToken& cancellation, const HostInfo& host) {
  // Access to the project folder is held for the whole run, manual or automatic, and the guard
  // gives it back on each way out, exceptions included.
  Bookmark::startAccessing(project.url);
  struct StopAccess {
    fs::path url;
    ~StopAccess() { Bookmark::stopAccessing(url); }
  } stop{project.url};

  // A manual run skips the dense frames and uses the project's images as they are. Its context
  // gets just the host here, so `resourceBudgetEnabled` is not consulted when the scope is built.
  // The scope keeps the address of `host`, which must outlive the run.
  if (matchingMode != ReconstructionMatchingMode::automatic) {
    ReconstructionRunScope scope{.context = {.host = &host}, .cancellation = cancellation};
    return runManualReconstruction(scope, project, matchingMode, options, onEvent, services);
  }
  // This order matters: the frames come first, then the input that counts them, then the context
  // whose budget is made from that count.
  prepareDenseVideoFrames(project, onEvent, services, cancellation);
  const auto runInput = makeReconstructionRunInput(project);
  ReconstructionRunScope scope{
      .context = makeReconstructionRunContext(options.resourceBudgetEnabled, runInput.imageCount, host),
      .cancellation = cancellation};
  return runAutomaticStrategy(scope, project, runInput, options, onEvent, services);
}

// ---------------------------------------------------------------------------------------------
// Automatic strategy

ReconstructionResult runAutomaticStrategy(const ReconstructionRunScope& scope, const OrvaleProject& project,
                                          const ReconstructionRunInput& runInput,
                                          const ReconstructionRunOptions& options,
                                          const ReconstructionEventHandler& onEvent,
                                          const ReconstructionStrategyServices& services) {
  // Ablation modes are refused before candidates are built, because the automatic run works with
  // the protected baseline set.
  if (options.pairGraphAblationMode != ReconstructionPairGraphAblationMode::none)
    throw ReconstructionRunnerError::protectedBaselineAblationUnsupported();
  auto candidates = protectedBaselineCandidates(runInput);
  const auto description = services.describeReconstructionInput(runInput);
  if (candidates.empty()) throw ReconstructionRunnerError::protectedBaselineUnavailable(description);
  std::string ids;
  for (auto& candidate : candidates) {
    // Just these two settings pass from the caller to the candidates; the remaining options stay
    // as the candidate list defined them.
    candidate.options.workCacheEnabled = options.workCacheEnabled;
    candidate.options.resourceBudgetEnabled = options.resourceBudgetEnabled;
    ids += (ids.empty() ? "" : ", ") + candidate.id;
  }
  send(onEvent, 0.04, "Choosing reconstruction strategy",
       "Automatic SfM profile: " + description + ". Candidates: " + ids,
       subprocess("automatic-selector", ReconstructionProcessStage::quality, "Choosing strategy",
                  runInput.isSequenceLike() ? "Sequence-aware reconstruction" : "Small-set reconstruction", 1.0,
                  std::nullopt, std::nullopt, 2.0));
  return runAutomaticCandidates(scope, project, runInput, candidates, onEvent, services);
}

// ---------------------------------------------------------------------------------------------
// Automatic candidate loop

ReconstructionResult runAutomaticCandidates(const ReconstructionRunScope& scope, const OrvaleProject& project,
                                            const ReconstructionRunInput& runInput,
                                            const std::vector<ReconstructionAutomaticCandidate>& candidates,
                                            const ReconstructionEventHandler& onEvent,
                                            const ReconstructionStrategyServices& services) {
  // Decides between two routes: candidates that can share sequence work run together in one
  // workspace, the others go one by one through the loop below, each in its own workspace.
  const bool shareSequence = canShareSequenceWork(runInput, candidates);
  const auto toolURL = services.bundledToolURL("colmap");

  if (shareSequence) {
    const auto workspace = makeReconstructionWorkspace(project.url, "GLOMAP");
    const auto pathScope = scope.withFreshTelemetry();
    return removingOnFailure(workspace.workingURL, [&] {
      auto result = runSharedSequenceAutomatic(pathScope, toolURL, workspace.workingURL, workspace.finalURL, project,
                                               runInput, candidates, onEvent, services);
      // This removal stands inside the guarded body, so an exception from it takes the same
      // failure path as one from the run itself.
      removeItemIfExists(workspace.workingURL);
      return result;
    });
  }

  // One id for the whole loop; the conclusion uses it to build the path of each candidate's
  // diagnostics.
  const auto runID = Uuid::random().toString();
  // Every candidate's working folder, and the published result, lie in it.
  const auto reconstructionFolder = project.url / "Reconstruction";
  // Collects failed and budget-stopped candidates as well as finished ones, so that the conclusion
  // can explain each attempt when none is usable.
  std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluated;
  std::vector<fs::path> workingFolders;
  std::int64_t usableCount = 0;
  bool metStopThreshold = false;
  std::optional<ReconstructionTerminationReason> recordedReason;
  std::optional<ReconstructionTerminationReason> violationReason;
  const bool sequenceLike = runInput.isSequenceLike();
  const auto n = static_cast<std::int64_t>(candidates.size());
  // Divides the step fractions in the events; the lower bound of 1 keeps an empty list from giving
  // a zero divisor.
  const double denominator = static_cast<double>(std::max<std::int64_t>(n, 1));

  for (std::int64_t i = 0; i < n; ++i) {
    const auto& candidate = candidates[static_cast<std::size_t>(i)];
    // Checked before the next workspace is made, so a cancelled run leaves no new folder and
    // clears those of the earlier candidates.
    if (scope.cancellation.isCancelled()) {
      removeAllQuietly(workingFolders);
      throw CancellationError();
    }
    send(onEvent, std::min(0.08 + 0.02 * static_cast<double>(i), 0.16), "Trying " + candidate.title,
         "Automatic SfM candidate " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + candidate.id,
         subprocess("automatic-candidate", ReconstructionProcessStage::working, "Trying reconstruction path",
                    candidate.title, static_cast<double>(i) / denominator, i, n));

    ReconstructionWorkspace workspace;
    // Failing to make a workspace ends the run, unlike a failing candidate, which lets the next
    // one try. The disk is looked at before the earlier folders are removed, since that removal
    // could free the space and hide the cause.
    try {
      workspace = makeReconstructionWorkspace(project.url, "GLOMAP");
    } catch (...) {
      const auto told = tellingAFullDisk(std::current_exception(), reconstructionFolder);
      removeAllQuietly(workingFolders);
      std::rethrow_exception(told);
    }
    // Registered before the candidate runs, so the later cleanup also covers a folder that a
    // failed attempt left half filled.
    workingFolders.push_back(workspace.workingURL);
    auto options = candidate.options;
    // Set on a copy, for all candidates alike: the loop needs a finished execution to compare, and
    // the verdict comes later from `decide` and `select`.
    options.acceptancePolicy = ReconstructionAcceptancePolicy::warn;

    std::optional<ReconstructionCandidateExecution> execution;
    try {
      const auto candidateScope = scope.withFreshTelemetry();
      execution = services.executeCandidate(candidateScope, toolURL, workspace, project, candidate.matchingMode,
                                            options, onEvent);
    } catch (const CancellationError&) {
      removeAllQuietly(workingFolders);
      throw CancellationError();
    } catch (const ReconstructionResourceBudgetViolation& violation) {
      // A spent budget stops the loop but not the run: the attempt is recorded, and candidates
      // that finished earlier can still be selected in the conclusion. This handler and the
      // cancellation one stand before the general one, so neither case is taken for an ordinary
      // failure.
      recordBudgetStoppedCandidate(evaluated, services, candidate, project, violation);
      violationReason = violation.terminationReason();
      break;
    } catch (const std::exception& error) {
      // The cause is worked out while the working folder still exists, because the folder is one
      // of its inputs. The failure does not add to `usableCount`, and the loop goes on with the
      // next candidate.
      recordFailedCandidate(evaluated, services, candidate, project, error.what(),
                            ReconstructionFailureCause::of(error, workspace.workingURL));
      send(onEvent, std::min(0.12 + 0.03 * static_cast<double>(i), 0.5), "Trying another reconstruction path",
           "Automatic SfM rejected " + candidate.id + ": " + error.what(),
           subprocess("automatic-candidate", ReconstructionProcessStage::issue, "Path rejected", candidate.title,
                      static_cast<double>(i + 1) / denominator, i + 1, n));
      continue;
    }

    const auto evaluation = services.evaluateCandidateExecution(candidate.id, *execution);
    evaluated.push_back({candidate, execution, execution->inputManifest, evaluation});
    const auto decision = services.decide(evaluation);
    // Usable asks for less than the stop test below: no fatal reason and no blocking safety issue,
    // whatever the outcome and the health thresholds say.
    if (!decision.fatalReason && evaluation.safety.hasNoBlockingIssue()) ++usableCount;

    const bool last = i + 1 == n;
    bool stop = false;
    if (decision.outcome == ReconstructionOutcome::normal &&
        meetsAutomaticStopThreshold(execution->healthReport, runInput.imageCount, sequenceLike)) {
      stop = true;
      metStopThreshold = true;
    } else {
      // Above 120 images one usable candidate is enough, up to 120 it takes two. With 120 images
      // and one usable result the loop tries another candidate; with 121 it stops.
      const bool enough = usableCount >= (runInput.imageCount > 120 ? 1 : 2);
      // The budget is asked only when neither of the first two conditions already ends the loop.
      if (enough || last || !budgetAllowsAnotherAttempt(scope)) {
        stop = true;
        // A budget reason is recorded only if candidates were left to try. It is also recorded
        // when `enough` ended the loop while the budget refuses a further attempt. After the last
        // candidate there was nothing to refuse, so the list counts as exhausted.
        if (!last && !budgetAllowsAnotherAttempt(scope)) recordedReason = refusalReason(scope);
      }
    }
    // A missing telemetry score is shown as 0 in the summary text; the evaluation itself is not
    // changed.
    const auto summary = candidateScoreSummary(execution->healthReport, runInput.imageCount,
                                               evaluation.telemetryScore.value_or(0));
    if (stop) {
      send(onEvent, 0.985, "Evaluating final candidate", "Automatic SfM evaluated " + candidate.id + ": " + summary,
           subprocess("automatic-candidate", ReconstructionProcessStage::finishing,
                      "Finalizing reconstruction decision", candidate.title,
                      static_cast<double>(i + 1) / denominator, i + 1, n));
      break;
    }
    send(onEvent, std::min(0.18 + 0.04 * static_cast<double>(i), 0.62), "Checking another reconstruction path",
         "Automatic SfM candidate " + candidate.id + " is below the stop threshold: " + summary,
         subprocess("automatic-candidate", ReconstructionProcessStage::quality, "Comparing reconstruction paths",
                    candidate.title, static_cast<double>(i + 1) / denominator, i + 1, n));
  }

  // Each of the three signals is set just before the loop is left, so at most one is present. With
  // none set, the list ran out or enough usable candidates were found, and both count as an
  // exhausted portfolio.
  const auto reason = violationReason   ? *violationReason
                      : recordedReason  ? *recordedReason
                      : metStopThreshold ? ReconstructionTerminationReason::qualityTargetReached
                                         : ReconstructionTerminationReason::boundedPortfolioExhausted;
  // The working folders must outlive the conclusion, which copies the selected candidate's
  // artifacts out of one of them. They are removed afterwards on success and on failure.
  // `evaluated` is moved away here and must not be read again.
  try {
    auto result = concludeAutomaticRun(project, runID, std::move(evaluated), reason, onEvent, services);
    removeAllQuietly(workingFolders);
    return result;
  } catch (...) {
    const auto told = tellingAFullDisk(std::current_exception(), reconstructionFolder);
    removeAllQuietly(workingFolders);
    std::rethrow_exception(told);
  }
}

// ---------------------------------------------------------------------------------------------
// Conclusion of the candidate loop

ReconstructionResult concludeAutomaticRun(const OrvaleProject& project, const std::string& runID,
                                          std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluatedCandidates,
                                          ReconstructionTerminationReason terminationReason,
                                          const ReconstructionEventHandler& onEvent,
                                          const ReconstructionStrategyServices& services) {
  std::optional<std::string> baselineID;
  std::vector<ReconstructionCandidateDecision> decisions;
  for (auto& entry : evaluatedCandidates) {
    // Set before the decisions are made, so that the evaluation passed to `decide` already names
    // its diagnostics path.
    entry.evaluation.artifactIdentifier =
        ReconstructionDecisionArtifactStore::candidateDiagnosticsRelativePath(runID, entry.candidate.id);
    // The first protected baseline in trial order is the one given to the selection. If none was
    // tried, the id stays empty.
    if (!baselineID && entry.candidate.role == ReconstructionAutomaticCandidateRole::protectedBaseline)
      baselineID = entry.candidate.id;
  }
  // The decisions are made anew for all entries, failed ones included; those made in the loop
  // served just to tell when to stop.
  for (const auto& entry : evaluatedCandidates) decisions.push_back(services.decide(entry.evaluation));
  const auto selection = services.select(decisions, baselineID);
  if (selection.decision) {
    const auto& selectedID = selection.decision->evaluation.candidateID;
    const auto selected = std::find_if(evaluatedCandidates.begin(), evaluatedCandidates.end(),
                                       [&](const auto& entry) { return entry.candidate.id == selectedID; });
    // An entry without an execution has no workspace to publish from, so it falls through to the
    // error below.
    if (selected != evaluatedCandidates.end() && selected->execution) {
      // The result is assembled in a fresh workspace, apart from the candidates' folders, which
      // the caller removes once this function is done.
      const auto publication = makeReconstructionWorkspace(project.url, "GLOMAP");
      try {
        ReconstructionDecisionArtifactStore::publishCandidateArtifacts(selected->execution->workspaceURL,
                                                                      publication.workingURL);
        // The candidate list is moved into the final step, so `selected` must not be used after
        // this call. The artifacts were taken from it just before.
        return finalizeReconstructionDecision(runID, std::move(evaluatedCandidates), publication.workingURL,
                                              publication.finalURL, terminationReason, "Automatic SfM", onEvent, services);
      } catch (...) {
        removeItemQuietly(publication.workingURL);
        throw;
      }
    }
  }
  // Reached only when nothing could be published, since the block above either returns or throws.
  // The candidate list is therefore still whole, and the error can draw its explanations and cause
  // from it.
  throw noUsableSolve(candidateFailureExplanations(evaluatedCandidates),
                      noUsableSolveCause(evaluatedCandidates, terminationReason));
}

// ---------------------------------------------------------------------------------------------
// Manual run

ReconstructionResult runManualReconstruction(const ReconstructionRunScope& scope, const OrvaleProject& project,
                                             ReconstructionMatchingMode matchingMode,
                                             const ReconstructionRunOptions& options,
                                             const ReconstructionEventHandler& onEvent,
                                             const ReconstructionStrategyServices& services) {
  const auto toolURL = services.bundledToolURL("colmap");
  const auto workspace = makeReconstructionWorkspace(project.url, "GLOMAP");
  return removingOnFailure(workspace.workingURL, [&] {
    const auto candidateScope = scope.withFreshTelemetry();
    // The caller's options go in unchanged, including the acceptance policy, which the automatic
    // loop overrides.
    auto execution = services.executeCandidate(candidateScope, toolURL, workspace, project, matchingMode, options, onEvent);
    // Wraps the one execution as a candidate, so that a manual run can use the same evaluation and
    // final decision as an automatic one.
    const auto candidate = manualReconstructionCandidate(matchingMode, options);
    const auto evaluation = services.evaluateCandidateExecution(candidate.id, execution);
    std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluated{
        {candidate, execution, execution.inputManifest, evaluation}};
    // The entry holds a copy of the execution, so `execution.workspaceURL` is still valid after
    // the vector is moved. There is no loop that could stop early, so the termination reason is
    // fixed.
    return finalizeReconstructionDecision(Uuid::random().toString(), std::move(evaluated), execution.workspaceURL,
                                          workspace.finalURL, ReconstructionTerminationReason::qualityTargetReached,
                                          "Reconstruction", onEvent, services);
  });
}

}  // namespace ot
