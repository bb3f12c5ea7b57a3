/*
 * Runs convolution, relu and max pooling as kernels on the input's device and records each with a
 * backward that launches a matching kernel. An operation validates its arguments, allocates the
 * output, launches, and then hands record_op a closure with just the data its gradient needs.
 * Gradients flow to the feature map alone, so filters and bias have to be untracked. Convolution
 * uses the same kernel in both directions, the backward one with filters that prepare_filters has
 * flipped beforehand.
 */
#include "engine/tensor/nn.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/gpu/kernel.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/launch.h"

namespace vrenna::tensor::nn {
namespace {

void check_map(const Tensor& x, std::string_view op) {
  detail::check_defined(x, op);
  if (x.rank() != 4 || x.dtype() != DType::F32)
    core::fatal(fmt::format("{}: expected an f32 feature map [N, C, H, W], got {} {}", op,
                            dtype_name(x.dtype()), shape_text(x.shape())));
}

// An undefined tensor passes, which is how a convolution without bias gets through. A tracked one
// is refused because record_op is not given it as an input and its gradient would be lost
// silently.
void check_constant(const Tensor& t, std::string_view op, std::string_view what) {
  if (t.defined() && t.is_tracked())
    core::fatal(fmt::format("{}: the {} must be a constant (gradients reach the input only)", op, what));
}

gpu::Kernel nn_kernel(const std::shared_ptr<gpu::Device>& device, std::string_view entry) {
  return detail::tensor_kernel(device, "kernels/nn.cl", entry, gpu::Defines{});
}

// Narrows a size for a kernel argument and aborts instead of truncating when it does not fit.
std::uint32_t u32(std::size_t v) { return detail::kernel_count(v); }

constexpr std::uint32_t kConvRows = 8;
constexpr std::size_t kMaxKernel = 17;  // CONV_MAX_K of kernels/nn.cl
constexpr std::uint32_t kConvWorkGroup = 16;

struct ConvGeometry {
  std::size_t n = 0, c = 0, h = 0, w = 0;  // input
  std::size_t o = 0, k = 0, pad = 0;        // filters
  std::size_t ho = 0, wo = 0;               // output
};

// out = the convolution of x [n, c, h, w] with filters [o, c, k, k] (and bias) at padding `pad`
// (negative crops), output [n, o, ho, wo].
Tensor convolve(const Tensor& x, const gpu::Buffer& filters, const Tensor& bias, std::size_t n, std::size_t c,
                std::size_t h, std::size_t w, std::size_t o, std::size_t k, long pad, std::size_t ho, std::size_t wo) {
  const auto& device = x.device();
  Tensor out = Tensor::empty({n, o, ho, wo}, DType::F32, device);
  if (out.numel() == 0) return out;
  // A tile covers up to 8 output channels and 16 output columns of one row. For n = 1, o = 20, ho
  // = 32 and wo = 40 that is 3 * 32 * 3 = 288 tiles, or 18 work-groups of 16.
  const std::size_t tiles = n * ((o + kConvRows - 1) / kConvRows) * ho * ((wo + 15) / 16);
  gpu::Defines defines;
  defines.set("CONV_ROWS", kConvRows);
  gpu::Kernel kernel = tensor::detail::tensor_kernel(device, "kernels/nn.cl", "conv2d_direct", defines, kConvWorkGroup);
  // The kernel takes a bias buffer in any case, so without a bias the filters fill that argument
  // and the flag after it is 0.
  kernel.launch(gpu::fold_workgroup_count(u32((tiles + kConvWorkGroup - 1) / kConvWorkGroup)), x.buffer(), filters,
                bias.defined() ? bias.buffer() : filters, u32(bias.defined() ? 1 : 0), out.buffer(), u32(n), u32(c),
                u32(h), u32(w), u32(o), u32(ho), u32(wo), u32(k), static_cast<std::int32_t>(pad));
  return out;
}

gpu::Buffer flip_filters(const Tensor& weight) {
  gpu::Buffer out = gpu::Buffer::of<float>(weight.device(), weight.numel());
  // Three dimensions are enough because prepare_filters has checked that the filters are square.
  nn_kernel(weight.device(), "flip_filters")
      .launch(detail::elementwise_groups(weight.numel()), weight.buffer(), out, u32(weight.dim(0)), u32(weight.dim(1)),
              u32(weight.dim(2)));
  return out;
}

// The input gradient: the convolution of the output gradient with the flipped, transposed
// filters at padding k - 1 - pad, which gives back the input's size.
Tensor conv_backward_input(const Tensor& grad, const gpu::Buffer& flipped, const ConvGeometry& g) {
  const auto& device = grad.device();
  // The output is empty when the filter is larger than the padded input; no output depends on the
  // input then, so its gradient is zero.
  if (grad.numel() == 0) return Tensor::zeros({g.n, g.c, g.h, g.w}, DType::F32, device);
  // Signed, since the result is negative when pad exceeds k - 1: k = 1 with pad = 1 gives -1,
  // which crops the border that the forward pass added.
  const long pad = static_cast<long>(g.k) - 1 - static_cast<long>(g.pad);
  // Input and output swap roles, so o channels go in and c come out. With h = 32, k = 3 and pad =
  // 0 the output has 30 rows, and 30 + 2 * 2 - 3 + 1 gives 32 again.
  return convolve(grad, flipped, Tensor(), g.n, g.o, g.ho, g.wo, g.c, g.k, pad, g.h, g.w);
}

}  // namespace

// Flips the filters once, so that a caller who applies the same weight repeatedly can keep the
// result and skip that launch.
ConvFilters prepare_filters(const Tensor& weight) {
  detail::check_defined(weight, "conv2d");
  if (weight.rank() != 4 || weight.dtype() != DType::F32 || weight.dim(2) != weight.dim(3))
    core::fatal(fmt::format("conv2d: weight {} is not [O, C, K, K]", shape_text(weight.shape())));
  return ConvFilters{.weight = weight, .backward = flip_filters(weight)};
}

// Flips the filters anew on each call, even if no gradient is asked for; the overload taking
// ConvFilters avoids that.
Tensor conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, std::size_t padding) {
  detail::check_defined(weight, "conv2d");
  check_constant(weight, "conv2d", "weight");
  return conv2d(x, prepare_filters(weight), bias, padding);
}

