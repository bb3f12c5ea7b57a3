#pragma once
// Zeroing several device buffers at once.

#include <functional>
#include <initializer_list>

#include "engine/gpu/buffer.h"

namespace vrenna::tensor {

// Sets every byte of the buffers to zero with one dispatch: a queued fill runs on one core of a
// CPU device, and each is a command of its own, whose start and end cost every worker thread a
// wake-up. More than eight buffers, or any that is not whole 32-bit words, are filled one by one.
void clear_buffers(std::initializer_list<std::reference_wrapper<const gpu::Buffer>> buffers);

}  // namespace vrenna::tensor
