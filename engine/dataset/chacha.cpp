/*
 * Produces a repeatable stream of random words and bounded numbers from a seed. The constructor
 * expands the seed into the key, refill turns the state into a block of 16 words, and next_u32
 * hands them out in order, so one extra draw shifts all later results.
 */
#include "engine/dataset/chacha.h"

#include <bit>

namespace vrenna::dataset {

namespace {
void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 7);
}
}  // namespace

ChaCha12::ChaCha12(std::uint64_t seed) {
  std::uint64_t s = seed;
  auto pcg32 = [&]() {
    s = s * 6364136223846793005ull + 11634580027462260723ull;
    const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    const auto rot = static_cast<int>(s >> 59);
    return std::rotr(xorshifted, rot);
  };
  state_[0] = 0x61707865;
  state_[1] = 0x3320646e;
  state_[2] = 0x79622d32;
  state_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) state_[4 + i] = pcg32();  // little-endian bytes of each output are the key words
}

void ChaCha12::refill() {
  block_ = state_;
  // Each pass is a column round and a diagonal round, so six passes make twelve rounds.
  for (int i = 0; i < 6; ++i) {
    quarter(block_, 0, 4, 8, 12);
    quarter(block_, 1, 5, 9, 13);
    quarter(block_, 2, 6, 10, 14);
    quarter(block_, 3, 7, 11, 15);
    quarter(block_, 0, 5, 10, 15);
    quarter(block_, 1, 6, 11, 12);
    quarter(block_, 2, 7, 8, 13);
    quarter(block_, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) block_[i] += state_[i];
  // Words 12 and 13 form one 64-bit block counter; the carry moves on when the low word wraps to
  // 0.
  if (++state_[12] == 0) ++state_[13];
  index_ = 0;
}

std::uint32_t ChaCha12::next_u32() {
  if (index_ >= 16) refill();
  return block_[index_++];
}

std::uint32_t ChaCha12::below(std::uint32_t bound) {
  if (bound == 0) return next_u32();
  // For bound 6 the zone is 6 * 2^29 - 1: a quarter of the draws are rejected and each result
  // keeps exactly 2^29 of them.
  const std::uint32_t zone = (bound << std::countl_zero(bound)) - 1;
  for (;;) {
    const std::uint64_t m = static_cast<std::uint64_t>(next_u32()) * bound;
    if (static_cast<std::uint32_t>(m) <= zone) return static_cast<std::uint32_t>(m >> 32);
  }
}

}  // namespace vrenna::dataset
