// Network layers against direct host computations in double precision: the convolution's
// forward pass and its exact input adjoint (also across band edges), ReLU and max pooling.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/tensor/autodiff.h"
#include "engine/tensor/nn.h"
#include "engine/tensor/ops.h"

namespace vrenna::tensor {
namespace {

// Holds convolution, ReLU and max pooling, with their input gradients, against plain host loops or
// small hand-worked results. The comparisons run a layer on a tracked input and differentiate
// sum(out * g), which makes g the gradient arriving at the layer's output. Convolution sums many
// rounded products and is compared within a tolerance; ReLU and pooling only select values and are
// compared exactly.
std::vector<float> random_values(std::size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// The input has shape {n, c, h, w} and the weights {o, c, k, k}. Kernels are square, and pad is
// added on both sides of height and width.
struct ConvCase {
  const char* name;
  std::size_t n, c, h, w, o, k, pad;
  bool bias;
};

TEST(Conv2d, ForwardAndInputGradientMatchDirectSums) {
  const ConvCase cases[] = {
      {"3x3 padded", 1, 3, 7, 9, 4, 3, 1, true},
      {"3x3 padded, batch of two", 2, 2, 5, 4, 3, 3, 1, false},
      {"3x3 unpadded", 1, 2, 6, 5, 3, 3, 0, true},
      {"1x1", 2, 5, 4, 6, 2, 1, 0, true},
      // Padding beyond the kernel: the input gradient convolves with a negative padding.
      {"1x1 padded", 1, 2, 3, 3, 2, 1, 1, false},
      {"5x5 padded", 1, 2, 9, 7, 3, 5, 2, false},
      // Rows wider than one 16-pixel tile with a partial last tile, interior tiles whose taps
      // stay inside the row, and channel counts that fill and do not fill the 8-channel tiles.
      {"3x3 wide rows", 1, 3, 5, 37, 8, 3, 1, true},
      {"3x3 wide rows, 11 filters", 2, 4, 4, 50, 11, 3, 1, true},
      {"3x3 exactly two tiles", 1, 2, 3, 32, 9, 3, 1, false},
      {"1x1 to one channel", 1, 7, 3, 40, 1, 1, 0, false},
  };
  for (const ConvCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The additions come before the subtraction because the arithmetic is unsigned; the padded
    // extent must be at least k - 1 or it would wrap. A 6 x 5 input with k = 3 and no padding
    // gives 4 x 3.
    const std::size_t ho = tc.h + 2 * tc.pad - tc.k + 1, wo = tc.w + 2 * tc.pad - tc.k + 1;
    const auto x = random_values(tc.n * tc.c * tc.h * tc.w, 1);
    const auto wt = random_values(tc.o * tc.c * tc.k * tc.k, 2);
    const auto b = random_values(tc.o, 3);
    const auto g = random_values(tc.n * tc.o * ho * wo, 4);

    const Tensor xt = track(Tensor::from_data(x, {tc.n, tc.c, tc.h, tc.w}));
    // An undefined tensor stands for no bias.
    const Tensor bias = tc.bias ? Tensor::from_data(b, {tc.o}) : Tensor();
    const Tensor out = nn::conv2d(xt, Tensor::from_data(wt, {tc.o, tc.c, tc.k, tc.k}), bias, tc.pad);
    ASSERT_EQ(out.shape(), (Shape{tc.n, tc.o, ho, wo}));
    const Tensor loss = sum(out * Tensor::from_data(g, out.shape()));
    const auto dx = backward(loss).get(xt)->to_vector<float>();
    const auto got = out.to_vector<float>();

    // Reads zero outside the image, which is the padding. Coordinates are signed so that -1 can be
    // recognised.
    auto X = [&](std::size_t n, std::size_t c, long y, long xx) -> double {
      if (y < 0 || xx < 0 || y >= static_cast<long>(tc.h) || xx >= static_cast<long>(tc.w)) return 0.0;
      return x[((n * tc.c + c) * tc.h + static_cast<std::size_t>(y)) * tc.w + static_cast<std::size_t>(xx)];
    };
    auto Wt = [&](std::size_t o, std::size_t c, std::size_t ky, std::size_t kx) {
      return static_cast<double>(wt[((o * tc.c + c) * tc.k + ky) * tc.k + kx]);
    };
    // Filled in the same loops as the forward sums, since each tap is both a read of the input and
    // a path for the gradient back.
    std::vector<double> dx_ref(x.size(), 0.0);
    for (std::size_t n = 0; n < tc.n; ++n)
      for (std::size_t o = 0; o < tc.o; ++o)
        for (std::size_t oy = 0; oy < ho; ++oy)
          for (std::size_t ox = 0; ox < wo; ++ox) {
            double s = tc.bias ? b[o] : 0.0;
            const std::size_t oi = ((n * tc.o + o) * ho + oy) * wo + ox;
            for (std::size_t c = 0; c < tc.c; ++c)
              for (std::size_t ky = 0; ky < tc.k; ++ky)
                for (std::size_t kx = 0; kx < tc.k; ++kx) {
                  // Converted to signed before subtracting: the first tap of the first row with a
                  // padding of 1 reads row -1.
                  const long y = static_cast<long>(oy + ky) - static_cast<long>(tc.pad);
                  const long xx = static_cast<long>(ox + kx) - static_cast<long>(tc.pad);
                  // The kernel is applied as stored, without flipping.
                  s += Wt(o, c, ky, kx) * X(n, c, y, xx);
                  // Taps in the padding have no input element to receive a gradient; every other
                  // tap adds its weight times the output's gradient to the element it read.
                  if (y >= 0 && xx >= 0 && y < static_cast<long>(tc.h) && xx < static_cast<long>(tc.w))
                    dx_ref[((n * tc.c + c) * tc.h + static_cast<std::size_t>(y)) * tc.w + static_cast<std::size_t>(xx)] +=
                        Wt(o, c, ky, kx) * g[oi];
                }
            ASSERT_NEAR(got[oi], s, 1e-4) << "output " << oi;
          }
    for (std::size_t i = 0; i < dx.size(); ++i) ASSERT_NEAR(dx[i], dx_ref[i], 1e-4) << "input gradient " << i;
  }
}

TEST(Conv2d, KernelLargerThanThePaddedInputGivesAnEmptyMap) {
  const Tensor x = track(Tensor::ones({1, 2, 2, 2}));
  // The output extent is 2 + 2 - 5 + 1 = 0 in both directions.
  const Tensor out = nn::conv2d(x, Tensor::ones({3, 2, 5, 5}), Tensor::ones({3}), 1);
  EXPECT_EQ(out.shape(), (Shape{1, 3, 0, 0}));
  const auto grads = backward(sum(out));
  // An empty output must still give a gradient, eight zeros in the input's size, rather than none.
  EXPECT_EQ(grads.get(x)->to_vector<float>(), std::vector<float>(8, 0.0f));
}

TEST(Conv2d, UntrackedInputRecordsNothing) {
  const Tensor out = nn::conv2d(Tensor::ones({1, 1, 3, 3}), Tensor::ones({1, 1, 3, 3}), Tensor(), 1);
  EXPECT_FALSE(out.is_tracked());
  // With all ones each output counts the taps inside the image: 2 x 2 at a corner, 2 x 3 at an
  // edge and 3 x 3 in the centre.
  EXPECT_EQ(out.to_vector<float>(), (std::vector<float>{4, 6, 4, 6, 9, 6, 4, 6, 4}));
}

TEST(Conv2dDeathTest, RefusesMismatchedAndTrackedWeights) {
  // The input has two channels and the weights expect three; the bias case below has three values
  // for two filters.
  EXPECT_DEATH(nn::conv2d(Tensor::ones({1, 2, 3, 3}), Tensor::ones({1, 3, 3, 3}), Tensor(), 1), "does not fit the input");
  EXPECT_DEATH(nn::conv2d(Tensor::ones({1, 1, 3, 3}), track(Tensor::ones({1, 1, 3, 3})), Tensor(), 1), "must be a constant");
  EXPECT_DEATH(nn::conv2d(Tensor::ones({1, 1, 3, 3}), Tensor::ones({2, 1, 3, 3}), Tensor::ones({3}), 1), "bias");
}

TEST(Relu, ClampsNegativesAndPassesGradientWherePositive) {
  const Tensor x = track(Tensor::from_vector(std::vector<float>{-2.0f, -0.0f, 0.0f, 0.5f, 3.0f}));
  const Tensor y = nn::relu(x);
  // Negative and positive zero compare equal, so this does not pin the sign of a zero result.
  EXPECT_EQ(y.to_vector<float>(), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f, 3.0f}));
  const Tensor g = Tensor::from_vector(std::vector<float>{1, 2, 3, 4, 5});
  // The gradient at exactly zero, of either sign, is 0.
  EXPECT_EQ(backward(sum(y * g)).get(x)->to_vector<float>(), (std::vector<float>{0, 0, 0, 4, 5}));
  // NaN equals nothing, itself included, so it needs its own check instead of a place in the
  // vectors above.
  EXPECT_TRUE(std::isnan(nn::relu(Tensor::from_vector(std::vector<float>{NAN})).to_vector<float>()[0]));
}

TEST(MaxPool2d, WindowMaximaWithRemaindersDroppedAndGradientToTheFirstMaximum) {
  // Two planes of 5 x 7: the last row and column lie outside every 2 x 2 window.
  std::vector<float> x = random_values(2 * 5 * 7, 9);
  // The other values lie between -1 and 1, so these two are the maximum of their window.
  x[0] = x[1] = 5.0f;  // a tie in the first window: the first in row order wins
  const Tensor xt = track(Tensor::from_data(x, {1, 2, 5, 7}));
  const Tensor y = nn::max_pool2d(xt, 2);
  ASSERT_EQ(y.shape(), (Shape{1, 2, 2, 3}));
  const auto got = y.to_vector<float>();
  const auto g = random_values(12, 10);
  const auto dx = backward(sum(y * Tensor::from_data(g, y.shape()))).get(xt)->to_vector<float>();
  std::vector<float> dx_ref(x.size(), 0.0f);
  for (std::size_t p = 0; p < 2; ++p)
    for (std::size_t oy = 0; oy < 2; ++oy)
      for (std::size_t ox = 0; ox < 3; ++ox) {
        std::size_t best = (p * 5 + 2 * oy) * 7 + 2 * ox;
        // k counts through the window in row order: 1 is the right neighbour, 2 the element below
        // and 3 the diagonal one.
        for (std::size_t k = 1; k < 4; ++k) {
          const std::size_t i = (p * 5 + 2 * oy + k / 2) * 7 + 2 * ox + k % 2;
          // The strict comparison keeps the earlier element on a tie.
          if (x[i] > x[best]) best = i;
        }
        const std::size_t o = (p * 2 + oy) * 3 + ox;
        EXPECT_EQ(got[o], x[best]);
        // Plain assignment is enough because windows do not overlap, so no element is the maximum
        // of two.
        dx_ref[best] = g[o];
      }
  EXPECT_EQ(dx, dx_ref);
  // One row is less than a window and gives height 0, while four columns give two windows.
  EXPECT_EQ(nn::max_pool2d(Tensor::ones({1, 1, 1, 4}), 2).shape(), (Shape{1, 1, 0, 2}));
}

}  // namespace
}  // namespace vrenna::tensor