Tensor conv2d(const Tensor& x, const ConvFilters& filters, const Tensor& bias, std::size_t padding) {
  const Tensor& weight = filters.weight;
  check_map(x, "conv2d");
  detail::check_defined(weight, "conv2d");
  check_constant(weight, "conv2d", "weight");
  check_constant(bias, "conv2d", "bias");
  if (weight.rank() != 4 || weight.dtype() != DType::F32 || weight.dim(2) != weight.dim(3) || weight.dim(2) == 0 ||
      weight.dim(1) != x.dim(1) || weight.dim(0) == 0 || x.dim(1) == 0 ||
      weight.dim(2) > kMaxKernel)
    core::fatal(fmt::format("conv2d: weight {} does not fit the input {} (expected [O, {}, K, K], K at most 17)",
                            shape_text(weight.shape()), shape_text(x.shape()), x.dim(1)));
  if (bias.defined() && (bias.dtype() != DType::F32 || bias.shape() != Shape{weight.dim(0)}))
    core::fatal(fmt::format("conv2d: bias {} does not fit {} output channels", shape_text(bias.shape()), weight.dim(0)));
  if (x.device() != weight.device() || (bias.defined() && bias.device() != x.device()))
    core::fatal("conv2d: the tensors are on different devices");

  ConvGeometry g{.n = x.dim(0), .c = x.dim(1), .h = x.dim(2), .w = x.dim(3), .o = weight.dim(0), .k = weight.dim(2),
                 .pad = padding};
  // The comparison guards unsigned arithmetic: h = 2, pad = 0 and k = 5 give 0 rows, where the
  // bare subtraction would wrap to a huge size.
  g.ho = g.h + 2 * g.pad >= g.k ? g.h + 2 * g.pad - g.k + 1 : 0;
  g.wo = g.w + 2 * g.pad >= g.k ? g.w + 2 * g.pad - g.k + 1 : 0;
  // Checks the larger of input and output, because the backward pass writes a tensor of the
  // input's size with the same 32-bit indexing.
  detail::kernel_count(g.n * std::max(g.c * g.h * g.w, g.o * g.ho * g.wo));

  Tensor out = convolve(x, weight.buffer(), bias, g.n, g.c, g.h, g.w, g.o, g.k, static_cast<long>(g.pad), g.ho, g.wo);
  const Tensor inputs[] = {x};
  // Convolution is linear in x, so the backward needs the flipped filters and the sizes but not x
  // itself.
  const gpu::Buffer flipped = filters.backward;
  return record_op("conv2d", inputs, std::move(out), [flipped, g](const Tensor& grad) {
    return std::vector<std::optional<Tensor>>{conv_backward_input(grad, flipped, g)};
  });
}

