#pragma once
// ChaCha12 random numbers seeded from a 64-bit value (the key expanded with PCG32, nonce and
// stream position 0), with a Fisher-Yates shuffle; the same seed gives the same sequence on
// every machine.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vrenna::dataset {

class ChaCha12 {
 public:
  explicit ChaCha12(std::uint64_t seed);
  std::uint32_t next_u32();
  // Uniform in [0, bound) without bias (widening multiply with rejection).
  std::uint32_t below(std::uint32_t bound);
  template <class T>
  void shuffle(std::vector<T>& v) {
    for (std::size_t i = v.size(); i-- > 1;) std::swap(v[i], v[below(static_cast<std::uint32_t>(i + 1))]);
  }

 private:
  void refill();
  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 16> block_{};
  int index_ = 16;
};

}  // namespace vrenna::dataset
