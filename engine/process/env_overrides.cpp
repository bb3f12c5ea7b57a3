/*
 * Turns environment text into checked tuning values for a training run, keeps one process-wide
 * adapter record and opens the training image loader. Text passes through strict parsers that
 * yield nothing on bad input, so the readers above them fall back to a default, and the two
 * schedule builders combine those readers into a ready schedule or nothing when the feature is
 * off. The schedules are then plain values queried by iteration. The adapter record is the only
 * state shared here between calls, and a mutex guards it.
 */
#include "engine/process/env_overrides.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/core/ascii.h"
#include "engine/core/environment.h"
#include "engine/gpu/device.h"
#include "engine/dataset/log.h"

namespace vrenna::process {
namespace {

template <class T>
std::optional<T> parse_strict_unsigned(std::string_view text) {
  // from_chars takes no leading plus, so one is dropped here. A second one fails the digit test
  // below: "+42" gives 42, "++42" gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  // Overflow comes back as an error code rather than a wrapped number, so "4294967296" read as 32
  // bits yields nothing.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_whole_f32(const std::string& text) {
  // The whole value must be the number: no blanks around it, an optional sign. Parsed by
  // from_chars, which, unlike strtof, reads a decimal point whatever the host's locale says
  // (under a German or Turkish one strtof stops at the point of "0.5").
  std::string_view rest(text);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.front() == '+' || core::ascii_space(rest.front())) return std::nullopt;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", hence the finiteness test. The end test rejects
  // trailing text, so "0.5x" is not read as 0.5.
  if (ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Unset and malformed look the same to the caller, so a bad iteration value falls through to the
// fraction variable.
std::optional<std::uint32_t> env_strict_u32(std::string_view name) {
  auto value = core::env_value(name);
  return value ? parse_strict_u32(*value) : std::nullopt;
}

// Halves away from zero, as std::round, then into u32 (saturating at the type's ends).
std::uint32_t round_u32(float value) {
  const float r = std::round(value);
  // The negated test also catches NaN. Both bounds are needed because converting a float outside
  // the target's range is undefined; 4294967296 is 2^32, the first value that no longer fits.
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// Guards adapter_cell; hold it for every read or write of the cell.
std::mutex adapter_mutex;
std::optional<AdapterInfo> adapter_cell;

}  // namespace

std::optional<std::uint32_t> parse_strict_u32(std::string_view text) { return parse_strict_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_strict_u64(std::string_view text) { return parse_strict_unsigned<std::uint64_t>(text); }

bool read_env_flag(std::string_view name) {
  auto value = core::env_value(name);
  return value && core::parse_env_flag(*value);
}

float read_env_f32(std::string_view name, float default_value) {
  auto value = core::env_value(name);
  if (!value) return default_value;
  return parse_whole_f32(*value).value_or(default_value);
}

// With total 30000, a fraction of 0.4 gives 12000, an iteration variable of 0 becomes 1 and one of
// 50000 becomes 29999. The upper bound is applied last, so it wins over the lower one: a total of
// 1 would give 0.
std::uint32_t read_env_iteration(std::string_view iteration_name, std::string_view fraction_name,
                                 std::uint32_t total, float default_fraction) {
  std::uint32_t result = 0;
  if (auto v = env_strict_u32(iteration_name)) {
    result = *v;
  } else {
    float fraction = read_env_f32(fraction_name, default_fraction);
    fraction = std::min(std::max(fraction, 0.01f), 0.99f);
    result = round_u32(fraction * static_cast<float>(total));
  }
  if (result == 0) result = 1;
  if (total >= 1 && result > total - 1) result = total - 1;
  return result;
}

// The task limit changes only for a valid nonzero number, which keeps it from ever being 0. The
// memory word affects nothing but the warning; it is lower-cased but not trimmed, so a word with
// blanks around it counts as unknown.
ComputeRuntimeOptions apply_compute_runtime_options() {
  ComputeRuntimeOptions options;
  // Only our own variable: neither the tensor library nor OpenCL has a task-limit variable.
  if (auto text = core::env_value("ORVALE_VRENNA_COMPUTE_TASKS_MAX")) {
    auto value = parse_strict_u64(*text);
    if (value && *value != 0) options.tasks_max = static_cast<std::size_t>(*value);
  }
  std::string memory = core::env_value("ORVALE_VRENNA_COMPUTE_MEMORY_CONFIG").value_or("default");
  std::transform(memory.begin(), memory.end(), memory.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // The exclusive variants are accepted words, but the OpenCL runtime has one memory model.
  if (memory != "default" && memory != "exclusive" && memory != "exclusive-pages" && memory != "exclusive_pages")
    dataset::log_warn("vrenna_process", fmt::format("Unknown ORVALE_VRENNA_COMPUTE_MEMORY_CONFIG={}; using default", memory));
  dataset::log_info("vrenna_process", fmt::format("Compute runtime options: tasks_max={}", options.tasks_max));
  return options;
}

// OpenCL's single allocation limit fills both buffer size fields. Local memory is capped before it
// is narrowed to 32 bits, so a huge value saturates instead of wrapping.
AdapterInfo adapter_info_of(const gpu::Device& device) {
  const auto& info = device.info();
  const auto& limits = info.limits;
  return AdapterInfo{
      .adapter_name = info.name,
      .backend = info.backend,
      .max_storage_buffer_binding_size = limits.max_allocation_bytes,
      .max_buffer_size = limits.max_allocation_bytes,
      // OpenCL bounds buffers per kernel only by the kernel's argument space, not by a count.
      .max_storage_buffers_per_shader_stage = std::numeric_limits<std::uint32_t>::max(),
      .max_compute_workgroup_storage_size =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.local_memory_bytes, 0xFFFFFFFFu)),
      .max_compute_invocations_per_workgroup = limits.max_work_group_size,
  };
}

void record_adapter_info(AdapterInfo info) {
  std::lock_guard lock(adapter_mutex);
  // The test and the store share one lock, so of two runs recording at once exactly one succeeds.
  if (!adapter_cell) adapter_cell = std::move(info);
}

void record_adapter_info(const gpu::Device& device) { record_adapter_info(adapter_info_of(device)); }

std::optional<AdapterInfo> adapter_info() {
  std::lock_guard lock(adapter_mutex);
  // The copy is made while the lock is held, so the caller's record is independent of the cell.
  return adapter_cell;
}

// The scan does not stop early and the last match wins, which relies on milestones being in
// ascending order. An empty list gives degree 0.
std::uint32_t ShWarmupConfig::degree_at(std::uint32_t iteration) const {
  std::uint32_t degree = milestones.empty() ? 0 : milestones.front().second;
  for (const auto& [at, d] : milestones)
    if (at <= iteration) degree = d;
  return degree;
}

std::string ShWarmupConfig::milestones_text() const {
  std::string out = "[";
  for (std::size_t i = 0; i < milestones.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, {})", milestones[i].first, milestones[i].second);
  }
  return out + "]";
}

// With total 30000, target 3 and no overrides beyond the flag, full is 12000 and the list becomes
// (0, 0), (4000, 1), (8000, 2), (12000, 3). An initial degree at or above the target leaves
// nothing to warm up and gives no schedule.
std::optional<ShWarmupConfig> sh_warmup_milestones(std::uint32_t total, std::uint32_t target) {
  const bool on = read_env_flag("ORVALE_VRENNA_SH_WARMUP");
  if (target == 0 || total < 2 || !on) return std::nullopt;
  std::uint32_t initial = env_strict_u32("ORVALE_VRENNA_SH_WARMUP_INITIAL_DEGREE").value_or(0);
  initial = std::min(initial, target);
  if (initial == target) return std::nullopt;
  const std::uint32_t full = read_env_iteration("ORVALE_VRENNA_SH_WARMUP_FULL_AT_ITER",
                                                "ORVALE_VRENNA_SH_WARMUP_FULL_AT_FRACTION", total, 0.4f);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> list{{0, initial}};
  for (std::uint32_t d = initial + 1; d <= target; ++d) {
    const float q = static_cast<float>(d - initial) / static_cast<float>(target - initial);
    std::uint32_t at = round_u32(q * static_cast<float>(full));
    // The lower bound of 1 keeps iteration 0 for the initial degree; a later degree rounded down
    // to 0 would otherwise replace it in the merge below.
    at = std::min(std::max(at, 1u), full);
    list.emplace_back(at, d);
  }
  std::sort(list.begin(), list.end());
  ShWarmupConfig config;
  // A short ramp can put several degrees on one iteration. They merge into the highest: with full
  // at 1 and target 3 the result is (0, 0), (1, 3). This keeps iterations strictly increasing.
  for (const auto& m : list) {
    if (!config.milestones.empty() && config.milestones.back().first == m.first)
      config.milestones.back().second = std::max(config.milestones.back().second, m.second);
    else
      config.milestones.push_back(m);
  }
  return config;
}

float ProgressiveTrainScaleConfig::scale_at(std::uint32_t iteration) const {
  if (iteration < mid_at_iter) return start_scale;
  if (iteration < full_at_iter) return mid_scale;
  return 1.0f;
}

// A start scale of 0.5 over 30000 iterations gives 0.5 until 10500, 0.75 until 21000, then full
// size.
std::optional<ProgressiveTrainScaleConfig> progressive_train_scale(std::uint32_t total) {
  if (total < 2) return std::nullopt;
  ProgressiveTrainScaleConfig c;
  c.start_scale = read_env_f32("ORVALE_VRENNA_PROGRESSIVE_TRAIN_SCALE", 1.0f);
  // The default of 1.0 fails this test, so an unset or invalid start scale leaves the feature off.
  if (!(c.start_scale >= 0.05f && c.start_scale < 1.0f)) return std::nullopt;
  c.mid_scale = read_env_f32("ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_SCALE", (c.start_scale + 1.0f) * 0.5f);
  // Bounded by the start scale and 1, so the image size never shrinks as training advances.
  c.mid_scale = std::min(std::max(c.mid_scale, c.start_scale), 1.0f);
  c.full_at_iter = read_env_iteration("ORVALE_VRENNA_PROGRESSIVE_TRAIN_FULL_AT_ITER",
                                      "ORVALE_VRENNA_PROGRESSIVE_TRAIN_FULL_AT_FRACTION", total, 0.7f);
  c.mid_at_iter = read_env_iteration("ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_AT_ITER",
                                     "ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_AT_FRACTION", total, 0.35f);
  // When both switches coincide the middle stage is empty and scale_at goes straight from the
  // start scale to 1.
  c.mid_at_iter = std::min(c.mid_at_iter, c.full_at_iter);
  c.defer_refine = read_env_flag("ORVALE_VRENNA_PROGRESSIVE_TRAIN_DEFER_REFINE");
  const float mb = std::max(read_env_f32("ORVALE_VRENNA_PROGRESSIVE_TRAIN_CACHE_MB", 0.0f), 0.0f);
  const float bytes = std::round(mb * 1024.0f * 1024.0f);
  // The product can exceed 64 bits or reach infinity, so it saturates before the cast. A setting
  // of 512 gives 536870912 bytes.
  c.scaled_cache_bytes = bytes >= 18446744073709551616.0f ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(bytes);
  auto loaders = core::env_value("ORVALE_VRENNA_PROGRESSIVE_TRAIN_LOADERS");
  auto count = loaders ? parse_strict_u64(*loaders) : std::nullopt;
  // Unset, invalid and 0 all end up as one loader.
  c.scaled_loaders = static_cast<std::size_t>(std::max<std::uint64_t>(count.value_or(1), 1));
  return c;
}

std::unique_ptr<dataset::SceneLoader> open_training_loader(dataset::ScenePtr scene, std::uint64_t seed,
                                                           const dataset::LoadDatasetConfig& options,
                                                           std::optional<std::pair<std::uint64_t, std::size_t>> sized,
                                                           float scale) {
  // Scales of 0.999 and above leave the scene as it was passed in.
  if (scale < 0.999f) scene = dataset::Scene::with_image_scale(std::move(scene), scale);
  // An explicit pair replaces the dataset options entirely; options is not consulted on this path.
  if (sized) {
    const auto workers = static_cast<std::uint32_t>(std::min<std::size_t>(sized->second, 0xFFFFFFFFu));
    return dataset::SceneLoader::start_with_workers(std::move(scene), seed, sized->first, workers);
  }
  return dataset::SceneLoader::start(std::move(scene), seed, options);
}

}  // namespace vrenna::process
