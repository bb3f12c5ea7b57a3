#pragma once
// The services of a real run: the tool runner, candidate evaluation, sparse models, camera
// plans and media of this application, wired into the strategy's one record of functions.

#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/strategy/strategy_services.h"

namespace ot {

ReconstructionStrategyServices makeReconstructionStrategyServices();

// A run with the application's own services (see reconstruction_strategy.h).
ReconstructionResult runReconstruction(const OrvaleProject& project, const ReconstructionRunOptions& options,
                                       ReconstructionMatchingMode matchingMode,
                                       const ReconstructionEventHandler& onEvent,
                                       const CancellationToken& cancellation = {});

}  // namespace ot
