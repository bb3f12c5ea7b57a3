#include "engine/tensor/nn.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/gpu/kernel.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/launch.h"

namespace vrenna::tensor::nn {
namespace {

// Column matrices of one band hold at most this many elements (32 MiB of f32 by default).
std::size_t g_band_elements = std::size_t{8} << 20;

void check_map(const Tensor& x, std::string_view op) {
  detail::check_defined(x, op);
  if (x.rank() != 4 || x.dtype() != DType::F32)
    core::fatal(fmt::format("{}: expected an f32 feature map [N, C, H, W], got {} {}", op,
                            dtype_name(x.dtype()), shape_text(x.shape())));
}

void check_constant(const Tensor& t, std::string_view op, std::string_view what) {
  if (t.defined() && t.is_tracked())
    core::fatal(fmt::format("{}: the {} must be a constant (gradients reach the input only)", op, what));
}

gpu::Kernel nn_kernel(const std::shared_ptr<gpu::Device>& device, std::string_view entry) {
  return detail::tensor_kernel(device, "kernels/nn.cl", entry, gpu::Defines{});
}

std::uint32_t u32(std::size_t v) { return detail::kernel_count(v); }

// Rows of C per invocation of the product kernel; 16 columns each.
constexpr std::uint32_t kGemmRows = 8;
constexpr std::uint32_t kGemmWorkGroup = 16;

// Row-major C[m, n] = op(A)[m, k] * B[k, n], with element offsets and leading dimensions, queued
// on the device's queue. A transposed A only swaps its strides.
void sgemm(bool trans_a, std::size_t m, std::size_t n, std::size_t k, const gpu::Buffer& a, std::size_t a_offset,
           std::size_t lda, const gpu::Buffer& b, std::size_t b_offset, std::size_t ldb, const gpu::Buffer& c,
           std::size_t c_offset, std::size_t ldc) {
  if (m == 0 || n == 0) return;
  const std::size_t col_tiles = (n + 15) / 16, row_tiles = (m + kGemmRows - 1) / kGemmRows;
  const std::size_t tiles = row_tiles * col_tiles;
  gpu::Defines defines;
  defines.set("GEMM_ROWS", kGemmRows);
  gpu::Kernel kernel = tensor::detail::tensor_kernel(c.device(), "kernels/nn.cl", "gemm", defines, kGemmWorkGroup);
  kernel.launch(gpu::fold_workgroup_count(u32((tiles + kGemmWorkGroup - 1) / kGemmWorkGroup)), a, u32(a_offset),
                u32(trans_a ? 1 : lda), u32(trans_a ? lda : 1), b, u32(b_offset), u32(ldb), c, u32(c_offset), u32(ldc),
                u32(m), u32(n), u32(k), u32(col_tiles));
}

struct ConvGeometry {
  std::size_t n = 0, c = 0, h = 0, w = 0;  // input
  std::size_t o = 0, k = 0, pad = 0;        // filters
  std::size_t ho = 0, wo = 0;               // output
  std::size_t ckk() const { return c * k * k; }
  bool pointwise() const { return k == 1 && pad == 0; }
  // Output rows per band, so a band's column matrix stays within the band limit.
  std::size_t band_rows() const {
    const std::size_t per_row = std::max<std::size_t>(ckk() * wo, 1);
    return std::clamp<std::size_t>(g_band_elements / per_row, 1, std::max<std::size_t>(ho, 1));
  }
};

Tensor conv_forward(const Tensor& x, const Tensor& weight, const Tensor& bias, const ConvGeometry& g) {
  const auto& device = x.device();
  Tensor out = Tensor::empty({g.n, g.o, g.ho, g.wo}, DType::F32, device);
  if (out.numel() == 0) return out;
  const std::size_t plane_in = g.h * g.w, plane_out = g.ho * g.wo;
  if (g.pointwise()) {
    for (std::size_t i = 0; i < g.n; ++i)
      sgemm(false, g.o, plane_out, g.c, weight.buffer(), 0, g.c, x.buffer(), i * g.c * plane_in,
            plane_in, out.buffer(), i * g.o * plane_out, plane_out);
  } else {
    const std::size_t band = g.band_rows();
    gpu::Buffer cols = gpu::Buffer::of<float>(device, g.ckk() * band * g.wo);
    gpu::Kernel im2col = nn_kernel(device, "im2col");
    for (std::size_t i = 0; i < g.n; ++i) {
      for (std::size_t row0 = 0; row0 < g.ho; row0 += band) {
        const std::size_t rows = std::min(band, g.ho - row0);
        const std::size_t pixels = rows * g.wo;
        const std::size_t count = g.ckk() * pixels;
        im2col.launch(detail::elementwise_groups(count), x.buffer(), u32(i * g.c * plane_in), cols, u32(g.c),
                      u32(g.h), u32(g.w), u32(g.wo), u32(g.k), u32(g.pad), u32(row0), u32(pixels));
        sgemm(false, g.o, pixels, g.ckk(), weight.buffer(), 0, g.ckk(), cols, 0, pixels,
              out.buffer(), i * g.o * plane_out + row0 * g.wo, plane_out);
      }
    }
  }
  if (bias.defined()) {
    const std::size_t count = out.numel();
    nn_kernel(device, "add_bias")
        .launch(detail::elementwise_groups(count), out.buffer(), bias.buffer(), u32(g.o), u32(plane_out), u32(count));
  }
  return out;
}

Tensor conv_backward_input(const Tensor& grad, const Tensor& weight, const ConvGeometry& g) {
  const auto& device = grad.device();
  const std::size_t plane_in = g.h * g.w, plane_out = g.ho * g.wo;
  if (g.pointwise()) {
    Tensor dx = Tensor::empty({g.n, g.c, g.h, g.w}, DType::F32, device);
    for (std::size_t i = 0; i < g.n; ++i)
      sgemm(true, g.c, plane_in, g.o, weight.buffer(), 0, g.c, grad.buffer(), i * g.o * plane_out,
            plane_out, dx.buffer(), i * g.c * plane_in, plane_in);
    return dx;
  }
  Tensor dx = Tensor::zeros({g.n, g.c, g.h, g.w}, DType::F32, device);
  if (grad.numel() == 0 || dx.numel() == 0) return dx;
  const std::size_t band = g.band_rows();
  gpu::Buffer dcols = gpu::Buffer::of<float>(device, g.ckk() * band * g.wo);
  gpu::Kernel col2im = nn_kernel(device, "col2im_add");
  for (std::size_t i = 0; i < g.n; ++i) {
    for (std::size_t row0 = 0; row0 < g.ho; row0 += band) {
      const std::size_t rows = std::min(band, g.ho - row0);
      const std::size_t pixels = rows * g.wo;
      sgemm(true, g.ckk(), pixels, g.o, weight.buffer(), 0, g.ckk(), grad.buffer(),
            i * g.o * plane_out + row0 * g.wo, plane_out, dcols, 0, pixels);
      // Input rows this band read: row0 - pad .. row0 + rows - 1 - pad + k - 1, inside the image.
      const std::size_t y0 = row0 > g.pad ? row0 - g.pad : 0;
      const std::size_t y1 = std::min(g.h, row0 + rows + g.k - 1 > g.pad ? row0 + rows + g.k - 1 - g.pad : 0);
      if (y1 <= y0) continue;
      const std::size_t in_rows = y1 - y0;
      const std::size_t count = g.c * in_rows * g.w;
      col2im.launch(detail::elementwise_groups(count), dcols, dx.buffer(), u32(i * g.c * plane_in), u32(g.c),
                    u32(g.h), u32(g.w), u32(g.wo), u32(g.k), u32(g.pad), u32(row0), u32(rows), u32(y0),
                    u32(in_rows));
    }
  }
  return dx;
}

}  // namespace

Tensor conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, std::size_t padding) {
  check_map(x, "conv2d");
  detail::check_defined(weight, "conv2d");
  check_constant(weight, "conv2d", "weight");
  check_constant(bias, "conv2d", "bias");
  if (weight.rank() != 4 || weight.dtype() != DType::F32 || weight.dim(2) != weight.dim(3) || weight.dim(2) == 0 ||
      weight.dim(1) != x.dim(1) || weight.dim(0) == 0 || x.dim(1) == 0)
    core::fatal(fmt::format("conv2d: weight {} does not fit the input {} (expected [O, {}, K, K])",
                            shape_text(weight.shape()), shape_text(x.shape()), x.dim(1)));
  if (bias.defined() && (bias.dtype() != DType::F32 || bias.shape() != Shape{weight.dim(0)}))
    core::fatal(fmt::format("conv2d: bias {} does not fit {} output channels", shape_text(bias.shape()), weight.dim(0)));
  if (x.device() != weight.device() || (bias.defined() && bias.device() != x.device()))
    core::fatal("conv2d: the tensors are on different devices");

  ConvGeometry g{.n = x.dim(0), .c = x.dim(1), .h = x.dim(2), .w = x.dim(3), .o = weight.dim(0), .k = weight.dim(2),
                 .pad = padding};
  g.ho = g.h + 2 * g.pad >= g.k ? g.h + 2 * g.pad - g.k + 1 : 0;
  g.wo = g.w + 2 * g.pad >= g.k ? g.w + 2 * g.pad - g.k + 1 : 0;
  detail::kernel_count(g.n * std::max(g.c * g.h * g.w, g.o * g.ho * g.wo));
  detail::kernel_count(g.ckk() * g.wo);

  Tensor out = conv_forward(x, weight, bias, g);
  const Tensor inputs[] = {x};
  return record_op("conv2d", inputs, std::move(out), [weight, g](const Tensor& grad) {
    return std::vector<std::optional<Tensor>>{conv_backward_input(grad, weight, g)};
  });
}

