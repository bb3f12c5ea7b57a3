// The ISP model around the kernels: gradients spread into the parameter rows of the view, the
// trainer-side state (lazy creation, index choice, reset on regrouping), the regulariser and the
// statistics.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/loss/photo-isp/ppisp.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::photo_isp {
namespace {

using tensor::Tensor;

Tensor image(std::size_t h, std::size_t w, std::size_t c, float start = 0.1f) {
  std::vector<float> v(h * w * c);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = start + 0.6f * float((i * 37) % 101) / 101.0f;
  return Tensor::from_data(v, {h, w, c});
}

void fill(tensor::Param& p, float base) {
  std::vector<float> v(p.value().numel());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = base * float(int(i % 7) - 3);
  p.replace(Tensor::from_data(v, p.value().shape()));
}

// Only the view's frame row and camera-group block receive gradient; they hold the backward
// kernel's totals, and the image gradient is the kernel's.
TEST(PpispModelTest, GradientsLandInTheRowsOfTheView) {
  PhotometricIspParams params = initial_params(3, 2, gpu::Device::shared());
  fill(params.exposure, 0.05f);
  fill(params.color, 0.1f);
  fill(params.local_exposure, 0.02f);
  fill(params.vignetting, 0.01f);
  const Tensor rgb = image(6, 11, 4);
  const Tensor rgb_leaf = tensor::track(rgb);
  const Tensor v_out = image(6, 11, 4, -0.4f);
  const Tensor out = apply_ppisp(params.exposure.tracked(), params.local_exposure.tracked(), params.vignetting.tracked(),
                                 params.color.tracked(), params.crf.tracked(), rgb_leaf, 1, 2, PpispStages{}, true);
  ASSERT_TRUE(out.is_tracked());
  const tensor::Gradients grads = tensor::backward(tensor::sum(out * v_out));

  const PpispBackwardRaw raw =
      ppisp_backward_raw(params.exposure.value(), params.local_exposure.value(), params.vignetting.value(),
                         params.color.value(), params.crf.value(), rgb, v_out, 1, 2, PpispStages{}, true);
  const auto total = tensor::sum_dim(raw.partials, 0).to_vector<float>();

  struct Expect {
    const tensor::Param* param;
    std::size_t row, rows, first;  // the filled row and where it starts in the 45 totals
  };
  const Expect expects[] = {{&params.exposure, 2, 3, 0},  {&params.local_exposure, 2, 3, 1},
                            {&params.vignetting, 1, 2, 10}, {&params.color, 2, 3, 25},
                            {&params.crf, 1, 2, 33}};
  for (const auto& e : expects) {
    const auto g = grads.get(e.param->id());
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(g->shape(), e.param->value().shape());
    const auto values = g->to_vector<float>();
    const std::size_t width = values.size() / e.rows;
    bool any = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i / width == e.row) {
        EXPECT_FLOAT_EQ(values[i], total[e.first + i % width]) << "entry " << i;
        any = any || values[i] != 0.0f;
      } else {
        EXPECT_EQ(values[i], 0.0f) << "a row of another view, entry " << i;
      }
    }
    EXPECT_TRUE(any);
  }
  const auto g_rgb = grads.get(rgb_leaf);
  ASSERT_TRUE(g_rgb.has_value());
  EXPECT_EQ(g_rgb->to_vector<float>(), raw.grad_rgb.to_vector<float>());
}

TEST(PpispModelTest, UntrackedInputsGiveAnUntrackedResult) {
  const PhotometricIspParams params = initial_params(1, 1, gpu::Device::shared());
  const Tensor out = apply_ppisp(params.exposure.value(), params.local_exposure.value(), params.vignetting.value(),
                                 params.color.value(), params.crf.value(), image(3, 3, 3), 0, 0, PpispStages{}, false);
  EXPECT_FALSE(out.is_tracked());
}

