/*
 * Maps a coefficient count back to its degree by listing the accepted squares, the inverse of
 * sh_coeffs_for_degree for degrees 0 to 4.
 */
#include "engine/render/sh.h"

#include <fmt/format.h>

#include "engine/core/fatal.h"

namespace vrenna::render {

uint32_t sh_degree_from_coeffs(uint32_t num_coeffs) {
  switch (num_coeffs) {
    case 1: return 0;
    case 4: return 1;
    case 9: return 2;
    case 16: return 3;
    case 25: return 4;
    default: core::fatal(fmt::format("Invalid nr. of sh bases {}", num_coeffs));
  }
}

}  // namespace vrenna::render
