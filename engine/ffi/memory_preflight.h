#pragma once
// Before a run loads its dataset: do the splat buffers that the splat cap and SH degree imply
// fit the compute device's limits? The report always goes to the caller; a failure reason ends
// the run before any memory is spent.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/process/env_overrides.h"

namespace vrenna::ffi {

// The compute adapter's limits as the process records them once per process.
using DeviceLimits = process::AdapterInfo;

// The environment switches of a run (read_preflight_settings).
struct PreflightSettings {
  bool enabled = true;               // MEMORY_PREFLIGHT and not MEMORY_PREFLIGHT_DISABLE
  bool enforce_explicit = true;      // MEMORY_PREFLIGHT_ENFORCE
  bool enforce_default_cap = false;  // MEMORY_PREFLIGHT_ENFORCE_DEFAULT_MAX
  std::uint32_t warn_mib = 256;      // MEMORY_PREFLIGHT_WARN_MIB
};

struct PreflightInput {
  std::uint32_t max_splats = 0;
  std::uint32_t sh_degree = 0;
  bool max_splats_explicit = false;
  bool sh_degree_explicit = false;
  std::optional<DeviceLimits> limits;
  std::optional<std::uint64_t> physical_memory_bytes;
  PreflightSettings settings;
};

struct PreflightResult {
  std::string report;  // compact JSON, keys in ascending byte order
  std::optional<std::string> failure_reason;
};

PreflightResult memory_preflight(const PreflightInput& input);

// "1/on/yes/true" -> true, "0/no/off/false" -> false (trimmed, ASCII case-folded); any other
// value or none keeps the default.
bool bool_setting_or(const std::optional<std::string>& value, bool fallback);

// Reads the ORVALE_VRENNA_MEMORY_PREFLIGHT* variables from the run's environment snapshot.
PreflightSettings read_preflight_settings();

// The physical memory of this machine, or nullopt when it cannot be read.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace vrenna::ffi
