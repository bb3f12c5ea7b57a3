/*
 * Reshapes the splat set during training: unfit splats are pruned, others are picked for
 * splitting, and the optimizer, scene bounds and 3D filter are renewed for the resulting rows.
 * refine_splats drives this, with the other functions supplying masks, scores and budgets. It
 * needs the trainer's refine statistics and optimizer on entry; the statistics are used up, the
 * optimizer is replaced. Parameters, optimizer records and statistics are matched by row index, so
 * they are cut together. Pruning comes first because its count sets the replacement draw and the
 * room left under max_splats.
 */
#include "engine/train/refine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/core/fatal.h"
#include "engine/dataset/log.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"
#include "engine/train/sampling.h"
#include "engine/train/split.h"

namespace vrenna::train {

using tensor::Tensor;
namespace t = vrenna::tensor;

namespace {
constexpr std::string_view kTarget = "vrenna_train::train";
constexpr float kMinAlpha = 0.003921569f;  // 1/255

// The split set: distinct indices in the order they were first inserted.
class SplitSet {
 public:
  // Returns true just for a new index, which lets a caller charge its budget for real additions
  // and not for repeats.
  bool insert(std::uint32_t i) {
    if (!members_.insert(i).second) return false;
    order_.push_back(i);
    return true;
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(order_.size()); }
  const std::vector<std::uint32_t>& order() const { return order_; }

