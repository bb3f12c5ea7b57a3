#pragma once
// The training road's backend over the splat trainer: it owns the training-view loader, the
// per-view cameras refinement reads and the trainer of the current phase, and runs the trainer's
// step, refine and SH-rate updates for the train stream.

#include <memory>

#include "engine/process/train_stream.h"

namespace vrenna::process {

// A backend for the run described by `context`: opens the training-view loader (seed 42, the
// image scale in force at the start) and creates the trainer on the initial splats, telling it
// which training views share a camera. Throws a ProcessError for options the trainer refuses
// (the LPIPS loss in a build without its weights, invalid learning rates).
std::unique_ptr<TrainBackend> make_trainer_backend(const TrainBackendContext& context);

// The factory the process entry hands to `make_train_stream_fn` for real training.
TrainBackendFactory trainer_backend_factory();

}  // namespace vrenna::process
