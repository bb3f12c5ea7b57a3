// The image loss against a double-precision reference of the same definition: the map, the
// gradient (central differences of the reference) through the tape, the ground-truth unpacking
// and the fixed failures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "engine/loss/image_loss.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::loss {
namespace {

using tensor::Shape;
using tensor::Tensor;

// One axis of the SSIM window; the 2-D weight is the product of two entries. The entries sum to 1
// up to float rounding, so the weighted sums below are means without a further division.
constexpr float kGauss[11] = {0.0010283804f, 0.0075987587f, 0.036000773f, 0.109360695f, 0.21300554f, 0.26601174f,
                              0.21300554f,   0.109360695f,  0.036000773f, 0.0075987587f, 0.0010283804f};

struct Image {
  uint32_t h = 0, w = 0, c = 0;
  std::vector<double> pred;  // [H, W, C]
  std::vector<uint32_t> gt;  // [H, W]
};

// Channel c of a packed pixel, with channel 0 in the lowest byte and alpha (c = 3) in the highest.
// The factor is the float 1/255 widened to double, not the exact quotient.
double byte_of(uint32_t p, uint32_t c) { return double((p >> (8 * c)) & 255u) * double(1.0f / 255.0f); }

// The huge upper bounds are cut to the image size by reference_map, so a default Region covers the
// whole image.
struct Region {
  int y0 = 0, y1 = 1 << 30, x0 = 0, x1 = 1 << 30;  // half-open
};

// The loss map [H, W, C] in double precision; outside `region` the map is left at 0.
std::vector<double> reference_map(const Image& im, const ImageLossConfig& cfg, Region region = {}) {
  const auto bg = cfg.composite_bg.value_or(std::array<float, 3>{0, 0, 0});
  auto target = [&](uint32_t c, int y, int x) -> std::pair<double, double> {  // (value, pred)
    // Windows near the border reach outside the image. There the prediction counts as 0 and the
    // target as the background colour, or as 0 when nothing is composited.
    if (y < 0 || x < 0 || y >= int(im.h) || x >= int(im.w)) return {cfg.composite_bg ? double(bg[c]) : 0.0, 0.0};
    const uint32_t p = im.gt[y * im.w + x];
    double v = byte_of(p, c);
    // The stored colour is not multiplied by alpha first; the background is added on top in
    // proportion to the missing alpha. A value of 10/255 with alpha 0 over 0.25 becomes about
    // 0.289.
    if (cfg.composite_bg) v += (1.0 - byte_of(p, 3)) * bg[c];
    return {v, im.pred[(size_t(y) * im.w + x) * im.c + c]};
  };
  std::vector<double> map(im.pred.size());
  // The lower bound is clamped while still signed, because a region around a pixel near the top or
  // left edge starts below 0 and would wrap to a huge unsigned value.
  for (uint32_t y = std::max(region.y0, 0); y < std::min<uint32_t>(im.h, region.y1); ++y)
    for (uint32_t x = std::max(region.x0, 0); x < std::min<uint32_t>(im.w, region.x1); ++x) {
      const double alpha = byte_of(im.gt[y * im.w + x], 3);
      for (uint32_t c = 0; c < im.c; ++c) {
        const size_t i = (size_t(y) * im.w + x) * im.c + c;
        double l;
        if (c == 3) {
          // The alpha channel gets a plain absolute difference; neither the configured weights nor
          // SSIM apply to it.
          l = std::fabs(im.pred[i] - alpha);
        } else {
          // Weighted window sums in this order: prediction, its square, target, its square, and
          // the product of both. Variances and covariance follow from them as mean of product
          // minus product of means.
          double m[5] = {0, 0, 0, 0, 0};
          for (int dy = -5; dy <= 5; ++dy)
            for (int dx = -5; dx <= 5; ++dx) {
              const double g = double(kGauss[5 + dy]) * kGauss[5 + dx];
              const auto [t, p] = target(c, int(y) + dy, int(x) + dx);
              m[0] += g * p;
              m[1] += g * p * p;
              m[2] += g * t;
              m[3] += g * t * t;
              m[4] += g * p * t;
            }
          // Rounding can push a variance of a flat window slightly below 0, so it is cut off
          // there.
          const double vx = std::max(0.0, m[1] - m[0] * m[0]), vy = std::max(0.0, m[3] - m[2] * m[2]);
          const double cxy = m[4] - m[0] * m[2];
          const double ssim = std::clamp((2 * m[0] * m[2] + 1e-4) * (2 * cxy + 9e-4) /
                                             ((m[0] * m[0] + m[2] * m[2] + 1e-4) * (vx + vy + 9e-4)),
                                         -1.0, 1.0);
          // The weight multiplies SSIM itself rather than 1 - SSIM, so a negative weight is what
          // rewards similarity.
          l = cfg.l1_weight * std::fabs(im.pred[i] - target(c, y, x).first) + cfg.ssim_weight * ssim;
        }
        // The mask scales every channel, alpha included, so a fully transparent pixel contributes
        // 0. Its colours still enter the windows of its neighbours.
        map[i] = cfg.mask ? l * alpha : l;
      }
    }
  return map;
}

Image random_image(uint32_t h, uint32_t w, uint32_t c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  Image im{h, w, c, std::vector<double>(size_t(h) * w * c), std::vector<uint32_t>(size_t(h) * w)};
  for (auto& v : im.pred) v = unit(rng);
  for (auto& p : im.gt) {
    uint32_t a = byte(rng);
    if (a < 40) a = 0;  // some fully transparent and some opaque pixels
    if (a > 215) a = 255;
    p = byte(rng) | (byte(rng) << 8) | (byte(rng) << 16) | (a << 24);
  }
  return im;
}

Tensor pred_tensor(const Image& im) {
  return Tensor::from_data(std::vector<float>(im.pred.begin(), im.pred.end()), {im.h, im.w, im.c});
}
Tensor gt_tensor(const Image& im) { return Tensor::from_data(im.gt, {im.h, im.w}); }

struct ConfigCase {
  const char* name;
  ImageLossConfig cfg;
};

// The first two cases isolate one term each, so a failure there points at L1 or SSIM alone; the
// rest mix both and switch compositing and masking on separately and together.
std::vector<ConfigCase> config_cases() {
  return {
      {"l1 only", {.l1_weight = 1.0f, .ssim_weight = 0.0f}},
      {"ssim only", {.l1_weight = 0.0f, .ssim_weight = 1.0f}},
      {"training", {.l1_weight = 0.8f, .ssim_weight = -0.2f}},
      {"training, composite", {.l1_weight = 0.8f, .ssim_weight = -0.2f, .composite_bg = {{0.2f, 0.9f, 0.5f}}}},
      {"training, mask", {.l1_weight = 0.8f, .ssim_weight = -0.2f, .mask = true}},
      {"training, composite and mask",
       {.l1_weight = 0.7f, .ssim_weight = -0.3f, .composite_bg = {{1.0f, 0.0f, 0.25f}}, .mask = true}},
  };
}

TEST(ImageLossTest, MapMatchesReference) {
  for (uint32_t c : {3u, 4u}) {
    const Image im = random_image(21, 35, c, 7 + c);  // partial blocks in both directions
    for (const auto& cc : config_cases()) {
      const auto want = reference_map(im, cc.cfg);
      const Tensor map = image_loss_no_grad(pred_tensor(im), gt_tensor(im), cc.cfg);
      ASSERT_EQ(map.shape(), (Shape{im.h, im.w, c})) << cc.name;
      const auto got = map.to_vector<float>();
      for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5) << cc.name << " element " << i;
    }
  }
}

