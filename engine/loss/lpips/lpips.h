#pragma once
// The perceptual loss network: the convolution layers of a VGG-16 image classifier with five
// learned linear heads, scoring how different two images look (LPIPS, VGG variant).
//
// Both images pass through five blocks of 3x3 convolutions (each followed by ReLU, a 2x2 max pool
// between blocks); after every block the feature map is normalised per pixel over its channels,
// the squared difference of the two normalised maps is weighted per channel by that block's head
// (a 1x1 convolution to one channel, non-negative weights), averaged over the image, and the five
// averages are summed.
//
// The weights are constants: a backward pass reaches the input images only. They come from a
// tensor record (engine/tensor/record.h) built into the engine at configure time (CMake option
// OT_LPIPS_WEIGHTS); a build without one has no perceptual loss and says so.

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/gpu/device.h"
#include "engine/tensor/nn.h"
#include "engine/tensor/tensor.h"

namespace vrenna::lpips {

// A convolution with stride 1, dilation 1 and one group; `bias` undefined when it has none.
struct Conv2d {
  tensor::Tensor weight;  // [O, C, K, K]
  tensor::Tensor bias;    // [O]
  std::size_t padding = 0;
  tensor::nn::ConvFilters filters;  // `weight` laid out for the kernels, prepared at loading
};

struct VggBlock {
  std::vector<Conv2d> convs;
};

// 2x2 window, stride 2, no padding; holds no weights.
struct MaxPool2d {
  std::size_t size = 2;
};

class LpipsModel {
 public:
  std::vector<VggBlock> blocks;  // five
  std::vector<Conv2d> heads;     // five, one per block
  MaxPool2d pool;

  // The perceptual distance [1] between two images [1, H, W, 3] of equal shape with values in
  // [0, 1]. Symmetric, exactly 0 for identical images, and differentiable with respect to either
  // image when it is tracked. Blocks whose feature map is empty (an image under 16 pixels high or
  // wide leaves nothing after four poolings) add nothing, so tiny images give finite values.
  tensor::Tensor forward(const tensor::Tensor& a, const tensor::Tensor& b) const;

  // Per-channel input scaling, [1, 3, 1, 1] each.
  tensor::Tensor shift;
  tensor::Tensor scale;
};

// One weight tensor of the record in model order: for each block each convolution's weight,
// then its bias; then each head's weight.
struct RecordEntry {
  std::string name;  // "blocks.0.convs.1.weight", "heads.4.weight"
  tensor::Shape shape;
};
// The 31 entries the network expects (14,716,160 values).
std::vector<RecordEntry> vgg_record_layout();

// Whether this build carries the network's weights.
bool weights_embedded();

// The network with the built-in weights on `device`. Fails when the build carries none, or with
// "Should decode state successfully: " and the reader's message when they cannot be decoded, or
// when they do not fit the network.
std::expected<LpipsModel, std::string> load_vgg_record(const std::shared_ptr<gpu::Device>& device);
// The same from a record's bytes.
std::expected<LpipsModel, std::string> load_vgg_record_from(std::span<const std::byte> record,
                                                            const std::shared_ptr<gpu::Device>& device);

// f / (sqrt(sum over channels of f^2) + 1e-10) at every pixel of a map [N, C, h, w].
// Differentiable; a pixel whose channels are all 0 stays 0 with a finite gradient.
tensor::Tensor normalize_channels(const tensor::Tensor& features);

}  // namespace vrenna::lpips
