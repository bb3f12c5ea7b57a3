#pragma once
// The trainable splat set: means, rotations and log-scales packed into one [N, 10] `transforms`
// parameter, SH colour coefficients [N, K, 3] and raw opacities [N], with an optional per-splat
// 3D smoothing filter and the render mode.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "engine/render/render.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/tensor.h"

namespace vrenna::render {

struct Splats {
  tensor::Param transforms;     // [N, 10]: mean (0-2), quaternion w, x, y, z (3-6), log-scale (7-9)
  tensor::Param sh_coeffs;      // [N, K, 3]
  tensor::Param raw_opacities;  // [N], before the sigmoid
  // Per splat the standard deviation of an isotropic 3D smoothing filter, in the units of the
  // scales. Not a parameter; no constructor sets it.
  std::optional<tensor::Tensor> filter_3d;
  SplatRenderMode render_mode = SplatRenderMode::Default;

  // Fatal unless means, rotations and log-scales have widths 3, 4 and 3.
  static Splats from_raw(const tensor::Tensor& means, const tensor::Tensor& rotations,
                         const tensor::Tensor& log_scales, const tensor::Tensor& sh_coeffs,
                         const tensor::Tensor& raw_opacities, SplatRenderMode render_mode);
  // From splat-major host lists; N = means.size() / 3 and K = sh_coeffs.size() / N / 3 (K = 1 for
  // an empty set). Fatal when a list's length does not fit N.
  static Splats from_host_data(std::span<const float> means, std::span<const float> rotations,
                               std::span<const float> log_scales, std::span<const float> sh_coeffs,
                               std::span<const float> raw_opacities, SplatRenderMode render_mode,
                               const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());

  uint32_t num_splats() const;
  uint32_t sh_degree() const;
  // exp of the log-scales [N, 3] and sigmoid of the raw opacities [N], with the filter folded in.
  tensor::Tensor scales() const;
  tensor::Tensor opacities() const;

  // The transforms and raw opacities with a 3D filter folded in: each variance grows by f^2 and
  // the opacity shrinks so the splat's integrated weight stays. No gradient flows into `filter`.
  static std::pair<tensor::Tensor, tensor::Tensor> apply_3d_filter(const tensor::Tensor& transforms,
                                                                  const tensor::Tensor& raw_opacities,
                                                                  const tensor::Tensor& filter);
  // Folds the filter into the parameters (keeping their identities) and drops it.
  Splats bake_3d_filter() &&;
  // Pads with zero coefficients or cuts to (degree + 1)^2 per channel, keeping the identity.
  Splats with_sh_degree(uint32_t degree) &&;
};

}  // namespace vrenna::render
