// The differentiable render on the tape: gradients of every parameter against central
// differences of the double-precision pipeline, the refine-weight holder, untracked parameters,
// and a gradient descent that fits splats to a target image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "engine/core/environment.h"
#include "engine/loss/image_loss.h"
#include "engine/render-bwd/render_bwd.h"
#include "engine/render-bwd/tests/reference.h"
#include "engine/render/sh.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::render_bwd {
namespace {

using render::Camera;
using tensor::Tensor;

// One scene as flat arrays: 10 transform values, K * 3 colour coefficients and 1 raw opacity per
// splat, all in the same splat order.
struct Params {
  uint32_t n = 0, sh_degree = 1;
  std::vector<double> transforms, sh, raw;
};

// Builds a repeatable scene that suits gradient checks: depths from 2.5 to 3.5, quaternions with w
// = 1 that cannot have zero length, and log scales from -3.0 to -2.2, which are sizes of about
// 0.05 to 0.11. A braced list is evaluated left to right, so the order of the random draws is
// fixed.
Params random_params(uint32_t n, uint32_t sh_degree, unsigned seed, double spread = 0.6) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Params p;
  p.n = n;
  p.sh_degree = sh_degree;
  const uint32_t k = render::sh_coeffs_for_degree(sh_degree);
  for (uint32_t i = 0; i < n; ++i) {
    p.transforms.insert(p.transforms.end(),
                        {spread * u(rng), spread * 0.8 * u(rng), 3.0 + 0.5 * u(rng), 1.0, 0.3 * u(rng), 0.3 * u(rng),
                         0.3 * u(rng), -2.6 + 0.4 * u(rng), -2.6 + 0.4 * u(rng), -2.6 + 0.4 * u(rng)});
    // The first three values are the constant term of the colour and get the wider range. They
    // move it by at most 0.8 * 0.2820948, about 0.23, around the 0.5 offset.
    for (uint32_t j = 0; j < 3 * k; ++j) p.sh.push_back(j < 3 ? 0.8 * u(rng) : 0.2 * u(rng));
    p.raw.push_back(0.5 * u(rng));
  }
  // Rounded to float precision so that to_f loses nothing and the reference starts from exactly
  // the numbers the render gets.
  for (auto* v : {&p.transforms, &p.sh, &p.raw})
    for (double& x : *v) x = double(float(x));
  return p;
}

std::vector<float> to_f(const std::vector<double>& v) { return {v.begin(), v.end()}; }

// The double-precision image of the whole pipeline; blend decisions recorded or replayed.
std::vector<double> reference_image(const Params& p, const render::ProjectUniforms& u, std::array<double, 3> bg,
                                    bool smooth, const testing::BlendRecord* replay, testing::BlendRecord* record,
                                    std::vector<uint32_t>* order_out = nullptr) {
  // The stride comes from the scene's degree while project_splat takes its degree from the
  // uniforms, so the two must agree.
  const uint32_t k = render::sh_coeffs_for_degree(p.sh_degree);
  std::vector<std::pair<double, uint32_t>> depth;
  std::vector<testing::Projected> proj(p.n);
  for (uint32_t i = 0; i < p.n; ++i) {
    double z = 0;
    proj[i] = testing::project_splat(&p.transforms[10 * i], &p.sh[3 * k * i], p.raw[i], u, {}, nullptr, &z);
    depth.emplace_back(z, i);
  }
  // Nearest first, as rasterize expects; equal depths fall back to the lower splat index. Recorded
  // decisions are stored by sorted position, so a replay is valid only while a nudged splat does
  // not change places with another.
  std::sort(depth.begin(), depth.end());
  std::vector<testing::Projected> ordered;
  for (auto [z, i] : depth) ordered.push_back(proj[i]);
  if (order_out)
    for (auto [z, i] : depth) order_out->push_back(i);
  return testing::rasterize(ordered, u.img_size[0], u.img_size[1], bg, smooth, replay, record);
}

