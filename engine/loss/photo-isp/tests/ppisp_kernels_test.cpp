// The ISP kernels against a double-precision host model: the forward for every stage set, the
// identity at the start parameters, and the backward (45 parameter gradients and the image
// gradient) against central differences of the host model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "engine/loss/photo-isp/ppisp.h"
#include "engine/tensor/ops.h"
#include "reference_model.h"

namespace vrenna::photo_isp {
namespace {

using tensor::Tensor;
using testing::HostImage;
using testing::HostParams;
using testing::ModelSetup;

// The iterator pair selects the range constructor, so each double converts to float on its own; a
// value already exact in f32 comes through unchanged.
std::vector<float> to_f32(const std::vector<double>& v) { return {v.begin(), v.end()}; }

// Two frames and two camera groups; the rows not under test hold other values, so a kernel that
// reads the wrong row shows.
HostParams varied_params() {
  HostParams p;
  p.exposure = {-0.4, 0.15};
  p.local_exposure.resize(18);
  for (int k = 0; k < 9; ++k) {
    p.local_exposure[k] = 0.3;
    // Frame 1 runs from -0.04 at k = 0 to 0.12 at k = 8, well inside one stop, so the clamp comes
    // into play when case_params raises entry 9.
    p.local_exposure[9 + k] = 0.04 * ((k % 3) - 1) + 0.01 * k;
  }
  // Flat index is group * 15 + channel * 5 + coefficient: group 1 starts at 15 and its third
  // channel at 25.
  p.vignetting = {
      0.3, 0.3, -0.9, 0.2, 0.0,   0.3, 0.3, -0.9, 0.2, 0.0,    0.3, 0.3, -0.9, 0.2, 0.0,   // group 0
      0.05, -0.04, -0.3, 0.1, -0.05,  -0.03, 0.02, -0.25, 0.05, 0.02,  0.01, 0.06, -0.35, -0.1, 0.03};
  p.color = {0.9, -0.9, 0.9, -0.9, 0.9, -0.9, 0.9, -0.9,  //
             0.5, -0.3, 0.2, 0.7, -0.6, 0.4, 0.3, -0.2};
  // Four values per channel and three channels per group, so group 1 starts at 12. Tests that pass
  // index 1 must read the second line.
  p.crf = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,  //
           0.2, -0.1, 0.3, 0.1, 0.05, 0.1, 0.45, -0.15, -0.1, 0.2, 0.25, 0.05};
  return p;
}

// Zero is neutral for every parameter except the response curve, which needs kCrfIdentity once per
// channel and group. One group gives 15 vignetting zeros and 12 curve values.
HostParams start_params(std::size_t frames, std::size_t groups) {
  HostParams p;
  p.exposure.assign(frames, 0.0);
  p.local_exposure.assign(frames * 9, 0.0);
  p.color.assign(frames * 8, 0.0);
  p.vignetting.assign(groups * 15, 0.0);
  for (std::size_t i = 0; i < groups * 3; ++i) p.crf.insert(p.crf.end(), kCrfIdentity.begin(), kCrfIdentity.end());
  return p;
}

// Rounds every value to f32, so host and device see the same numbers.
HostParams rounded(HostParams p) {
  // The pointers refer to the by-value copy, so the caller's parameters stay as they were. A 0.1
  // becomes 0.10000000149..., and the host model then computes with that same number.
  for (auto* v : {&p.exposure, &p.local_exposure, &p.vignetting, &p.color, &p.crf})
    for (auto& x : *v) x = double(float(x));
  return p;
}

// Exposure, local exposure and colour have one row per frame; vignetting and the response curve
// have one block per camera group. The members stand in the order the kernels take them.
struct DeviceParams {
  Tensor exposure, local_exposure, vignetting, color, crf;
};

DeviceParams upload(const HostParams& p) {
  // The row counts come from two vectors alone: 2 exposures give f = 2 and 30 vignetting values
  // give g = 2. The other vectors must hold matching sizes, 9 and 8 per frame and 12 per group.
  const std::size_t f = p.exposure.size(), g = p.vignetting.size() / 15;
  return {Tensor::from_data(to_f32(p.exposure), {f}), Tensor::from_data(to_f32(p.local_exposure), {f, 9}),
          Tensor::from_data(to_f32(p.vignetting), {g, 3, 5}), Tensor::from_data(to_f32(p.color), {f, 8}),
          Tensor::from_data(to_f32(p.crf), {g, 3, 4})};
}

Tensor upload(const HostImage& img) {
  return Tensor::from_data(to_f32(img.data), {img.h, img.w, img.channels});
}

// 7 x 13 pixels (two work-groups, the second partly filled), values in [0.05, 0.7] and a few
// pixels far outside [0, 1], which the response curve clamps.
HostImage test_image(std::uint32_t channels, std::uint32_t seed = 7) {
  HostImage img{.h = 7, .w = 13, .channels = channels};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.05f, 0.7f);
  img.data.resize(std::size_t{img.h} * img.w * channels);
  for (auto& v : img.data) v = value(rng);
  // Overwrites the three colour channels and leaves a fourth, if present, at its random value.
  // Pixels 5 and 40 lie in the first group of 64 and pixel 77 in the second, so both groups meet
  // clamped values.
  const auto set = [&](std::size_t pixel, double r, double g, double b) {
    img.data[pixel * channels] = r;
    img.data[pixel * channels + 1] = g;
    img.data[pixel * channels + 2] = b;
  };
  set(5, 1.5, 0.4, 0.3);
  set(40, -0.25, 0.5, 0.6);
  set(77, 0.3, 1.6, 1.7);
  return img;
}