// Random weights in [-1, 1] reduce the map to one scalar, so a single backward pass yields a
// gradient for each prediction entry. Each is compared with a central difference of the
// double-precision reference, where a step of 1e-4 is not drowned by float rounding.
TEST(ImageLossTest, GradientMatchesFiniteDifferences) {
  const Image im = random_image(13, 19, 4, 3);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> seed_dist(-1.0, 1.0);
  std::vector<double> seed(im.pred.size());
  for (auto& s : seed) s = seed_dist(rng);
  const Tensor seed_t = Tensor::from_data(std::vector<float>(seed.begin(), seed.end()), {im.h, im.w, im.c});
  for (const auto& cc : config_cases()) {
    const Tensor pred = tensor::track(pred_tensor(im));
    const Tensor map = image_loss_with_grad(pred, gt_tensor(im), cc.cfg);
    ASSERT_TRUE(map.is_tracked());
    ASSERT_EQ(map.shape(), pred.shape());
    const auto grads = tensor::backward(tensor::sum(map * seed_t));
    const auto grad = grads.get(pred);
    ASSERT_TRUE(grad.has_value()) << cc.name;
    ASSERT_EQ(grad->shape(), pred.shape());
    const auto got = grad->to_vector<float>();

    const double eps = 1e-4;
    Image probe = im;
    auto loss_at = [&](size_t i, double v) {
      probe.pred[i] = v;
      // Only the windows around the pixel see it.
      const int y = int(i / im.c / im.w), x = int(i / im.c % im.w);
      // A change at (y, x) reaches window centres up to 5 away, hence the half-open bounds +6. In
      // this 19-wide, 4-channel image, entry 100 is pixel 25, at y = 1, x = 6, so rows -4..6 and
      // columns 1..11 are asked for. Entries outside stay 0 in both evaluations and cancel in the
      // difference.
      const auto m = reference_map(probe, cc.cfg, {y - 5, y + 6, x - 5, x + 6});
      double s = 0;
      for (size_t k = 0; k < m.size(); ++k) s += m[k] * seed[k];
      return s;
    };
    size_t checked = 0;
    for (size_t i = 0; i < im.pred.size(); ++i) {
      const uint32_t c = i % im.c;
      const uint32_t p = im.gt[i / im.c];
      double t = c == 3 ? byte_of(p, 3) : byte_of(p, c);
      if (c < 3 && cc.cfg.composite_bg) t += (1.0 - byte_of(p, 3)) * (*cc.cfg.composite_bg)[c];
      // Within 10 steps of the target the two probes could straddle the corner of the absolute
      // value, where a central difference says nothing about the one-sided slope.
      if (std::fabs(im.pred[i] - t) < 10 * eps) continue;  // the kink of |p - g|
      const double numeric = (loss_at(i, im.pred[i] + eps) - loss_at(i, im.pred[i] - eps)) / (2 * eps);
      // loss_at leaves its last value in probe, so the entry must be restored before the next one
      // is tested.
      probe.pred[i] = im.pred[i];
      EXPECT_NEAR(got[i], numeric, 2e-4 + 2e-3 * std::fabs(numeric)) << cc.name << " element " << i;
      ++checked;
    }
    // Guards against a test that passes because it skipped nearly everything: of 13 * 19 * 4 = 988
    // entries, at least 890 must have been compared.
    EXPECT_GT(checked, im.pred.size() * 9 / 10);
  }
}

