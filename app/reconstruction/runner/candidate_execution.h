#pragma once
// One reconstruction candidate from the project's photos to a resolved, judged and levelled
// sparse model in its own working folder: staging, camera grouping, features, matching, the
// frozen verified database, the mapper (with the incremental fallback behind a rejected global
// solve), the acceptance gate and the levelling. The working folder and everything in it stay
// for the caller.

#include <filesystem>
#include <functional>

#include "app/common/cancellation.h"
#include "app/projects/project.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"
#include "app/reconstruction/records/run_options.h"

namespace ot {

// Everything after feature extraction in the adaptive sparse mode: pair plan, match import,
// calibration, solve, repair, rescue and levelling, with the sparse root as its output.
using AdaptiveSparseRunner = std::function<ReconstructionAttemptResult(
    const ReconstructionRunContext&, const std::filesystem::path& tool, const ReconstructionWorkspace&,
    const std::filesystem::path& database, const StagedReconstructionImages&, const ReconstructionCameraGroupPlan&,
    const std::filesystem::path& sparseRoot, const ReconstructionRunOptions&, const ReconstructionEventHandler&,
    const CancellationToken&)>;

// The runner of builds without the adaptive pipeline: it refuses with a plain message.
ReconstructionAttemptResult adaptiveSparseUnavailable(const ReconstructionRunContext&, const std::filesystem::path&,
                                                      const ReconstructionWorkspace&, const std::filesystem::path&,
                                                      const StagedReconstructionImages&,
                                                      const ReconstructionCameraGroupPlan&, const std::filesystem::path&,
                                                      const ReconstructionRunOptions&, const ReconstructionEventHandler&,
                                                      const CancellationToken&);

// `mode` is adaptiveSparse, sequence or allPairs. Throws the errors of its steps unchanged.
ReconstructionCandidateExecution executeCandidate(const ReconstructionRunContext& context,
                                                  const std::filesystem::path& tool,
                                                  const ReconstructionWorkspace& workspace, const OrvaleProject& project,
                                                  ReconstructionMatchingMode mode,
                                                  const ReconstructionRunOptions& options,
                                                  const ReconstructionEventHandler& onEvent,
                                                  const CancellationToken& cancellation = {},
                                                  const AdaptiveSparseRunner& runAdaptiveSparse = adaptiveSparseUnavailable);

}  // namespace ot
