#pragma once
// The train stream's schedule: when a step refines, evaluates, exports, profiles and reports,
// where exports go and how they are named. Pure functions of the counters, so the rules can be
// checked without training.
//
// Iterations: `iter` is the 0-based index of the step just run, `done` = iter + 1 the number of
// completed steps; everything but refine reports `done`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vrenna::process {

// total_train_iters + lod_levels x lod_refine_steps, in 32-bit arithmetic.
std::uint32_t total_steps(std::uint32_t total_train_iters, std::uint32_t lod_levels, std::uint32_t lod_refine_steps);

struct RefineRule {
  std::uint32_t total_train_iters = 0;
  std::uint32_t refine_every = 0;
  std::uint32_t lod_refine_steps = 0;
  // Refine is held back before this iteration (a progressive image scale with deferred refine).
  std::optional<std::uint32_t> deferred_until;
};
// Whether step `iter` refines; `lod_level` 0 is the main phase.
bool refine_due(const RefineRule& rule, std::uint32_t iter, std::uint32_t lod_level);

bool eval_due(std::uint32_t done, std::uint32_t eval_every, std::uint32_t total_train_iters, bool has_eval_views);

// Every `profile_every` steps and at the final step; never with 0.
bool profile_due(std::uint32_t done, std::uint32_t profile_every, bool final_step);

// SplatsUpdated + TrainStep go out every fifth step and at the final step.
inline bool step_messages_due(std::uint32_t done, bool final_step) { return done % 5 == 0 || final_step; }

// "export_{iter}.ply" -> "export_{iter}_lod3.ply" (every ".ply").
std::string lod_export_name(const std::string& export_name, std::uint32_t level);

struct ExportPlan {
  std::string name_template;
  std::uint32_t number = 0;
  std::uint32_t width_reference = 0;
};
// The regular export after a step, if due.
std::optional<ExportPlan> export_due(std::uint32_t done, bool final_step, std::uint32_t lod_level,
                                     std::uint32_t export_every, const std::string& export_name,
                                     std::uint32_t total_train_iters, std::uint32_t lod_levels,
                                     std::uint32_t lod_refine_steps);
// The export at a level boundary, before level `current_level + 1` starts at step `iter`.
ExportPlan lod_boundary_export(std::uint32_t iter, std::uint32_t current_level, const std::string& export_name,
                               std::uint32_t total_train_iters, std::uint32_t lod_refine_steps);

// Levels that should have started by step `iter` (0 before the main training ends).
std::uint32_t lod_levels_due(std::uint32_t iter, std::uint32_t total_train_iters, std::uint32_t lod_levels,
                             std::uint32_t lod_refine_steps);

// `export_path` with "{dataset}" replaced by the dataset folder's name, relative to that folder's
// parent ("." without a base path); an absolute export path stands alone.
std::filesystem::path resolve_export_directory(const std::optional<std::filesystem::path>& base_path,
                                               const std::string& export_path);

}  // namespace vrenna::process
