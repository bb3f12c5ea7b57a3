#pragma once
// Evaluation of one held-out view: the render quantised to 8 bits, scored against the photo by
// PSNR and SSIM, and optionally written as a PNG file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/render/camera.h"
#include "engine/render/gaussian_splats.h"
#include "engine/tensor/tensor.h"

namespace vrenna::train {

struct EvalSample {
  tensor::Tensor rendered;  // [H, W, 3] f32: round(255 r) / 255, not clamped
  tensor::Tensor psnr;      // [1]
  tensor::Tensor ssim;      // [1]
};

// Renders the view over black at the photo's size and scores it. `gt_packed` is [H, W] u32.
EvalSample compute_eval_sample(const render::Splats& splats, const render::Camera& camera,
                               const tensor::Tensor& gt_packed);

// PSNR (peak 1) and mean SSIM of a prediction [H, W, 3] against a packed photo, on the device.
tensor::Tensor eval_psnr(const tensor::Tensor& pred, const tensor::Tensor& gt_packed);
tensor::Tensor eval_ssim(const tensor::Tensor& pred, const tensor::Tensor& gt_packed);

// <folder>/eval_<iteration>/<image name>.png
std::filesystem::path eval_sample_path(const std::filesystem::path& folder, std::uint32_t iteration,
                                       std::string_view image_name);

// Writes the quantised render as an 8-bit RGB PNG (values >= 1 -> 255, else round(max(v, 0) 255)),
// creating missing folders and replacing the file atomically.
std::expected<void, std::string> save_eval_sample(const EvalSample& sample, const std::filesystem::path& path);

// Encodes 8-bit RGB rows as PNG bytes.
std::expected<std::string, std::string> encode_png_rgb8(const std::uint8_t* rgb, std::uint32_t width,
                                                        std::uint32_t height);

}  // namespace vrenna::train