Tensor relu(const Tensor& x) {
  detail::check_defined(x, "relu");
  if (x.dtype() != DType::F32) core::fatal(fmt::format("relu: expected f32, got {}", dtype_name(x.dtype())));
  const std::size_t n = x.numel();
  Tensor out = Tensor::empty(x.shape(), DType::F32, x.device());
  nn_kernel(x.device(), "relu_forward").launch(detail::elementwise_groups(n), x.buffer(), out.buffer(), u32(n));
  const Tensor inputs[] = {x};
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
  if (size == 0) core::fatal("max_pool2d: the window size must be at least 1");
  const std::size_t planes = x.dim(0) * x.dim(1), h = x.dim(2), w = x.dim(3);
  const std::size_t ho = h / size, wo = w / size;
  Tensor out = Tensor::empty({x.dim(0), x.dim(1), ho, wo}, DType::F32, x.device());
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
    const std::size_t count = dx.numel();
    nn_kernel(grad.device(), "max_pool_backward")
        .launch(detail::elementwise_groups(count), grad.buffer(), which.buffer(), dx.buffer(), u32(planes), u32(h),
                u32(w), u32(h / size), u32(w / size), u32(size));
    return std::vector<std::optional<Tensor>>{dx};
  });
}

namespace tuning {
void set_band_elements(std::size_t elements) { g_band_elements = std::max<std::size_t>(elements, 1); }
}  // namespace tuning

}  // namespace vrenna::tensor::nn
