#pragma once
// The weight record built into the engine at configure time (CMake option OT_LPIPS_WEIGHTS).

#include <cstddef>
#include <span>

namespace vrenna::lpips::detail {

// The record's bytes; empty when the build carries none.
std::span<const std::byte> embedded_weight_record();

}  // namespace vrenna::lpips::detail
