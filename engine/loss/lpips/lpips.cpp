/*
 * Scores how different two images look by running both through the same convolution blocks and
 * comparing the channel-normalised feature maps after each block. One table of block sizes drives
 * the list of expected tensors, the check of a decoded record and the building of the model, so
 * these three must walk blocks, convolutions and heads in the same order. Loading reports a bad
 * record as an error string, while a wrong tensor passed to the scoring code is fatal. Scoring
 * uses filters prepared at loading, and its per-pixel normalisation runs in GPU kernels with a
 * hand-recorded backward pass.
 */
#include "engine/loss/lpips/lpips.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/loss/lpips/embedded_weights.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/nn.h"
#include "engine/tensor/ops.h"
#include "engine/tensor/record.h"
#include "vrenna_lpips_embedded.h"

namespace vrenna::lpips {

using tensor::Shape;
using tensor::Tensor;

namespace {

struct BlockSpec {
  std::size_t convs, in_channels, out_channels;
};
// Each block's in_channels must equal the out_channels of the block before it, and kHeadChannels
// must repeat the out_channels column, since head i weighs the output of block i. The convolution
// counts sum to 13, which gives 26 weight and bias tensors, and the 5 heads bring the record to
// 31.
constexpr BlockSpec kBlocks[] = {{2, 3, 64}, {2, 64, 128}, {3, 128, 256}, {3, 256, 512}, {3, 512, 512}};
constexpr std::size_t kHeadChannels[] = {64, 128, 256, 512, 512};
constexpr float kShift[] = {-0.030f, -0.088f, -0.188f};
constexpr float kScale[] = {0.458f, 0.448f, 0.450f};

// Serves both the forward and the backward entry. The group width of 256 set here is the one
// groups_for divides by, so the two must change together.
gpu::Kernel lpips_kernel(const std::shared_ptr<gpu::Device>& device, std::string_view entry) {
  gpu::KernelSpec spec{.sources = &kernel_sources::embedded_file,
                       .file = "kernels/normalize.cl",
                       .entry = entry,
                       .work_group_size = {256}};
  return device->kernels().get(spec);
}

gpu::Groups groups_for(std::size_t n) {
  // Rounds up so that a partly filled last group still runs: 256 items give 1 group, 257 give 2,
  // and 0 give 0. The division comes before the narrowing to 32 bits.
  return gpu::fold_workgroup_count(static_cast<std::uint32_t>((n + 255) / 256));
}

std::string block_counts_text(const std::vector<std::size_t>& convs, std::size_t heads) {
  return fmt::format("blocks of {} convolutions and {} heads", fmt::join(convs, ", "), heads);
}

// Parses "<prefix><index>.<rest>", giving index and rest.
bool parse_indexed(std::string_view name, std::string_view prefix, std::size_t& index, std::string_view& rest) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  const auto* end = name.data() + name.size();
  // For an unsigned index from_chars accepts neither a sign nor leading space, and p stops at the
  // first character that is not a digit. "blocks.2.convs.1.weight" with prefix "blocks." gives
  // index 2 and rest "convs.1.weight", ready for a second call with "convs.". A name that ends
  // right after the digits is refused.
  const auto [p, ec] = std::from_chars(name.data(), end, index);
  if (ec != std::errc() || p == name.data() || p == end || *p != '.') return false;
  rest = std::string_view(p + 1, end);
  return true;
}

// The record's list lengths (convolutions per block, heads) as far as its names tell them, so a
// record of another network shape is refused with the shape it has.
std::expected<void, std::string> check_list_lengths(const tensor::record::Record& record) {
  std::vector<std::size_t> convs;
  std::size_t heads = 0;
  for (const auto& t : record.tensors) {
    std::size_t b = 0, h = 0, c = 0;
    std::string_view rest, member;
    // The limit of 64 bounds the resize below, so a huge index in a name cannot ask for a huge
    // list.
    if (parse_indexed(t.name, "blocks.", b, rest) && parse_indexed(rest, "convs.", c, member) &&
        (member == "weight" || member == "bias") && b < 64 && c < 64) {
      if (convs.size() <= b) convs.resize(b + 1, 0);
      // The highest index plus one counts as the length, whatever order the names come in. A gap
      // in the numbering is not seen here; the name-by-name comparison in load_vgg_record_from
      // finds it.
      convs[b] = std::max(convs[b], c + 1);
    } else if (parse_indexed(t.name, "heads.", h, member) && member == "weight" && h < 64) {
      heads = std::max(heads, h + 1);
    } else {
      return std::unexpected(fmt::format("the record holds a tensor the network does not have: '{}'", t.name));
    }
  }
  std::vector<std::size_t> expected;
  for (const auto& b : kBlocks) expected.push_back(b.convs);
  if (convs != expected || heads != std::size(kHeadChannels))
    return std::unexpected(fmt::format("the record's network has {}, this network has {}", block_counts_text(convs, heads),
                                       block_counts_text(expected, std::size(kHeadChannels))));
  return {};
}

Tensor prepare_input(const LpipsModel& model, const Tensor& image) {
  // [1, H, W, 3] in [0, 1] -> [1, 3, H, W] in the classifier's input range.
  const Tensor chw = tensor::permute(image, {0, 3, 1, 2});
  // Maps [0, 1] to [-1, 1] first, then shifts and scales per channel. A first-channel value of 0.5
  // becomes 0, then (0 + 0.030) / 0.458, about 0.066.
  return (tensor::mul_scalar(chw, 2.0) - 1.0 - model.shift) / model.scale;
}

}  // namespace