// Drawing floats and storing them as doubles makes to_f32 lossless here, which the exact
// alpha-gradient comparison depends on. The fixed seed gives the same sequence on every call.
std::vector<double> test_v_out(std::size_t n, std::uint32_t seed = 11) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Filled by position in stage_cases, so the member order matters. The three flags of stages are
// frame, vignetting and crf; the local field is switched separately by with_local.
struct StageCase {
  std::string name;
  PpispStages stages;
  bool with_local;
  std::uint32_t channels;
  // Moves parameters into the clamped regions: local field beyond +-1 stop, vignetting above 1.
  bool saturated = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the object's raw bytes.
void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

// The names become test-name suffixes, so they must be unique and use only letters, digits and
// underscores.
std::vector<StageCase> stage_cases() {
  return {
      {"all_with_local_rgba", {true, true, true}, true, 4},
      {"all_rgb", {true, true, true}, false, 3},
      {"frame_only", {true, false, false}, false, 3},
      {"vignetting_only", {false, true, false}, false, 4},
      {"crf_only", {false, false, true}, false, 3},
      {"local_only", {false, false, false}, true, 3},
      {"none", {false, false, false}, false, 4},
      {"saturated_local_and_vignetting", {true, true, true}, true, 3, true},
  };
}

HostParams case_params(const StageCase& c) {
  HostParams p = varied_params();
  if (c.saturated) {
    p.local_exposure[9] = 1.5;  // the field of frame 1 is above one stop everywhere
    // Entries 17, 22 and 27: the third coefficient of each channel in group 1, the group under
    // test. Rounding comes last so that these overrides are rounded too.
    for (int k = 0; k < 3; ++k) p.vignetting[15 + 5 * k + 2] = 2.0;  // the polynomial exceeds 1 off-centre
  }
  return rounded(p);
}

class PpispStageTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(PpispStageTest, ForwardMatchesTheHostModel) {
  const StageCase& c = GetParam();
  const HostParams p = case_params(c);
  const HostImage img = test_image(c.channels);
  // The indices must match the 1, 1 passed to the kernel below; they select the second row of each
  // parameter, not the decoy values in the first.
  const ModelSetup setup{.camera_idx = 1, .frame_idx = 1, .stages = c.stages, .with_local = c.with_local};
  const DeviceParams d = upload(p);
  const Tensor rgb = upload(img);
  const auto out = ppisp_forward(d.exposure, d.local_exposure, d.vignetting, d.color, d.crf, rgb, 1, 1, c.stages,
                                 c.with_local)
                       .to_vector<float>();
  const HostImage want = testing::reference_forward(p, img, setup);
  ASSERT_EQ(out.size(), want.data.size());
  const auto in = rgb.to_vector<float>();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (c.channels == 4 && i % 4 == 3) {
      EXPECT_EQ(out[i], in[i]) << "alpha passes unchanged, element " << i;
    } else {
      // The tolerance is absolute up to magnitude 1 and relative beyond it: an expected 1.5 allows
      // 3e-5.
      EXPECT_NEAR(out[i], want.data[i], 2e-5 * std::max(1.0, std::fabs(want.data[i]))) << "element " << i;
    }
  }
}