// Runs forward and backward once through the render, then checks each parameter gradient against
// the reference. The images are compared first, since difference quotients say something about the
// render only if both pipelines compute the same function.
TEST(RenderBackwardTest, TapeGradientsMatchFiniteDifferences) {
  const Camera cam{.position = {0.05f, -0.02f, 0.0f}, .fov_x = 0.9, .fov_y = 0.8};
  const uint32_t w = 29, h = 23;
  const std::array<float, 3> bg{0.1f, 0.3f, 0.2f};
  for (auto pass : {render::SplatRenderPass::Backward, render::SplatRenderPass::BackwardSmoothCutoff}) {
    const bool smooth = pass == render::SplatRenderPass::BackwardSmoothCutoff;
    const Params p = random_params(6, 2, 21);
    const uint32_t k = render::sh_coeffs_for_degree(p.sh_degree);
    const Tensor t = tensor::track(Tensor::from_data(to_f(p.transforms), {p.n, 10}));
    const Tensor sh = tensor::track(Tensor::from_data(to_f(p.sh), {p.n, k, 3}));
    const Tensor raw = tensor::track(Tensor::from_data(to_f(p.raw), {p.n}));
    const DiffRenderOutput out =
        render_tensors(t, sh, raw, std::nullopt, render::SplatRenderMode::Default, cam, {w, h}, bg, pass);
    ASSERT_TRUE(out.img.is_tracked());
    // A culled splat would get zero gradients and make its part of the comparison say little.
    ASSERT_EQ(out.aux.num_visible, p.n) << "every splat of the scene is meant to be visible";

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> g(-1.0, 1.0);
    // Random signed weights over all four channels turn the image into one scalar. A plain sum
    // could hide errors that cancel between pixels or channels.
    std::vector<double> seed(size_t(w) * h * 4);
    for (auto& s : seed) s = g(rng);
    const Tensor seed_t = Tensor::from_data(to_f(seed), {h, w, 4});
    auto grads = tensor::backward(tensor::sum(out.img * seed_t));

    // The uniforms come from the render itself and stay fixed while parameters are nudged, so both
    // sides share the same camera values and clamp limits.
    const auto u = out.aux.project_uniforms;
    const std::array<double, 3> bgd{bg[0], bg[1], bg[2]};
    testing::BlendRecord record;
    // This call at the unperturbed point fills the record that each later loss evaluation replays.
    const auto ref = reference_image(p, u, bgd, smooth, nullptr, &record);
    const auto img = out.img.to_vector<float>();
    for (size_t i = 0; i < img.size(); ++i) ASSERT_NEAR(img[i], ref[i], 1e-4) << "image element " << i;

    // The same weighted sum as on the tape, but in doubles; a step of 1e-6 would drown in float
    // rounding.
    auto loss = [&](const Params& at) {
      const auto im = reference_image(at, u, bgd, smooth, &record, nullptr);
      return std::inner_product(im.begin(), im.end(), seed.begin(), 0.0);
    };
    // Nudges one value at a time and renders the whole image twice for it. With 6 splats of degree
    // 2 that is 60 + 162 + 6 = 228 values and 456 reference images per pass.
    auto check = [&](std::vector<double> Params::*field, const Tensor& leaf, const char* what) {
      const auto analytic = grads.get(leaf)->to_vector<float>();
      for (size_t j = 0; j < analytic.size(); ++j) {
        Params at = p;
        // The step grows with the value: x = 3 gives 3e-6, x = 0.2 gives 1e-6.
        const double x = (p.*field)[j], eps = 1e-6 * std::max(1.0, std::fabs(x));
        (at.*field)[j] = x + eps;
        const double up = loss(at);
        (at.*field)[j] = x - eps;
        const double want = (up - loss(at)) / (2 * eps);
        // Relative for large gradients, absolute below 1: a wanted 50 allows 0.1, a wanted 0.01
        // allows 0.002.
        EXPECT_NEAR(analytic[j], want, 2e-3 * std::max(1.0, std::fabs(want)))
            << (smooth ? "smooth " : "") << what << " " << j;
      }
    };
    check(&Params::transforms, t, "transforms");
    check(&Params::sh, sh, "sh");
    check(&Params::raw, raw, "raw opacity");

    // The holder is one zero; what it receives is the refine weight of every splat.
    EXPECT_EQ(out.refine_weight_holder.shape(), (tensor::Shape{1}));
    EXPECT_EQ(out.refine_weight_holder.to_vector<float>(), std::vector<float>{0.0f});
    const auto refine = grads.get(out.refine_weight_holder);
    ASSERT_TRUE(refine.has_value());
    // The gradient has one entry per splat although the holder itself has one element, so code
    // reading it must not assume the leaf's shape.
    ASSERT_EQ(refine->shape(), (tensor::Shape{p.n}));
    for (float v : refine->to_vector<float>()) EXPECT_GT(v, 0.0f);
  }
}

