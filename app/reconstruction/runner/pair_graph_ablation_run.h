#pragma once
// Benchmark-only experiments on a run's verified pair graph before the mapper, the frozen
// snapshot of the verified database, and the private database copy of one candidate.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"
#include "app/reconstruction/records/run_options.h"
#include "app/reconstruction/sfm-database/pair_graph_ablation.h"

namespace ot {

// <folder>/.candidate-databases/<id with every character but letters, digits, "-" and "_"
// turned into "-">.db, a fresh copy of the base.
std::filesystem::path candidateDatabaseURL(const std::filesystem::path& baseDatabase, const std::filesystem::path& folder,
                                           const std::string& candidateID);

// Freezes the verified database with the settings that produced it (the tool's digest among
// them) into workspace/"observations"; returns the snapshot's database.
std::filesystem::path captureVerifiedObservationSnapshot(const std::filesystem::path& tool,
                                                         const std::filesystem::path& database,
                                                         const std::filesystem::path& workspace,
                                                         ReconstructionMatchingMode matchingMode,
                                                         const ReconstructionRunOptions& options,
                                                         const ReconstructionCameraGroupPlan& cameraPlan,
                                                         std::int64_t plannedPairCount);

// Applies the mode's one bounded change (added pairs, removed edges or left-out images) and
// returns the plan with the image list the mappers are to use, if any.
ReconstructionPairGraphAblationApplication runPairGraphAblation(
    const ReconstructionRunContext& context, ReconstructionPairGraphAblationMode mode, const std::filesystem::path& tool,
    const std::filesystem::path& workspace, const std::filesystem::path& database,
    const StagedReconstructionImages& stagedImages, const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs,
    const ReconstructionEventHandler& onEvent, const CancellationToken& cancellation = {});

}  // namespace ot
