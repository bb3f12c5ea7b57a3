/*
 * Estimates the training buffers for a splat count and SH degree, and compares them with the
 * compute limits before the memory is needed. The environment supplies the settings, which decide
 * whether a breach is a failure or only a warning. The sorted buffer list drives the limit checks,
 * the warning threshold and the report, while the physical memory picks a class and a recommended
 * smaller setup. The result is a JSON report together with an optional failure reason.
 */
#include "engine/ffi/memory_preflight.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <vector>

#include "engine/core/environment.h"

namespace vrenna::ffi {
namespace {

using Json = nlohmann::json;  // std::map objects: keys in ascending byte order

struct BufferEstimate {
  std::string label;
  std::uint64_t bytes;
};

// Rounds down, so a limit message can show two equal numbers: 134217729 bytes against a limit of
// 134217728 both read as 128 MiB.
std::uint64_t to_mib(std::uint64_t bytes) { return bytes >> 20; }

struct Suggestion {
  const char* label;
  std::uint32_t target_class_gb;
  std::uint32_t splat_cap;
  std::uint32_t sh_degree_cap;  // applied as min(cap, d)
  const char* reason;
};

}  // namespace

// Surrounding whitespace and ASCII case do not matter, so " ON " counts as true. An empty or
// unknown word gives the fallback, not false.
bool bool_setting_or(const std::optional<std::string>& value, bool fallback) {
  if (!value) return fallback;
  std::string word(core::trim_unicode_whitespace(*value));
  for (auto& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return fallback;
}

PreflightSettings read_preflight_settings() {
  PreflightSettings settings;
  settings.enforce_explicit = bool_setting_or(core::env_value("ORVALE_VRENNA_MEMORY_PREFLIGHT_ENFORCE"), true);
  settings.enforce_default_cap =
      bool_setting_or(core::env_value("ORVALE_VRENNA_MEMORY_PREFLIGHT_ENFORCE_DEFAULT_MAX"), false);
  settings.enabled = bool_setting_or(core::env_value("ORVALE_VRENNA_MEMORY_PREFLIGHT"), true);
  // The disabling flag is consulted only while the preflight is switched on.
  if (settings.enabled && core::env_flag("ORVALE_VRENNA_MEMORY_PREFLIGHT_DISABLE")) settings.enabled = false;
  settings.warn_mib = core::env_u32("ORVALE_VRENNA_MEMORY_PREFLIGHT_WARN_MIB", 256);
  return settings;
}

std::optional<std::uint64_t> physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for an unknown value. With no memory size, the report carries null memory
  // fields and recommends nothing.
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

PreflightResult memory_preflight(const PreflightInput& input) {
  // Zero splats count as one, so no estimate is zero, and the report shows this adjusted number as
  // effective_max_splats.
  const std::uint64_t n = std::max<std::uint32_t>(input.max_splats, 1);
  const std::uint32_t d = std::min<std::uint32_t>(input.sh_degree, 4);
  // Degree d has (d + 1) * (d + 1) coefficients of 12 bytes per splat. For 1000000 splats at
  // degree 3 that is 16 coefficients and 192000000 bytes, or 183 MiB. With d at most 4 and a
  // 32-bit count, the product fits easily in 64 bits.
  const std::uint64_t c = static_cast<std::uint64_t>(d + 1) * (d + 1);
  const std::uint64_t sh = 12 * n * c;

  std::vector<BufferEstimate> buffers;
  for (const auto& [name, per_splat] : {std::pair{"means", 12}, {"scales", 12}, {"rotations", 16}, {"opacity", 4}})
    for (const char* suffix : {"", "_gradient", "_adam_m", "_adam_v"})
      buffers.push_back({std::string(name) + suffix, static_cast<std::uint64_t>(per_splat) * n});
  for (const char* label : {"sh_coefficients", "sh_gradient", "sh_adam_m"}) buffers.push_back({label, sh});
  buffers.push_back({"sh_adam_v_reduced", 4 * n});
  // The order matters twice: front() is later taken as the largest buffer, and the limit checks
  // run from large to small. Many sizes are equal, so the label breaks ties; from degree 1 up,
  // sh_adam_m leads sh_coefficients and sh_gradient.
  std::stable_sort(buffers.begin(), buffers.end(), [](const BufferEstimate& a, const BufferEstimate& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.label < b.label;
  });

  const auto& settings = input.settings;
  // A defaulted splat count can fail the preflight only if enforce_default_cap is set as well. The
  // estimates and checks below run even when the preflight is disabled, but then a breach stays a
  // warning.
  const bool enforcing = settings.enabled && settings.enforce_explicit &&
                         (settings.enforce_default_cap || input.max_splats_explicit);

  std::vector<std::string> flags, warnings;
  std::optional<std::string> failure;
  flags.push_back(input.max_splats_explicit ? "explicit_max_splats" : "default_max_splats");
  if (input.sh_degree_explicit) flags.push_back("explicit_sh_degree");
  if (!settings.enabled) flags.push_back("disabled");

  // Each breach adds its warning, a flag is listed once, and only the first breach becomes the
  // failure reason. As the buffers are sorted, that reason names the largest one over a limit.
  const auto breach = [&](const std::string& warning, const char* flag) {
    warnings.push_back(warning);
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
    if (enforcing && !failure) failure = warning;
  };
  if (input.limits) {
    const auto& limits = *input.limits;
    for (const auto& buffer : buffers) {
      if (limits.max_storage_buffer_binding_size < buffer.bytes)
        breach(fmt::format("estimated {} buffer {} MiB exceeds max storage binding {} MiB", buffer.label,
                           to_mib(buffer.bytes), to_mib(limits.max_storage_buffer_binding_size)),
               "storage_binding_limit_exceeded");
      if (limits.max_buffer_size < buffer.bytes)
        breach(fmt::format("estimated {} buffer {} MiB exceeds max buffer {} MiB", buffer.label,
                           to_mib(buffer.bytes), to_mib(limits.max_buffer_size)),
               "buffer_limit_exceeded");
    }
  } else {
    warnings.push_back("compute limits were unavailable after runtime setup");
    flags.push_back("limits_unavailable");
  }
  const auto& largest = buffers.front();
  // Compares whole MiB, so with a threshold of 256 the warning starts at 257 MiB. Passing it never
  // sets a failure.
  if (to_mib(largest.bytes) > settings.warn_mib) {
    warnings.push_back(fmt::format("largest estimated storage buffer {} is {} MiB, above warning threshold {} MiB",
                                   largest.label, to_mib(largest.bytes), settings.warn_mib));
    flags.push_back("warning_threshold_exceeded");
  }
  const char* status = failure ? "failed" : warnings.empty() ? "ok" : "warning";

  Json memory_gb = nullptr, class_gb = nullptr, class_label = nullptr, memory_bytes = nullptr;
  std::string recommended;
  if (input.physical_memory_bytes) {
    const double gib = static_cast<double>(*input.physical_memory_bytes) / 1073741824.0;
    memory_bytes = *input.physical_memory_bytes;
    memory_gb = gib;
    // An empty recommendation matches no candidate label. Above 16.5 GiB a smaller setup is
    // recommended only for more than 1500000 splats.
    const std::string large_scene = n > 1500000 ? "quality-1500k" : "";
    // The bounds lie half a GiB above 8, 16 and 24, so a size slightly over one of these stays in
    // the lower class. A 24 GiB machine gets class 18, while 32 GiB is reported as 32.
    if (gib <= 8.5) class_gb = 8, class_label = "8gb-low-memory", recommended = "memory-saver-8gb";
    else if (gib <= 16.5) class_gb = 16, class_label = "16gb", recommended = "memory-saver-16gb";
    else if (gib <= 24.5) class_gb = 18, class_label = "18gb-plus", recommended = large_scene;
    else
      class_gb = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::round(gib)), 1),
      class_label = "high-memory", recommended = large_scene;
  }

