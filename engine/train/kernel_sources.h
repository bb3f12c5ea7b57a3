#pragma once
// Where the trainer's kernels find their sources: its own embedded files first, then the
// renderer's, whose shared headers (the 3D filter's maths) they include.

#include "engine/gpu/kernel.h"

namespace vrenna::train {

gpu::SourceLookup train_kernel_sources();

}  // namespace vrenna::train
