#include "engine/render/gaussian_splats.h"

#include <fmt/format.h>

#include "engine/core/fatal.h"
#include "engine/render/sh.h"
#include "engine/tensor/ops.h"

namespace vrenna::render {
namespace {

using tensor::Tensor;

void check_width(const Tensor& t, std::size_t width, const char* message) {
  const std::size_t got = t.rank() >= 2 ? t.dim(1) : 0;
  if (got != width) core::fatal(fmt::format("{}: {} != {}", message, got, width));
}

Tensor host_tensor(std::span<const float> data, tensor::Shape shape, const char* what,
                   const std::shared_ptr<gpu::Device>& device) {
  if (data.size() != tensor::shape_numel(shape))
    core::fatal(fmt::format("Splat {} hold {} values, expected {} for shape {}", what, data.size(),
                            tensor::shape_numel(shape), tensor::shape_text(shape)));
  return Tensor::from_data(data, std::move(shape), device);
}

}  // namespace

Splats Splats::from_raw(const Tensor& means, const Tensor& rotations, const Tensor& log_scales, const Tensor& sh_coeffs,
                        const Tensor& raw_opacities, SplatRenderMode render_mode) {
  check_width(means, 3, "Means must be 3D");
  check_width(rotations, 4, "Rotation must be 4D");
  check_width(log_scales, 3, "Scales must be 3D");
  Splats s;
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
  const std::size_t k = n == 0 ? 1 : sh_coeffs.size() / n / 3;
  return from_raw(host_tensor(means, {n, 3}, "means", device), host_tensor(rotations, {n, 4}, "rotations", device),
                  host_tensor(log_scales, {n, 3}, "log-scales", device),
                  host_tensor(sh_coeffs, {n, k, 3}, "SH coefficients", device),
                  host_tensor(raw_opacities, {n}, "opacities", device), render_mode);
}

uint32_t Splats::num_splats() const { return static_cast<uint32_t>(transforms.value().dim(0)); }

uint32_t Splats::sh_degree() const { return sh_degree_from_coeffs(static_cast<uint32_t>(sh_coeffs.value().dim(1))); }

Tensor Splats::scales() const {
  const Tensor t = filter_3d ? apply_3d_filter(transforms.value(), raw_opacities.value(), *filter_3d).first
                             : transforms.value();
  return tensor::exp(tensor::slice(t, 1, 7, 10));
}

Tensor Splats::opacities() const {
  const Tensor r = filter_3d ? apply_3d_filter(transforms.value(), raw_opacities.value(), *filter_3d).second
                             : raw_opacities.value();
  return tensor::sigmoid(r);
}

std::pair<Tensor, Tensor> Splats::apply_3d_filter(const Tensor& transforms, const Tensor& raw_opacities,
                                                  const Tensor& filter) {
  const std::size_t n = transforms.dim(0);
  const Tensor f = filter.detach();
  const Tensor v = tensor::exp(tensor::slice(transforms, 1, 7, 10) * 2.0);
  const Tensor w = v + (f * f).reshape({n, 1});
  const Tensor new_transforms = tensor::cat({tensor::slice(transforms, 1, 0, 7), tensor::log(w) * 0.5}, 1);
  const auto det = [](const Tensor& d) {
    return tensor::slice(d, 1, 0, 1) * tensor::slice(d, 1, 1, 2) * tensor::slice(d, 1, 2, 3);
  };
  const Tensor c = tensor::sqrt(det(v) / det(w)).reshape({n});
  const Tensor p = tensor::clamp(tensor::sigmoid(raw_opacities) * c, 1e-6, 0.999999);
  const Tensor new_raw = tensor::log(p / (-p + 1.0));
  return {new_transforms, new_raw};
}

Splats Splats::bake_3d_filter() && {
  std::optional<Tensor> filter = std::move(filter_3d);
  filter_3d.reset();
  if (filter) {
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
  Tensor next = k < target ? tensor::cat({sh, Tensor::zeros({n, target - k, 3}, tensor::DType::F32, sh.device())}, 1)
                           : tensor::slice(sh, 1, 0, target);
  sh_coeffs.replace(std::move(next));
  return std::move(*this);
}

}  // namespace vrenna::render