  static const Suggestion candidates[] = {
      {"quality-1500k", 18, 1500000, 4, "Quality-oriented large-scene cap for 18GB-class and larger Macs."},
      {"memory-saver-16gb", 16, 1000000, 3, "Lower large-scene cap for 16GB-class Macs."},
      {"memory-saver-8gb", 8, 750000, 2, "Lower cap and SH2 color state for 8GB-class Macs."},
  };
  std::vector<Json> suggestions;
  for (const auto& candidate : candidates) {
    // The caps only lower the input, never raise it. For 1000000 splats at degree 3 the first two
    // candidates change nothing and are left out; the third gives 750000 splats at degree 2.
    const std::uint32_t degree_cap = std::min(candidate.sh_degree_cap, d);  // "d" for the quality cap
    const std::uint64_t cap = std::max<std::uint64_t>(std::min<std::uint64_t>(candidate.splat_cap, n), 1);
    const std::uint32_t degree = std::min(degree_cap, d);
    if (cap >= n && degree_cap >= d) continue;  // it would lower nothing
    suggestions.push_back({{"label", candidate.label},
                           {"max_splats", cap},
                           {"sh_degree", degree},
                           {"target_memory_class_gb", candidate.target_class_gb},
                           {"recommended", recommended == candidate.label},
                           {"reason", candidate.reason}});
  }
  // The recommended entry, at most one, comes first. The others follow by falling splat count, and
  // equal counts keep the candidate order.
  std::stable_sort(suggestions.begin(), suggestions.end(), [](const Json& a, const Json& b) {
    if (a["recommended"] != b["recommended"]) return a["recommended"].get<bool>();
    return a["max_splats"].get<std::uint64_t>() > b["max_splats"].get<std::uint64_t>();
  });

