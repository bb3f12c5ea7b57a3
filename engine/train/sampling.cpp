#include "engine/train/sampling.h"

#include <cmath>
#include <queue>

namespace vrenna::train {

std::vector<std::uint32_t> multinomial_sample(std::span<const float> weights, std::uint32_t k, const RandomU32& rng) {
  if (k == 0) return {};
  // Key ln(u) / w for u uniform in (0, 1]: the k largest keys are a weighted draw without
  // replacement (the same order as u^(1/w), without underflow for small weights). A min-heap of
  // k entries keeps memory proportional to k.
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double w = static_cast<double>(weights[i]);
    if (!std::isfinite(w) || !(w > 0.0)) continue;
    const double u = (static_cast<double>(rng()) + 1.0) / 4294967296.0;  // (0, 1]
    const double key = std::log(u) / w;
    if (heap.size() < k) {
      heap.emplace(key, static_cast<std::uint32_t>(i));
    } else if (key > heap.top().first) {
      heap.pop();
      heap.emplace(key, static_cast<std::uint32_t>(i));
    }
  }
  std::vector<std::uint32_t> out;
  out.reserve(heap.size());
  while (!heap.empty()) {
    out.push_back(heap.top().second);
    heap.pop();
  }
  return out;
}

}  // namespace vrenna::train