TEST(PpispModelTest, ParametersAppearAtFirstUseWithTheirStartValues) {
  PhotometricIsp isp;
  const Tensor img = image(4, 5, 4);
  // No views known yet: the image passes and nothing is created.
  const Tensor passed = isp.apply(img, 0, false, gpu::Device::shared());
  EXPECT_FALSE(passed.is_tracked());
  EXPECT_EQ(passed.to_vector<float>(), img.to_vector<float>());
  EXPECT_FALSE(isp.params().has_value());

  EXPECT_TRUE(isp.set_camera_groups(3, {0, 1, 0}, 2));
  const Tensor out = isp.apply(img, 1, false, gpu::Device::shared());
  ASSERT_TRUE(isp.params().has_value());
  const PhotometricIspParams& p = *isp.params();
  EXPECT_EQ(p.exposure.value().shape(), (tensor::Shape{3}));
  EXPECT_EQ(p.vignetting.value().shape(), (tensor::Shape{2, 3, 5}));
  EXPECT_EQ(p.color.value().shape(), (tensor::Shape{3, 8}));
  EXPECT_EQ(p.local_exposure.value().shape(), (tensor::Shape{3, 9}));
  EXPECT_EQ(p.crf.value().shape(), (tensor::Shape{2, 3, 4}));
  const auto crf = p.crf.value().to_vector<float>();
  for (std::size_t i = 0; i < crf.size(); ++i) EXPECT_EQ(crf[i], kCrfIdentity[i % 4]);
  for (const auto* zero : {&p.exposure, &p.vignetting, &p.color, &p.local_exposure})
    for (float v : zero->value().to_vector<float>()) EXPECT_EQ(v, 0.0f);
  // The start parameters leave the image as it was, up to the colour stage's epsilon.
  const auto in = img.to_vector<float>(), got = out.to_vector<float>();
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(got[i], in[i], 2e-5) << i;
  EXPECT_TRUE(out.is_tracked());
}

TEST(PpispModelTest, IndexChoice) {
  struct Case {
    std::size_t views;
    std::vector<std::size_t> groups;
    std::size_t group_count;
    std::size_t view_index;
    std::uint32_t frame, camera;
  };
  const std::vector<Case> cases = {
      {3, {0, 1, 0}, 2, 1, 1, 1},
      {3, {0, 1, 0}, 2, 7, 2, 0},  // past the last view: the last frame
      {3, {0, 5, 1}, 2, 1, 1, 1},  // a group past the count: the last group
      {3, {1}, 2, 2, 2, 0},        // beyond the groups list: group 0
      {2, {0, 0}, 0, 1, 1, 0},     // a group count of 0 counts as 1
  };
  for (const auto& c : cases) {
    PhotometricIsp isp;
    isp.set_camera_groups(c.views, c.groups, c.group_count);
    isp.apply(image(2, 2, 3), 0, false, gpu::Device::shared());
    const auto at = isp.indices(c.view_index);
    EXPECT_EQ(at.frame, c.frame) << "view " << c.view_index;
    EXPECT_EQ(at.camera, c.camera) << "view " << c.view_index;
  }
}

TEST(PpispModelTest, RegroupingDropsLearnedParameters) {
  struct Change {
    std::size_t views;
    std::vector<std::size_t> groups;
    std::size_t group_count;
    bool drops;
  };
  const std::vector<Change> changes = {
      {3, {0, 1, 0}, 2, false}, {4, {0, 1, 0}, 2, true}, {3, {0, 1, 0}, 3, true}, {3, {0, 1, 1}, 2, true}};
  for (const auto& c : changes) {
    PhotometricIsp isp;
    isp.set_camera_groups(3, {0, 1, 0}, 2);
    isp.apply(image(2, 2, 3), 0, false, gpu::Device::shared());
    const tensor::NodeId id = isp.params()->exposure.id();
    EXPECT_EQ(isp.set_camera_groups(c.views, c.groups, c.group_count), c.drops);
    EXPECT_EQ(!isp.params().has_value(), c.drops);
    if (!c.drops) {
      EXPECT_EQ(isp.params()->exposure.id(), id);
    }
    // The next use creates fresh parameters for the new grouping.
    isp.apply(image(2, 2, 3), 0, false, gpu::Device::shared());
    EXPECT_EQ(isp.params()->exposure.value().numel(), c.views);
  }
}

