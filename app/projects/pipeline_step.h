#pragma once
// The four steps of the work on a project, from its media to the finished splat scene, and how
// far each has got. Memory only: nothing stores them.

#include <array>
#include <string_view>

namespace ot {

enum class PipelineStep { media, reconstruct, train, preview };

inline constexpr std::array<PipelineStep, 4> allPipelineSteps{PipelineStep::media, PipelineStep::reconstruct,
                                                              PipelineStep::train, PipelineStep::preview};

// The case name, used wherever a step is written into a text.
std::string_view pipelineStepName(PipelineStep step);
// The title shown for the step ("Inspect" for preview).
std::string_view pipelineStepTitle(PipelineStep step);

enum class PipelineStepState { needsInput, ready, waiting, running, paused, complete, failed };

std::string_view pipelineStepStateLabel(PipelineStepState state);

}  // namespace ot
