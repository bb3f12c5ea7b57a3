/*
 * Checks the evaluation metrics against figures worked out by hand and against the training loss,
 * and checks how evaluation images are named and saved. Predictions are float [H, W, 3] tensors,
 * and ground truth is one packed 32-bit word per pixel. The saved PNG is read back with libpng to
 * compare its actual bytes.
 */
#include "engine/train/eval.h"
#include "engine/loss/image_loss.h"
#include "engine/tensor/ops.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace vrenna::train {
namespace {

using tensor::Tensor;

// Red sits in the lowest byte and alpha, fixed at 255, in the highest.
Tensor packed(std::uint32_t h, std::uint32_t w, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint32_t word = r | (g << 8) | (b << 16) | (255u << 24);
  return Tensor::from_data(std::vector<std::uint32_t>(h * w, word), {h, w});
}

TEST(EvalTest, PsnrOfKnownImages) {
  struct Case {
    float pred;
    std::uint8_t gt;
    double psnr;
  };
  // The difference is -1/510, so the expected PSNR is 10 * log10(510^2), about 54.15 dB.
  const double d = 0.5 - 128.0 / 255.0;
  const Case cases[] = {
      {0.0f, 255, 0.0},                            // MSE 1
      {0.5f, 128, 10.0 * std::log10(1.0 / (d * d))},  // one half step off
      {0.0f, 51, 10.0 * std::log10(1.0 / 0.04)},      // 0.2 off: about 13.98 dB
  };
  for (const auto& c : cases) {
    const Tensor pred = Tensor::full({8, 16, 3}, c.pred);
    // The tolerance grows with the figure: 0.001 dB at 0 dB and about 0.055 dB at 54 dB.
    EXPECT_NEAR(eval_psnr(pred, packed(8, 16, c.gt, c.gt, c.gt)).item(), c.psnr, 1e-3 * (1 + c.psnr)) << c.pred;
  }
  // Identical images: SSIM 1 and an infinite PSNR.
  const Tensor same = Tensor::full({16, 16, 3}, 51.0f / 255.0f);
  EXPECT_NEAR(eval_ssim(same, packed(16, 16, 51, 51, 51)).item(), 1.0f, 1e-5);
  EXPECT_GT(eval_psnr(same, packed(16, 16, 51, 51, 51)).item(), 100.0f);  // up to float rounding of byte / 255
}

// PSNR from the plain difference must equal the figure from the fused loss map's L1 channels,
// which it replaced: uneven pixels, values outside [0, 1] and an odd size whose edges the loss's
// windows handle apart.
TEST(EvalTest, PsnrMatchesFusedLossMap) {
  const std::uint32_t h = 13, w = 21;
  std::vector<float> pred(h * w * 3);
  std::vector<std::uint32_t> gt(h * w);
  for (std::uint32_t i = 0; i < h * w; ++i) {
    // The values run from -0.05 to about 1.056, so clamping in only one of the two calculations
    // would show.
    for (std::uint32_t c = 0; c < 3; ++c) pred[i * 3 + c] = static_cast<float>((i * 37 + c * 101) % 283) / 255.0f - 0.05f;
    gt[i] = ((i * 13) % 256) | (((i * 7 + 50) % 256) << 8) | (((i * 29 + 3) % 256) << 16) | ((i % 256) << 24);
  }
  const Tensor p = Tensor::from_data(pred, {h, w, 3});
  const Tensor g = Tensor::from_data(gt, {h, w});
  // With weight 1 on L1 and 0 on SSIM the map holds absolute differences; their squares average to
  // the MSE.
  const Tensor l1 = loss::image_loss_no_grad(p, g, loss::ImageLossConfig{.l1_weight = 1.0f, .ssim_weight = 0.0f});
  const double mse = tensor::mean(tensor::square(l1)).item();
  EXPECT_NEAR(eval_psnr(p, g).item(), 10.0 * std::log10(1.0 / mse), 1e-4);
}

TEST(EvalTest, SampleNamesAndPngFile) {
  EXPECT_EQ(eval_sample_path("/exports", 1000, "frame_0001.jpg"), std::filesystem::path("/exports/eval_1000/frame_0001.jpg.png"));

  // The process id keeps concurrent runs apart. Clearing the directory first also means that
  // saving has to create the missing folders.
  const auto dir = std::filesystem::temp_directory_path() / ("vrenna_eval_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  EvalSample s;
  s.rendered = Tensor::from_data(std::vector<float>{1.2f, 0.5f, -0.1f, 0.0f, 1.0f, 2.0f / 255.0f}, {1, 2, 3});
  const auto path = eval_sample_path(dir, 7, "a.png");
  ASSERT_TRUE(save_eval_sample(s, path));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  // The format must be set before PNG_IMAGE_SIZE, which uses it to compute the buffer size.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 1u);
  // Values are clamped and rounded, not truncated: 1.2 gives 255, -0.1 gives 0, and 0.5 * 255 =
  // 127.5 gives 128.
  EXPECT_EQ(px, (std::vector<std::uint8_t>{255, 128, 0, 0, 255, 2}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vrenna::train
