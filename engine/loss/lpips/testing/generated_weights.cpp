/*
 * Fills the tensors of the network's layout, in layout order, from one seeded generator, so a
 * value depends on the seed and on everything drawn before it. The byte variant encodes that
 * record at the default precision.
 */
#include "engine/loss/lpips/testing/generated_weights.h"

#include <cmath>
#include <random>

#include "engine/loss/lpips/lpips.h"

namespace vrenna::lpips::testing {

tensor::record::Record generated_vgg_record(std::uint32_t seed, tensor::record::Precision precision) {
  std::mt19937 rng(seed);
  tensor::record::Record record{.precision = precision};
  for (const RecordEntry& e : vgg_record_layout()) {
    tensor::record::RecordTensor t{.name = e.name, .shape = e.shape};
    t.values.resize(tensor::shape_numel(e.shape));
    const bool head = e.name.starts_with("heads.");
    const bool bias = e.name.ends_with(".bias");
    const std::size_t fan_in = e.shape.size() == 4 ? e.shape[1] * e.shape[2] * e.shape[3] : 1;
    // A 64 x 3 x 3 x 3 convolution has fan-in 27 and draws within ±sqrt(6/27) = ±0.47.
    const float bound = head ? 2.0f / static_cast<float>(fan_in)
                        : bias ? 0.05f
                               : std::sqrt(6.0f / static_cast<float>(fan_in));
    std::uniform_real_distribution<float> dist(head ? 0.0f : -bound, bound);
    for (float& v : t.values) v = dist(rng);
    record.tensors.push_back(std::move(t));
  }
  return record;
}

std::vector<std::byte> generated_vgg_record_bytes(std::uint32_t seed) {
  return tensor::record::encode(generated_vgg_record(seed));
}

}  // namespace vrenna::lpips::testing