TEST(ImageLossTest, WeightedMeanMatchesTheMapAndItsGradient) {
  // The one-pass weighted mean against the map's channel means and the map's own backward pass.
  struct Size {
    uint32_t h, w, c;
  };
  // Small images pass all colour channels at once, large ones (the last) one at a time.
  const Size sizes[] = {{21, 35, 3}, {21, 35, 4}, {5, 7, 4}, {40, 33, 3}, {410, 403, 4}};
  for (const Size sz : sizes) {
    const Image im = random_image(sz.h, sz.w, sz.c, 3 + sz.h + sz.c);
    const bool large = sz.h > 100;
    for (const auto& cc : config_cases()) {
      if (large && !(cc.cfg.mask && cc.cfg.composite_bg)) continue;  // the channel loop once is enough
      for (const bool score_alpha : {false, true}) {
        if (score_alpha && sz.c == 3) continue;
        // The middle weight differs from its neighbours, so mixing up colour channels would change
        // the result. Alpha gets weight 0 when it is not scored.
        const std::array<float, 4> weights{1.0f / 3.0f, 0.5f, 1.0f / 3.0f, score_alpha ? 0.25f : 0.0f};
        const std::string what = fmt::format("{} x {} x {}, {}, alpha {}", sz.h, sz.w, sz.c, cc.name, score_alpha);

        const Tensor pred_ref = tensor::track(pred_tensor(im));
        const Tensor map = image_loss_with_grad(pred_ref, gt_tensor(im), cc.cfg);
        // Rebuilds the expected loss from the full map, one channel mean at a time. Channel 0 can
        // start the sum because its weight is not 0 in this test; later channels with weight 0 are
        // left out.
        Tensor want = tensor::mean(tensor::slice(map, 2, 0, 1)) * static_cast<double>(weights[0]);
        for (uint32_t c = 1; c < sz.c; ++c) {
          if (weights[c] != 0.0f)
            want = want + tensor::mean(tensor::slice(map, 2, c, c + 1)) * static_cast<double>(weights[c]);
        }
        const auto want_grad = tensor::backward(want).get(pred_ref)->to_vector<float>();

        const Tensor pred = tensor::track(pred_tensor(im));
        const Tensor got = image_loss_mean(pred, gt_tensor(im), cc.cfg, weights);
        ASSERT_EQ(got.shape(), Shape{1});
        EXPECT_NEAR(got.item(), want.item(), 1e-6 + 1e-5 * std::abs(want.item())) << what;
        // Doubling the loss before the backward pass checks that the incoming gradient is
        // multiplied in; a backward that ignored it would return half the expected values.
        const auto got_grad = tensor::backward(got * 2.0).get(pred)->to_vector<float>();
        ASSERT_EQ(got_grad.size(), want_grad.size());
        float scale = 0.0f;
        // The tolerance follows the largest expected gradient, since entries shrink with the pixel
        // count of the mean and a fixed bound would mean little across these sizes.
        for (float v : want_grad) scale = std::max(scale, std::abs(v));
        for (std::size_t i = 0; i < got_grad.size(); ++i) {
          if (i % sz.c == 3 && !score_alpha) {
            ASSERT_EQ(got_grad[i], 0.0f) << what << " element " << i;  // an unscored channel
          } else {
            ASSERT_NEAR(got_grad[i], 2.0f * want_grad[i], 1e-5f * scale) << what << " element " << i;
          }
        }
        // The value with its gradient, untracked, for a backward pass seeded at the prediction:
        // the same numbers as the recorded loss and its backward pass.
        const ImageLossMean scored = image_loss_mean_and_gradient(pred_tensor(im), gt_tensor(im), cc.cfg, weights);
        EXPECT_FALSE(scored.value.is_tracked());
        EXPECT_FALSE(scored.gradient.is_tracked());
        EXPECT_EQ(scored.value.item(), got.item()) << what;
        const auto seeded = scored.gradient.to_vector<float>();
        ASSERT_EQ(seeded.size(), got_grad.size());
        // Exact equality is reasonable here because doubling a float only changes its exponent, so
        // no rounding separates the two paths.
        for (std::size_t i = 0; i < seeded.size(); ++i) ASSERT_EQ(2.0f * seeded[i], got_grad[i]) << what << " element " << i;
      }
    }
  }
  // An untracked prediction gives the value alone.
  const Image im = random_image(9, 12, 3, 5);
  const Tensor value = image_loss_mean(pred_tensor(im), gt_tensor(im), {}, {1.0f, 1.0f, 1.0f, 0.0f});
  EXPECT_FALSE(value.is_tracked());
  double l1 = 0;
  const auto ref = reference_map(im, {});
  for (double v : ref) l1 += v;
  // With three weights of 1 the result is the sum of three channel means, which equals the sum
  // over the whole map divided by the pixel count, 9 * 12 = 108.
  EXPECT_NEAR(value.item(), l1 / (9.0 * 12.0), 1e-5);
}

