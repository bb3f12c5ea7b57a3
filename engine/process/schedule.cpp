/*
 * Decides from step counters alone what is due around a training step, and where exports land. The
 * main phase is level 0 and runs for total_train_iters steps; each detail level then adds
 * lod_refine_steps more. Exports are split between two functions: export_due covers the regular
 * interval and the final step, while lod_boundary_export covers the moment one level gives way to
 * the next.
 */
#include "engine/process/schedule.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vrenna::process {
namespace {

// The search resumes behind the inserted text. Without that, replacing ".ply" by "_lod1.ply" would
// find its own output again and never end. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

std::uint32_t total_steps(std::uint32_t total_train_iters, std::uint32_t lod_levels, std::uint32_t lod_refine_steps) {
  return total_train_iters + lod_levels * lod_refine_steps;
}

// With 30000 iterations and refine_every 200, step 28400 refines (progress 0.947) but 28600 does
// not (0.953 is above the 0.95 limit). The first step of each phase never refines, because s is 0
// there.
bool refine_due(const RefineRule& rule, std::uint32_t iter, std::uint32_t lod_level) {
  std::uint32_t s = 0;
  float progress = 0.0f;
  bool allowed = true;
  if (lod_level == 0) {
    s = iter;
    progress = static_cast<float>(iter) / static_cast<float>(rule.total_train_iters);
    if (rule.deferred_until && iter < *rule.deferred_until) allowed = false;
  } else {
    if (rule.lod_refine_steps == 0) return false;
    // Counts from 0 again in every level, so the 0.95 limit applies to each level separately.
    s = (iter - rule.total_train_iters) % rule.lod_refine_steps;
    progress = static_cast<float>(s) / static_cast<float>(rule.lod_refine_steps);
  }
  progress = std::min(progress, 1.0f);  // NaN stays NaN and fails the test below
  // The zero test on refine_every must stay ahead of the modulo.
  return s != 0 && allowed && rule.refine_every != 0 && progress <= 0.95f && s % rule.refine_every == 0;
}

// The end of the main phase is evaluated even off the interval: 7000 with 30000 iterations gives
// 7000, 14000, 21000, 28000 and 30000.
bool eval_due(std::uint32_t done, std::uint32_t eval_every, std::uint32_t total_train_iters, bool has_eval_views) {
  return has_eval_views && (done % eval_every == 0 || done == total_train_iters);
}

bool profile_due(std::uint32_t done, std::uint32_t profile_every, bool final_step) {
  return profile_every != 0 && (done % profile_every == 0 || final_step);
}

std::string lod_export_name(const std::string& export_name, std::uint32_t level) {
  return replace_all(export_name, ".ply", "_lod" + std::to_string(level) + ".ply");
}

std::optional<ExportPlan> export_due(std::uint32_t done, bool final_step, std::uint32_t lod_level,
                                     std::uint32_t export_every, const std::string& export_name,
                                     std::uint32_t total_train_iters, std::uint32_t lod_levels,
                                     std::uint32_t lod_refine_steps) {
  if (lod_level == 0) {
    // With detail levels configured, the last step of the run belongs to a level, so the
    // final-step case here applies only without them.
    if (done % export_every == 0 || (final_step && lod_levels == 0))
      return ExportPlan{export_name, done, total_train_iters};
    return std::nullopt;
  }
  // Detail levels ignore export_every. Only the level in which the run ends exports here, numbered
  // by its own step count.
  if (!final_step) return std::nullopt;
  return ExportPlan{lod_export_name(export_name, lod_level), lod_refine_steps, lod_refine_steps};
}

ExportPlan lod_boundary_export(std::uint32_t iter, std::uint32_t current_level, const std::string& export_name,
                               std::uint32_t total_train_iters, std::uint32_t lod_refine_steps) {
  // iter is the step about to start, so it equals the number of completed steps.
  if (current_level == 0) return {export_name, iter, total_train_iters};
  return {lod_export_name(export_name, current_level), lod_refine_steps, lod_refine_steps};
}

std::uint32_t lod_levels_due(std::uint32_t iter, std::uint32_t total_train_iters, std::uint32_t lod_levels,
                             std::uint32_t lod_refine_steps) {
  if (lod_levels == 0 || lod_refine_steps == 0 || iter < total_train_iters) return 0;
  // With 30000 iterations, 5000 steps per level and 3 levels: step 30000 gives 1, 35000 gives 2,
  // and 45000 would give 4 but is capped at 3.
  return std::min(lod_levels, (iter - total_train_iters) / lod_refine_steps + 1);
}

std::filesystem::path resolve_export_directory(const std::optional<std::filesystem::path>& base_path,
                                               const std::string& export_path) {
  std::string name = "dataset";
  std::filesystem::path base = ".";
  if (base_path) {
    auto folder = base_path->lexically_normal();
    // A trailing slash leaves an empty file name, so "/data/garden/" is first cut to
    // "/data/garden". That yields name "garden" and base "/data", and "out/{dataset}" becomes
    // "/data/out/garden".
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    if (folder.has_filename()) name = folder.filename().string();
    if (folder.has_parent_path()) base = folder.parent_path();
  }
  return (base / replace_all(export_path, "{dataset}", name)).lexically_normal();
}

}  // namespace vrenna::process
