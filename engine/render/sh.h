#pragma once
// Spherical-harmonics degree of a coefficient count.

#include <cstdint>

namespace vrenna::render {

// 1, 4, 9, 16, 25 coefficients per channel give degrees 0 to 4; any other count is fatal
// ("Invalid nr. of sh bases <count>").
uint32_t sh_degree_from_coeffs(uint32_t num_coeffs);

// (degree + 1)^2.
constexpr uint32_t sh_coeffs_for_degree(uint32_t degree) { return (degree + 1) * (degree + 1); }

}  // namespace vrenna::render
