#pragma once
// One reconstruction run from its entry to a published "Reconstruction/GLOMAP" folder: dense
// video frames, the automatic strategy and its candidate loop (or the shared-sequence path),
// the manual run, and the final decision that selects, archives and publishes one candidate.
//
// Every step reports through the run's event handler and waits for it; a cancellation anywhere
// ends the run with a CancellationError. The result is assembled in a private working folder
// and swapped into place at the very end, so a failed run leaves the earlier result as it was.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/host_info.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/strategy/strategy_services.h"

namespace ot {

// The one entry of a run. Modes other than `automatic` run the one manual candidate; an
// automatic run first densifies sparse video frames, then binds the resource budget when the
// options enable it and runs the automatic strategy.
ReconstructionResult runReconstruction(const OrvaleProject& project, const ReconstructionRunOptions& options,
                                       ReconstructionMatchingMode matchingMode,
                                       const ReconstructionEventHandler& onEvent,
                                       const ReconstructionStrategyServices& services,
                                       const CancellationToken& cancellation = {},
                                       const HostInfo& host = systemHostInfo());

// Frame budget of a video for the dense-frame step.
struct DenseVideoFrameBudget {
  std::int64_t cap = 0;
  std::int64_t target = 0;
  std::int64_t replacementThreshold = 0;  // re-extract only below this many frames
};
DenseVideoFrameBudget denseVideoFrameBudget(double durationSeconds);
double denseVideoFrameEstimatedSeconds(std::int64_t target);

// Re-extracts, at the densest preset, every linked video whose extracted frames fall clearly
// short of its duration-based target.
void prepareDenseVideoFrames(const OrvaleProject& project, const ReconstructionEventHandler& onEvent,
                             const ReconstructionStrategyServices& services, const CancellationToken& cancellation);

ReconstructionResult runAutomaticStrategy(const ReconstructionRunScope& scope, const OrvaleProject& project,
                                          const ReconstructionRunInput& runInput,
                                          const ReconstructionRunOptions& options,
                                          const ReconstructionEventHandler& onEvent,
                                          const ReconstructionStrategyServices& services);

ReconstructionResult runAutomaticCandidates(const ReconstructionRunScope& scope, const OrvaleProject& project,
                                            const ReconstructionRunInput& runInput,
                                            const std::vector<ReconstructionAutomaticCandidate>& candidates,
                                            const ReconstructionEventHandler& onEvent,
                                            const ReconstructionStrategyServices& services);

ReconstructionResult concludeAutomaticRun(const OrvaleProject& project, const std::string& runID,
                                          std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluatedCandidates,
                                          ReconstructionTerminationReason terminationReason,
                                          const ReconstructionEventHandler& onEvent,
                                          const ReconstructionStrategyServices& services);

ReconstructionResult runManualReconstruction(const ReconstructionRunScope& scope, const OrvaleProject& project,
                                             ReconstructionMatchingMode matchingMode,
                                             const ReconstructionRunOptions& options,
                                             const ReconstructionEventHandler& onEvent,
                                             const ReconstructionStrategyServices& services);

// Decides every candidate again, selects one, archives every candidate's diagnostics, promotes
// and levels the selected model, writes the run's reports and swaps the working folder into
// `finalFolder`.
ReconstructionResult finalizeReconstructionDecision(
    const std::string& runID, std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluatedCandidates,
    const std::filesystem::path& workingFolder, const std::filesystem::path& finalFolder,
    ReconstructionTerminationReason terminationReason, const std::string& runLabel,
    const ReconstructionEventHandler& onEvent, const ReconstructionStrategyServices& services);

// One diagnostics folder per candidate; returns the observability reports kept, by candidate id.
std::map<std::string, ReconstructionObservabilityReport> archiveCandidateDiagnostics(
    const std::string& runID, const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
    const std::vector<ReconstructionCandidateDecision>& decisions, const std::filesystem::path& workingFolder,
    const std::filesystem::path& canonicalDatabase, const std::string& selectedCandidateID);

// "<id>: <reason>" for every candidate, the reason being its first resource issue, else the
// first issue of safety, coverage, quality, else "No readable sparse model".
std::vector<std::string> candidateFailureExplanations(
    const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates);

// The failure of a run without a usable solve, its reasons written to the log first: the person
// reads the cause, a developer the log.
ReconstructionRunnerError noUsableSolve(std::vector<std::string> reasons, ReconstructionFailureCause cause);

// The error a run that failed while writing into `writtenFolder` ends with: a full disk there is
// told as one, whichever step noticed it (a tool, a write of the application's own, the freezing
// of the tool's database). Cancellations and every other error are left as they are.
std::exception_ptr tellingAFullDisk(std::exception_ptr error, const std::filesystem::path& writtenFolder);

// Why the evaluated candidates of a run that ended for `reason` gave no usable solve: the most
// telling of their failures' causes and of a limit that ended the run.
ReconstructionFailureCause noUsableSolveCause(
    const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
    ReconstructionTerminationReason reason);

// Records a candidate whose execution failed: the services' evaluation of its failure text and the
// cause of the failure.
void recordFailedCandidate(std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
                           const ReconstructionStrategyServices& services,
                           const ReconstructionAutomaticCandidate& candidate, const OrvaleProject& project,
                           const std::string& text, ReconstructionFailureCause cause);
// The same for a candidate stopped by the resource budget.
void recordBudgetStoppedCandidate(std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
                                  const ReconstructionStrategyServices& services,
                                  const ReconstructionAutomaticCandidate& candidate, const OrvaleProject& project,
                                  const ReconstructionResourceBudgetViolation& violation);

// The shared-sequence path: features and sequence matches once (through the work cache), one
// attempt per candidate, fallbacks, pose clean-up or bounded rescue, then the final decision.
ReconstructionResult runSharedSequenceAutomatic(const ReconstructionRunScope& scope,
                                                const std::filesystem::path& toolURL,
                                                const std::filesystem::path& workingFolder,
                                                const std::filesystem::path& finalFolder,
                                                const OrvaleProject& project, const ReconstructionRunInput& runInput,
                                                const std::vector<ReconstructionAutomaticCandidate>& candidates,
                                                const ReconstructionEventHandler& onEvent,
                                                const ReconstructionStrategyServices& services);

}  // namespace ot