// With prediction equal to target the L1 term is 0 and SSIM is 1, so each entry is 0.8 * 0 - 0.2 *
// 1 = -0.2. This holds at the borders too, since without a background both sides are padded with
// 0.
TEST(ImageLossTest, PerfectPredictionScoresTheNegatedSsimWeight) {
  Image im = random_image(9, 11, 3, 5);
  for (size_t i = 0; i < im.pred.size(); ++i) im.pred[i] = byte_of(im.gt[i / 3], i % 3);
  const auto map = image_loss_no_grad(pred_tensor(im), gt_tensor(im), {.l1_weight = 0.8f, .ssim_weight = -0.2f})
                       .to_vector<float>();
  for (float v : map) EXPECT_NEAR(v, -0.2f, 1e-5f);
}

TEST(ImageLossTest, UntrackedPredictionRecordsNothing) {
  const Image im = random_image(5, 6, 3, 1);
  const Tensor map = image_loss_with_grad(pred_tensor(im), gt_tensor(im), {.l1_weight = 1.0f});
  EXPECT_FALSE(map.is_tracked());
  EXPECT_EQ(map.shape(), (Shape{5, 6, 3}));
}

TEST(ImageLossTest, UnpacksGroundTruth) {
  // The comparisons below are exact, so the expected values are formed with the same float factor
  // rather than by dividing by 255.
  const float k = 1.0f / 255.0f;
  // 17 x 33: partial workgroups on both axes.
  std::vector<uint32_t> gt(17 * 33, 0xFFFFFFFFu);
  gt[0] = 128u | (64u << 8) | (32u << 16) | (255u << 24);
  gt[1] = 10u | (0u << 24);                 // transparent, colour 10
  gt[2] = 0u;                                // transparent black
  gt[3] = 255u | (255u << 8) | (255u << 16);  // white with alpha 0
  const Tensor packed = Tensor::from_data(gt, {17, 33});
  const auto plain = unpack_gt_rgb(packed, std::nullopt).to_vector<float>();
  const auto comp = unpack_gt_rgb(packed, std::array<float, 3>{0.25f, 0.5f, 0.75f}).to_vector<float>();
  ASSERT_EQ(plain.size(), 17u * 33u * 3u);
  EXPECT_EQ(plain[0], 128 * k);
  EXPECT_EQ(plain[1], 64 * k);
  EXPECT_EQ(plain[2], 32 * k);
  EXPECT_EQ(comp[0], 128 * k);  // opaque: no background
  // Index 3 is the red value of pixel 1: alpha 0 adds the whole background to the stored colour
  // instead of replacing it.
  EXPECT_EQ(comp[3], 10 * k + 0.25f);
  EXPECT_EQ(comp[6], 0.25f);
  EXPECT_EQ(comp[7], 0.5f);
  EXPECT_EQ(comp[8], 0.75f);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(plain[9 + c], 1.0f);  // alpha ignored without compositing
  // The last element belongs to the final row and column, so it also shows that the partial
  // workgroups at the far corner were written.
  EXPECT_EQ(plain.back(), 1.0f);
  EXPECT_EQ(comp.back(), 1.0f);
  // An image without rows must give an empty result of the right shape rather than fail.
  EXPECT_EQ(unpack_gt_rgb(Tensor::zeros({0, 4}, tensor::DType::U32), std::nullopt).shape(), (Shape{0, 4, 3}));
}