 private:
  // Serves membership tests alone; its iteration order is unspecified, so the vector beside it
  // supplies a repeatable order.
  std::unordered_set<std::uint32_t> members_;
  std::vector<std::uint32_t> order_;
};

// `used` is 64-bit so that the sum of two 32-bit counts cannot wrap, and a set already over the
// limit gives 0 instead of a huge unsigned difference.
std::uint32_t room(std::uint32_t max_splats, std::uint64_t used) {
  return used >= max_splats ? 0u : static_cast<std::uint32_t>(max_splats - used);
}

// 2.5 gives 3; negative values and NaN fail the comparison and give 0, which keeps the unsigned
// conversion defined.
std::uint32_t round_half_away(float v) {
  const float r = std::round(v);  // std::round rounds halves away from zero
  return r > 0.0f ? static_cast<std::uint32_t>(r) : 0u;
}

void log_screen_summary(std::vector<float> extents, std::uint32_t iteration) {
  if (extents.empty()) return;
  const std::size_t n = extents.size();
  std::vector<float> sorted = extents;
  std::ranges::stable_sort(sorted);
  const float last = static_cast<float>(n - 1);
  // The position is truncated, not interpolated: with 10 values q = 0.95 gives 8.55, so element 8.
  // The clamp covers a large n whose n - 1 rounds up in f32.
  auto at = [&](float q) { return sorted[std::min(n - 1, static_cast<std::size_t>(last * q))]; };
  std::size_t c05 = 0, c10 = 0, c25 = 0, a05 = 0, a10 = 0;
  for (float v : extents) {
    c05 += v > 0.05f;
    c10 += v > 0.10f;
    c25 += v > 0.25f;
    // Squares the extent to stand for area, so this counts extents above about 0.224.
    a05 += v * v > 0.05f;
    a10 += v * v > 0.10f;
  }
  const double dn = static_cast<double>(n);
  dataset::log_info(kTarget,
                    fmt::format("screen_size iter={} n={} max_dim p50={:.4} p95={:.4} p99={:.4} max={:.4} "
                                "frac>0.05={:.4} frac>0.10={:.4} frac>0.25={:.4} frac_area>0.05={:.4} "
                                "frac_area>0.10={:.4}",
                                iteration, n, at(0.5f), at(0.95f), at(0.99f), sorted[std::min(n - 1, static_cast<std::size_t>(last))],
                                c05 / dn, c10 / dn, c25 / dn, a05 / dn, a10 / dn));
}

}  // namespace

Tensor finite_mask(const Tensor& x) {
  // x * 0 is 0 for finite x and NaN for NaN and infinities.
  return t::equal(x * 0.0, Tensor::zeros({1}, t::DType::F32, x.device()));
}

// Flattens everything after the first dimension and counts the set flags of each row. Zero rows
// return early, since the inferred dimension could not be derived from an empty tensor.
Tensor any_in_row(const Tensor& mask) {
  const std::size_t n = mask.dim(0);
  if (n == 0) return Tensor::zeros({0}, t::DType::Bool, mask.device());
  const Tensor counts = t::sum_dim(t::cast(mask, t::DType::F32).reshape({n, Tensor::kInferred}), 1).reshape({n});
  return t::greater_scalar(counts, 0.0);
}

// Without `detailed` the result is 0 whatever the mask holds, which spares the reduction and the
// read back to the host.
std::uint32_t count_refine_mask(const Tensor& mask, std::string_view, bool detailed) {
  if (!detailed) return 0;
  if (mask.numel() == 0) return 0;
  return static_cast<std::uint32_t>(t::sum(t::cast(mask, t::DType::F32)).item());
}

// Gives flat indices in ascending order, so selecting rows with them preserves the rows' relative
// order.
std::vector<std::uint32_t> argwhere(const Tensor& mask) {
  std::vector<std::uint32_t> out;
  if (mask.numel() == 0) return out;
  const auto bits = mask.to_bools();
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

// The size and distance limit is 100 times the largest scene extent: extents 2, 5 and 3 give 500.
// One axis beyond it is enough to flag a splat. NaN compares false against these limits, so
// non-finite values need their own mask, which covers whole transform rows and not just the means
// in columns 0 to 2.
PruneMasks prune_masks(const render::Splats& splats, const SceneBounds& bounds) {
  t::NoGradGuard no_grad;
  const auto device = splats.transforms.value().device();
  const float b = 100.0f * std::max({bounds.extent[0], bounds.extent[1], bounds.extent[2]});
  PruneMasks m;
  m.alpha = t::less_scalar(splats.opacities(), kMinAlpha);
  m.scale = any_in_row(t::greater_scalar(splats.scales(), b));
  const Tensor center = Tensor::from_data(std::vector<float>(bounds.center.begin(), bounds.center.end()), {1, 3}, device);
  m.bounds = any_in_row(t::greater_scalar(t::abs(t::slice(splats.transforms.value(), 1, 0, 3) - center), b));
  const Tensor bad_t = any_in_row(t::logical_not(finite_mask(splats.transforms.value())));
  const Tensor bad_sh = any_in_row(t::logical_not(finite_mask(splats.sh_coeffs.value())));
  const Tensor bad_o = t::logical_not(finite_mask(splats.raw_opacities.value()));
  m.non_finite = t::logical_or(t::logical_or(bad_t, bad_sh), bad_o);
  return m;
}

SceneBounds splat_set_bounds(const render::Splats& splats, float central_fraction) {
  const auto means = t::slice(splats.transforms.value(), 1, 0, 3).to_vector<float>();
  return bounds_from_points(means, central_fraction);
}

// Gives each splat its smallest distance-to-focal ratio over the cameras, times sqrt(factor). With
// factor 0.1, a nearest view at distance 10 and focal 1000 yields 0.01 x 0.316, about 0.0032. No
// cameras, or a factor that is zero, negative or NaN, means no filter.
std::optional<Tensor> compute_3d_filter(const Tensor& means, std::span<const TrainingCameraRecord> cameras,
                                        float factor) {
  if (cameras.empty() || !(factor > 0.0f)) return std::nullopt;
  t::NoGradGuard no_grad;
  const std::size_t n = means.dim(0);
  std::optional<Tensor> best;
  for (const auto& cam : cameras) {
    const Tensor p = Tensor::from_data(std::vector<float>(cam.center.begin(), cam.center.end()), {1, 3}, means.device());
    // The floor on focal prevents a division by zero.
    const Tensor d = t::sqrt(t::sum_dim(t::square(means - p), 1)).reshape({n}) / static_cast<double>(std::max(cam.focal, 1e-6f));
    best = best ? t::minimum(*best, d) : d;
  }
  return *best * static_cast<double>(std::sqrt(factor));
}

// Multiplies visibility, gradient and screen-size terms; an unseen splat (s = 0) scores 0. For s =
// 4, w at twice the threshold and x = 0.5 the score is 2 x 3 x 1.5 = 9. The clamps hold the last
// two factors to at most 9 each, so one extreme value cannot dominate through them.
std::vector<float> structure_score(std::span<const float> w, std::span<const float> s, std::span<const float> x,
                                   float threshold) {
  const float g = std::max(threshold, 1e-6f);
  std::vector<float> out(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    const float seen = s[i] > 0.0f ? 1.0f : 0.0f;
    const float grad = std::min(std::max(std::max(w[i], 0.0f) / g, 0.0f), 8.0f);
    const float ext = std::min(std::max(x[i], 0.0f), 2.0f);
    out[i] = seen * std::sqrt(std::max(s[i], 1.0f)) * (1.0f + grad) * (1.0f + 2.0f * ext * ext);
  }
  return out;
}

// Takes 0.5% of the splats, raised to at least 32, then capped at 5% and at 4096. For n = 100 the
// 5% cap wins with 5, for 1000 the floor gives 32, and for 10000 the result is 50.
std::size_t structure_prune_budget(std::size_t n) {
  if (n < 32) return 0;
  const std::size_t r = round_half_away(0.005f * static_cast<float>(n));
  return std::min({std::max<std::size_t>(r, 32), n / 20, std::size_t{4096}});
}

StructurePrune structure_prune_selection(std::span<const float> a, std::span<const float> w,
                                         std::span<const float> s, std::span<const float> x, float threshold) {
  StructurePrune out;
  const std::size_t budget = structure_prune_budget(a.size());
  if (budget == 0) return out;
  const float h = std::max(threshold, 1e-6f);
  std::vector<std::pair<float, std::uint32_t>> candidates;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!std::isfinite(a[i]) || !std::isfinite(w[i]) || !std::isfinite(s[i])) continue;
    if (!(w[i] < h && a[i] < 0.035f && s[i] > 0.0f)) continue;
    // A non-finite extent does not disqualify the splat; it takes the largest penalty, 0.5, and so
    // is pruned later than an equal splat of small extent.
    const float p = std::isfinite(x[i]) ? 0.5f * std::min(std::max(0.5f * x[i], 0.0f), 1.0f) : 0.5f;
    float score = 8.0f * a[i];
    score += std::min(std::max(w[i] / h, 0.0f), 1.0f);
    score += p;
    score += 0.25f * std::min(1.0f / (s[i] + 1.0f), 1.0f);
    candidates.emplace_back(score, static_cast<std::uint32_t>(i));
  }
  out.candidates = candidates.size();
  // Stable, so equal scores are pruned in index order and the choice repeats. The finiteness tests
  // above keep NaN out of the comparison.
  std::ranges::stable_sort(candidates, [](const auto& l, const auto& r) { return l.first < r.first; });
  for (std::size_t i = 0; i < std::min(budget, candidates.size()); ++i) out.selected.push_back(candidates[i].second);
  return out;
}