std::vector<RecordEntry> vgg_record_layout() {
  std::vector<RecordEntry> out;
  for (std::size_t b = 0; b < std::size(kBlocks); ++b) {
    for (std::size_t c = 0; c < kBlocks[b].convs; ++c) {
      // A block changes the channel count in its first convolution and keeps it afterwards: block
      // 2 starts with a {256, 128, 3, 3} weight and goes on with {256, 256, 3, 3}.
      const std::size_t in = c == 0 ? kBlocks[b].in_channels : kBlocks[b].out_channels;
      const std::size_t o = kBlocks[b].out_channels;
      out.push_back({fmt::format("blocks.{}.convs.{}.weight", b, c), {o, in, 3, 3}});
      out.push_back({fmt::format("blocks.{}.convs.{}.bias", b, c), {o}});
    }
  }
  for (std::size_t h = 0; h < std::size(kHeadChannels); ++h)
    out.push_back({fmt::format("heads.{}.weight", h), {1, kHeadChannels[h], 1, 1}});
  return out;
}

bool weights_embedded() { return !detail::embedded_weight_record().empty(); }

std::expected<LpipsModel, std::string> load_vgg_record(const std::shared_ptr<gpu::Device>& device) {
  const auto bytes = detail::embedded_weight_record();
  if (bytes.empty())
    return std::unexpected(std::string(
        "The perceptual (LPIPS) loss is not available in this build: its network weights are not included. "
        "Set lpips-loss-weight to 0."));
  return load_vgg_record_from(bytes, device);
}

std::expected<LpipsModel, std::string> load_vgg_record_from(std::span<const std::byte> bytes,
                                                            const std::shared_ptr<gpu::Device>& device) {
  auto record = tensor::record::decode(bytes);
  if (!record) return std::unexpected("Should decode state successfully: " + record.error());
  if (auto lengths = check_list_lengths(*record); !lengths)
    return std::unexpected("The perceptual loss weights do not fit the network: " + lengths.error());
  const auto layout = vgg_record_layout();
  // Must come before the loop, which indexes the record's tensors by layout position.
  if (record->tensors.size() != layout.size())
    return std::unexpected(fmt::format("The perceptual loss weights do not fit the network: {} tensors, expected {}",
                                       record->tensors.size(), layout.size()));
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const auto& t = record->tensors[i];
    if (t.name != layout[i].name)
      return std::unexpected(fmt::format(
          "The perceptual loss weights do not fit the network: tensor {} is '{}', expected '{}'", i, t.name, layout[i].name));
    if (t.shape != layout[i].shape)
      return std::unexpected(fmt::format("The perceptual loss weights do not fit the network: '{}' has shape {}, expected {}",
                                         t.name, tensor::shape_text(t.shape), tensor::shape_text(layout[i].shape)));
  }

  // Member by member, list element by list element, in the record's order.
  LpipsModel model;
  std::size_t next = 0;
  // Hands out the tensors strictly in sequence, so the order of the calls below decides which
  // tensor lands where. The checks above guarantee that next stays within the record.
  const auto take = [&] { return tensor::record::to_tensor(record->tensors[next++], device); };
  for (const auto& spec : kBlocks) {
    VggBlock block;
    for (std::size_t c = 0; c < spec.convs; ++c) {
      // With a 3x3 filter and stride 1, a padding of 1 keeps height and width, so the maps shrink
      // only in the pooling between blocks.
      Conv2d conv{.padding = 1};
      conv.weight = take();
      conv.bias = take();
      conv.filters = tensor::nn::prepare_filters(conv.weight);
      block.convs.push_back(std::move(conv));
    }
    model.blocks.push_back(std::move(block));
  }
  for (std::size_t h = 0; h < std::size(kHeadChannels); ++h) {
    Conv2d head{.weight = take(), .padding = 0};
    head.filters = tensor::nn::prepare_filters(head.weight);
    model.heads.push_back(std::move(head));
  }
  model.pool = MaxPool2d{.size = 2};
  // The shape [1, 3, 1, 1] lets the three values broadcast over a [1, 3, H, W] image.
  model.shift = Tensor::from_data(std::vector<float>(std::begin(kShift), std::end(kShift)), {1, 3, 1, 1}, device);
  model.scale = Tensor::from_data(std::vector<float>(std::begin(kScale), std::end(kScale)), {1, 3, 1, 1}, device);
  return model;
}

