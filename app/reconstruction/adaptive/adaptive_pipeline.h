#pragma once
// The adaptive sparse pipeline: what a candidate runs in place of its matcher and mapper when the
// run's matching mode is adaptiveSparse. It plans the image pairs (the adaptive plan, with the
// bag-of-words retrieval when the database supports it), builds a first model from them, improves
// a weak model with the targeted repair pass and the bounded exhaustive rescue, keeps the attempt
// that scores best, passes it through the acceptance gate, copies it to "sparse", writes the run
// manifest and levels the scene. A failed first solve starts the rescue.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/adaptive/adaptive_solve_steps.h"
#include "app/reconstruction/adaptive/rescue_pair_plan.h"
#include "app/reconstruction/adaptive/rescue_stage_plan.h"
#include "app/reconstruction/adaptive/run_attempt.h"
#include "app/reconstruction/runner/candidate_execution.h"

namespace ot {

// The event that opens the targeted repair pass: "Starting targeted repair pass: " with the
// weak frames and bridge pairs (only the counts that are at least 1).
ReconstructionEvent announceTargetedRepairPass(std::int64_t excludedCount, std::int64_t pairCount);
// The event that opens the bounded rescue: "{p} rescue pairs" and, from 1, "{w} weak frames".
ReconstructionEvent announceBoundedRescuePass(const std::string& reason, std::int64_t rescuePairCount,
                                              std::int64_t weakFrameCount);

struct StagedRescueOutcome {
  std::optional<ReconstructionAttemptResult> keptAttempt;
  std::vector<ReconstructionImagePair> importedPairs;
  std::vector<ReconstructionRunAttempt> manifestAttempts;
};

// Imports the batches one after another and solves a checkpoint after the last batch of each
// stage (and, without a health report, after the first two batches of each stage). A failed
// checkpoint solve is recorded and skipped; a cancellation or a budget violation of any step ends
// the loop with that error.
StagedRescueOutcome runStagedRescueImport(const AdaptiveAttemptContext& context,
                                          const std::vector<ReconstructionRescueImportBatch>& batches,
                                          const std::string& reason, std::int64_t attemptIndex,
                                          std::int64_t totalPairCount,
                                          const std::vector<std::string>& excludedImageNames,
                                          const std::optional<std::filesystem::path>& imageList, bool hasHealthReport);

// None when the rescue plans no pairs or no checkpoint produced a model. `descriptors` are the
// first plan's: the staged images have not changed, and decoding them all again costs seconds.
std::optional<ReconstructionRescueAttemptResult> runBoundedRescuePass(
    const AdaptiveAttemptContext& context, const std::optional<ReconstructionHealthReport>& healthReport,
    const std::vector<ReconstructionImageDescriptor>& descriptors, const std::vector<ReconstructionPairPlan>& planList,
    std::int64_t attemptIndex, const ReconstructionRetrievalProvider* retrievalProvider);

// `workspace` is the candidate's working folder (holding "database.db"); `sparseFolder` its final
// "sparse" folder. Returns that folder with the kept attempt's health report.
ReconstructionAttemptResult runAdaptiveSparse(const std::filesystem::path& tool, const std::filesystem::path& workspace,
                                              const std::filesystem::path& database,
                                              const StagedReconstructionImages& staged,
                                              const ReconstructionCameraGroupPlan& cameraPlan,
                                              const std::filesystem::path& sparseFolder,
                                              const ReconstructionRunOptions& options,
                                              const ReconstructionEventHandler& onEvent,
                                              const AdaptiveSparseServices& services);

// The same bound to a run: the real tool runner, model files and health analysis.
ReconstructionAttemptResult runAdaptiveSparse(const ReconstructionRunContext& context, const std::filesystem::path& tool,
                                              const ReconstructionWorkspace& workspace,
                                              const std::filesystem::path& database,
                                              const StagedReconstructionImages& staged,
                                              const ReconstructionCameraGroupPlan& cameraPlan,
                                              const std::filesystem::path& sparseFolder,
                                              const ReconstructionRunOptions& options,
                                              const ReconstructionEventHandler& onEvent,
                                              const CancellationToken& cancellation);

// The pipeline in the form the candidate executor takes for the adaptiveSparse mode.
const AdaptiveSparseRunner& standardAdaptiveSparseRunner();

}  // namespace ot