// Each parameter and colour element is nudged up and down in the host model, and the slope is
// compared with the kernel's analytic gradient. The device runs once, before any nudging, so it
// sees the unperturbed values.
TEST_P(PpispStageTest, BackwardMatchesCentralDifferences) {
  const StageCase& c = GetParam();
  HostParams p = case_params(c);
  const HostImage img = test_image(c.channels);
  const std::vector<double> v_out = test_v_out(img.data.size());
  const ModelSetup setup{.camera_idx = 1, .frame_idx = 1, .stages = c.stages, .with_local = c.with_local};
  const DeviceParams d = upload(p);
  const Tensor rgb = upload(img);
  const Tensor v = Tensor::from_data(to_f32(v_out), rgb.shape());
  const PpispBackwardRaw raw = ppisp_backward_raw(d.exposure, d.local_exposure, d.vignetting, d.color, d.crf, rgb, v,
                                                  1, 1, c.stages, c.with_local);
  // 91 pixels make two rows of partial sums, one for 64 pixels and one for 27.
  ASSERT_EQ(raw.partials.shape(), (tensor::Shape{2, kGradientEntries}));
  const auto partials = raw.partials.to_vector<float>();
  const auto grad_rgb = raw.grad_rgb.to_vector<float>();

  // Such a small step works because the host model runs in double precision; near 1, neighbouring
  // f32 values are already about 1.2e-7 apart, so rounding would swamp the difference.
  const double h = 1e-6;
  for (std::size_t i = 0; i < kGradientEntries; ++i) {
    // A reference into p, hence p is not const here. x0 must be written back before the next
    // entry, or later differences would be taken around a shifted point.
    double& x = testing::gradient_entry_param(p, i, setup);
    const double x0 = x;
    x = x0 + h;
    const double up = testing::reference_loss(p, img, v_out, setup);
    x = x0 - h;
    const double down = testing::reference_loss(p, img, v_out, setup);
    x = x0;
    const double want = (up - down) / (2 * h);
    // A parameter's gradient is the sum over both rows, added in double so that the test adds no
    // f32 rounding of its own.
    const double got = double(partials[i]) + double(partials[kGradientEntries + i]);
    EXPECT_NEAR(got, want, 2e-3 * std::max(1.0, std::fabs(want))) << "gradient entry " << i;
  }

  // One element at a time differs from img; restoring it after each difference keeps the others at
  // their original values.
  HostImage moved = img;
  for (std::size_t i = 0; i < img.data.size(); ++i) {
    if (c.channels == 4 && i % 4 == 3) {
      EXPECT_EQ(grad_rgb[i], float(v_out[i])) << "alpha gradient passes unchanged, element " << i;
      continue;
    }
    const double x0 = img.data[i];
    moved.data[i] = x0 + h;
    const double up = testing::reference_loss(p, moved, v_out, setup);
    moved.data[i] = x0 - h;
    const double down = testing::reference_loss(p, moved, v_out, setup);
    moved.data[i] = x0;
    const double want = (up - down) / (2 * h);
    EXPECT_NEAR(grad_rgb[i], want, 1e-4 * std::max(1.0, std::fabs(want))) << "rgb element " << i;
  }
}

// Eight cases times two parameterised tests give sixteen tests, with the case name as suffix.
INSTANTIATE_TEST_SUITE_P(Stages, PpispStageTest, ::testing::ValuesIn(stage_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PpispKernelsTest, StartParametersAreTheIdentity) {
  const HostParams p = rounded(start_params(1, 1));
  // 85 pixels again leave the second work-group partly filled, with 21 pixels. The random range of
  // 0.2 to 0.9 keeps ordinary values away from both ends of the curve.
  HostImage img{.h = 5, .w = 17, .channels = 4};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(0.2f, 0.9f);
  img.data.resize(std::size_t{5} * 17 * 4);
  for (auto& v : img.data) v = value(rng);
  // A channel exactly 0 sits where the curve's ratio clamp blocks the gradient; one exactly 1 is
  // darkened by the colour stage just enough to stay on the curve.
  img.data[0] = 0.0;
  // Pixel 1, green: the offset 4 skips the four channels of pixel 0.
  img.data[4 + 1] = 1.0;
  const DeviceParams d = upload(p);
  const Tensor rgb = upload(img);
  const PpispStages all;
  const auto out = ppisp_forward(d.exposure, d.local_exposure, d.vignetting, d.color, d.crf, rgb, 0, 0, all, true)
                       .to_vector<float>();
  const std::vector<double> v_out = test_v_out(img.data.size());
  const auto grad = ppisp_backward_raw(d.exposure, d.local_exposure, d.vignetting, d.color, d.crf, rgb,
                                       Tensor::from_data(to_f32(v_out), rgb.shape()), 0, 0, all, true)
                        .grad_rgb.to_vector<float>();
  for (std::size_t px = 0; px < 5 * 17; ++px) {
    // Alpha is left out of the sum. For a sum of 1.5 the factor is about 0.9999933, so an input of
    // 0.5 loses 3.3e-6, more than the 1e-6 tolerance below; the expected value has to include it.
    const double intensity = img.data[px * 4] + img.data[px * 4 + 1] + img.data[px * 4 + 2];
    // The colour stage's 1e-5 darkens by I / (I + 1e-5); otherwise the output is the input.
    const double darkening = intensity / (intensity + 1e-5);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t i = px * 4 + k;
      const double x = img.data[i];
      // Exact comparison is sound: this zero was stored directly, and the random values start at
      // 0.2. The output expected for it is a floor of 1e-6, not 0.
      if (x == 0.0) {
        EXPECT_NEAR(out[i], 1e-6, 1e-9);
        // The channel's own curve blocks; only the colour stage's epsilon couples in the others.
        EXPECT_NEAR(grad[i], 0.0f, 1e-4);
      } else {
        EXPECT_NEAR(out[i], x * darkening, 1e-6) << "element " << i;
        EXPECT_NEAR(grad[i], v_out[i], 2e-5 * std::max(1.0, std::fabs(v_out[i]))) << "element " << i;
      }
    }
    EXPECT_EQ(out[px * 4 + 3], float(img.data[px * 4 + 3]));
  }
}

