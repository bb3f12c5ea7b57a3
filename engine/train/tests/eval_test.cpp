#include "engine/train/eval.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace vrenna::train {
namespace {

using tensor::Tensor;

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
  const double d = 0.5 - 128.0 / 255.0;
  const Case cases[] = {
      {0.0f, 255, 0.0},                            // MSE 1
      {0.5f, 128, 10.0 * std::log10(1.0 / (d * d))},  // one half step off
      {0.0f, 51, 10.0 * std::log10(1.0 / 0.04)},      // 0.2 off: about 13.98 dB
  };
  for (const auto& c : cases) {
    const Tensor pred = Tensor::full({8, 16, 3}, c.pred);
    EXPECT_NEAR(eval_psnr(pred, packed(8, 16, c.gt, c.gt, c.gt)).item(), c.psnr, 1e-3 * (1 + c.psnr)) << c.pred;
  }
  // Identical images: SSIM 1 and an infinite PSNR.
  const Tensor same = Tensor::full({16, 16, 3}, 51.0f / 255.0f);
  EXPECT_NEAR(eval_ssim(same, packed(16, 16, 51, 51, 51)).item(), 1.0f, 1e-5);
  EXPECT_GT(eval_psnr(same, packed(16, 16, 51, 51, 51)).item(), 100.0f);  // up to float rounding of byte / 255
}

TEST(EvalTest, SampleNamesAndPngFile) {
  EXPECT_EQ(eval_sample_path("/exports", 1000, "frame_0001.jpg"), std::filesystem::path("/exports/eval_1000/frame_0001.jpg.png"));

  const auto dir = std::filesystem::temp_directory_path() / ("vrenna_eval_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  EvalSample s;
  s.rendered = Tensor::from_data(std::vector<float>{1.2f, 0.5f, -0.1f, 0.0f, 1.0f, 2.0f / 255.0f}, {1, 2, 3});
  const auto path = eval_sample_path(dir, 7, "a.png");
  ASSERT_TRUE(save_eval_sample(s, path));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 1u);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{255, 128, 0, 0, 255, 2}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vrenna::train
