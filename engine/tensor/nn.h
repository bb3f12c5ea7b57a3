#pragma once
// Neural-network layers on channel-major feature maps [N, C, H, W] (f32).
//
// The layers serve fixed, pre-trained networks: weights and biases are constants, and a backward
// pass yields the gradient of the input only (a gradient reaching a weight is an error of the
// caller, so weights must be untracked). Each layer records itself on the tape when its input is
// tracked and records nothing otherwise.
//
// Convolutions run directly on the input rows, 8 output channels by 16 pixels per invocation in
// vector registers: no column matrix is gathered, and the input gradient is the same kernel with
// flipped filters.
// Broken preconditions (ranks, channel counts, tracked weights) are fatal with a fixed message.

#include <cstddef>

#include "engine/tensor/tensor.h"

namespace vrenna::tensor::nn {

// 2-D convolution with stride 1, dilation 1, one group and `padding` zeros on every side:
// x [N, C, H, W], weight [O, C, K, K] with K up to 17, bias [O] (or an undefined tensor for none); the output is
// [N, O, H + 2 * padding - K + 1, W + 2 * padding - K + 1] (empty when that is not positive).
Tensor conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, std::size_t padding);

// A convolution's filters with the flipped copy its input gradient convolves with. Flipping
// costs a pass over the weights, so a fixed network prepares them once.
struct ConvFilters {
  Tensor weight;         // [O, C, K, K]
  gpu::Buffer backward;  // [C, O, K, K], taps reversed
};
ConvFilters prepare_filters(const Tensor& weight);
Tensor conv2d(const Tensor& x, const ConvFilters& filters, const Tensor& bias, std::size_t padding);

// max(x, 0) element-wise, any shape.
Tensor relu(const Tensor& x);

// Maximum over size x size windows at stride `size`, no padding: [N, C, H, W] gives
// [N, C, H / size, W / size] (rounded down; rows and columns past the last whole window are
// dropped). The gradient goes to the first maximum of each window.
Tensor max_pool2d(const Tensor& x, std::size_t size);

}  // namespace vrenna::tensor::nn
