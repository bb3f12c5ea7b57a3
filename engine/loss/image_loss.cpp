#include "engine/loss/image_loss.h"

#include <fmt/format.h>

#include <limits>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"
#include "vrenna_loss_embedded.h"

namespace vrenna::loss {
namespace {

using tensor::DType;
using tensor::Tensor;

// The passes of the weighted mean run as rows of `wg` invocations.
gpu::KernelSpec loss_spec_1d(std::string_view file, std::string_view entry, uint32_t wg, const ImageLossConfig& cfg) {
  gpu::KernelSpec s{.sources = &kernel_sources::embedded_file, .file = file, .entry = entry,
                    .work_group_size = {wg, 1, 1}};
  s.defines.set("COMPOSITE", cfg.composite_bg.has_value());
  s.defines.set("MASK", cfg.mask);
  return s;
}

gpu::KernelSpec loss_spec(std::string_view file, std::string_view entry, uint32_t wg, const ImageLossConfig& cfg) {
  gpu::KernelSpec s{.sources = &kernel_sources::embedded_file, .file = file, .entry = entry,
                    .work_group_size = {wg, wg, 1}};
  s.defines.set("COMPOSITE", cfg.composite_bg.has_value());
  s.defines.set("MASK", cfg.mask);
  return s;
}

// Fails with "<message>" and both sides, as an equality assertion does.
void assert_eq(std::size_t left, std::size_t right, std::string_view message) {
  if (left != right) core::fatal(fmt::format("{}: left: {}, right: {}", message, left, right));
}

uint32_t as_u32(std::size_t v, std::string_view what) {
  if (v > std::numeric_limits<uint32_t>::max()) core::fatal(fmt::format("{} too large: {}", what, v));
  return static_cast<uint32_t>(v);
}

uint32_t blocks(uint32_t n, uint32_t size) { return n / size + (n % size != 0); }

// Up to this many pixels the weighted mean's passes take all colour channels at once. 640 x 480
// is within: one channel at a time there kept each pass's planes in cache, but tripled the
// dispatches, and on a CPU device every dispatch wakes all its threads; all three at once took
// about a fifth less time.
constexpr uint64_t kBatchedPixels = 320 * 1024;

std::array<float, 3> background(const ImageLossConfig& cfg) {
  return cfg.composite_bg.value_or(std::array<float, 3>{0.0f, 0.0f, 0.0f});
}

void check_kind(const Tensor& t, DType dtype, std::string_view what) {
  if (!t.defined()) core::fatal(fmt::format("image_loss: {} is undefined", what));
  if (t.dtype() != dtype)
    core::fatal(fmt::format("image_loss: {} must be {}, got {}", what, tensor::dtype_name(dtype),
                            tensor::dtype_name(t.dtype())));
}

// Sizes of the three dimensions, checked for the 32-bit indexing of the kernels and for the
// channels they know (colour planes 0-2 and the alpha plane 3).
struct Chw {
  uint32_t c, h, w;
};

Chw chw_of(const Tensor& pred) {
  Chw d{as_u32(pred.dim(0), "channels"), as_u32(pred.dim(1), "height"), as_u32(pred.dim(2), "width")};
  if (d.c > 4) core::fatal(fmt::format("image_loss supports at most 4 channels, got {}", d.c));
  if (uint64_t{d.c} * d.h * d.w > std::numeric_limits<uint32_t>::max())
    core::fatal(fmt::format("image_loss: image too large ({} x {} x {})", d.c, d.h, d.w));
  return d;
}

// The element types and ranks of a prediction and the packed ground truth, and that the ground
// truth's [H, W] matches the prediction's dimensions y_dim and y_dim + 1.
void check_pair(const Tensor& pred, const Tensor& gt_packed, std::size_t y_dim, std::string_view pred_layout) {
  check_kind(pred, DType::F32, "pred");
  check_kind(gt_packed, DType::U32, "gt_packed");
  assert_eq(pred.rank(), 3, fmt::format("image_loss expects {} pred", pred_layout));
  assert_eq(gt_packed.rank(), 2, "image_loss expects [H, W] gt_packed");
  assert_eq(gt_packed.dim(0), pred.dim(y_dim), "gt_packed height must match pred height");
  assert_eq(gt_packed.dim(1), pred.dim(y_dim + 1), "gt_packed width must match pred width");
}

}  // namespace

Tensor empty_like(const Tensor& t) { return Tensor::empty(t.shape(), t.dtype(), t.device()); }

Tensor image_loss_launch(const Tensor& pred, const Tensor& gt_packed, const ImageLossConfig& cfg) {
  check_pair(pred, gt_packed, 1, "[C, H, W]");
  const Chw d = chw_of(pred);
  Tensor map = empty_like(pred);
  const auto bg = background(cfg);
  pred.device()
      ->kernels()
      .get(loss_spec("kernels/image_loss_forward.cl", "image_loss_forward_kernel", 16, cfg))
      .launch(gpu::Groups{blocks(d.w, 16), blocks(d.h, 16), d.c}, pred.buffer(), gt_packed.buffer(), map.buffer(),
              d.h, d.w, cfg.l1_weight, cfg.ssim_weight, bg[0], bg[1], bg[2]);
  return map;
}

Tensor image_loss_backward_launch(const Tensor& pred, const Tensor& gt_packed, const Tensor& dl_dmap,
                                  const ImageLossConfig& cfg) {
  assert_eq(pred.rank(), 3, "image_loss_backward expects [C, H, W] pred");
  check_kind(dl_dmap, DType::F32, "dl_dmap");
  const Chw d = chw_of(pred);
  Tensor dl_dpred = empty_like(pred);
  const auto bg = background(cfg);
  pred.device()
      ->kernels()
      .get(loss_spec("kernels/image_loss_backward.cl", "image_loss_backward_kernel", 8, cfg))
      .launch(gpu::Groups{blocks(d.w, 8), blocks(d.h, 8), d.c}, pred.buffer(), gt_packed.buffer(),
              dl_dmap.buffer(), dl_dpred.buffer(), d.h, d.w, cfg.l1_weight, cfg.ssim_weight, bg[0], bg[1], bg[2]);
  return dl_dpred;
}

Tensor image_loss_with_grad(const Tensor& pred, const Tensor& gt_packed, const ImageLossConfig& cfg) {
  check_kind(pred, DType::F32, "pred");
  assert_eq(pred.rank(), 3, "image_loss expects [H, W, C] pred");
  // The permutation is recorded like any tensor operation, so its backward transposes the
  // gradient back to [H, W, C].
  const Tensor pred_chw = tensor::permute(pred, {2, 0, 1});
  const Tensor map_chw = image_loss_launch(pred_chw.detach(), gt_packed, cfg);
  const Tensor inputs[] = {pred_chw};
  const Tensor recorded = tensor::record_op(
      "image_loss", inputs, map_chw,
      [saved_pred = pred_chw.detach(), saved_gt = gt_packed, cfg](const Tensor& dl_dmap) {
        return std::vector<std::optional<Tensor>>{image_loss_backward_launch(saved_pred, saved_gt, dl_dmap, cfg)};
      });
  return tensor::permute(recorded, {1, 2, 0});
}

Tensor image_loss_no_grad(const Tensor& pred, const Tensor& gt_packed, const ImageLossConfig& cfg) {
  check_kind(pred, DType::F32, "pred");
  if (pred.is_tracked()) core::fatal("image_loss_no_grad expects an untracked prediction");
  assert_eq(pred.rank(), 3, "image_loss expects [H, W, C] pred");
  const Tensor map_chw = image_loss_launch(tensor::permute(pred, {2, 0, 1}), gt_packed, cfg);
  return tensor::permute(map_chw, {1, 2, 0});
}

ImageLossMean image_loss_mean_and_gradient(const Tensor& pred, const Tensor& gt_packed, const ImageLossConfig& cfg,
                                           const std::array<float, 4>& channel_weights) {
  check_pair(pred, gt_packed, 0, "[H, W, C]");
  const uint32_t h = as_u32(pred.dim(0), "height"), w = as_u32(pred.dim(1), "width");
  const uint32_t c = as_u32(pred.dim(2), "channels");
  if (c < 3 || c > 4) core::fatal(fmt::format("image_loss_mean expects 3 or 4 channels, got {}", c));
  if (uint64_t{c} * h * w > std::numeric_limits<uint32_t>::max())
    core::fatal(fmt::format("image_loss: image too large ({} x {} x {})", h, w, c));
  const auto& device = pred.device();
  // Each channel's mean divides by the pixel count; folding it into the weights leaves the
  // kernel one factor per channel.
  std::array<float, 4> scale{};
  const double pixels = static_cast<double>(h) * static_cast<double>(w);
  for (uint32_t k = 0; k < c; ++k) scale[k] = pixels > 0 ? static_cast<float>(channel_weights[k] / pixels) : 0.0f;
  // Small images run all colour channels in each pass (fewer dispatches, whose fixed cost then
  // dominates); large ones one channel at a time, so that the planes stay within bounds.
  const uint32_t colour = std::min<uint32_t>(c, 3);
  const bool batched = uint64_t{h} * w <= kBatchedPixels;
  const uint32_t z = batched ? colour : 1;
  // Planes per channel: H + 10 rows at a pitch of an odd number of 64-byte lines, at least the
  // width rounded up to whole runs of 16 columns plus 16 words on either side (see the kernels).
  constexpr uint32_t kLanes = 16, kLeft = 16;
  const uint32_t runs = blocks(w, kLanes), ph = h + 10;
  const uint32_t rp = (((runs * kLanes + 2 * kLeft) / 16) | 1u) * 16;
  if (uint64_t{rp} * ph * 5 * z > std::numeric_limits<uint32_t>::max() || uint64_t{rp} * 3 * sizeof(float) > 1u << 20)
    core::fatal(fmt::format("image_loss: image too large ({} x {})", h, w));
  const std::size_t area = std::size_t{rp} * ph * z;
  const gpu::Buffer p_plane = gpu::Buffer::of<float>(device, area);
  const gpu::Buffer t_plane = gpu::Buffer::of<float>(device, area);
  const gpu::Buffer moments = gpu::Buffer::of<float>(device, area * 5);
  const gpu::Buffer sums = gpu::Buffer::of<float>(device, area * 3);
  Tensor grad = Tensor::empty(pred.shape(), DType::F32, device);
  // Each row's scaled loss, colour planes then the alpha plane; their sum is the value, added by
  // the last gradient pass (zero for an empty image).
  const Tensor row_loss = Tensor::empty({std::size_t{h} * c}, DType::F32, device);
  const Tensor value =
      h > 0 && w > 0 ? Tensor::empty({1}, DType::F32, device) : Tensor::zeros({1}, DType::F32, device);
  const auto bg = background(cfg);
  auto kernel = [&](std::string_view entry, uint32_t wg) {
    return device->kernels().get(loss_spec_1d("kernels/image_loss_mean.cl", entry, wg, cfg));
  };
  if (h > 0 && w > 0) {
    const gpu::Kernel planes_moments = kernel("loss_planes_moments", 1),
                      stats_partials = kernel("loss_stats_partials", 1), gradient = kernel("loss_gradient", 1);
    for (uint32_t c0 = 0; c0 < colour; c0 += z) {
      planes_moments.launch(gpu::Groups{1, ph, z}, pred.buffer(), gt_packed.buffer(), p_plane, t_plane, moments, h, w,
                            rp, c, c0, bg[0], bg[1], bg[2]);
      stats_partials.launch(gpu::Groups{1, ph, z}, p_plane, t_plane, moments, sums, pred.buffer(), gt_packed.buffer(),
                            grad.buffer(), row_loss.buffer(), gpu::LocalMemory{3 * std::size_t{rp} * sizeof(float)}, h,
                            w, rp, c, c0, cfg.l1_weight, cfg.ssim_weight, scale[0], scale[1], scale[2], scale[3]);
      const bool last = c0 + z >= colour;
      gradient.launch(gpu::Groups{1, h, z}, p_plane, t_plane, sums, gt_packed.buffer(), grad.buffer(),
                      row_loss.buffer(), value.buffer(), last ? as_u32(row_loss.numel(), "loss rows") : 0u, h, w, rp,
                      c, c0, cfg.l1_weight, cfg.ssim_weight, scale[0], scale[1], scale[2], scale[3]);
    }
  }
  return ImageLossMean{.value = value, .gradient = grad};
}

Tensor image_loss_mean(const Tensor& pred, const Tensor& gt_packed, const ImageLossConfig& cfg,
                       const std::array<float, 4>& channel_weights) {
  auto [value, grad] = image_loss_mean_and_gradient(pred.detach(), gt_packed, cfg, channel_weights);
  if (!pred.is_tracked()) return value;
  const Tensor inputs[] = {pred};
  return tensor::record_op("image_loss_mean", inputs, value, [grad](const Tensor& upstream) {
    Tensor scaled = empty_like(grad);
    const auto n = static_cast<uint32_t>(grad.numel());
    gpu::KernelSpec spec{.sources = &kernel_sources::embedded_file, .file = "kernels/image_loss_mean.cl",
                         .entry = "scale_by_device_scalar", .work_group_size = {256, 1, 1}};
    spec.defines.set("COMPOSITE", false);
    spec.defines.set("MASK", false);
    grad.device()->kernels().get(spec).launch(gpu::fold_workgroup_count(blocks(n, 256)), grad.buffer(),
                                              upstream.buffer(), scaled.buffer(), n);
    return std::vector<std::optional<Tensor>>{scaled};
  });
}

Tensor unpack_gt_rgb(const Tensor& gt_packed, const std::optional<std::array<float, 3>>& composite_bg) {
  check_kind(gt_packed, DType::U32, "gt_packed");
  assert_eq(gt_packed.rank(), 2, "unpack_gt_rgb expects [H, W] gt_packed");
  const uint32_t h = as_u32(gt_packed.dim(0), "height"), w = as_u32(gt_packed.dim(1), "width");
  if (uint64_t{h} * w * 3 > std::numeric_limits<uint32_t>::max())
    core::fatal(fmt::format("unpack_gt_rgb: image too large ({} x {})", h, w));
  Tensor out = Tensor::empty({h, w, 3}, DType::F32, gt_packed.device());
  const ImageLossConfig cfg{.composite_bg = composite_bg};
  const auto bg = background(cfg);
  gt_packed.device()
      ->kernels()
      .get(loss_spec("kernels/unpack_gt_rgb.cl", "unpack_gt_rgb_kernel", 16, cfg))
      .launch(gpu::Groups{blocks(w, 16), blocks(h, 16), 1}, gt_packed.buffer(), out.buffer(), h, w, bg[0], bg[1],
              bg[2]);
  return out;
}

}  // namespace vrenna::loss
