#pragma once
// The fused L1 + SSIM image loss: a rendered image scored against the packed training photo, one
// loss value per pixel and channel (the callers reduce the map).
//
// Colour channels hold l1_weight * |p - g| + ssim_weight * SSIM (11 x 11 Gaussian window, SSIM
// clamped to [-1, 1]); a fourth prediction channel holds |p - alpha| without weights. The SSIM
// enters with its own sign, so the training weights (1 - s, -s) give the map (1 - s) * L1 - s * SSIM:
// a perfect prediction scores -s per colour channel, not 0. That differs from the textbook
// (1 - s) * L1 + s * (1 - SSIM) only by the constant s, which changes no gradient; anyone who
// reports this loss must say so.
//
// Packed ground truth: [H, W] u32, red in bits 0-7, green 8-15, blue 16-23, alpha 24-31, each
// byte standing for byte / 255 (colour used as stored, never multiplied by alpha here).
//
// Images are [H, W, C] at the entry points; the kernels work channel-major on [C, H, W]. A broken
// precondition (ranks, sizes, element types) is fatal with a fixed message.

#include <array>
#include <optional>

#include "engine/tensor/tensor.h"

namespace vrenna::loss {

struct ImageLossConfig {
  float l1_weight = 1.0f;
  float ssim_weight = 0.0f;
  // Composite the ground truth over this colour before comparing. Pass (0, 0, 0) as absent:
  // compositing over black changes nothing.
  std::optional<std::array<float, 3>> composite_bg;
  // Multiply every loss value by the ground truth's alpha.
  bool mask = false;
};

// The loss map [H, W, C] of a prediction [H, W, C] (C = 3 or 4, f32) against gt_packed [H, W]
// (u32). When the prediction is tracked the map is too, and a backward pass through it reaches
// the prediction (never the ground truth).
tensor::Tensor image_loss_with_grad(const tensor::Tensor& pred, const tensor::Tensor& gt_packed,
                                    const ImageLossConfig& cfg);
// The same for an untracked prediction (evaluation); records nothing. Fatal for a tracked one.
tensor::Tensor image_loss_no_grad(const tensor::Tensor& pred, const tensor::Tensor& gt_packed,
                                  const ImageLossConfig& cfg);

// The weighted mean loss of a prediction [H, W, C] (C = 3 or 4, f32) against gt_packed [H, W]:
// the sum over channels c < C of channel_weights[c] times the mean of the loss map's channel c,
// shape [1]. A channel of weight 0 is not scored and receives no gradient. The value and its
// gradient are computed together (training needs both); a backward pass through the result
// reaches the prediction when it is tracked.
tensor::Tensor image_loss_mean(const tensor::Tensor& pred, const tensor::Tensor& gt_packed, const ImageLossConfig& cfg,
                               const std::array<float, 4>& channel_weights);

// The same value with its gradient with respect to the prediction ([H, W, C], zero in the
// channels of weight 0), untracked: a caller whose loss is this value alone starts its backward
// pass at the prediction with the gradient as the seed, which saves the two dispatches a step of
// a unit seed and of scaling the gradient by it.
struct ImageLossMean {
  tensor::Tensor value;     // [1]
  tensor::Tensor gradient;  // the prediction's shape
};
ImageLossMean image_loss_mean_and_gradient(const tensor::Tensor& pred, const tensor::Tensor& gt_packed,
                                           const ImageLossConfig& cfg, const std::array<float, 4>& channel_weights);

// The launchers on channel-major tensors: pred [C, H, W], gt_packed [H, W], dl_dmap [C, H, W].
tensor::Tensor image_loss_launch(const tensor::Tensor& pred, const tensor::Tensor& gt_packed,
                                 const ImageLossConfig& cfg);
tensor::Tensor image_loss_backward_launch(const tensor::Tensor& pred, const tensor::Tensor& gt_packed,
                                          const tensor::Tensor& dl_dmap, const ImageLossConfig& cfg);

// The packed ground truth as float RGB [H, W, 3], composited over `composite_bg` when given.
tensor::Tensor unpack_gt_rgb(const tensor::Tensor& gt_packed,
                             const std::optional<std::array<float, 3>>& composite_bg);

// A new uninitialised tensor with the shape, element type and device of `t`.
tensor::Tensor empty_like(const tensor::Tensor& t);

}  // namespace vrenna::loss
