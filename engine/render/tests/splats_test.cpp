// The splat set and the tensor-layer seam of the renderer.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/gaussian_splats.h"
#include "engine/render/sh.h"
#include "engine/render/tensor_glue.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::render {
namespace {

using tensor::Tensor;

// Splat i sits at (i, i + 0.5, 2 + i) with quaternion (1, 0, 0.1 i, 0), left unnormalised.
// Log-scales (0, ln 2, -1) are shared, and the raw opacity i - 2 makes splat 2 exactly 0. Tests
// below depend on these numbers, so changing one means updating their expected values.
Splats five_splats() {
  std::vector<float> means, rots, scales, sh, raw;
  for (int i = 0; i < 5; ++i) {
    means.insert(means.end(), {float(i), float(i) + 0.5f, 2.0f + i});
    rots.insert(rots.end(), {1.0f, 0.0f, 0.1f * i, 0.0f});
    scales.insert(scales.end(), {0.0f, std::log(2.0f), -1.0f});
    sh.insert(sh.end(), {0.1f * i, 0.2f, 0.3f});
    raw.push_back(i - 2.0f);
  }
  return Splats::from_raw(Tensor::from_data(means, {5, 3}), Tensor::from_data(rots, {5, 4}),
                          Tensor::from_data(scales, {5, 3}), Tensor::from_data(sh, {5, 1, 3}),
                          Tensor::from_data(raw, {5}), SplatRenderMode::Mip);
}

TEST(SplatsTest, FromRawPacksTransforms) {
  const Splats s = five_splats();
  EXPECT_EQ(s.transforms.value().shape(), (tensor::Shape{5, 10}));
  EXPECT_EQ(s.num_splats(), 5u);
  EXPECT_EQ(s.sh_degree(), 0u);
  EXPECT_FALSE(s.filter_3d.has_value());
  EXPECT_EQ(s.render_mode, SplatRenderMode::Mip);
  // A packed row is position (0 to 2), rotation (3 to 6), log-scales (7 to 9), so splat 3 starts
  // at 30. The expected 0.3 in the rotation shows that packing does not normalise the quaternion.
  const auto t = s.transforms.value().to_vector<float>();
  const std::vector<float> row3 = {3, 3.5f, 5, 1, 0, 0.3f, 0, 0, std::log(2.0f), -1};
  for (int k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(t[30 + k], row3[k]) << k;
  // Scales and opacities activate.
  const auto sc = s.scales().to_vector<float>();
  EXPECT_FLOAT_EQ(sc[0], 1.0f);
  EXPECT_FLOAT_EQ(sc[1], 2.0f);
  // Splat 2 has raw opacity 0, and sigmoid(0) = 0.5.
  EXPECT_FLOAT_EQ(s.opacities().to_vector<float>()[2], 0.5f);
  // Fresh identities per parameter.
  EXPECT_NE(s.transforms.id(), s.sh_coeffs.id());
  // A second call builds equal data, so this passes only if the id belongs to the parameter and
  // not to its contents.
  EXPECT_NE(s.transforms.id(), five_splats().transforms.id());
}

TEST(SplatsTest, FromHostData) {
  // The coefficient count follows from the lengths: 24 floats over 2 splats and 3 channels give 4
  // coefficients, which is degree 1 because (1 + 1)^2 = 4.
  const std::vector<float> means = {1, 2, 3, 4, 5, 6}, rots = {1, 0, 0, 0, 1, 0, 0, 0}, scales(6, 0.0f),
                           sh(24, 0.5f), raw = {0, 0};
  const Splats s = Splats::from_host_data(means, rots, scales, sh, raw, SplatRenderMode::Default);
  EXPECT_EQ(s.num_splats(), 2u);
  EXPECT_EQ(s.sh_coeffs.value().shape(), (tensor::Shape{2, 4, 3}));
  EXPECT_EQ(s.sh_degree(), 1u);
  const auto t = s.transforms.value().to_vector<float>();
  EXPECT_EQ(t[10], 4.0f);
  EXPECT_EQ(t[12], 6.0f);
  // With no splats there is no per-splat length to derive a degree from, and the set must still
  // report degree 0.
  const Splats empty = Splats::from_host_data({}, {}, {}, {}, {}, SplatRenderMode::Default);
  EXPECT_EQ(empty.num_splats(), 0u);
  EXPECT_EQ(empty.sh_degree(), 0u);
}

TEST(SplatsTest, ThreeDFilter) {
  // Log-scales 0 and filter 1: variances 1 + 1, log-scale 0.5 ln 2, compensation sqrt(1/8).
  const Tensor t = Tensor::from_data(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {1, 10});
  const auto [t1, r1] = Splats::apply_3d_filter(t, Tensor::from_vector(std::vector<float>{0.0f}),
                                                Tensor::from_vector(std::vector<float>{1.0f}));
  const auto tv = t1.to_vector<float>();
  for (int k = 7; k < 10; ++k) EXPECT_NEAR(tv[k], 0.3466f, 1e-4f);
  EXPECT_EQ(tv[3], 1.0f);
  // sigmoid(0) = 0.5 times sqrt(1/8) = 0.3536 gives 0.1768, and ln(0.1768 / 0.8232) = -1.538.
  EXPECT_NEAR(r1.to_vector<float>()[0], -1.5383f, 1e-4f);

  // A zero filter changes nothing but pulls extreme logits to +-13.8155.
  const auto [t0, r0] = Splats::apply_3d_filter(t, Tensor::from_vector(std::vector<float>{30.0f}),
                                                Tensor::from_vector(std::vector<float>{0.0f}));
  EXPECT_NEAR(t0.to_vector<float>()[7], 0.0f, 1e-6f);
  EXPECT_NEAR(r0.to_vector<float>()[0], 13.8155f, 0.02f);  // f32 of 0.999999 leaves it at 13.80

  // Baking keeps the identities and drops the filter.
  Splats s = five_splats();
  // The ids are read first because baking consumes the set through std::move.
  const auto tid = s.transforms.id(), rid = s.raw_opacities.id();
  s.filter_3d = Tensor::full({5}, 1.0);
  // Read while the filter is still set. Matching the baked value requires opacities() to account
  // for the filter itself, otherwise the opacity would jump when the set is baked.
  const float before = s.opacities().to_vector<float>()[0];
  Splats baked = std::move(s).bake_3d_filter();
  EXPECT_FALSE(baked.filter_3d.has_value());
  EXPECT_EQ(baked.transforms.id(), tid);
  EXPECT_EQ(baked.raw_opacities.id(), rid);
  EXPECT_NEAR(baked.opacities().to_vector<float>()[0], before, 1e-6f);
  // Without a filter, baking returns the set unchanged.
  Splats plain = five_splats();
  const auto pid = plain.transforms.id();
  EXPECT_EQ(std::move(plain).bake_3d_filter().transforms.id(), pid);
}

// The filter written as element-wise tensor operations, the reference for the fused kernels.
std::pair<Tensor, Tensor> filter_by_tensor_ops(const Tensor& transforms, const Tensor& raw, const Tensor& filter) {
  const std::size_t n = transforms.dim(0);
  // Doubling a log-scale before exp yields the variance, exp(2 ln s) = s^2.
  const Tensor v = tensor::exp(tensor::slice(transforms, 1, 7, 10) * 2.0);
  // The squared filter becomes an {n, 1} column so that one value per splat broadcasts over its
  // three axes.
  const Tensor w = v + (filter * filter).reshape({n, 1});
  // Position and rotation pass through untouched. Half the log of a variance is again a log-scale,
  // so the packed layout is kept.
  const Tensor out = tensor::cat({tensor::slice(transforms, 1, 0, 7), tensor::log(w) * 0.5}, 1);
  // Multiplies the three axis columns, giving the determinant of a diagonal covariance as an {n,
  // 1} column.
  const auto det = [](const Tensor& d) {
    return tensor::slice(d, 1, 0, 1) * tensor::slice(d, 1, 1, 2) * tensor::slice(d, 1, 2, 3);
  };
  // The widened splat is dimmed by the ratio of the old to the new volume. A zero filter gives w =
  // v and a factor of 1.
  const Tensor c = tensor::sqrt(det(v) / det(w)).reshape({n});
  // Keeps p strictly between 0 and 1, so the logit below neither divides by zero nor takes the log
  // of zero. A raw value of -20 gives about 2e-9 and is raised to 1e-6.
  const Tensor p = tensor::clamp(tensor::sigmoid(raw) * c, 1e-6, 0.999999);
  // ln(p / (1 - p)) inverts the sigmoid, so the result can be stored as a raw opacity again.
  return {out, tensor::log(p / (-p + 1.0))};
}

TEST(SplatsTest, ThreeDFilterGradientsMatchTheElementwiseChain) {
  // Rows cover small and large splats, a filter of zero, and opacities the clamp holds at either end.
  const std::vector<float> rows = {
      0.1f, -0.2f, 0.3f, 0.9f, 0.1f, -0.3f, 0.2f, -1.0f, 0.5f, -2.0f,  //
      1.0f, 2.0f,  3.0f, 1.0f, 0.0f, 0.0f,  0.0f, -4.0f, -3.5f, -5.0f, //
      0.0f, 0.0f,  0.0f, 0.5f, 0.5f, 0.5f,  0.5f, 0.3f,  0.2f, 0.1f,   //
      0.0f, 0.0f,  0.0f, 1.0f, 0.0f, 0.0f,  0.0f, 0.0f,  0.0f, 0.0f,   //
      0.0f, 0.0f,  0.0f, 1.0f, 0.0f, 0.0f,  0.0f, -6.0f, -6.0f, -6.0f};
  const Tensor transforms = Tensor::from_data(rows, {5, 10});
  const Tensor raw = Tensor::from_vector(std::vector<float>{0.3f, -1.0f, 2.0f, 30.0f, -20.0f});
  const Tensor filter = Tensor::from_vector(std::vector<float>{0.05f, 0.02f, 0.0f, 0.1f, 0.5f});
  // Distinct weights per element, so every gradient entry is checked on its own.
  std::vector<float> weights_t(50), weights_r(5);
  for (std::size_t i = 0; i < weights_t.size(); ++i) weights_t[i] = 0.3f + 0.01f * static_cast<float>(i);
  for (std::size_t i = 0; i < weights_r.size(); ++i) weights_r[i] = -0.7f + 0.2f * static_cast<float>(i);
  const Tensor wt = Tensor::from_data(weights_t, {5, 10}), wr = Tensor::from_vector(weights_r);

  // Runs one implementation forward and backward and returns both outputs, then the gradients of
  // the transforms and of the raw opacities.
  const auto run = [&](bool fused, bool use_transforms, bool use_raw) {
    const Tensor t = tensor::track(transforms), r = tensor::track(raw);
    const auto [ot, orr] = fused ? Splats::apply_3d_filter(t, r, filter) : filter_by_tensor_ops(t, r, filter);
    // An unused term is multiplied by 0 instead of being left out. Both inputs thus stay connected
    // to the loss, and the gradient lookups below, which are dereferenced unchecked, have an entry
    // to find.
    Tensor loss = tensor::sum(ot * wt) * (use_transforms ? 1.0 : 0.0) + tensor::sum(orr * wr) * (use_raw ? 1.0 : 0.0);
    const auto grads = tensor::backward(loss);
    return std::tuple{ot.to_vector<float>(), orr.to_vector<float>(), grads.get(t)->to_vector<float>(),
                      grads.get(r)->to_vector<float>()};
  };
  // Besides both outputs together, each is tested alone. With only the opacity term, the
  // transforms still receive a gradient through the volume ratio; with only the transform term,
  // the raw gradient has to be zero.
  for (const auto& [use_t, use_r] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
    const auto [ft, fr, fgt, fgr] = run(true, use_t, use_r);
    const auto [et, er, egt, egr] = run(false, use_t, use_r);
    for (std::size_t i = 0; i < ft.size(); ++i) EXPECT_NEAR(ft[i], et[i], 1e-5f) << i;
    for (std::size_t i = 0; i < fr.size(); ++i) EXPECT_NEAR(fr[i], er[i], 1e-4f) << i;
    // The tolerance is absolute near zero and grows with the reference: an expected gradient of
    // 100 may differ by about 0.01.
    for (std::size_t i = 0; i < fgt.size(); ++i)
      EXPECT_NEAR(fgt[i], egt[i], 1e-4f * (1.0f + std::fabs(egt[i]))) << "transforms " << i << " " << use_t << use_r;
    for (std::size_t i = 0; i < fgr.size(); ++i)
      EXPECT_NEAR(fgr[i], egr[i], 1e-4f * (1.0f + std::fabs(egr[i]))) << "raw " << i << " " << use_t << use_r;
  }
}

TEST(SplatsTest, ChangingTheShDegreeKeepsTheIdentity) {
  Splats s = five_splats();
  const auto id = s.sh_coeffs.id();
  // Degree 3 has (3 + 1)^2 = 16 coefficients of 3 channels, hence 48 floats per splat below.
  Splats up = std::move(s).with_sh_degree(3);
  EXPECT_EQ(up.sh_coeffs.value().shape(), (tensor::Shape{5, 16, 3}));
  EXPECT_EQ(up.sh_coeffs.id(), id);
  const auto v = up.sh_coeffs.value().to_vector<float>();
  EXPECT_FLOAT_EQ(v[48 * 2 + 0], 0.2f);  // splat 2, DC red
  // Entries 0 to 2 are the DC colour that existed before; the added coefficients must be zero so
  // that raising the degree leaves the colour as it was.
  for (int k = 3; k < 48; ++k) EXPECT_EQ(v[48 * 2 + k], 0.0f);
  Splats down = std::move(up).with_sh_degree(0);
  EXPECT_EQ(down.sh_coeffs.value().shape(), (tensor::Shape{5, 1, 3}));
  EXPECT_EQ(down.sh_coeffs.id(), id);
}

TEST(SplatsTest, RenderOutputsShareTheBuffers) {
  const Splats s = five_splats();
  const auto out = render_splats(s, Camera{.fov_x = 1.0, .fov_y = 1.0}, {32, 24}, {0, 0, 0}, SplatRenderPass::Backward);
  const auto outputs = render_outputs(out);
  // Compares the buffers themselves and not their contents, so an output that was copied would
  // fail even with equal values.
  EXPECT_TRUE(outputs[0].buffer().same_as(out.image.buffer()));
  EXPECT_TRUE(outputs[4].buffer().same_as(out.aux.tile_offsets.buffer()));
  EXPECT_TRUE(outputs[6].buffer().same_as(out.aux.global_from_compact_gid.buffer()));
  // The order is part of the contract: four float outputs come first, then three u32 ones.
  const tensor::DType types[7] = {tensor::DType::F32, tensor::DType::F32, tensor::DType::F32, tensor::DType::F32,
                                  tensor::DType::U32, tensor::DType::U32, tensor::DType::U32};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(outputs[i].dtype(), types[i]) << i;
}

using SplatsDeathTest = ::testing::Test;

TEST(SplatsDeathTest, FixedFailures) {
  // The threadsafe style runs the test binary anew for each death check instead of continuing in a
  // bare fork, which matters once the process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Tensor ok3 = Tensor::zeros({5, 3}), ok4 = Tensor::zeros({5, 4}), sh = Tensor::zeros({5, 1, 3}),
               raw = Tensor::zeros({5});
  // Each of these calls has one wrongly sized argument, so the message shows which check fired.
  EXPECT_DEATH(Splats::from_raw(ok4, ok4, ok3, sh, raw, SplatRenderMode::Default), "Means must be 3D: 4 != 3");
  EXPECT_DEATH(Splats::from_raw(ok3, ok3, ok3, sh, raw, SplatRenderMode::Default), "Rotation must be 4D: 3 != 4");
  EXPECT_DEATH(Splats::from_raw(ok3, ok4, ok4, sh, raw, SplatRenderMode::Default), "Scales must be 3D: 4 != 3");
  // 10 is not a square, so no degree fits it. The pattern is a regular expression, hence the
  // escaped dot.
  EXPECT_DEATH(sh_degree_from_coeffs(10), "Invalid nr\\. of sh bases 10");
  EXPECT_EQ(sh_degree_from_coeffs(16), 3u);

  const Tensor tracked = tensor::track(Tensor::zeros({5, 10}));
  EXPECT_DEATH(render(tracked, sh, raw, Camera{}, {8, 8}, {0, 0, 0}, SplatRenderMode::Default,
                      SplatRenderPass::Backward),
               "not implemented: Backend not supported for custom op `render`");
  // The transforms are untracked here, so the call gets past the failure above and reaches the
  // check of the coefficients' type.
  EXPECT_DEATH(render(Tensor::zeros({5, 10}), Tensor::zeros({5, 1, 3}, tensor::DType::I32), raw, Camera{}, {8, 8},
                      {0, 0, 0}, SplatRenderMode::Default, SplatRenderPass::Backward),
               "Should be float, got int");
  EXPECT_DEATH(tensor_glue::autodiff_inner_gpu(raw), "expected autodiff-enabled tensor; got: ");
  EXPECT_DEATH(tensor_glue::float_from_gpu(Tensor::zeros({2}, tensor::DType::U32)), "Expected kind float, got dtype u32");
  EXPECT_DEATH(tensor_glue::int_into_gpu(raw), "Should be int, got float");
  // Lifting accepts the same untracked tensor that autodiff_inner_gpu rejects above.
  EXPECT_TRUE(tensor_glue::lift_to_autodiff(raw).is_tracked());
}

}  // namespace
}  // namespace vrenna::render