using ImageLossDeathTest = ::testing::Test;

TEST(ImageLossDeathTest, FixedFailures) {
  // This style runs each death statement in a freshly started copy of the test program instead of
  // a bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Image im = random_image(4, 5, 3, 2);
  const Tensor pred = pred_tensor(im);
  const ImageLossConfig cfg{};
  // The prediction is 4 x 5, and each ground truth here breaks one rule: height, then width, then
  // rank.
  EXPECT_DEATH(image_loss_no_grad(pred, Tensor::zeros({5, 5}, tensor::DType::U32), cfg),
               "gt_packed height must match pred height");
  EXPECT_DEATH(image_loss_no_grad(pred, Tensor::zeros({4, 6}, tensor::DType::U32), cfg),
               "gt_packed width must match pred width");
  EXPECT_DEATH(image_loss_no_grad(pred, Tensor::zeros({4, 5, 1}, tensor::DType::U32), cfg),
               "image_loss expects \\[H, W\\] gt_packed");
  EXPECT_DEATH(image_loss_launch(Tensor::zeros({4, 5}), gt_tensor(im), cfg), "image_loss expects \\[C, H, W\\] pred");
  EXPECT_DEATH(image_loss_backward_launch(Tensor::zeros({4, 5}), gt_tensor(im), Tensor::zeros({4, 5}), cfg),
               "image_loss_backward expects \\[C, H, W\\] pred");
  EXPECT_DEATH(unpack_gt_rgb(Tensor::zeros({4, 5, 1}, tensor::DType::U32), std::nullopt),
               "unpack_gt_rgb expects \\[H, W\\] gt_packed");
  // The variant without gradients refuses a tracked prediction, so a gradient cannot get lost
  // silently.
  EXPECT_DEATH(image_loss_no_grad(tensor::track(pred), gt_tensor(im), cfg), "untracked prediction");
}

}  // namespace
}  // namespace vrenna::loss