// Each row of partial sums covers its own 64 pixels only. Without the position-dependent stages a
// pixel's contribution does not depend on the image width, so a 1 x 91 image's two rows equal the
// totals of its first 64 and its last 27 pixels taken as images of their own.
TEST(PpispKernelsTest, PartialRowsSumTheirOwnPixels) {
  const HostParams p = rounded(varied_params());
  const DeviceParams d = upload(p);
  HostImage img = test_image(3);
  // Reshapes the 7 x 13 image without touching its data: 1 * 91 is the same pixel count, so the
  // buffer still fits.
  img.h = 1;
  img.w = 91;
  const std::vector<double> v_out = test_v_out(img.data.size());
  const PpispStages stages{.frame = true, .vignetting = false, .crf = true};
  // Cuts pixels [first, first + count) and the matching output gradients, three values each, and
  // runs them as a one-row image. Both slices must use the same range to keep pixel and gradient
  // paired.
  const auto partials_of = [&](std::size_t first, std::size_t count) {
    const std::vector<double> px(img.data.begin() + first * 3, img.data.begin() + (first + count) * 3);
    const std::vector<double> v(v_out.begin() + first * 3, v_out.begin() + (first + count) * 3);
    const Tensor rgb = Tensor::from_data(to_f32(px), {1, count, 3});
    return ppisp_backward_raw(d.exposure, d.local_exposure, d.vignetting, d.color, d.crf, rgb,
                              Tensor::from_data(to_f32(v), {1, count, 3}), 1, 1, stages, false)
        .partials.to_vector<float>();
  };
  const auto whole = partials_of(0, 91);
  const auto head = partials_of(0, 64);
  const auto tail = partials_of(64, 27);
  ASSERT_EQ(whole.size(), 2 * kGradientEntries);
  for (std::size_t i = 0; i < kGradientEntries; ++i) {
    // Equality is exact: each row should come from the same pixels in the same places within a
    // group of 64, whether they are run as part of the wide image or alone.
    EXPECT_EQ(whole[i], head[i]) << "entry " << i;
    EXPECT_EQ(whole[kGradientEntries + i], tail[i]) << "entry " << i;
    // Entry 0 is exposure, 1 to 9 the local field, 10 to 24 vignetting, 25 to 32 colour and 33 to
    // 44 the response curve. With the local field and vignetting off, 1 to 24 must stay zero.
    const bool used = i == 0 || (i >= 25 && i < 45);
    if (!used) {
      EXPECT_EQ(whole[i], 0.0f) << "a switched-off stage's entry " << i;
      EXPECT_EQ(whole[kGradientEntries + i], 0.0f) << "a switched-off stage's entry " << i;
    }
  }
}

