/*
 * Builds the splat parameters from tensors or host lists and derives render-ready values from
 * them. Host lists are length-checked, uploaded and handed to from_raw, which packs three of the
 * inputs into one ten-column tensor whose column order the accessors and the filter kernels depend
 * on. The optional 3D filter is applied on demand by scales() and opacities(), or folded in for
 * good by bake_3d_filter(); these paths share apply_3d_filter, which also records its own backward
 * pass.
 */
#include "engine/render/gaussian_splats.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/render/render_kernels.h"
#include "engine/render/sh.h"
#include "engine/tensor/ops.h"

namespace vrenna::render {
namespace {

using tensor::Tensor;

// A tensor of rank below 2 counts as width 0, so it is refused with the same message instead of
// being asked for a second dimension it lacks.
void check_width(const Tensor& t, std::size_t width, const char* message) {
  const std::size_t got = t.rank() >= 2 ? t.dim(1) : 0;
  if (got != width) core::fatal(fmt::format("{}: {} != {}", message, got, width));
}

Tensor host_tensor(std::span<const float> data, tensor::Shape shape, const char* what,
                   const std::shared_ptr<gpu::Device>& device) {
  // This is where leftovers from the divisions in from_host_data surface: seven mean values give N
  // = 2, whose shape holds six, so the load stops.
  if (data.size() != tensor::shape_numel(shape))
    core::fatal(fmt::format("Splat {} hold {} values, expected {} for shape {}", what, data.size(),
                            tensor::shape_numel(shape), tensor::shape_text(shape)));
  return Tensor::from_data(data, std::move(shape), device);
}

// Both cover 256 splats a work-group: the forward takes 16 in each invocation's vector lanes, the
// backward one splat an invocation (the compiler vectorises that form itself).
gpu::KernelSpec filter_3d_spec(std::string_view entry, std::uint32_t invocations) {
  // Invocations times splats per invocation must stay at 256, the divisor apply_3d_filter uses to
  // count work-groups.
  return gpu::KernelSpec{.sources = render_kernel_sources(), .file = "kernels/filter_3d.cl", .entry = entry,
                         .work_group_size = {invocations, 1, 1}};
}

}  // namespace

Splats Splats::from_raw(const Tensor& means, const Tensor& rotations, const Tensor& log_scales, const Tensor& sh_coeffs,
                        const Tensor& raw_opacities, SplatRenderMode render_mode) {
  check_width(means, 3, "Means must be 3D");
  check_width(rotations, 4, "Rotation must be 4D");
  check_width(log_scales, 3, "Scales must be 3D");
  Splats s;
  // Detaching cuts the new parameters off from whatever graph produced the inputs. The order of
  // concatenation fixes the columns: means 0-2, rotations 3-6, log-scales 7-9.
  s.transforms = tensor::Param(tensor::cat({means.detach(), rotations.detach(), log_scales.detach()}, 1));
  s.sh_coeffs = tensor::Param(sh_coeffs.detach());
  s.raw_opacities = tensor::Param(raw_opacities.detach());
  s.render_mode = render_mode;
  return s;
}

Splats Splats::from_host_data(std::span<const float> means, std::span<const float> rotations,
                              std::span<const float> log_scales, std::span<const float> sh_coeffs,
                              std::span<const float> raw_opacities, SplatRenderMode render_mode,
                              const std::shared_ptr<gpu::Device>& device) {
  const std::size_t n = means.size() / 3;
  // An empty set would divide by zero, so K is taken as 1. Otherwise two splats with 24 values
  // give K = 24 / 2 / 3 = 4, which is SH degree 1.
  const std::size_t k = n == 0 ? 1 : sh_coeffs.size() / n / 3;
  return from_raw(host_tensor(means, {n, 3}, "means", device), host_tensor(rotations, {n, 4}, "rotations", device),
                  host_tensor(log_scales, {n, 3}, "log-scales", device),
                  host_tensor(sh_coeffs, {n, k, 3}, "SH coefficients", device),
                  host_tensor(raw_opacities, {n}, "opacities", device), render_mode);
}

uint32_t Splats::num_splats() const { return static_cast<uint32_t>(transforms.value().dim(0)); }

uint32_t Splats::sh_degree() const { return sh_degree_from_coeffs(static_cast<uint32_t>(sh_coeffs.value().dim(1))); }

Tensor Splats::scales() const {
  // The filter works on the stored log-scales, so it has to run before the exp. While a filter is
  // set, every call runs it again and keeps just the transforms.
  const Tensor t = filter_3d ? apply_3d_filter(transforms.value(), raw_opacities.value(), *filter_3d).first
                             : transforms.value();
  return tensor::exp(tensor::slice(t, 1, 7, 10));
}

Tensor Splats::opacities() const {
  // The second output of the same filter run, still before the sigmoid. It needs the transforms
  // too, because the opacity change depends on the splat's scales.
  const Tensor r = filter_3d ? apply_3d_filter(transforms.value(), raw_opacities.value(), *filter_3d).second
                             : raw_opacities.value();
  return tensor::sigmoid(r);
}

std::pair<Tensor, Tensor> Splats::apply_3d_filter(const Tensor& transforms, const Tensor& raw_opacities,
                                                  const Tensor& filter) {
  // The rank is tested before dim(0) is read; any other rank leaves n at 0 and is refused by the
  // check that follows.
  const std::size_t n = transforms.rank() == 2 ? transforms.dim(0) : 0;
  if (transforms.rank() != 2 || transforms.dim(1) != 10 || raw_opacities.numel() != n || filter.numel() != n ||
      transforms.dtype() != tensor::DType::F32 || raw_opacities.dtype() != tensor::DType::F32 ||
      filter.dtype() != tensor::DType::F32)
    core::fatal(fmt::format("The 3D filter needs f32 transforms [N, 10], raw opacities [N] and a filter [N], got {}, "
                            "{} and {}",
                            tensor::shape_text(transforms.shape()), tensor::shape_text(raw_opacities.shape()),
                            tensor::shape_text(filter.shape())));
  // Keeps 16 * n within 32 bits, which also covers the ten floats of each transform row. The limit
  // is 268,435,455 splats.
  core::check(n <= std::numeric_limits<std::uint32_t>::max() / 16, "The 3D filter: too many splats");
  const auto& device = transforms.device();
  const auto count = static_cast<std::uint32_t>(n);
  // Rounds up without adding to the count first, so the sum cannot overflow: 256 splats need one
  // group, 257 need two. An empty set still yields one group here, but its launches are skipped.
  const gpu::Groups groups = gpu::fold_workgroup_count(std::max<std::uint32_t>(count / 256 + (count % 256 != 0), 1));
  Tensor out_transforms = Tensor::empty(transforms.shape(), tensor::DType::F32, device);
  Tensor out_raw = Tensor::empty(raw_opacities.shape(), tensor::DType::F32, device);
  if (n > 0)
    device->kernels()
        .get(filter_3d_spec("filter_3d_forward", 16))
        .launch(groups, transforms.buffer(), raw_opacities.buffer(), filter.buffer(), out_transforms.buffer(),
                out_raw.buffer(), count);

  struct Saved {
    Tensor transforms, raw, filter;
  };
  // Gradients are returned for these two inputs, in this order. The filter is saved for the
  // backward pass but not listed, so it receives none.
  const Tensor inputs[] = {transforms, raw_opacities};
  auto outputs = tensor::record_op(
      "filter_3d", inputs, {std::move(out_transforms), std::move(out_raw)},
      [saved = Saved{transforms.detach(), raw_opacities.detach(), filter.detach()}, groups,
       count](const std::vector<std::optional<Tensor>>& grads) {
        const auto& device = saved.transforms.device();
        Tensor v_transforms = Tensor::empty(saved.transforms.shape(), tensor::DType::F32, device);
        Tensor v_raw = Tensor::empty(saved.raw.shape(), tensor::DType::F32, device);
        // An output that got no gradient still needs a buffer to bind. The saved input of the same
        // shape fills the slot, and the matching flag at the end of the launch is passed as 0 to
        // mark it absent.
        const Tensor& g_transforms = grads[0] ? *grads[0] : saved.transforms;
        const Tensor& g_raw = grads[1] ? *grads[1] : saved.raw;
        if (count > 0)
          device->kernels()
              .get(filter_3d_spec("filter_3d_backward", 256))
              .launch(groups, saved.transforms.buffer(), saved.raw.buffer(), saved.filter.buffer(),
                      g_transforms.buffer(), g_raw.buffer(), v_transforms.buffer(), v_raw.buffer(), count,
                      grads[0] ? 1u : 0u, grads[1] ? 1u : 0u);
        return std::vector<std::optional<Tensor>>{std::move(v_transforms), std::move(v_raw)};
      });
  return {std::move(outputs[0]), std::move(outputs[1])};
}

Splats Splats::bake_3d_filter() && {
  std::optional<Tensor> filter = std::move(filter_3d);
  // Moving out of an optional leaves it engaged, so it must be reset; otherwise scales() and
  // opacities() would still see a filter and try to apply it again.
  filter_3d.reset();
  if (filter) {
    // Both results come from one call on the old values, before either parameter is replaced,
    // since the new opacities depend on the unfiltered scales.
    auto [t, r] = apply_3d_filter(transforms.value(), raw_opacities.value(), *filter);
    transforms.replace(std::move(t));
    raw_opacities.replace(std::move(r));
  }
  return std::move(*this);
}

Splats Splats::with_sh_degree(uint32_t degree) && {
  const std::size_t target = sh_coeffs_for_degree(degree);
  const Tensor& sh = sh_coeffs.value();
  const std::size_t n = sh.dim(0), k = sh.dim(1);
  // For degree 2 the target is 9: a set with 4 coefficients gains 5 zero ones, and a set with 16
  // keeps its first 9. An equal count takes the slice, which then spans everything.
  Tensor next = k < target ? tensor::cat({sh, Tensor::zeros({n, target - k, 3}, tensor::DType::F32, sh.device())}, 1)
                           : tensor::slice(sh, 1, 0, target);
  // sh refers to the parameter's current value, so the new tensor is finished before that value is
  // replaced.
  sh_coeffs.replace(std::move(next));
  return std::move(*this);
}

}  // namespace vrenna::render