TEST(PpispModelTest, RegularizationHandCase) {
  PhotometricIspParams p = initial_params(2, 1, gpu::Device::shared());
  p.exposure.replace(Tensor::from_data(std::vector<float>{0.3f, 0.1f}, {2}));
  std::vector<float> local(18, 0.0f);
  local[0] = 0.005f;    // quadratic branch of its Huber term
  local[12] = -0.03f;   // linear branch
  p.local_exposure.replace(Tensor::from_data(local, {2, 9}));
  p.vignetting.replace(Tensor::from_data(
      std::vector<float>{0.1f, -0.2f, 0.5f, -0.1f, 0.0f, 0, 0, 0, 0, 0, 0.0f, 0.1f, -0.3f, 0.0f, 0.2f}, {1, 3, 5}));
  std::vector<float> color(16, 0.0f);
  color[0] = color[8] = 1.0f;  // the blue control point of both frames
  p.color.replace(Tensor::from_data(color, {2, 8}));
  std::vector<float> crf;
  for (int k = 0; k < 3; ++k) crf.insert(crf.end(), kCrfIdentity.begin(), kCrfIdentity.end());
  crf[2] += 0.3f;  // the red channel's gamma differs from the others
  p.crf.replace(Tensor::from_data(crf, {1, 3, 4}));

  // Terms: mean exposure 0.2 is past 0.1, so t1 = 0.2 - 0.05 = 0.15; t2 = 0.25 (0.00125 + 0.025)
  // / 18; t3 = 0.02 (0.05 + 0 + 0.01) / 3; t4 = 0.1 * 0.0275556 (channel variances of the five
  // vignetting columns); t5 = 0.01 (0.5 + 0.2) / 9; t6 = Huber mean of the mean whitened blue
  // offset (0.0480542, -0.0043631, 0 ...); t7 = 0.1 * 0.02 / 4.
  const Tensor reg = regularization(p, 2.0f);
  ASSERT_EQ(reg.shape(), (tensor::Shape{1}));
  EXPECT_NEAR(reg.item(), 0.3214603, 2e-6);
  EXPECT_TRUE(reg.is_tracked());
  const tensor::Gradients grads = tensor::backward(reg);
  EXPECT_TRUE(grads.get(p.exposure.id()).has_value());
  EXPECT_TRUE(grads.get(p.crf.id()).has_value());

  const Tensor off = regularization(p, 0.0f);
  EXPECT_EQ(off.shape(), (tensor::Shape{1}));
  EXPECT_EQ(off.item(), 0.0f);
  EXPECT_FALSE(off.is_tracked());

  // The start values are a rest point: every term is 0 and so is every gradient, so the
  // penalty alone moves no parameter away from them.
  const PhotometricIspParams start = initial_params(3, 2, gpu::Device::shared());
  const Tensor at_start = regularization(start, 1.0f);
  EXPECT_EQ(at_start.item(), 0.0f);
  const tensor::Gradients start_grads = tensor::backward(at_start);
  for (const tensor::Param* param : {&start.exposure, &start.vignetting, &start.color, &start.local_exposure, &start.crf})
    if (const auto g = start_grads.get(param->id())) {
      for (float v : g->to_vector<float>()) EXPECT_EQ(v, 0.0f);
    }
}

TEST(PpispModelTest, HuberSwitchesAtItsDelta) {
  // t1 alone: quadratic below |mean exposure| 0.1, linear above.
  struct Case {
    float exposure;
    double want;
  };
  for (const Case c : {Case{0.05f, 0.5 * 0.05 * 0.05 / 0.1}, Case{-0.05f, 0.5 * 0.05 * 0.05 / 0.1},
                       Case{0.4f, 0.4 - 0.05}, Case{-0.4f, 0.4 - 0.05}}) {
    PhotometricIspParams p = initial_params(1, 1, gpu::Device::shared());
    p.exposure.replace(Tensor::from_data(std::vector<float>{c.exposure}, {1}));
    EXPECT_NEAR(regularization(p, 1.0f).item(), c.want, 1e-7) << c.exposure;
  }
}

TEST(PpispModelTest, Statistics) {
  PhotometricIsp isp;
  isp.set_camera_groups(2, {0, 0}, 1);
  EXPECT_FALSE(isp.stats().has_value());
  isp.apply(image(2, 2, 3), 0, false, gpu::Device::shared());
  const auto start = isp.stats();
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->view_count, 2u);
  EXPECT_EQ(start->camera_group_count, 1u);
  for (float v : {start->exposure_mean_abs, start->exposure_max_abs, start->local_exposure_mean_abs,
                  start->local_exposure_max_abs, start->color_mean_abs, start->color_max_abs,
                  start->vignetting_mean_abs, start->vignetting_max_abs, start->crf_delta_mean_abs,
                  start->crf_delta_max_abs})
    EXPECT_EQ(v, 0.0f);

  PhotometricIspParams& p = *isp.params();
  p.exposure.replace(Tensor::from_data(std::vector<float>{0.5f, -1.0f}, {2}));
  std::vector<float> crf;
  for (int k = 0; k < 3; ++k) crf.insert(crf.end(), kCrfIdentity.begin(), kCrfIdentity.end());
  crf[3] = -0.6f;  // the red centre moved by 0.6
  p.crf.replace(Tensor::from_data(crf, {1, 3, 4}));
  const auto s = isp.stats();
  EXPECT_FLOAT_EQ(s->exposure_mean_abs, 0.75f);
  EXPECT_FLOAT_EQ(s->exposure_max_abs, 1.0f);
  EXPECT_FLOAT_EQ(s->crf_delta_mean_abs, 0.6f / 12.0f);
  EXPECT_FLOAT_EQ(s->crf_delta_max_abs, 0.6f);
  EXPECT_EQ(mean_max_abs({}), std::make_pair(0.0f, 0.0f));
}

}  // namespace
}  // namespace vrenna::photo_isp
