#pragma once
// Injectable random sources: every random draw of training takes a generator of uniform 32-bit
// words, so tests and seeded runs repeat exactly while the defaults draw from the system.

#include <cstdint>
#include <functional>

namespace vrenna::train {

using RandomU32 = std::function<std::uint32_t()>;

// A generator seeded by the operating system, private to the calling thread.
RandomU32 thread_random();
// A fixed-seed generator (tests, reproducible runs).
RandomU32 seeded_random(std::uint64_t seed);

// Uniform in [0, 1) with 24 random bits.
float uniform_unit(const RandomU32& rng);
// Uniform in [lo, hi); returns lo for an empty range.
float uniform_range(const RandomU32& rng, float lo, float hi);
// Uniform in [0, bound) without bias; bound must be positive.
std::uint32_t uniform_below(const RandomU32& rng, std::uint32_t bound);

}  // namespace vrenna::train