TEST(RenderBackwardTest, UntrackedParametersGetNoGradient) {
  const Params p = random_params(4, 0, 2);
  const Tensor t = tensor::track(Tensor::from_data(to_f(p.transforms), {p.n, 10}));
  const Tensor sh = Tensor::from_data(to_f(p.sh), {p.n, 1, 3});
  const Tensor raw = tensor::track(Tensor::from_data(to_f(p.raw), {p.n}));
  const auto out = render_tensors(t, sh, raw, std::nullopt, render::SplatRenderMode::Mip,
                                  Camera{.fov_x = 0.9, .fov_y = 0.8}, {21, 17}, {0, 0, 0},
                                  render::SplatRenderPass::Backward);
  const auto grads = tensor::backward(tensor::sum(out.img));
  EXPECT_TRUE(grads.get(t).has_value());
  EXPECT_TRUE(grads.get(raw).has_value());
  EXPECT_TRUE(grads.get(out.refine_weight_holder).has_value());
  // Transforms, raw opacities and the holder; a fourth entry would mean that the untracked sh had
  // received a gradient.
  EXPECT_EQ(grads.size(), 3u);

  // Nothing tracked at all: the render is still recorded through the holder.
  const auto plain = render_tensors(t.detach(), sh, raw.detach(), std::nullopt, render::SplatRenderMode::Default,
                                    Camera{.fov_x = 0.9, .fov_y = 0.8}, {21, 17}, {0, 0, 0},
                                    render::SplatRenderPass::Backward);
  EXPECT_TRUE(plain.img.is_tracked());
  // Only the holder is left as a leaf.
  EXPECT_EQ(tensor::backward(tensor::sum(plain.img)).size(), 1u);
}

TEST(RenderBackwardTest, BoundedRenderGivesTheSameGradients) {
  // The bounded variant lists every splat slot (unfilled ones hold the splat count) and sizes its
  // intersection buffer from a budget; its gradients must equal those of the default variant.
  const Params p = random_params(12, 1, 8);
  const Camera cam{.fov_x = 0.9, .fov_y = 0.8};
  const Tensor seed = Tensor::full({27, 31, 4}, 0.5);
  // Written by the lambda on each call, so each half of the test can confirm which variant really
  // ran; without that, two default runs would agree and prove nothing.
  bool was_bounded = false;
  // Each call makes fresh leaves from the same numbers and joins the gradients in a fixed order,
  // so index i means the same parameter in both results.
  auto gradients = [&] {
    const Tensor t = tensor::track(Tensor::from_data(to_f(p.transforms), {p.n, 10}));
    const Tensor sh = tensor::track(Tensor::from_data(to_f(p.sh), {p.n, 4, 3}));
    const Tensor raw = tensor::track(Tensor::from_data(to_f(p.raw), {p.n}));
    const auto out = render_tensors(t, sh, raw, std::nullopt, render::SplatRenderMode::Default, cam, {31, 27},
                                    {0.2f, 0.2f, 0.2f}, render::SplatRenderPass::Backward);
    was_bounded = out.aux.bounded_render;
    const auto grads = tensor::backward(tensor::sum(out.img * seed));
    std::vector<float> all;
    for (const Tensor* leaf : {&t, &sh, &raw, &out.refine_weight_holder}) {
      const auto g = grads.get(*leaf)->to_vector<float>();
      all.insert(all.end(), g.begin(), g.end());
    }
    return all;
  };
  const auto plain = gradients();
  EXPECT_FALSE(was_bounded);
  std::vector<float> bounded;
  {
    // Only the switch is set, so the budget comes from the default settings. The inner scope ends
    // the override before the comparisons below.
    core::ScopedEnvSnapshot env{core::EnvSnapshot(core::EnvSnapshot::Variables{{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}})};
    bounded = gradients();
  }
  EXPECT_TRUE(was_bounded);
  ASSERT_EQ(plain.size(), bounded.size());
  // Near rather than equal, with the allowance growing with the gradient: 1e-4 up to magnitude 1,
  // 5e-3 at 50.
  for (size_t i = 0; i < plain.size(); ++i)
    EXPECT_NEAR(plain[i], bounded[i], 1e-4f * std::max(1.0f, std::fabs(plain[i]))) << i;
}

