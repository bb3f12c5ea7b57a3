#pragma once
// The services of a real run: the tool runner, candidate evaluation, sparse models, camera
// plans and media of this application, wired into the strategy's one record of functions.

#include "app/reconstruction/strategy/strategy_services.h"

namespace ot {

ReconstructionStrategyServices makeReconstructionStrategyServices();

}  // namespace ot