  Json per_buffer = Json::array();
  for (const auto& buffer : buffers)
    per_buffer.push_back({{"label", buffer.label}, {"bytes", buffer.bytes}, {"mib", to_mib(buffer.bytes)}});
  Json limits_json;
  if (input.limits) {
    const auto& l = *input.limits;
    limits_json = {{"available", true},
                   {"adapter_name", l.adapter_name},
                   {"backend", l.backend},
                   {"max_storage_buffer_binding_size", l.max_storage_buffer_binding_size},
                   {"max_buffer_size", l.max_buffer_size},
                   {"max_storage_buffers_per_shader_stage", l.max_storage_buffers_per_shader_stage},
                   {"max_compute_workgroup_storage_size", l.max_compute_workgroup_storage_size},
                   {"max_compute_invocations_per_workgroup", l.max_compute_invocations_per_workgroup}};
  } else {
    limits_json = {{"available", false}};
  }
  // The totals below must be kept in step with the buffer list. Non-SH parameters take 12 + 12 +
  // 16 + 4 = 44 bytes per splat. Optimizer state is two such sets plus 4 bytes for
  // sh_adam_v_reduced, 92, and one SH buffer. The whole model is four sets plus 4, 180, and three
  // SH buffers: 756000000 bytes for 1000000 splats at degree 3.
  const Json report = {
      {"status", status},
      {"enabled", settings.enabled},
      {"enforce_explicit", settings.enforce_explicit},
      {"enforce_default_cap", settings.enforce_default_cap},
      {"effective_max_splats", n},
      {"max_splats_explicit", input.max_splats_explicit},
      {"sh_degree", d},
      {"sh_degree_explicit", input.sh_degree_explicit},
      {"sh_coeff_count", c},
      {"physical_memory_bytes", memory_bytes},
      {"physical_memory_gb", memory_gb},
      {"memory_class_gb", class_gb},
      {"memory_class_label", class_label},
      {"estimated",
       {{"sh_coefficients_bytes", sh},
        {"sh_gradient_bytes", sh},
        {"sh_adam_moments_bytes", sh + 4 * n},
        {"non_sh_parameter_bytes", 44 * n},
        {"splat_parameter_bytes", 44 * n + sh},
        {"total_optimizer_state_bytes", sh + 92 * n},
        {"total_model_state_bytes", 180 * n + 3 * sh},
        {"largest_estimated_buffer_label", largest.label},
        {"largest_estimated_buffer_bytes", largest.bytes},
        {"per_buffer_estimates", per_buffer}}},
      {"limits", limits_json},
      {"flags", flags},
      {"warnings", warnings},
      {"failure_reason", failure ? Json(*failure) : Json(nullptr)},
      {"memory_saver_suggestions", suggestions},
  };
  // The failure is the same text as failure_reason in the report; it is empty unless an enforced
  // limit was exceeded.
  return {report.dump(), failure};
}

}  // namespace vrenna::ffi