Tensor relu(const Tensor& x) {
  detail::check_defined(x, "relu");
  if (x.dtype() != DType::F32) core::fatal(fmt::format("relu: expected f32, got {}", dtype_name(x.dtype())));
  const std::size_t n = x.numel();
  Tensor out = Tensor::empty(x.shape(), DType::F32, x.device());
  nn_kernel(x.device(), "relu_forward").launch(detail::elementwise_groups(n), x.buffer(), out.buffer(), u32(n));
  const Tensor inputs[] = {x};
  // The output is enough for the gradient, as relu is positive exactly where its input is. The
  // copy is taken before record_op attaches a node, so the closure does not hold the node that
  // owns it.
  const Tensor saved = out;
  return record_op("relu", inputs, std::move(out), [saved](const Tensor& grad) {
    const std::size_t n = saved.numel();
    Tensor dx = Tensor::empty(saved.shape(), DType::F32, saved.device());
    nn_kernel(saved.device(), "relu_backward")
        .launch(detail::elementwise_groups(n), saved.buffer(), grad.buffer(), dx.buffer(), u32(n));
    return std::vector<std::optional<Tensor>>{dx};
  });
}

Tensor max_pool2d(const Tensor& x, std::size_t size) {
  check_map(x, "max_pool2d");
  // Also keeps the divisions by size below from dividing by zero.
  if (size == 0) core::fatal("max_pool2d: the window size must be at least 1");
  const std::size_t planes = x.dim(0) * x.dim(1), h = x.dim(2), w = x.dim(3);
  // Rounds down, so an incomplete window at the edge is dropped: w = 7 with size = 2 gives 3
  // columns, and the last input column belongs to no window.
  const std::size_t ho = h / size, wo = w / size;
  Tensor out = Tensor::empty({x.dim(0), x.dim(1), ho, wo}, DType::F32, x.device());
  // Filled by the forward launch and read by the backward one, which therefore needs only the
  // shape of x and not its values.
  Tensor which = Tensor::empty({x.dim(0), x.dim(1), ho, wo}, DType::U32, x.device());
  const std::size_t count = out.numel();
  nn_kernel(x.device(), "max_pool_forward")
      .launch(detail::elementwise_groups(count), x.buffer(), out.buffer(), which.buffer(), u32(planes), u32(h),
              u32(w), u32(ho), u32(wo), u32(size));
  const Tensor inputs[] = {x};
  const Shape in_shape = x.shape();
  return record_op("max_pool2d", inputs, std::move(out), [which, in_shape, size](const Tensor& grad) {
    const std::size_t planes = in_shape[0] * in_shape[1], h = in_shape[2], w = in_shape[3];
    Tensor dx = Tensor::empty(in_shape, DType::F32, grad.device());
    // Counts input elements, unlike the forward launch, which has one invocation per output
    // element.
    const std::size_t count = dx.numel();
    nn_kernel(grad.device(), "max_pool_backward")
        .launch(detail::elementwise_groups(count), grad.buffer(), which.buffer(), dx.buffer(), u32(planes), u32(h),
                u32(w), u32(h / size), u32(w / size), u32(size));
    return std::vector<std::optional<Tensor>>{dx};
  });
}

}  // namespace vrenna::tensor::nn