// The loss still has a value here because the background fills the image, so backward has
// something to start from. Gradients must be present and exactly zero, not missing and not merely
// small.
TEST(RenderBackwardTest, EmptySetAndNothingVisible) {
  // No splats, and splats all behind the camera: zero gradients of the right shapes.
  for (uint32_t n : {0u, 3u}) {
    Params p = random_params(n, 1, 6);
    // Index 2 of each group of ten is the z of the mean. With n = 0 the loop does nothing and the
    // tensors have a first dimension of 0.
    for (uint32_t i = 0; i < n; ++i) p.transforms[10 * i + 2] = -4.0;
    const Tensor t = tensor::track(Tensor::from_data(to_f(p.transforms), {n, 10}));
    const Tensor sh = tensor::track(Tensor::from_data(to_f(p.sh), {n, 4, 3}));
    const Tensor raw = tensor::track(Tensor::from_data(to_f(p.raw), {n}));
    const auto out = render_tensors(t, sh, raw, std::nullopt, render::SplatRenderMode::Default,
                                    Camera{.fov_x = 0.9, .fov_y = 0.8}, {17, 16}, {0.5f, 0.5f, 0.5f},
                                    render::SplatRenderPass::Backward);
    EXPECT_EQ(out.aux.num_visible, 0u);
    const auto grads = tensor::backward(tensor::sum(out.img));
    ASSERT_TRUE(grads.get(sh).has_value());
    EXPECT_EQ(grads.get(sh)->shape(), (tensor::Shape{n, 4, 3}));
    for (const Tensor* leaf : {&t, &sh, &raw, &out.refine_weight_holder})
      for (float v : grads.get(*leaf)->to_vector<float>()) EXPECT_EQ(v, 0.0f);
  }
}

TEST(RenderBackwardTest, SplatSetGradientsArriveUnderParameterIds) {
  const Params p = random_params(5, 1, 4);
  // Empty arrays only create the object; its parameters are put in place below.
  auto splats = render::Splats::from_host_data(
      std::vector<float>(), std::vector<float>(), std::vector<float>(), std::vector<float>(), std::vector<float>(),
      render::SplatRenderMode::Default);
  splats.transforms = tensor::Param(Tensor::from_data(to_f(p.transforms), {p.n, 10}));
  splats.sh_coeffs = tensor::Param(Tensor::from_data(to_f(p.sh), {p.n, 4, 3}));
  splats.raw_opacities = tensor::Param(Tensor::from_data(to_f(p.raw), {p.n}));
  // One filter value per splat, so the render has to pass through the 3D filter and the gradients
  // have to come back through it.
  splats.filter_3d = Tensor::full({p.n}, 0.01);
  const auto out = render_splats(splats, Camera{.fov_x = 0.9, .fov_y = 0.8}, {19, 15}, {0, 0, 0});
  const auto grads = tensor::backward(tensor::sum(out.img));
  // Through the 3D filter's operations back to the parameters themselves.
  for (auto id : {splats.transforms.id(), splats.sh_coeffs.id(), splats.raw_opacities.id()}) {
    ASSERT_TRUE(grads.get(id).has_value());
    float total = 0;
    // Summing magnitudes keeps positive and negative entries from cancelling. A NaN would fail the
    // check below as well.
    for (float v : grads.get(id)->to_vector<float>()) total += std::fabs(v);
    EXPECT_GT(total, 0.0f);
  }
}

