#pragma once
// Generated weights for the perceptual loss network, in the real record format. The published
// weights are not part of the repository, so tests and benchmarks run the network with these.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/tensor/record.h"

namespace vrenna::lpips::testing {

// A record that fits the network: uniform convolution weights scaled to the fan-in (so features
// neither vanish nor explode through 13 layers), small biases, and non-negative head weights.
tensor::record::Record generated_vgg_record(std::uint32_t seed,
                                            tensor::record::Precision precision = tensor::record::Precision::Half);
std::vector<std::byte> generated_vgg_record_bytes(std::uint32_t seed);

}  // namespace vrenna::lpips::testing
