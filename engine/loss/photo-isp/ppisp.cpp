/*
 * Applies the photometric correction with a forward and a backward GPU kernel and joins the two
 * into one differentiable operation. PhotometricIsp::apply creates the parameters when needed,
 * turns a view into a frame row and a camera row, and hands both to apply_ppisp. That runs the
 * forward on detached tensors and records a closure, which later launches the backward kernel,
 * sums its partial results and puts them back into the rows used. The grouping has to be set
 * before apply has any effect. The regulariser and the statistics work on the same parameters
 * without these kernels.
 */
#include "engine/loss/photo-isp/ppisp.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/tensor/ops.h"
#include "vrenna_photo_isp_embedded.h"

namespace vrenna::photo_isp {
namespace {

using tensor::DType;
using tensor::Shape;
using tensor::Tensor;

// Sets the work-group size in the kernel spec and, through pixel_groups, both the dispatch count
// and the number of rows in the partial sums, so the three stay in step.
constexpr std::uint32_t kGroupSize = 64;

// Both passes build their spec here, so equal arguments give the backward kernel the same switches
// as the forward one. A differing switch would yield the gradient of another function.
gpu::KernelSpec kernel_spec(std::string_view file, std::string_view entry, const RgbShape& shape, PpispStages stages,
                            bool with_local) {
  gpu::KernelSpec s{.sources = &kernel_sources::embedded_file, .file = file, .entry = entry,
                    .work_group_size = {kGroupSize, 1, 1}};
  s.defines.set("HAS_ALPHA", shape.channels == 4);
  s.defines.set("WITH_FRAME", stages.frame);
  s.defines.set("WITH_LOCAL", with_local);
  s.defines.set("WITH_VIGNETTING", stages.vignetting);
  s.defines.set("WITH_CRF", stages.crf);
  return s;
}

// Turns the recoverable error of check_rgb_shape into an abort and adds the type test, which that
// function leaves to its callers.
RgbShape checked_shape(const Tensor& rgb) {
  auto shape = check_rgb_shape(rgb);
  if (!shape) core::fatal(shape.error());
  core::check(rgb.dtype() == DType::F32, "ppisp: rgb must be f32");
  return *shape;
}

std::uint32_t pixel_groups(const RgbShape& s) {
  // The product fits 32 bits because check_rgb_shape has bounded h * w * c. Rounding up through
  // the remainder avoids adding 63 first, which could wrap for a very large image. For example,
  // 100 pixels give 1 + 1 = 2 groups and 128 give exactly 2.
  const std::uint32_t pixels = s.h * s.w;
  return pixels / kGroupSize + (pixels % kGroupSize != 0 ? 1u : 0u);
}

void check_params(const Tensor& exposure, const Tensor& local_exposure, const Tensor& vignetting, const Tensor& color,
                  const Tensor& crf, std::uint32_t camera_idx, std::uint32_t frame_idx) {
  // The kernels index rows without bounds checks; an index past a row would read foreign memory.
  const std::size_t frames = exposure.numel();
  // Compares element counts, not shapes. With no frames at all, no index passes.
  core::check(frame_idx < frames && local_exposure.numel() == frames * 9 && color.numel() == frames * 8,
              "ppisp: frame index or frame parameter shapes out of range");
  // The division rounds down, so the product test below is what rejects partial rows: 31 values
  // give 2 groups, and 2 * 15 is not 31.
  const std::size_t groups = vignetting.numel() / 15;
  core::check(camera_idx < groups && vignetting.numel() == groups * 15 && crf.numel() == groups * 12,
              "ppisp: camera index or camera parameter shapes out of range");
}

// A zero tensor of `rows` rows shaped like `row` ([1, ...]) elsewhere, with `row` at `index`.
Tensor place_row(const Tensor& row, std::size_t index, std::size_t rows) {
  // Blocks of zero rows are left out: index 2 of 5 joins two zero rows, the row and two more zero
  // rows, while the only row of a one-row tensor comes back as it is, without a copy through cat.
  Shape rest = row.shape();
  std::vector<Tensor> parts;
  if (index > 0) {
    rest[0] = index;
    parts.push_back(Tensor::zeros(rest, DType::F32, row.device()));
  }
  parts.push_back(row);
  if (index + 1 < rows) {
    rest[0] = rows - index - 1;
    parts.push_back(Tensor::zeros(rest, DType::F32, row.device()));
  }
  return parts.size() == 1 ? row : tensor::cat(std::span<const Tensor>(parts), 0);
}

// mean over all elements of (|x| < delta ? 0.5 x^2 / delta : |x| - 0.5 delta).
Tensor huber_mean(const Tensor& x, double delta) {
  // Both branches give 0.5 * delta at |x| = delta, so the penalty has no jump there. With delta
  // 0.1, an x of 0.05 costs 0.0125 and an x of 0.3 costs 0.25.
  const Tensor a = tensor::abs(x);
  const Tensor quadratic = tensor::square(a) * (0.5 / delta);
  const Tensor linear = a - 0.5 * delta;
  return tensor::mean(tensor::where(tensor::less_scalar(a, delta), quadratic, linear));
}

// The population variance along axis 1 (the colour channels).
Tensor channel_variance(const Tensor& x) {
  // The reduced axis stays with length 1, so the mean broadcasts against x. Channel values 1, 2
  // and 3 give 2/3, and equal channels give 0.
  const Tensor m = tensor::mean_dim(x, 1);
  return tensor::sum_dim(tensor::square(x - m), 1) / static_cast<double>(x.dim(1));
}

}  // namespace

PhotometricIspParams initial_params(std::size_t frames, std::size_t groups,
                                    const std::shared_ptr<gpu::Device>& device) {
  // At least one camera row exists even for a group count of 0, so camera index 0 is valid.
  const std::size_t g = std::max<std::size_t>(groups, 1);
  std::vector<float> crf;
  crf.reserve(g * 12);
  // One identity curve per channel and group: two groups take 6 copies, the 24 values that the [g,
  // 3, 4] tensor needs.
  for (std::size_t i = 0; i < g * 3; ++i) crf.insert(crf.end(), kCrfIdentity.begin(), kCrfIdentity.end());
  return PhotometricIspParams{
      .exposure = tensor::Param(Tensor::zeros({frames}, DType::F32, device)),
      .vignetting = tensor::Param(Tensor::zeros({g, 3, 5}, DType::F32, device)),
      .color = tensor::Param(Tensor::zeros({frames, 8}, DType::F32, device)),
      .local_exposure = tensor::Param(Tensor::zeros({frames, 9}, DType::F32, device)),
      .crf = tensor::Param(Tensor::from_data(crf, {g, 3, 4}, device)),
  };
}

std::expected<RgbShape, std::string> check_rgb_shape(const Tensor& rgb) {
  // The rank has to be known before the third extent is read.
  if (!rgb.defined() || rgb.rank() != 3) return std::unexpected(std::string("rgb must be [h, w, c]"));
  const std::size_t c = rgb.dim(2);
  if (c != 3 && c != 4) return std::unexpected(std::string("rgb must have 3 or 4 channels"));
  // The kernels index elements with 32-bit integers.
  const std::uint64_t elements = std::uint64_t{rgb.dim(0)} * rgb.dim(1) * c;
  // Widening the first factor makes the whole product 64-bit. A 40,000 x 40,000 image with 3
  // channels has 4.8 billion elements, which 32 bits would wrap to about 505 million and let
  // through.
  if (elements > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("rgb too large for the ISP kernels: {}", tensor::shape_text(rgb.shape())));
  return RgbShape{static_cast<std::uint32_t>(rgb.dim(0)), static_cast<std::uint32_t>(rgb.dim(1)),
                  static_cast<std::uint32_t>(c)};
}

Tensor ppisp_forward(const Tensor& exposure, const Tensor& local_exposure, const Tensor& vignetting, const Tensor& color,
                     const Tensor& crf, const Tensor& rgb, std::uint32_t camera_idx, std::uint32_t frame_idx,
                     PpispStages stages, bool with_local) {
  const RgbShape shape = checked_shape(rgb);
  check_params(exposure, local_exposure, vignetting, color, crf, camera_idx, frame_idx);
  Tensor out = Tensor::empty(rgb.shape(), DType::F32, rgb.device());
  // Buffers are passed by position, so their order here must match the kernel's parameters. The
  // kernel comes from the image's device, and the parameter tensors have to live there too.
  rgb.device()
      ->kernels()
      .get(kernel_spec("kernels/ppisp_fwd.cl", "ppisp_fwd_kernel", shape, stages, with_local))
      .launch(gpu::fold_workgroup_count(pixel_groups(shape)), exposure.buffer(), local_exposure.buffer(),
              vignetting.buffer(), color.buffer(), crf.buffer(), rgb.buffer(), out.buffer(), shape.h, shape.w,
              camera_idx, frame_idx, shape.channels);
  return out;
}

PpispBackwardRaw ppisp_backward_raw(const Tensor& exposure, const Tensor& local_exposure, const Tensor& vignetting,
                                    const Tensor& color, const Tensor& crf, const Tensor& rgb, const Tensor& v_out,
                                    std::uint32_t camera_idx, std::uint32_t frame_idx, PpispStages stages,
                                    bool with_local) {
  const RgbShape shape = checked_shape(rgb);
  check_params(exposure, local_exposure, vignetting, color, crf, camera_idx, frame_idx);
  // The kernel is given only the image's extents, so it could not notice a gradient of another
  // size.
  core::check(v_out.shape() == rgb.shape(), "ppisp: the output gradient must have the image's shape");
  const std::uint32_t groups = pixel_groups(shape);
  // Each work-group has its own row of partial sums, so groups need not share a total. A 100 x 100
  // image gives 157 rows, and adding them up is left to the caller.
  PpispBackwardRaw r{.grad_rgb = Tensor::empty(rgb.shape(), DType::F32, rgb.device()),
                     .partials = Tensor::empty({groups, kGradientEntries}, DType::F32, rgb.device())};
  rgb.device()
      ->kernels()
      .get(kernel_spec("kernels/ppisp_bwd.cl", "ppisp_bwd_kernel", shape, stages, with_local))
      .launch(gpu::fold_workgroup_count(groups), exposure.buffer(), local_exposure.buffer(), vignetting.buffer(),
              color.buffer(), crf.buffer(), rgb.buffer(), v_out.buffer(), r.grad_rgb.buffer(), r.partials.buffer(),
              shape.h, shape.w, camera_idx, frame_idx, shape.channels);
  return r;
}

Tensor apply_ppisp(const Tensor& exposure, const Tensor& local_exposure, const Tensor& vignetting, const Tensor& color,
                   const Tensor& crf, const Tensor& rgb, std::uint32_t camera_idx, std::uint32_t frame_idx,
                   PpispStages stages, bool with_local) {
  const Tensor out = ppisp_forward(exposure.detach(), local_exposure.detach(), vignetting.detach(), color.detach(),
                                   crf.detach(), rgb.detach(), camera_idx, frame_idx, stages, with_local);
  // The undetached tensors link the result to the graph. Their order is a contract with the
  // closure below, which returns its gradients in the same sequence.
  const Tensor inputs[] = {exposure, local_exposure, vignetting, color, crf, rgb};
  struct Saved {
    Tensor exposure, local_exposure, vignetting, color, crf, rgb;
  };
  // The closure keeps detached tensors, so it has the values for the backward pass without holding
  // on to the graph behind them.
  Saved saved{exposure.detach(), local_exposure.detach(), vignetting.detach(), color.detach(), crf.detach(),
              rgb.detach()};
  return tensor::record_op(
      "ppisp", inputs, out,
      [saved = std::move(saved), camera_idx, frame_idx, stages, with_local](const Tensor& v_out) {
        const PpispBackwardRaw raw =
            ppisp_backward_raw(saved.exposure, saved.local_exposure, saved.vignetting, saved.color, saved.crf,
                               saved.rgb, v_out.detach(), camera_idx, frame_idx, stages, with_local);
        // The 45 columns are 1 exposure, 9 local field, 15 vignetting, 8 colour and 12 response
        // curve entries, hence the cuts at 1, 10, 25 and 33. Changing this layout means changing
        // the backward kernel and kGradientEntries with it.
        const Tensor total = tensor::sum_dim(raw.partials, 0);  // [1, 45]
        const std::size_t frames = saved.exposure.numel();
        const std::size_t groups = saved.vignetting.dim(0);
        // Keeps the leading axis of length 1 that place_row needs. The camera parameters are
        // reshaped to [1, 3, 5] and [1, 3, 4] first, so that their zero rows get the same inner
        // shape.
        const auto range = [&](std::size_t begin, std::size_t end) { return tensor::slice(total, 1, begin, end); };
        return std::vector<std::optional<Tensor>>{
            place_row(range(0, 1), frame_idx, frames).reshape(saved.exposure.shape()),
            place_row(range(1, 10), frame_idx, frames).reshape(saved.local_exposure.shape()),
            place_row(range(10, 25).reshape({1, 3, 5}), camera_idx, groups).reshape(saved.vignetting.shape()),
            place_row(range(25, 33), frame_idx, frames).reshape(saved.color.shape()),
            place_row(range(33, 45).reshape({1, 3, 4}), camera_idx, groups).reshape(saved.crf.shape()),
            raw.grad_rgb,
        };
      });
}

Tensor regularization(const PhotometricIspParams& params, float weight) {
  // Written as a negated comparison so that a NaN weight also ends here.
  if (!(weight > 0.0f)) return Tensor::zeros({1}, DType::F32, params.exposure.value().device());
  const Tensor exposure = params.exposure.tracked();
  const Tensor local = params.local_exposure.tracked();
  const Tensor vig = params.vignetting.tracked();
  const Tensor color = params.color.tracked();
  const Tensor crf = params.crf.tracked();

  // The mean is taken before the penalty, so only a common offset costs anything: exposures of +1
  // and -1 cancel to 0. The next term instead penalises every local coefficient by itself.
  const Tensor t1 = huber_mean(tensor::abs(tensor::mean(exposure)), 0.1);
  const Tensor t2 = huber_mean(local, 0.01) * 0.25;
  // Entries 0 and 1 of the last axis are the centre's x and y, so this is the mean squared
  // distance of the centre from its start.
  const Tensor t3 = tensor::mean(tensor::sum_dim(tensor::square(tensor::slice(vig, 2, 0, 2)), 2)) * 0.02;
  const Tensor t4 = tensor::mean(channel_variance(vig)) * 0.1;
  // max(x, 0) with no gradient at x = 0, so the start values are a rest point of the penalty.
  const Tensor falloff = tensor::slice(vig, 2, 2, 5);
  const Tensor positive = falloff * tensor::cast(tensor::greater_scalar(falloff.detach(), 0.0), DType::F32);
  const Tensor t5 = tensor::mean(positive) * 0.01;
  // The colour offsets in the kernel's whitened units, [F, 8].
  std::vector<Tensor> columns;
  // Each pass turns one control point's pair of columns into two new ones by a 2 x 2 matrix. The
  // matrices are symmetric, so m01 also serves as the lower left entry and index 4k + 2 is not
  // read. For k = 1 the pass takes columns 2 and 3 with matrix entries 4, 5 and 7.
  for (std::size_t k = 0; k < 4; ++k) {
    const Tensor a = tensor::slice(color, 1, 2 * k, 2 * k + 1);
    const Tensor b = tensor::slice(color, 1, 2 * k + 1, 2 * k + 2);
    const double m00 = kColorMatrices[4 * k], m01 = kColorMatrices[4 * k + 1], m11 = kColorMatrices[4 * k + 3];
    columns.push_back(a * m00 + b * m01);
    columns.push_back(a * m01 + b * m11);
  }
  const Tensor offsets = tensor::cat(std::span<const Tensor>(columns), 1);
  // Averaged over the frames first, as with exposure, so opposite colour shifts in different
  // photos cancel.
  const Tensor t6 = huber_mean(tensor::mean_dim(offsets, 0), 0.005);
  const Tensor t7 = tensor::mean(channel_variance(crf)) * 0.1;
  return (t1 + t2 + t3 + t4 + t5 + t6 + t7) * static_cast<double>(weight);
}

std::pair<float, float> mean_max_abs(const std::vector<float>& values) {
  if (values.empty()) return {0.0f, 0.0f};
  float sum = 0.0f, max = 0.0f;
  for (const float v : values) {
    sum += std::fabs(v);
    // A NaN entry turns the mean into NaN but not the maximum, since std::max keeps its first
    // argument when the comparison fails.
    max = std::max(max, std::fabs(v));
  }
  return {sum / static_cast<float>(values.size()), max};
}

PhotometricIspStats compute_stats(const PhotometricIspParams& params, std::size_t view_count, std::size_t group_count) {
  const auto saturate = [](std::size_t v) {
    // Clamps before narrowing: a plain cast would turn 2^32 into 0.
    return static_cast<std::uint32_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint32_t>::max()));
  };
  PhotometricIspStats s{.view_count = saturate(view_count), .camera_group_count = saturate(group_count)};
  std::vector<float> crf = params.crf.value().to_vector<float>();
  // The last axis of the curve tensor has length 4, so i % 4 selects the matching identity value.
  // Untrained curves then report 0.
  for (std::size_t i = 0; i < crf.size(); ++i) crf[i] -= kCrfIdentity[i % 4];
  std::tie(s.exposure_mean_abs, s.exposure_max_abs) = mean_max_abs(params.exposure.value().to_vector<float>());
  std::tie(s.local_exposure_mean_abs, s.local_exposure_max_abs) =
      mean_max_abs(params.local_exposure.value().to_vector<float>());
  std::tie(s.color_mean_abs, s.color_max_abs) = mean_max_abs(params.color.value().to_vector<float>());
  std::tie(s.vignetting_mean_abs, s.vignetting_max_abs) = mean_max_abs(params.vignetting.value().to_vector<float>());
  std::tie(s.crf_delta_mean_abs, s.crf_delta_max_abs) = mean_max_abs(crf);
  return s;
}