// End-to-end check that the gradients point the right way: it renders a target, disturbs the
// parameters, and lets 40 updates bring the loss below half its starting value.
TEST(RenderBackwardTest, GradientDescentFitsATarget) {
  const Camera cam{.fov_x = 0.9, .fov_y = 0.8};
  const uint32_t w = 48, h = 40, n = 50;
  const Params target = random_params(n, 0, 7);
  const auto target_img = render_tensors(Tensor::from_data(to_f(target.transforms), {n, 10}),
                                         Tensor::from_data(to_f(target.sh), {n, 1, 3}),
                                         Tensor::from_data(to_f(target.raw), {n}), std::nullopt,
                                         render::SplatRenderMode::Default, cam, {w, h}, {0, 0, 0},
                                         render::SplatRenderPass::Backward)
                              .img.to_vector<float>();
  // Four 8-bit channels per pixel, red in the lowest byte and alpha in the highest. Colours have
  // no upper bound in the render, so they are clamped first or they would spill into the next
  // byte; 0.5 becomes lround(127.5) = 128.
  std::vector<uint32_t> packed(size_t(w) * h);
  for (size_t i = 0; i < packed.size(); ++i)
    for (int c = 0; c < 4; ++c)
      packed[i] |= uint32_t(std::lround(std::clamp(target_img[i * 4 + c], 0.0f, 1.0f) * 255.0f)) << (8 * c);
  const Tensor gt = Tensor::from_data(packed, {h, w});

  // Start from the same geometry with wrong colours and opacities, and shifted means.
  Params start = target;
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (uint32_t i = 0; i < n; ++i) {
    start.transforms[10 * i] += 0.03 * u(rng);
    start.transforms[10 * i + 1] += 0.03 * u(rng);
  }
  // Zero coefficients mean mid grey for every splat, and raw -0.5 is an opacity of about 0.38.
  for (double& v : start.sh) v = 0.0;
  for (double& v : start.raw) v = -0.5;
  tensor::Param pt(Tensor::from_data(to_f(start.transforms), {n, 10}));
  tensor::Param psh(Tensor::from_data(to_f(start.sh), {n, 1, 3}));
  tensor::Param praw(Tensor::from_data(to_f(start.raw), {n}));
  const loss::ImageLossConfig cfg{.l1_weight = 1.0f, .ssim_weight = 0.0f};
  // Adam, written with tensor operations.
  struct Moments {
    // Running averages of the gradient and of its square, one pair per parameter in the order of
    // rates and params.
    Tensor m, v;
  };
  std::vector<Moments> moments;
  for (const auto* prm : {&pt, &psh, &praw})
    moments.push_back({Tensor::zeros(prm->value().shape()), Tensor::zeros(prm->value().shape())});
  const double rates[3] = {0.003, 0.05, 0.05};
  int iteration = 0;
  // Returns the loss from before its own update, so seeing the effect of an update takes one more
  // call.
  auto step = [&](bool update) {
    const auto out = render_tensors(pt.tracked(), psh.tracked(), praw.tracked(), std::nullopt,
                                    render::SplatRenderMode::Default, cam, {w, h}, {0, 0, 0},
                                    render::SplatRenderPass::Backward);
    // Drops alpha, leaving three channels for the loss.
    const Tensor rgb = tensor::slice(out.img, 2, 0, 3);
    const Tensor l = tensor::mean(loss::image_loss_with_grad(rgb, gt, cfg));
    const float value = l.item();
    if (update) {
      const auto grads = tensor::backward(l);
      // Created after backward, so only the update arithmetic runs under it and stays off the
      // tape.
      tensor::NoGradGuard no_grad;
      ++iteration;
      // Undoes the pull of the zero start. At iteration 1, m is 0.1 g and c1 is 0.1, v is 0.001
      // g^2 and c2 is 0.001, so delta is about the sign of g and each value moves by its rate.
      // Counting up first keeps c1 and c2 from being 0.
      const double c1 = 1.0 - std::pow(0.9, iteration), c2 = 1.0 - std::pow(0.999, iteration);
      tensor::Param* params[3] = {&pt, &psh, &praw};
      for (int k = 0; k < 3; ++k) {
        const Tensor g = *grads.get(params[k]->id());
        moments[k].m = moments[k].m * 0.9 + g * 0.1;
        moments[k].v = moments[k].v * 0.999 + tensor::square(g) * 0.001;
        const Tensor delta = (moments[k].m / c1) / (tensor::sqrt(moments[k].v / c2) + 1e-8);
        params[k]->replace(params[k]->value() - delta * rates[k]);
      }
    }
    return value;
  };
  const float first = step(true);
  float last = first;
  // The first call and 39 of these update; the last one only measures, so it sees the result of
  // all 40 updates.
  for (int i = 0; i < 40; ++i) last = step(i < 39);
  EXPECT_LT(last, 0.5f * first) << "loss " << first << " -> " << last;
}

}  // namespace
}  // namespace vrenna::render_bwd
