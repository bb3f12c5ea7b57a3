/*
 * Turns step and state enumerators into string literals through switches without a default label,
 * so the returned views stay valid for the whole run and a compiler that warns about unhandled
 * enumerators can point at a missing case.
 */
#include "app/projects/pipeline_step.h"

namespace ot {

std::string_view pipelineStepName(PipelineStep step) {
  switch (step) {
    case PipelineStep::media: return "media";
    case PipelineStep::reconstruct: return "reconstruct";
    case PipelineStep::train: return "train";
    case PipelineStep::preview: return "preview";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it then
  // reads as the first step.
  return "media";
}

std::string_view pipelineStepTitle(PipelineStep step) {
  switch (step) {
    case PipelineStep::media: return "Media";
    case PipelineStep::reconstruct: return "Reconstruct";
    case PipelineStep::train: return "Train";
    case PipelineStep::preview: return "Inspect";
  }
  return "Media";
}

std::string_view pipelineStepStateLabel(PipelineStepState state) {
  switch (state) {
    case PipelineStepState::needsInput: return "Add media";
    case PipelineStepState::ready: return "Ready";
    case PipelineStepState::waiting: return "Waiting";
    case PipelineStepState::running: return "Running";
    case PipelineStepState::paused: return "Paused";
    case PipelineStepState::complete: return "Done";
    case PipelineStepState::failed: return "Stopped";
  }
  return "Ready";
}

}  // namespace ot
