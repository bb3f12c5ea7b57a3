// The perceptual loss network with generated weights: the distance's defining properties, its
// input gradient against finite differences, tiny images, and the weight loader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <random>

#include "engine/loss/lpips/lpips.h"
#include "engine/loss/lpips/testing/generated_weights.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::lpips {
namespace {

using tensor::Shape;
using tensor::Tensor;

// Loaded on the first call and kept for the process, so the tests share one network with the
// weights of seed 7.
const LpipsModel& model() {
  static const LpipsModel m = [] {
    auto loaded = load_vgg_record_from(testing::generated_vgg_record_bytes(7), gpu::Device::shared());
    if (!loaded) ADD_FAILURE() << loaded.error();
    return *loaded;
  }();
  return m;
}

// Each channel gets its own wave. Frequencies lie between 0.1 and 0.6 radians a pixel, so a period
// along an axis is roughly 10 to 63 pixels. Values stay within 0.5 ± 0.35 ± 0.05, that is 0.1 to
// 0.9, which leaves room for the small shifts the tests add. The result is interleaved: channel c
// of pixel (y, x) is at (y * w + x) * 3 + c.
std::vector<float> smooth_image(std::size_t h, std::size_t w, unsigned seed) {
  // A few random waves plus a little noise: structured like a photo, different per seed.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  float f[3][2], p[3];
  for (int c = 0; c < 3; ++c) {
    f[c][0] = 0.1f + 0.5f * u(rng);
    f[c][1] = 0.1f + 0.5f * u(rng);
    p[c] = 6.0f * u(rng);
  }
  std::vector<float> img(h * w * 3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        img[(y * w + x) * 3 + c] = std::clamp(
            0.5f + 0.35f * std::sin(f[c][0] * static_cast<float>(x) + f[c][1] * static_cast<float>(y) + p[c]) +
                0.1f * (u(rng) - 0.5f),
            0.0f, 1.0f);
  return img;
}

Tensor image(const std::vector<float>& v, std::size_t h, std::size_t w) { return Tensor::from_data(v, {1, h, w, 3}); }

TEST(LpipsLayout, HoldsTheVggAndHeadTensorsInModelOrder) {
  const auto layout = vgg_record_layout();
  // Thirteen convolutions with a weight and a bias each fill indices 0 to 25, and the five heads
  // follow at 26 to 30. The loader cases further down rely on these positions.
  ASSERT_EQ(layout.size(), 31u);
  std::size_t values = 0;
  for (const auto& e : layout) values += tensor::shape_numel(e.shape);
  // The convolutions hold 14,714,688 of these values and the heads 64 + 128 + 256 + 512 + 512 =
  // 1,472.
  EXPECT_EQ(values, 14'716'160u);
  EXPECT_EQ(layout[0].name, "blocks.0.convs.0.weight");
  EXPECT_EQ(layout[0].shape, (Shape{64, 3, 3, 3}));
  EXPECT_EQ(layout[25].name, "blocks.4.convs.2.bias");
  EXPECT_EQ(layout[30].name, "heads.4.weight");
  EXPECT_EQ(layout[30].shape, (Shape{1, 512, 1, 1}));
  // Half precision: two bytes a value, 24 bytes of header and checksum, and per tensor its name
  // with two length words and 8 bytes an extent (1,570 bytes for these 31).
  EXPECT_EQ(testing::generated_vgg_record_bytes(1).size(), 29'432'320u + 24u + 1'570u);
}

TEST(Lpips, IdenticalImagesScoreZeroAndTheDistanceIsSymmetric) {
  const std::size_t h = 32, w = 48;
  const auto a = smooth_image(h, w, 1), b = smooth_image(h, w, 2);
  // The comparison with zero is exact: both images take the same path through the network, so no
  // rounding difference may appear.
  EXPECT_EQ(model().forward(image(a, h, w), image(a, h, w)).item(), 0.0f);
  const float ab = model().forward(image(a, h, w), image(b, h, w)).item();
  const float ba = model().forward(image(b, h, w), image(a, h, w)).item();
  EXPECT_GT(ab, 0.0f);
  EXPECT_TRUE(std::isfinite(ab));
  // No tolerance here either: swapping the arguments has to give the same float.
  EXPECT_EQ(ab, ba);
  // A slightly changed image is nearer than a different one.
  auto near = a;
  // The source values end at about 0.9, so the clamp does not act and the change is an even
  // brightening by 0.02.
  for (float& v : near) v = std::clamp(v + 0.02f, 0.0f, 1.0f);
  EXPECT_LT(model().forward(image(a, h, w), image(near, h, w)).item(), ab);
}

TEST(Lpips, InputGradientMatchesFiniteDifferences) {
  const std::size_t h = 16, w = 24;
  const auto a = smooth_image(h, w, 3), b = smooth_image(h, w, 4);
  // Only the prediction is tracked. The target stays a plain tensor, which is why the gradient set
  // below must have exactly one entry.
  const Tensor pred = tensor::track(image(a, h, w));
  const Tensor target = image(b, h, w);
  const Tensor d = model().forward(pred, target);
  ASSERT_TRUE(d.is_tracked());
  const auto grads = tensor::backward(d);
  const auto g = grads.get(pred)->to_vector<float>();
  EXPECT_EQ(grads.size(), 1u) << "the weights and the target are constants";

  // Along random directions (every element, one colour channel, one 4 x 4 patch): the sum over
  // many elements averages out float noise. A small step keeps the curvature of the per-pixel
  // normalisation out of the difference quotient.
  const std::function<bool(std::size_t)> masks[] = {
      [](std::size_t) { return true; },
      [](std::size_t i) { return i % 3 == 1; },
      [w](std::size_t i) {
        // Undoes the interleaved index: i / 3 is the pixel, and dividing by w splits it into row
        // and column. The patch's first pixel (6, 9) is number 6 * 24 + 9 = 153, so its values sit
        // at 459 to 461. The whole patch covers 48 values.
        const std::size_t y = i / 3 / w, x = i / 3 % w;
        return y >= 6 && y < 10 && x >= 9 && x < 13;
      },
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float eps = 5e-4f;
  for (std::size_t m = 0; m < std::size(masks); ++m) {
    // Both copies start from the same image and move in opposite directions, which makes the
    // quotient a central difference with an error of order eps squared. Steps of at most 0.0005
    // keep the values inside 0 to 1.
    std::vector<float> plus = a, minus = a;
    double analytic = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const float dir = masks[m](i) ? u(rng) : 0.0f;
      plus[i] += eps * dir;
      minus[i] -= eps * dir;
      // Accumulates the dot product of gradient and direction, the directional derivative that the
      // quotient below approximates. Doubles keep the sum from adding rounding error of its own.
      analytic += static_cast<double>(g[i]) * dir;
    }
    const double numeric = (static_cast<double>(model().forward(image(plus, h, w), target).item()) -
                            model().forward(image(minus, h, w), target).item()) /
                           (2.0 * eps);
    // Three percent relative tolerance, plus a floor for derivatives close to zero.
    EXPECT_NEAR(analytic, numeric, 0.03 * std::abs(numeric) + 5e-6) << "direction " << m;
    // Guards the check above: with a vanished gradient, an analytic 0 against a numeric 4e-6 would
    // pass on the 5e-6 floor alone. The bound asked for here is four times that floor.
    EXPECT_GT(std::abs(analytic), 2e-5) << "direction " << m << " should carry a gradient worth testing";
  }
}

TEST(Lpips, ImagesUnderSixteenPixelsGiveFiniteDistancesAndGradients) {
  // VGG pools four times between its five blocks. A side of 16 halves to 8, 4, 2 and 1, while 15
  // rounds down to 7, 3, 1 and then 0. Each pair here has at least one side below 16, including
  // those that miss it by one pixel in one direction only.
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {2, 3}, {7, 9}, {15, 16}, {16, 15}, {3, 40}};
  for (const auto& [h, w] : sizes) {
    SCOPED_TRACE(::testing::Message() << h << " x " << w);
    const Tensor pred = tensor::track(image(smooth_image(h, w, 8), h, w));
    const Tensor d = model().forward(pred, image(smooth_image(h, w, 9), h, w));
    EXPECT_TRUE(std::isfinite(d.item()));
    EXPECT_GE(d.item(), 0.0f);
    // ASSERT rather than EXPECT, so a bad gradient stops the test at its first value and does not
    // report every element.
    for (float v : tensor::backward(d).get(pred)->to_vector<float>()) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(LpipsDeathTest, RefusesImagesOfOtherShapes) {
  // The first pair differs in width. The second pair agrees in shape but has four channels, so
  // comparing the shapes with each other would not be enough to refuse it.
  EXPECT_DEATH(model().forward(Tensor::zeros({1, 8, 8, 3}), Tensor::zeros({1, 8, 9, 3})), "two f32 images");
  EXPECT_DEATH(model().forward(Tensor::zeros({1, 8, 8, 4}), Tensor::zeros({1, 8, 8, 4})), "two f32 images");
}

TEST(NormalizeChannels, DividesEachPixelByItsNormAndKeepsZeroPixelsFinite) {
  // Two pixels of three channels: (3, 4, 0) and (0, 0, 0).
  const Tensor f = tensor::track(Tensor::from_data(std::vector<float>{3, 0, 4, 0, 0, 0}, {1, 3, 1, 2}));
  // The input is channels-first, [1, 3, 1, 2], so a pixel's channels lie two apart: the first
  // pixel is at indices 0, 2 and 4, the second at 1, 3 and 5.
  const Tensor n = normalize_channels(f);
  const auto v = n.to_vector<float>();
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[2], 0.8f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[5], 0.0f);
  // d/df of sum(n * g) with g = (1, 1, 1) per pixel: at (3, 4, 0) with norm 5,
  // g/5 - f (g . f) / 125 = (0.2 - 0.168, 0.2 - 0.224, 0.2); at the zero pixel g / 1e-10.
  const auto g = tensor::backward(tensor::sum(n)).get(f)->to_vector<float>();
  EXPECT_NEAR(g[0], 0.032f, 1e-6);
  EXPECT_NEAR(g[2], -0.024f, 1e-6);
  EXPECT_NEAR(g[4], 0.2f, 1e-6);
  // The zero pixel's gradient of about 1e10 is large but well within the range of a 32-bit float.
  for (float x : g) EXPECT_TRUE(std::isfinite(x));
}

TEST(LpipsLoader, RefusesRecordsThatDoNotFitTheNetwork) {
  using tensor::record::Record;
  const Record good = testing::generated_vgg_record(11);
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    const char* message;
  };
  // Each case breaks one thing in a copy of the good record. Erasing entries 24 and 25 removes the
  // weight and bias of blocks.4.convs.2, which the case name calls block 5 because it counts from
  // 1. Replacement tensors carry as many values as their shape asks for, so only the fit to the
  // network is wrong.
  const Case cases[] = {
      {"block 5 with two convolutions",
       [](Record& r) { r.tensors.erase(r.tensors.begin() + 24, r.tensors.begin() + 26); },
       "the record's network has blocks of 2, 2, 3, 3, 2 convolutions and 5 heads, this network has blocks of 2, 2, 3, "
       "3, 3 convolutions and 5 heads"},
      {"a sixth head", [](Record& r) { r.tensors.push_back({"heads.5.weight", {1, 512, 1, 1}, std::vector<float>(512)}); },
       "and 6 heads"},
      {"a tensor of another network", [](Record& r) { r.tensors[3].name = "classifier.0.weight"; },
       "a tensor the network does not have: 'classifier.0.weight'"},
      {"weight and bias swapped", [](Record& r) { std::swap(r.tensors[0], r.tensors[1]); },
       "tensor 0 is 'blocks.0.convs.0.bias', expected 'blocks.0.convs.0.weight'"},
      {"a head of another width",
       [](Record& r) { r.tensors[26] = {"heads.0.weight", {1, 32, 1, 1}, std::vector<float>(32)}; },
       "'heads.0.weight' has shape [1, 32, 1, 1], expected [1, 64, 1, 1]"},
  };
  for (const Case& c : cases) {
    Record r = good;
    c.change(r);
    const auto loaded = load_vgg_record_from(tensor::record::encode(r), gpu::Device::shared());
    ASSERT_FALSE(loaded) << c.name;
    // Looks for a fragment, since several cases give only the telling part of the message.
    EXPECT_NE(loaded.error().find(c.message), std::string::npos) << c.name << ": " << loaded.error();
  }
  auto damaged = tensor::record::encode(good);
  // Flipping one bit changes the byte whatever its value. The record is otherwise the good one, so
  // the checksum has to catch it.
  damaged[1000] ^= std::byte{1};
  const auto loaded = load_vgg_record_from(damaged, gpu::Device::shared());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Should decode state successfully: the record's checksum does not match: the file is damaged");
  // Single precision is better than half and just as welcome.
  EXPECT_TRUE(load_vgg_record_from(tensor::record::encode(testing::generated_vgg_record(11, tensor::record::Precision::Single)),
                                   gpu::Device::shared()));
}

TEST(LpipsLoader, BuiltInWeightsLoadOrTheBuildRefusesWithAMessage) {
  const auto loaded = load_vgg_record(gpu::Device::shared());
  // Either kind of build is valid, so the test picks its expectation at run time.
  if (weights_embedded()) {
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->blocks.size(), 5u);
  } else {
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("Set lpips-loss-weight to 0"), std::string::npos);
  }
}

}  // namespace
}  // namespace vrenna::lpips
