#pragma once
// Tuning values a run takes from ORVALE_VRENNA_* environment variables: the compute runtime's
// options, the SH warm-up schedule and the progressive training image scale. Every reading goes
// through the engine's environment snapshot (engine/core/environment.h), so a run reads the
// values its call captured and tests install their own. Nothing is cached between runs.
//
// Reading rules: a flag is trimmed and lower-cased and is on for "1", "on", "yes", "true";
// numbers are parsed from the whole value, untrimmed; an unset or invalid value gives the
// documented default.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <memory>

#include "engine/dataset/config.h"
#include "engine/dataset/records.h"
#include "engine/dataset/scene_loader.h"

namespace vrenna::gpu {
class Device;
}

namespace vrenna::process {

bool read_env_flag(std::string_view name);
// The whole value as a finite decimal float, else `default_value`.
float read_env_f32(std::string_view name, float default_value);
// An iteration in 1..total-1: the iteration variable when it holds a valid u32, else the
// fraction variable (default `default_fraction`, clamped to 0.01..0.99) times `total`.
// Callers pass total >= 2.
std::uint32_t read_env_iteration(std::string_view iteration_name, std::string_view fraction_name,
                                 std::uint32_t total, float default_fraction);

// Strict unsigned parses of the environment: digits with at most one leading '+'.
std::optional<std::uint32_t> parse_strict_u32(std::string_view text);
std::optional<std::uint64_t> parse_strict_u64(std::string_view text);

enum class ComputeMemoryConfig { Default };

struct ComputeRuntimeOptions {
  ComputeMemoryConfig memory_config = ComputeMemoryConfig::Default;
  std::size_t tasks_max = 64;  // never 0
};

// ORVALE_VRENNA_COMPUTE_TASKS_MAX and ORVALE_VRENNA_COMPUTE_MEMORY_CONFIG, read before the run
// creates its device.
ComputeRuntimeOptions apply_compute_runtime_options();

// The GPU adapter of this process: recorded once, by the first run that creates a device.
struct AdapterInfo {
  std::string adapter_name;
  std::string backend;
  std::uint64_t max_storage_buffer_binding_size = 0;
  std::uint64_t max_buffer_size = 0;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_compute_workgroup_storage_size = 0;
  std::uint32_t max_compute_invocations_per_workgroup = 0;
  bool operator==(const AdapterInfo&) const = default;
};

AdapterInfo adapter_info_of(const gpu::Device& device);
// Stores `info` unless a record exists already (the first run's adapter stays).
void record_adapter_info(AdapterInfo info);
void record_adapter_info(const gpu::Device& device);
std::optional<AdapterInfo> adapter_info();

// SH warm-up: (iteration, degree) milestones, the first (0, initial degree), iterations
// strictly increasing, the last carrying the target degree.
struct ShWarmupConfig {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> milestones;
  // The degree in force at `iteration`: that of the last milestone at or before it.
  std::uint32_t degree_at(std::uint32_t iteration) const;
  // "[(0, 0), (4000, 1)]"
  std::string milestones_text() const;
};

std::optional<ShWarmupConfig> sh_warmup_milestones(std::uint32_t total_iters, std::uint32_t target_degree);

struct ProgressiveTrainScaleConfig {
  std::uint64_t scaled_cache_bytes = 0;
  std::size_t scaled_loaders = 1;
  float start_scale = 1.0f;
  float mid_scale = 1.0f;
  std::uint32_t mid_at_iter = 0;
  std::uint32_t full_at_iter = 0;
  bool defer_refine = false;

  float scale_at(std::uint32_t iteration) const;
};

std::optional<ProgressiveTrainScaleConfig> progressive_train_scale(std::uint32_t total_iters);

// The training-view loader at image scale `scale` (the views rescaled below 0.999). With a
// (cache bytes, worker count) pair, exactly those; else one worker per processor and the
// dataset options' cache size.
std::unique_ptr<dataset::SceneLoader> open_training_loader(dataset::ScenePtr scene, std::uint64_t seed,
                                                           const dataset::LoadDatasetConfig& options,
                                                           std::optional<std::pair<std::uint64_t, std::size_t>> sized,
                                                           float scale);

}  // namespace vrenna::process
