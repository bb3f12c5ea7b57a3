/*
 * Builds a reproducible starting set of splats from camera poses and a seed. random_initial_splats
 * checks its input, settles the scene scale, and then draws every random value from a single
 * InitRng, which produces its outputs in batches of four ChaCha blocks. Because all draws share
 * that one sequence, their order is part of the result: adding, dropping or swapping a draw
 * changes everything drawn after it for the same seed.
 */
#include "engine/process/random_init.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vrenna::process {
namespace {

// n must lie in 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers use 16, 12,
// 8 and 7.
inline std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The ChaCha quarter round on four words of x, in place. The additions rely on unsigned
// wrap-around, and each line uses the results of the one before.
inline void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

// Rotates vector v by the unit quaternion q = (x, y, z, w).
std::array<float, 3> rotate(const std::array<float, 4>& q, const std::array<float, 3>& v) {
  // The formula needs a unit quaternion. A quarter turn about z, (0, 0, 0.7071, 0.7071), takes (1,
  // 0, 0) to t = (0, 1.414, 0) and then to (0, 1, 0).
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
  const float tx = 2.0f * (y * v[2] - z * v[1]);
  const float ty = 2.0f * (z * v[0] - x * v[2]);
  const float tz = 2.0f * (x * v[1] - y * v[0]);
  return {v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz), v[2] + w * tz + (x * ty - y * tx)};
}

}  // namespace

InitRng::InitRng(std::uint64_t seed) {
  const std::uint32_t byte = static_cast<std::uint32_t>(seed & 0xFFu);
  // The multiplication copies the byte into all four positions: seed 42 is 0x2A and gives
  // 0x2A2A2A2A.
  const std::uint32_t key_word = byte * 0x01010101u;
  // Listing four values sets the remaining twelve words to zero, which is where the counter and
  // nonce get their start.
  state_ = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  for (int i = 4; i < 12; ++i) state_[i] = key_word;
  // Words 12-13: the 64-bit block counter; 14-15: the nonce (0).
}

void InitRng::refill() {
  for (int block = 0; block < 4; ++block) {
    std::array<std::uint32_t, 16> x = state_;
    // Each pass does a column round and a diagonal round, so six passes make the 12 rounds.
    for (int round = 0; round < 12; round += 2) {
      quarter(x, 0, 4, 8, 12); quarter(x, 1, 5, 9, 13); quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15);
      quarter(x, 0, 5, 10, 15); quarter(x, 1, 6, 11, 12); quarter(x, 2, 7, 8, 13); quarter(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i) buffer_[static_cast<std::size_t>(block * 16 + i)] = x[i] + state_[i];
    // The counter carries into word 13 and is kept between refills, so the first refill covers
    // blocks 0 to 3 and the next one 4 to 7.
    if (++state_[12] == 0) ++state_[13];
  }
  index_ = 0;
}

std::uint32_t InitRng::next_u32() {
  if (index_ >= buffer_.size()) refill();
  return buffer_[index_++];
}

// 8388608 is 2^23, and a float holds every 23-bit integer exactly, so the largest result is
// 8388607/8388608, just below 1.
float InitRng::next_unit() { return static_cast<float>(next_u32() >> 9) * (1.0f / 8388608.0f); }

// Compares every pair of cameras, so the cost grows with the square of their number. Cameras at x
// = 0, 1 and 3 have nearest distances 1, 1 and 2, a mean of 4/3 and a scale of 4. A configured
// value is returned unchecked; random_initial_splats tests it.
float random_init_scene_scale(std::span<const dataset::Camera> cameras, std::optional<float> configured) {
  if (configured) return *configured;
  if (cameras.size() < 2) return 1.0f;
  double sum = 0.0;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    float nearest = std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < cameras.size(); ++j) {
      if (i == j) continue;
      const auto& a = cameras[i].position;
      const auto& b = cameras[j].position;
      const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
      nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    sum += nearest;
  }
  const float mean = static_cast<float>(sum / static_cast<double>(cameras.size()));
  return std::max(3.0f * mean, 1.0f);
}

std::vector<float> sample_means_in_views(std::span<const dataset::Camera> cameras, InitRng& rng, float lo, float hi,
                                         std::size_t count) {
  std::vector<float> means;
  means.reserve(count * 3);
  const auto n = static_cast<float>(cameras.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Needs at least one camera, as size() - 1 would wrap for none. With three cameras a draw of
    // 0.5 gives 1.5 and picks index 1; the min guards the upper end against float rounding.
    const auto index = std::min(static_cast<std::size_t>(rng.next_unit() * n), cameras.size() - 1);
    const auto& camera = cameras[index];
    const auto half_x = static_cast<float>(camera.fov_x * 0.5);
    const auto half_y = static_cast<float>(camera.fov_y * 0.5);
    const float a = std::tan(rng.uniform(-half_x, half_x));
    const float b = std::tan(rng.uniform(-half_y, half_y));
    // Uniform in the logarithm of depth: for limits log(0.05) and log(1), a draw of 0.5 gives
    // about 0.224, not 0.525. d is measured along the viewing axis, so an off-axis point lies
    // farther than d from the camera.
    const float d = std::exp(lo + (hi - lo) * rng.next_unit());
    const auto offset = rotate(camera.rotation, {a * d, b * d, d});
    means.push_back(camera.position[0] + offset[0]);
    means.push_back(camera.position[1] + offset[1]);
    means.push_back(camera.position[2] + offset[2]);
  }
  return means;
}

splat_files::SplatData random_initial_splats(std::span<const dataset::Camera> cameras,
                                             std::optional<float> configured_scale, std::uint64_t seed,
                                             std::size_t count) {
  if (cameras.empty()) throw std::invalid_argument("Random splat initialisation needs at least one training camera");
  for (const auto& c : cameras)
    if (!(c.fov_x > 0.0) || !(c.fov_y > 0.0))
      throw std::invalid_argument("Random splat initialisation needs cameras with fields of view above 0");
  const float x = random_init_scene_scale(cameras, configured_scale);
  if (!(x > 0.0f) || !std::isfinite(x))
    throw std::invalid_argument("Random splat initialisation needs a positive scene scale");

  InitRng rng(seed);
  splat_files::SplatData data;
  data.means = sample_means_in_views(cameras, rng, std::log(0.05f * x), std::log(x), count);
  std::vector<float> colours(count * 3);
  for (auto& c : colours) c = rng.next_unit();
  std::vector<float> rotations(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    float q[4];
    float norm2 = 0.0f;
    for (float& v : q) {
      v = rng.uniform(-1.0f, 1.0f);
      norm2 += v * v;
    }
    // The floor prevents a division by zero when all four draws are close to 0.
    const float norm = std::max(std::sqrt(norm2), 1e-6f);
    for (int k = 0; k < 4; ++k) rotations[i * 4 + static_cast<std::size_t>(k)] = q[k] / norm;
  }
  std::vector<float> opacities(count);
  // Raw values run from -2.1972246 up to about -1.0986123.
  for (auto& o : opacities) o = 1.0986123f * rng.next_unit() - 2.1972246f;
  // One size for all splats and axes. A scale of 1 gives 1/21.54, or about -3.07 as a logarithm;
  // the divisor stays the same when count differs from 10000.
  const float log_scale = std::log(x / std::cbrt(10000.0f));
  data.sh_coeffs = std::move(colours);
  data.rotations = std::move(rotations);
  data.raw_opacities = std::move(opacities);
  data.log_scales = std::vector<float>(count * 3, log_scale);
  return data;
}

}  // namespace vrenna::process