std::pair<render::Splats, RefineStats> refine_splats(SplatTrainer& trainer, render::Splats splats,
                                                     std::uint32_t iteration) {
  t::NoGradGuard no_grad;
  const TrainConfig& cfg = trainer.config();
  // The floor of 1 avoids dividing by zero when no training length is configured.
  const float progress = static_cast<float>(iteration) / static_cast<float>(std::max(cfg.total_train_iters, 1u));
  // Done before any mask or score: the pruning below cuts only the three parameters, so a
  // per-splat filter carried along separately would stop matching their rows.
  splats = std::move(splats).bake_3d_filter();
  const auto device = splats.transforms.value().device();
  const bool detailed = cfg.profile_density_counts;
  const std::uint32_t max_splats = cfg.max_splats;
  const std::uint32_t growth_stop = trainer.growth_stop_iter();
  const float g = cfg.growth_grad_threshold;
  const float sigma = cfg.split_at_screen_size;

  RefineStats stats;
  stats.start_splats = splats.num_splats();
  stats.max_splats = max_splats;

  if (!trainer.refine_stats()) core::fatal("Can only refine if refine stats are initialized");
  // Moved out and cleared, so each set of statistics serves one refinement; another call before
  // new ones exist ends in the fatal error above.
  RefineAccumulator acc = std::move(*trainer.refine_stats());
  trainer.refine_stats().reset();

  log_screen_summary(acc.max_screen_extent.to_vector<float>(), iteration);

  if (!trainer.optimizer()) core::fatal("Can only refine after optimizer is initialized");
  // The records leave the optimizer before it is destroyed, because the moments must be pruned and
  // split along with their parameters.
  OptimizerRecord record = std::move(trainer.optimizer()->records());
  trainer.optimizer().reset();

  // Prune masks.
  PruneMasks masks = prune_masks(splats, trainer.bounds());
  stats.prune_alpha_candidates = count_refine_mask(masks.alpha, "alpha", detailed);
  stats.prune_scale_candidates = count_refine_mask(masks.scale, "scale", detailed);
  stats.prune_bound_candidates = count_refine_mask(masks.bounds, "bounds", detailed);
  // Counted even without detailed counts, unlike the other masks.
  stats.num_pruned_non_finite = count_refine_mask(masks.non_finite, "non-finite", true);
  stats.prune_non_finite_candidates = detailed ? stats.num_pruned_non_finite : 0;
  Tensor combined =
      t::logical_or(t::logical_or(t::logical_or(masks.alpha, masks.scale), masks.bounds), masks.non_finite);

  const std::uint32_t n = splats.num_splats();
  // Applies only at the splat limit while growth is active. Pruning weak splats here raises
  // num_pruned, and the replacement draw below then reuses those places. The statistics are still
  // uncut, so their rows match the splats.
  if (cfg.structure_aware_refine && iteration < growth_stop && stats.start_splats >= max_splats) {
    const auto sel = structure_prune_selection(
        splats.opacities().to_vector<float>(), acc.max_refine_weight.to_vector<float>(),
        acc.visibility_sum.to_vector<float>(), acc.max_screen_extent.to_vector<float>(), g);
    if (!sel.selected.empty()) {
      std::vector<float> extra(n, 0.0f);
      for (auto i : sel.selected) extra[i] = 1.0f;
      combined = t::logical_or(combined, t::greater_scalar(Tensor::from_vector(extra, device), 0.5));
      dataset::log_info(kTarget, fmt::format("structure_refine iter={} extra_prune_selected={} extra_prune_candidates={}",
                                             iteration, sel.selected.size(), sel.candidates));
    }
  }
  stats.prune_total_candidates = count_refine_mask(combined, "combined prune", detailed);

  // Pruning.
  if (combined.numel() != n) core::fatal("Prune mask must have same number of elements as splats");
  if (n > 0) {
    const auto keep = argwhere(t::logical_not(combined));
    // When every splat is flagged the set stays whole and num_pruned stays 0, so no replacements
    // are drawn either.
    if (keep.empty()) {
      dataset::log_warn(kTarget, "Trying to create empty splat!");
    } else if (keep.size() < n) {
      // One index list cuts the parameters, their optimizer records and the statistics; leaving
      // one out would pair a splat with another's data. From here on, indices refer to the pruned
      // rows.
      const Tensor keep_t = Tensor::from_vector(keep, device);
      keep_param_rows(splats.transforms, record, keep_t);
      keep_param_rows(splats.sh_coeffs, record, keep_t);
      keep_param_rows(splats.raw_opacities, record, keep_t);
      acc = acc.keep_rows(keep_t);
      stats.num_pruned = n - static_cast<std::uint32_t>(keep.size());
    }
  }
  const std::uint32_t after_prune = splats.num_splats();
  SplitSet split;

  // Replacement: as many copies as splats were pruned, drawn by opacity among seen splats.
  if (stats.num_pruned > 0) {
    Tensor weights;
    if (cfg.structure_aware_refine) {
      auto score = structure_score(acc.max_refine_weight.to_vector<float>(), acc.visibility_sum.to_vector<float>(),
                                   acc.max_screen_extent.to_vector<float>(), g);
      auto opac = splats.opacities().to_vector<float>();
      // The opacity floor keeps a seen, almost transparent splat drawable, while unseen ones
      // remain at weight 0 from the score.
      for (std::size_t i = 0; i < score.size(); ++i) score[i] *= std::max(opac[i], kMinAlpha);
      weights = Tensor::from_vector(score, device);
    } else {
      weights = splats.opacities() * t::cast(acc.seen_mask(), t::DType::F32);
    }
    for (auto i : multinomial_sample(weights.to_vector<float>(), stats.num_pruned, trainer.sampling_random())) {
      split.insert(i);
    }
    // Read from the set and not from the number of draws, as a repeated index counts once.
    stats.replacement_selected = split.size();
  }

  // Oversized on screen.
  if (sigma > 0.0f) {
    const auto idx = argwhere(acc.oversized(sigma));
    stats.oversized_candidates = static_cast<std::uint32_t>(idx.size());
    if (!idx.empty()) {
      const std::uint32_t before = split.size();
      // Splits already chosen use up room too: with a limit of 1000, 900 splats after pruning and
      // 60 chosen, 40 remain.
      stats.oversized_budget = room(max_splats, std::uint64_t{after_prune} + split.size());
      std::uint32_t left = stats.oversized_budget;
      for (auto i : idx) {
        if (left == 0) break;
        // An index the replacement draw already picked costs no budget. When the budget runs
        // short, lower indices win.
        if (split.insert(i)) --left;
      }
      stats.num_split_oversized = split.size() - before;
    }
  }

  // Growth where the refine weight is high.
  if (iteration < growth_stop) {
    const Tensor mask = acc.above_growth_threshold(g);
    stats.high_grad_candidates =
        mask.numel() == 0 ? 0u : static_cast<std::uint32_t>(t::sum(t::cast(mask, t::DType::F32)).item());
    stats.high_grad_requested =
        round_half_away(static_cast<float>(stats.high_grad_candidates) * cfg.growth_select_fraction);
    // Replacements count towards the requested growth. With 1000 candidates, a fraction of 0.2 and
    // 50 pruned, 200 - 50 = 150 are wanted; a headroom of 100 then limits k to 100.
    stats.high_grad_after_prune =
        stats.high_grad_requested > stats.num_pruned ? stats.high_grad_requested - stats.num_pruned : 0u;
    stats.high_grad_headroom = room(max_splats, std::uint64_t{after_prune} + split.size());
    const std::uint32_t k = std::min(stats.high_grad_headroom, stats.high_grad_after_prune);
    if (k > 0) {
      std::vector<float> weights;
      if (cfg.structure_aware_refine) {
        const auto w = acc.max_refine_weight.to_vector<float>();
        weights = structure_score(w, acc.visibility_sum.to_vector<float>(), acc.max_screen_extent.to_vector<float>(), g);
        const auto bits = mask.to_bools();
        // Splats outside the mask get weight 0 and cannot be favoured by their structure score;
        // those inside are weighted by the refine weight once more.
        for (std::size_t i = 0; i < weights.size(); ++i) weights[i] *= bits[i] ? std::max(w[i], 0.0f) : 0.0f;
      } else {
        weights = (t::cast(mask, t::DType::F32) * acc.max_refine_weight).to_vector<float>();
      }
      const std::uint32_t before = split.size();
      // Uses the same generator as the replacement draw, so swapping the two stages would change
      // the outcome of a seeded run.
      for (auto i : multinomial_sample(weights, k, trainer.sampling_random())) split.insert(i);
      stats.num_split_high_grad = split.size() - before;
    }
  }

  // Split, decay, new optimizer and bounds.
  stats.num_added = split.size();
  const SplitSettings settings{.split_at_screen_size = sigma,
                               .structure_aware_refine = cfg.structure_aware_refine,
                               .opac_decay = cfg.opac_decay,
                               .total_train_iters = cfg.total_train_iters};
  // The record and the splats are moved in, so only `refined` may be read afterwards. The split
  // indices and the screen extents both refer to the pruned rows.
  auto [refined, optimizer] =
      split_splats(settings, std::move(record), std::move(splats), split.order(), acc.max_screen_extent, iteration);
  trainer.optimizer() = std::move(optimizer);
  // The next refinement derives its size and distance limits from these bounds.
  trainer.set_bounds(splat_set_bounds(refined, 0.8f));

  // The last tenth of training runs without the filter: of 30000 iterations, a refinement at 27000
  // or later clears it.
  if (progress < 0.9f) {
    refined.filter_3d = compute_3d_filter(t::slice(refined.transforms.value(), 1, 0, 3), trainer.training_cameras(), 0.1f);
  } else {
    refined.filter_3d.reset();
  }

  stats.total_splats = refined.num_splats();
  // Without this flag, zeros in the optional prune counts mean "not counted", not "none found".
  if (detailed) stats.flags |= refine_flags::kDetailedCountsAvailable;
  if (iteration < growth_stop) stats.flags |= refine_flags::kGrowthActive;
  // Reports a cap when candidates were left over and the budget was spent: 50 candidates with a
  // budget of 30 and 30 splits qualify, but a budget of 40 with 30 splits does not.
  const bool oversized_capped =
      stats.oversized_candidates > stats.num_split_oversized && stats.oversized_budget <= stats.num_split_oversized;
  const bool growth_capped =
      stats.high_grad_after_prune > stats.num_split_high_grad && stats.high_grad_headroom <= stats.num_split_high_grad;
  if (stats.total_splats >= max_splats || oversized_capped || growth_capped) stats.flags |= refine_flags::kMaxSplatsSaturated;
  if (sigma > 0.0f) stats.flags |= refine_flags::kScreenSplitEnabled;
  if (cfg.structure_aware_refine) stats.flags |= refine_flags::kStructureAwareRefine;
  return {std::move(refined), stats};
}

}  // namespace vrenna::train