bool PhotometricIsp::set_camera_groups(std::size_t view_count, std::vector<std::size_t> groups,
                                       std::size_t group_count) {
  const std::size_t g = std::max<std::size_t>(group_count, 1);
  // Compares with the adjusted count. The stored count starts at 0 and g is at least 1, so the
  // first call always reports a change. Repeating the same grouping keeps the learned parameters.
  if (view_count == view_count_ && g == group_count_ && groups == groups_) return false;
  params_.reset();
  view_count_ = view_count;
  group_count_ = g;
  groups_ = std::move(groups);
  return true;
}

PhotometricIsp::Indices PhotometricIsp::indices(std::size_t view_index) const {
  core::check(params_.has_value(), "ppisp: indices need parameters");
  const std::size_t frames = params_->exposure.value().numel();
  // View 12 of 10 frames uses frame 9. The subtraction needs at least one frame, and apply creates
  // no parameters for zero views.
  const std::size_t f = std::min(view_index, frames - 1);
  std::size_t g = 0;
  // Until a grouping is set the count is 0, and subtracting 1 from it would wrap around.
  if (group_count_ > 0) {
    g = std::min(group_count_ - 1, f < groups_.size() ? groups_[f] : std::size_t{0});
    // The parameters can be replaced through params(), so their row count is checked apart from
    // the stored group count.
    g = std::min(g, params_->vignetting.value().dim(0) - 1);
  }
  return {static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(g)};
}

Tensor PhotometricIsp::apply(const Tensor& image, std::size_t view_index, bool with_local,
                             const std::shared_ptr<gpu::Device>& device) {
  if (!params_) {
    if (view_count_ == 0) return image;
    // Happens once per grouping: later calls reuse these tensors until set_camera_groups drops
    // them.
    params_ = initial_params(view_count_, group_count_, device);
  }
  const Indices at = indices(view_index);
  return apply_ppisp(params_->exposure.tracked(), params_->local_exposure.tracked(), params_->vignetting.tracked(),
                     params_->color.tracked(), params_->crf.tracked(), image, at.camera, at.frame, PpispStages{},
                     with_local);
}

std::optional<PhotometricIspStats> PhotometricIsp::stats() const {
  if (!params_) return std::nullopt;
  return compute_stats(*params_, view_count_, group_count_);
}

}  // namespace vrenna::photo_isp