Tensor normalize_channels(const Tensor& features) {
  if (!features.defined() || features.rank() != 4 || features.dtype() != tensor::DType::F32)
    core::fatal("normalize_channels: expected an f32 feature map [N, C, h, w]");
  const auto& device = features.device();
  const std::size_t n = features.dim(0), c = features.dim(1), pixels = features.dim(2) * features.dim(3);
  // One kernel invocation handles one pixel with all its channels, so the dispatch is sized by
  // pixels and not by values.
  const std::size_t count = n * pixels;
  Tensor out = Tensor::empty(features.shape(), tensor::DType::F32, device);
  Tensor norms = Tensor::empty({n, 1, features.dim(2), features.dim(3)}, tensor::DType::F32, device);
  const auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  // Keeps the sizes of a non-empty map within the 32-bit kernel arguments. A map [1, 64, 4096,
  // 8192] holds exactly 2^31 values and is already refused.
  core::check(features.numel() < (std::size_t{1} << 31), "normalize_channels: feature map too large");
  lpips_kernel(device, "normalize_forward")
      .launch(groups_for(count), features.buffer(), out.buffer(), norms.buffer(), u32(c), u32(pixels), u32(count));
  const Tensor inputs[] = {features};
  // The backward step needs the input values and the norms of the forward pass, so the closure
  // keeps both; the detached map brings no recorded history with it.
  const Tensor f = features.detach();
  return tensor::record_op("normalize_channels", inputs, std::move(out), [f, norms, c, pixels, count, u32](const Tensor& g) {
    Tensor df = Tensor::empty(f.shape(), tensor::DType::F32, f.device());
    lpips_kernel(f.device(), "normalize_backward")
        .launch(groups_for(count), f.buffer(), norms.buffer(), g.buffer(), df.buffer(), u32(c), u32(pixels), u32(count));
    return std::vector<std::optional<Tensor>>{df};
  });
}

Tensor LpipsModel::forward(const Tensor& a, const Tensor& b) const {
  // The order matters: both tensors must be defined before their shapes are compared, and the rank
  // must be 4 before dimension 3 is read.
  if (!a.defined() || !b.defined() || a.shape() != b.shape() || a.rank() != 4 || a.dim(0) != 1 || a.dim(3) != 3 ||
      a.dtype() != tensor::DType::F32 || b.dtype() != tensor::DType::F32)
    core::fatal(fmt::format("LPIPS: expected two f32 images [1, H, W, 3] of one shape, got {} and {}",
                            a.defined() ? tensor::shape_text(a.shape()) : "none",
                            b.defined() ? tensor::shape_text(b.shape()) : "none"));
  Tensor fa = prepare_input(*this, a);
  Tensor fb = prepare_input(*this, b);
  Tensor total = Tensor::zeros({1}, tensor::DType::F32, a.device());
  const std::size_t depth = std::min(blocks.size(), heads.size());
  for (std::size_t i = 0; i < depth; ++i) {
    // Pooling comes before every block but the first and rounds down. A side of 16 shrinks to 8,
    // 4, 2 and 1, so all five blocks count; a side of 15 shrinks to 7, 3, 1 and 0, so the fifth is
    // skipped.
    if (i > 0) {
      fa = tensor::nn::max_pool2d(fa, pool.size);
      fb = tensor::nn::max_pool2d(fb, pool.size);
    }
    // An image under 16 pixels leaves the deeper maps empty; their average over no pixels would
    // be NaN, so they add nothing instead (and so do all deeper ones).
    if (fa.dim(2) == 0 || fa.dim(3) == 0) break;
    for (const Conv2d& conv : blocks[i].convs) {
      // Both images go through the same filters and biases, which is why identical inputs end in a
      // difference of 0.
      fa = tensor::nn::relu(tensor::nn::conv2d(fa, conv.filters, conv.bias, conv.padding));
      fb = tensor::nn::relu(tensor::nn::conv2d(fb, conv.filters, conv.bias, conv.padding));
    }
    const Tensor diff = tensor::square(normalize_channels(fa) - normalize_channels(fb));
    const Tensor weighted = tensor::nn::conv2d(diff, heads[i].filters, heads[i].bias, heads[i].padding);
    // The head leaves one channel, [1, 1, h, w]. Dimension 3 is still valid after averaging over
    // dimension 2 because the reduced dimension stays with size 1; the reshape then drops to the
    // [1] of the total.
    total = total + tensor::mean_dim(tensor::mean_dim(weighted, 2), 3).reshape({1});
  }
  return total;
}

}  // namespace vrenna::lpips
