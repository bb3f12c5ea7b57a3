/*
 * Builds sources of uniform 32-bit words as closures over an engine, and maps such words to unit,
 * range and bounded draws that work with either source.
 */
#include "engine/train/random.h"

#include <memory>
#include <random>

namespace vrenna::train {

RandomU32 thread_random() {
  return [] {
    // The engine follows the thread that calls the closure, not its creator.
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint32_t>(engine());
  };
}

RandomU32 seeded_random(std::uint64_t seed) {
  // Copies of the closure share this engine and continue one sequence.
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine] { return static_cast<std::uint32_t>((*engine)() >> 32); };
}

float uniform_unit(const RandomU32& rng) { return static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f); }

float uniform_range(const RandomU32& rng, float lo, float hi) {
  if (!(hi > lo)) return lo;
  const float v = lo + (hi - lo) * uniform_unit(rng);
  return v < hi ? v : lo;  // rounding may reach hi; the range is half open
}

std::uint32_t uniform_below(const RandomU32& rng, std::uint32_t bound) {
  // Lemire's widening multiply with rejection.
  std::uint64_t m = static_cast<std::uint64_t>(rng()) * bound;
  auto low = static_cast<std::uint32_t>(m);
  if (low < bound) {
    // This is 2^32 mod bound: 1 for bound 3, where only a low word of 0 is redrawn.
    const std::uint32_t threshold = (0u - bound) % bound;
    while (low < threshold) {
      m = static_cast<std::uint64_t>(rng()) * bound;
      low = static_cast<std::uint32_t>(m);
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace vrenna::train