// More than 65,535 work-groups are folded into a two-dimensional grid. With the position-free
// stages and a pattern that repeats every 64 pixels, every pixel and every row of partial sums
// must equal those of one 64-pixel image: nothing is skipped or written twice.
TEST(PpispKernelsTest, FoldedGridCoversEveryPixel) {
  // 4,196,352 pixels / 64 = 65,568, which is 33 groups past the limit. The pixel count divides
  // evenly by 64, so no group is partly filled.
  const std::size_t h = 2049, w = 2048, pixels = h * w;  // 65,568 work-groups
  const HostParams p = rounded(varied_params());
  const DeviceParams d = upload(p);
  const HostImage tile = test_image(3);
  std::vector<float> small_rgb(64 * 3), small_v(64 * 3);
  const std::vector<double> v_tile = test_v_out(64 * 3);
  for (std::size_t i = 0; i < 64 * 3; ++i) {
    // Reads the first 64 of the tile's 91 pixels, so two of the three outliers are included and
    // clamped: 1.5 becomes 1 and -0.25 becomes 0.
    small_rgb[i] = float(std::clamp(tile.data[i], 0.0, 1.0));
    small_v[i] = float(v_tile[i]);
  }
  std::vector<float> big_rgb(pixels * 3), big_v(pixels * 3);
  for (std::size_t i = 0; i < pixels * 3; ++i) {
    // The period of 192 floats is 64 pixels, so each group of 64 consecutive pixels receives
    // exactly the small image.
    big_rgb[i] = small_rgb[i % (64 * 3)];
    big_v[i] = small_v[i % (64 * 3)];
  }
  const PpispStages stages{.frame = true, .vignetting = false, .crf = true};
  const auto forward = [&](const std::vector<float>& rgb, std::size_t rows, std::size_t cols) {
    return ppisp_forward(d.exposure, d.local_exposure, d.vignetting, d.color, d.crf,
                         Tensor::from_data(rgb, {rows, cols, 3}), 1, 1, stages, false)
        .to_vector<float>();
  };
  const auto backward = [&](const std::vector<float>& rgb, const std::vector<float>& v, std::size_t rows,
                            std::size_t cols) {
    return ppisp_backward_raw(d.exposure, d.local_exposure, d.vignetting, d.color, d.crf,
                              Tensor::from_data(rgb, {rows, cols, 3}), Tensor::from_data(v, {rows, cols, 3}), 1, 1,
                              stages, false);
  };
  const auto small_out = forward(small_rgb, 1, 64);
  const auto big_out = forward(big_rgb, h, w);
  // ASSERT stops at the first mismatch; a skipped group could otherwise print a message for each
  // wrong element out of more than 12 million.
  for (std::size_t i = 0; i < pixels * 3; ++i) ASSERT_EQ(big_out[i], small_out[i % (64 * 3)]) << "element " << i;

  const auto small_partials = backward(small_rgb, small_v, 1, 64).partials.to_vector<float>();
  const PpispBackwardRaw big = backward(big_rgb, big_v, h, w);
  ASSERT_EQ(big.partials.dim(0), pixels / 64);
  const auto big_partials = big.partials.to_vector<float>();
  // Every row of 45 must equal the small image's single row; the quotient in the message names the
  // failing work-group.
  for (std::size_t i = 0; i < big_partials.size(); ++i)
    ASSERT_EQ(big_partials[i], small_partials[i % kGradientEntries]) << "row " << i / kGradientEntries;
  const auto small_grad = backward(small_rgb, small_v, 1, 64).grad_rgb.to_vector<float>();
  const auto big_grad = big.grad_rgb.to_vector<float>();
  for (std::size_t i = 0; i < pixels * 3; ++i) ASSERT_EQ(big_grad[i], small_grad[i % (64 * 3)]) << "element " << i;
}

TEST(PpispKernelsTest, RgbShapeChecks) {
  struct Case {
    tensor::Shape shape;
    std::string error;  // empty: accepted
  };
  // {1, 2, 3, 3} ends in a valid channel count but has four dimensions, so it shows that the rank
  // is tested as well as the last dimension.
  const std::vector<Case> cases = {
      {{4, 4}, "rgb must be [h, w, c]"},
      {{1, 2, 3, 3}, "rgb must be [h, w, c]"},
      {{2, 2, 2}, "rgb must have 3 or 4 channels"},
      {{2, 2, 5}, "rgb must have 3 or 4 channels"},
      {{2, 5, 3}, ""},
      {{3, 1, 4}, ""},
  };
  for (const auto& c : cases) {
    const auto r = check_rgb_shape(Tensor::zeros(c.shape));
    if (c.error.empty()) {
      // ASSERT guards the dereferences below: on failure the test ends here instead of reading a
      // result that holds an error.
      ASSERT_TRUE(r.has_value()) << tensor::shape_text(c.shape);
      EXPECT_EQ(r->h, c.shape[0]);
      EXPECT_EQ(r->w, c.shape[1]);
      EXPECT_EQ(r->channels, c.shape[2]);
    } else {
      ASSERT_FALSE(r.has_value()) << tensor::shape_text(c.shape);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vrenna::photo_isp
