/*
 * Scores splats by how strongly the views' L1 loss reacts to them, keeps the best ones and works
 * out the schedule, image scale and file name of each level of detail. lod_sensitivity_scores sums
 * gradient products per splat and has log_det_6x6 turn them into one score each; decimate_splats
 * then keeps the highest scores, with lod_keep_count giving a count from a percentage. The
 * remaining functions are plain arithmetic on the level number and hold no state.
 */
#include "engine/train/lod.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/dataset/log.h"
#include "engine/loss/image_loss.h"
#include "engine/render-bwd/render_bwd.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::train {

using tensor::Tensor;

// Takes row-major 6x6 blocks, reads only their lower triangle and factors each as L Lᵀ (Cholesky),
// so the log determinant is twice the sum of log L[j][j]. A diagonal block of fours has L[j][j] =
// 2 and scores 12 ln 2, about 8.32.
std::vector<float> log_det_6x6(std::span<const float> blocks) {
  const std::size_t n = blocks.size() / 36;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float* h = &blocks[i * 36];
    float l[6][6] = {};
    float score = 0.0f;
    bool ok = true;
    for (int j = 0; j < 6 && ok; ++j) {
      float d = h[j * 6 + j];
      for (int k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
      // Written as a negation so that NaN fails too. A block that isn't positive definite scores
      // -infinity and sorts last in decimate_splats.
      if (!(d > 0.0f)) {
        ok = false;
        break;
      }
      l[j][j] = std::sqrt(d);
      for (int r = j + 1; r < 6; ++r) {
        float s = h[r * 6 + j];
        for (int k = 0; k < j; ++k) s -= l[r][k] * l[j][k];
        l[r][j] = s / l[j][j];
      }
      score += std::log(l[j][j]);
    }
    out[i] = ok ? 2.0f * score : -std::numeric_limits<float>::infinity();
  }
  return out;
}

// Each view adds the outer product g gᵀ of a splat's six gradient values. One view adds a matrix
// of rank one, so a splat needs at least six independent gradients for a nonzero determinant; with
// fewer, the score is -infinity unless rounding leaves a small positive pivot.
std::vector<float> lod_sensitivity_scores(const render::Splats& splats, std::span<const LodView> views) {
  const std::size_t n = splats.num_splats();
  const auto device = splats.transforms.value().device();
  Tensor hessian = Tensor::zeros({n, 6, 6}, tensor::DType::F32, device);
  for (std::size_t v = 0; v < views.size(); ++v) {
    dataset::log_info("vrenna_train::lod", fmt::format("PUP scoring: view {}/{}", v + 1, views.size()));
    const auto& view = views[v];
    const auto h = static_cast<std::uint32_t>(view.photo.dim(0));
    const auto w = static_cast<std::uint32_t>(view.photo.dim(1));
    const auto out = render_bwd::render_splats(splats, view.camera, {w, h}, {0.0f, 0.0f, 0.0f});
    const Tensor map = loss::image_loss_with_grad(tensor::slice(out.img, 2, 0, 3), view.photo,
                                                  loss::ImageLossConfig{.l1_weight = 1.0f, .ssim_weight = 0.0f});
    const auto grads = tensor::backward(tensor::mean(map));
    const auto g_t = grads.get(splats.transforms.id());
    if (!g_t) continue;  // nothing of the set reached this view
    // Keeps the running sum out of the autodiff graph. The guard ends with the iteration, so the
    // next view's render is recorded again.
    tensor::NoGradGuard no_grad;
    // Columns 0 to 2 and 7 to 9 make up the six values; columns 3 to 6 don't enter the score.
    const Tensor g = tensor::cat({tensor::slice(*g_t, 1, 0, 3), tensor::slice(*g_t, 1, 7, 10)}, 1);
    hessian = hessian + g.reshape({n, 6, 1}) * g.reshape({n, 1, 6});
  }
  if (n == 0) return {};
  return log_det_6x6(hessian.to_vector<float>());
}

// Needs one score per splat whenever rows are dropped. Kept rows come out in descending score
// order, not in their old order: scores {1, 5, 3, 5} with keep 2 give rows 1 and 3.
render::Splats decimate_splats(render::Splats splats, std::span<const float> scores, std::uint32_t keep) {
  const std::uint32_t n = splats.num_splats();
  if (keep >= n) return splats;
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // The stable sort keeps equal scores in index order, which makes the choice repeatable when many
  // splats share -infinity.
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return scores[a] > scores[b]; });
  order.resize(keep);
  tensor::NoGradGuard no_grad;
  const Tensor idx = Tensor::from_vector(order, splats.transforms.value().device());
  splats.transforms.replace(tensor::gather_rows(splats.transforms.value(), idx));
  splats.sh_coeffs.replace(tensor::gather_rows(splats.sh_coeffs.value(), idx));
  splats.raw_opacities.replace(tensor::gather_rows(splats.raw_opacities.value(), idx));
  // The filter is per splat too: left at the old length it would no longer match its rows.
  if (splats.filter_3d) splats.filter_3d = tensor::gather_rows(*splats.filter_3d, idx);
  return splats;
}

// Rounds down but never below one: 1001 splats at 50 percent keep 500, and a single splat stays.
std::uint32_t lod_keep_count(std::uint32_t splats, std::uint32_t keep_percent) {
  const float k = static_cast<float>(splats) * static_cast<float>(keep_percent) / 100.0f;
  return static_cast<std::uint32_t>(std::floor(std::max(k, 1.0f)));
}

std::uint32_t lod_target_level(std::uint32_t iteration, std::uint32_t total, std::uint32_t levels,
                               std::uint32_t refine_steps) {
  // Returning early also protects the unsigned subtraction below from wrapping.
  if (levels == 0 || iteration < total) return 0;
  // A level of 0 steps reaches every level at once.
  const std::uint32_t due = refine_steps == 0 ? levels : (iteration - total) / refine_steps + 1;
  return std::min(levels, due);
}

std::string lod_export_name(std::string name, std::uint32_t level) {
  const std::string replacement = fmt::format("_lod{}.ply", level);
  // "scene.ply" at level 2 becomes "scene_lod2.ply". The search resumes after the replacement,
  // which contains ".ply" itself and would otherwise be found again without end.
  for (std::size_t pos = 0; (pos = name.find(".ply", pos)) != std::string::npos; pos += replacement.size()) {
    name.replace(pos, 4, replacement);
  }
  return name;
}

// The percentage compounds per level: 50 percent gives 1 at level 0, 0.5 at level 1 and 0.25 at
// level 2. From 100 percent up the scale stays 1, so images are never enlarged.
float lod_image_scale(std::uint32_t percent, std::uint32_t level) {
  if (percent >= 100) return 1.0f;
  const float q = static_cast<float>(percent) / 100.0f;
  float f = 1.0f;
  for (std::uint32_t i = 0; i < level; ++i) f *= q;
  return f;
}

}  // namespace vrenna::train
