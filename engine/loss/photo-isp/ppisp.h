#pragma once
// The photometric ISP: learned camera parameters applied to every rendered training image
// before the image loss, so that differences between photos that no static scene explains
// (per-photo exposure and white balance, lens vignetting, each camera's tone curve, optionally a
// smooth brightness field across a photo) are absorbed here instead of in splat colours.
//
// Per-photo ("frame") parameters are indexed by the training view, per-camera parameters by the
// view's camera group. `PhotometricIsp` holds them for the trainer: created lazily at the first
// application, dropped when the camera grouping changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/gpu/device.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/tensor.h"

namespace vrenna::photo_isp {

// Raw response-curve parameters (toe, shoulder, gamma, centre) for which the curve is the
// identity: softplus gives 0.7 and 0.9, so toe = shoulder = gamma = 1, and the centre is 0.5.
inline constexpr std::array<float, 4> kCrfIdentity{0.013658997f, 0.013658997f, 0.37816456f, 0.0f};

// Whitening matrices of the four colour control points (blue, red, green, neutral), each stored
// as (m00, m01, m01, m11).
inline constexpr std::array<float, 16> kColorMatrices{
    0.0480541997f, -0.00436310004f, -0.00436310004f, 0.0481282994f,  //
    0.058056999f,  -0.0179871991f,  -0.0179871991f,  0.0431061015f,  //
    0.0433336012f, -0.0180536993f,  -0.0180536993f,  0.0580499992f,  //
    0.0128368996f, -0.00346540008f, -0.00346540008f, 0.0128157996f};

// Entries of the parameter-gradient vector the backward kernel reduces per work-group.
inline constexpr std::size_t kGradientEntries = 45;

// Which stage groups run; each combination is its own compiled kernel.
struct PpispStages {
  bool frame = true;  // exposure and colour
  bool vignetting = true;
  bool crf = true;
};

// The five trainable tensors, in the order the optimizer updates them. F frames, G groups.
struct PhotometricIspParams {
  tensor::Param exposure;        // [F]
  tensor::Param vignetting;      // [G, 3, 5]: centre x, centre y, r^2, r^4, r^6 per channel
  tensor::Param color;           // [F, 8]: blue, red, green, neutral offsets (whitened units)
  tensor::Param local_exposure;  // [F, 9]: biquadratic field coefficients (stops)
  tensor::Param crf;             // [G, 3, 4]: raw toe, shoulder, gamma, centre per channel
};

// Start values: zeros everywhere but the identity response curve.
PhotometricIspParams initial_params(std::size_t frames, std::size_t groups,
                                    const std::shared_ptr<gpu::Device>& device);

struct RgbShape {
  std::uint32_t h = 0, w = 0, channels = 0;
};
// An image [h, w, c] with c = 3 or 4; otherwise "rgb must be [h, w, c]" or "rgb must have 3 or
// 4 channels".
std::expected<RgbShape, std::string> check_rgb_shape(const tensor::Tensor& rgb);

// The forward on plain tensors: `rgb` corrected with frame row `frame_idx` and group row
// `camera_idx` (both must be in range). Aborts on a malformed `rgb`.
tensor::Tensor ppisp_forward(const tensor::Tensor& exposure, const tensor::Tensor& local_exposure,
                             const tensor::Tensor& vignetting, const tensor::Tensor& color,
                             const tensor::Tensor& crf, const tensor::Tensor& rgb, std::uint32_t camera_idx,
                             std::uint32_t frame_idx, PpispStages stages, bool with_local);

// The backward kernel: the gradient of `rgb` and one row of 45 partial sums per 64 pixels.
struct PpispBackwardRaw {
  tensor::Tensor grad_rgb;  // rgb's shape
  tensor::Tensor partials;  // [ceil(h w / 64), 45]
};
PpispBackwardRaw ppisp_backward_raw(const tensor::Tensor& exposure, const tensor::Tensor& local_exposure,
                                    const tensor::Tensor& vignetting, const tensor::Tensor& color,
                                    const tensor::Tensor& crf, const tensor::Tensor& rgb, const tensor::Tensor& v_out,
                                    std::uint32_t camera_idx, std::uint32_t frame_idx, PpispStages stages,
                                    bool with_local);

// The differentiable correction: any of the six tensors may be tracked; each tracked one gets a
// gradient of its own shape (only the frame and group rows used are non-zero).
tensor::Tensor apply_ppisp(const tensor::Tensor& exposure, const tensor::Tensor& local_exposure,
                           const tensor::Tensor& vignetting, const tensor::Tensor& color, const tensor::Tensor& crf,
                           const tensor::Tensor& rgb, std::uint32_t camera_idx, std::uint32_t frame_idx,
                           PpispStages stages, bool with_local);

// The regulariser, a [1] tensor: weight times the sum of seven terms that keep the parameters
// from drifting where the image loss cannot pin them (average exposure and colour, local field,
// vignetting centre, channel differences, brightening falloff). A weight <= 0 gives an
// untracked [0].
tensor::Tensor regularization(const PhotometricIspParams& params, float weight);

// Mean and maximum of |value| per parameter group, the response curve as its deviation from the
// identity start. Reads the parameters back to the host.
struct PhotometricIspStats {
  std::uint32_t view_count = 0;
  std::uint32_t camera_group_count = 0;
  float exposure_mean_abs = 0.0f, exposure_max_abs = 0.0f;
  float local_exposure_mean_abs = 0.0f, local_exposure_max_abs = 0.0f;
  float color_mean_abs = 0.0f, color_max_abs = 0.0f;
  float vignetting_mean_abs = 0.0f, vignetting_max_abs = 0.0f;
  float crf_delta_mean_abs = 0.0f, crf_delta_max_abs = 0.0f;
};
// (mean |v|, max |v|); an empty list gives (0, 0).
std::pair<float, float> mean_max_abs(const std::vector<float>& values);
PhotometricIspStats compute_stats(const PhotometricIspParams& params, std::size_t view_count,
                                  std::size_t group_count);

// The trainer's ISP state: the camera grouping and the parameters, absent until first use.
class PhotometricIsp {
 public:
  struct Indices {
    std::uint32_t frame = 0;
    std::uint32_t camera = 0;
  };

  // Stores the grouping (a group count of 0 counts as 1). Anything different from what is stored
  // drops the parameters; returns whether it did change, so the owner drops their optimizer too.
  bool set_camera_groups(std::size_t view_count, std::vector<std::size_t> groups, std::size_t group_count);

  std::size_t view_count() const { return view_count_; }
  std::size_t group_count() const { return group_count_; }
  const std::vector<std::size_t>& groups() const { return groups_; }

  std::optional<PhotometricIspParams>& params() { return params_; }
  const std::optional<PhotometricIspParams>& params() const { return params_; }

  // The frame and group rows for a view; requires parameters. The frame is clamped to the last
  // one, the group to the known groups and to the parameter rows; a view beyond the grouping
  // uses group 0.
  Indices indices(std::size_t view_index) const;

  // The corrected image, tracked for gradients of the parameters and the image. Creates the
  // parameters on `device` when there are views and none exist yet; without views the image
  // passes through unchanged.
  tensor::Tensor apply(const tensor::Tensor& image, std::size_t view_index, bool with_local,
                       const std::shared_ptr<gpu::Device>& device);

  // Stats of the current parameters, when they exist.
  std::optional<PhotometricIspStats> stats() const;

 private:
  std::size_t view_count_ = 0;
  std::size_t group_count_ = 0;
  std::vector<std::size_t> groups_;
  std::optional<PhotometricIspParams> params_;
};

}  // namespace vrenna::photo_isp
