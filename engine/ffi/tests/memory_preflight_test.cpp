/*
 * Checks the memory estimate made before training by feeding hand-built inputs to memory_preflight
 * and reading back its JSON report. One golden report pins the exact text, and the other tests
 * parse the report and look at single keys for size estimates, thresholds, enforcement, memory
 * classes and suggestions. Whether a run must stop shows in failure_reason, which the result
 * carries both beside the report and inside it. The last two tests cover how the settings that
 * steer enforcement are read from environment variables.
 */
#include "engine/ffi/memory_preflight.h"

#include "engine/core/environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vrenna::ffi {
namespace {

using Json = nlohmann::json;
constexpr std::uint64_t GiB = 1ull << 30;

// The positional values are adapter, backend, storage binding size, buffer size, storage buffers
// per stage, workgroup storage and invocations. 8 GiB is far above the largest buffer estimated
// with these limits: 4000000 splats of degree 3 need 768000000 bytes for each large sh buffer.
DeviceLimits roomyLimits() {
  return {"pocl", "OpenCL", 8 * GiB, 8 * GiB, 8, 65536, 4096};
}

// Keeps only the report. Text that is not valid JSON makes parse throw, which fails the calling
// test.
Json run(const PreflightInput& input) { return Json::parse(memory_preflight(input).report); }

TEST(MemoryPreflight, GoldenReport) {
  // Degree 1 has (1 + 1)^2 = 4 coefficients of 3 channels and 4 bytes, so 1000 splats take 48000
  // bytes. That passes the 40000 byte binding limit but not the 1 MiB buffer limit, while
  // rotations at 16000 bytes fit both.
  PreflightInput input{.max_splats = 1000, .sh_degree = 1, .max_splats_explicit = true,
                       .limits = DeviceLimits{"dev", "OpenCL", 40000, 1 << 20, 8, 65536, 256},
                       .physical_memory_bytes = 16 * GiB};
  const auto result = memory_preflight(input);
  // Compared as text, so order counts: keys are alphabetical, and buffers go by falling size, then
  // by label. The model total is 92000 of parameters, 92000 of gradients and 140000 of optimizer
  // state, 324000 together. Sizes in MiB are whole numbers, hence the zeros for buffers of 48000
  // bytes.
  EXPECT_EQ(result.report,
            R"({"effective_max_splats":1000,"enabled":true,"enforce_default_cap":false,"enforce_explicit":true,)"
            R"("estimated":{"largest_estimated_buffer_bytes":48000,"largest_estimated_buffer_label":"sh_adam_m",)"
            R"("non_sh_parameter_bytes":44000,"per_buffer_estimates":[)"
            R"({"bytes":48000,"label":"sh_adam_m","mib":0},{"bytes":48000,"label":"sh_coefficients","mib":0},)"
            R"({"bytes":48000,"label":"sh_gradient","mib":0},{"bytes":16000,"label":"rotations","mib":0},)"
            R"({"bytes":16000,"label":"rotations_adam_m","mib":0},{"bytes":16000,"label":"rotations_adam_v","mib":0},)"
            R"({"bytes":16000,"label":"rotations_gradient","mib":0},{"bytes":12000,"label":"means","mib":0},)"
            R"({"bytes":12000,"label":"means_adam_m","mib":0},{"bytes":12000,"label":"means_adam_v","mib":0},)"
            R"({"bytes":12000,"label":"means_gradient","mib":0},{"bytes":12000,"label":"scales","mib":0},)"
            R"({"bytes":12000,"label":"scales_adam_m","mib":0},{"bytes":12000,"label":"scales_adam_v","mib":0},)"
            R"({"bytes":12000,"label":"scales_gradient","mib":0},{"bytes":4000,"label":"opacity","mib":0},)"
            R"({"bytes":4000,"label":"opacity_adam_m","mib":0},{"bytes":4000,"label":"opacity_adam_v","mib":0},)"
            R"({"bytes":4000,"label":"opacity_gradient","mib":0},{"bytes":4000,"label":"sh_adam_v_reduced","mib":0}],)"
            R"("sh_adam_moments_bytes":52000,"sh_coefficients_bytes":48000,"sh_gradient_bytes":48000,)"
            R"("splat_parameter_bytes":92000,"total_model_state_bytes":324000,"total_optimizer_state_bytes":140000},)"
            R"("failure_reason":"estimated sh_adam_m buffer 0 MiB exceeds max storage binding 0 MiB",)"
            R"("flags":["explicit_max_splats","storage_binding_limit_exceeded"],)"
            R"("limits":{"adapter_name":"dev","available":true,"backend":"OpenCL","max_buffer_size":1048576,)"
            R"("max_compute_invocations_per_workgroup":256,"max_compute_workgroup_storage_size":65536,)"
            R"("max_storage_buffer_binding_size":40000,"max_storage_buffers_per_shader_stage":8},)"
            R"("max_splats_explicit":true,"memory_class_gb":16,"memory_class_label":"16gb",)"
            R"("memory_saver_suggestions":[],"physical_memory_bytes":17179869184,"physical_memory_gb":16.0,)"
            R"("sh_coeff_count":4,"sh_degree":1,"sh_degree_explicit":false,"status":"failed",)"
            R"("warnings":["estimated sh_adam_m buffer 0 MiB exceeds max storage binding 0 MiB",)"
            R"("estimated sh_coefficients buffer 0 MiB exceeds max storage binding 0 MiB",)"
            R"("estimated sh_gradient buffer 0 MiB exceeds max storage binding 0 MiB"]})");
  // Three buffers are over the limit and each has a warning, but the reason repeats only the
  // first.
  EXPECT_EQ(result.failure_reason, "estimated sh_adam_m buffer 0 MiB exceeds max storage binding 0 MiB");
}

TEST(MemoryPreflight, EstimatesOfTheWorkedExamples) {
  // Degree 3 gives 16 coefficients, so 16 * 12 = 192 bytes a splat. The total is 236 MB of
  // parameters, the same again of gradients and 284 MB of optimizer state. Three sh buffers tie
  // for the largest, and sh_adam_m comes first by label.
  auto report = run({.max_splats = 1000000, .sh_degree = 3, .limits = roomyLimits()});
  EXPECT_EQ(report["sh_coeff_count"], 16);
  EXPECT_EQ(report["estimated"]["sh_coefficients_bytes"], 192000000);
  EXPECT_EQ(report["estimated"]["largest_estimated_buffer_label"], "sh_adam_m");
  EXPECT_EQ(report["estimated"]["total_model_state_bytes"], 756000000);

  // A cap of 0 is raised to 1. At degree 0 the sh buffers need 12 bytes a splat, so rotations with
  // 16 become the largest.
  report = run({.max_splats = 0, .sh_degree = 0, .limits = roomyLimits()});
  EXPECT_EQ(report["effective_max_splats"], 1);
  EXPECT_EQ(report["estimated"]["largest_estimated_buffer_label"], "rotations");
  EXPECT_EQ(report["sh_degree"], 0);
  // Degrees above 4 are lowered to 4 instead of being refused.
  EXPECT_EQ(run({.max_splats = 5, .sh_degree = 9, .limits = roomyLimits()})["sh_degree"], 4);
}

TEST(MemoryPreflight, WarningThresholdIsStrict) {
  // sh buffers of exactly 256 MiB: 12 * n * 16 = 268435456 -> n = 1398101.33; use degree 0:
  // 12 * n = 256 MiB -> n = 22369621.33. Pick rotations (16 n) = 256 MiB: n = 16777216.
  const auto exact = run({.max_splats = 16777216, .sh_degree = 0, .limits = roomyLimits()});
  EXPECT_EQ(exact["estimated"]["largest_estimated_buffer_bytes"], 268435456);
  EXPECT_EQ(exact["status"], "ok");
  // 65536 more splats of 16 bytes add exactly 1 MiB, which takes the rotations buffers to 257 MiB.
  const auto above = run({.max_splats = 16777216 + 65536, .sh_degree = 0, .limits = roomyLimits()});
  EXPECT_EQ(above["status"], "warning");
  EXPECT_EQ(above["flags"].back(), "warning_threshold_exceeded");
}

TEST(MemoryPreflight, EnforcementRules) {
  // With 1 MiB for both sizes, the 192000000 byte sh buffers are over the limit in each case, so
  // only the settings decide the outcome.
  const DeviceLimits tight{"dev", "OpenCL", 1 << 20, 1 << 20, 8, 65536, 256};
  struct Case {
    bool explicit_cap;
    PreflightSettings settings;
    bool fails;
    bool disabled_flag;
  };
  // An excess fails the run when its kind of cap is enforced: explicit caps are by default, the
  // default cap only on request. Turning the check off removes the failure and adds the "disabled"
  // flag.
  for (const auto& c : {Case{false, {}, false, false}, Case{true, {}, true, false},
                        Case{false, {.enforce_default_cap = true}, true, false},
                        Case{true, {.enabled = false}, false, true},
                        Case{true, {.enforce_explicit = false}, false, false}}) {
    const auto result = memory_preflight({.max_splats = 1000000, .sh_degree = 3, .max_splats_explicit = c.explicit_cap,
                                          .limits = tight, .settings = c.settings});
    const auto report = Json::parse(result.report);
    EXPECT_EQ(result.failure_reason.has_value(), c.fails);
    // An excess that is not enforced is still reported as a warning, even when the check is
    // disabled.
    EXPECT_EQ(report["status"], c.fails ? "failed" : "warning");
    const auto& flags = report["flags"];
    EXPECT_EQ(std::find(flags.begin(), flags.end(), "disabled") != flags.end(), c.disabled_flag);
  }
  // Without limits there is nothing to compare against, so even an explicit cap does not fail. The
  // limits object shrinks to its available key, and failure_reason is a JSON null.
  const auto unavailable = run({.max_splats = 1000000, .sh_degree = 3, .max_splats_explicit = true});
  EXPECT_EQ(unavailable["limits"], Json({{"available", false}}));
  EXPECT_EQ(unavailable["warnings"][0], "compute limits were unavailable after runtime setup");
  EXPECT_EQ(unavailable["failure_reason"], nullptr);
}

TEST(MemoryPreflight, MemoryClassesAndSuggestions) {
  auto report = run({.max_splats = 4000000, .sh_degree = 3, .limits = roomyLimits(), .physical_memory_bytes = 16 * GiB});
  auto labels = [](const Json& r) {
    std::vector<std::string> out;
    for (const auto& s : r["memory_saver_suggestions"]) out.push_back(s["label"]);
    return out;
  };
  // The order matters, since the checks below pick suggestions by index. The golden report has the
  // same 16 GiB but an empty list, so memory alone does not decide what is suggested.
  EXPECT_EQ(labels(report), (std::vector<std::string>{"memory-saver-16gb", "quality-1500k", "memory-saver-8gb"}));
  EXPECT_EQ(report["memory_saver_suggestions"][0]["recommended"], true);
  EXPECT_EQ(report["memory_saver_suggestions"][0]["max_splats"], 1000000);
  EXPECT_EQ(report["memory_saver_suggestions"][2]["sh_degree"], 2);

  report = run({.max_splats = 1500000, .sh_degree = 3, .limits = roomyLimits(), .physical_memory_bytes = 18 * GiB});
  EXPECT_EQ(report["memory_class_label"], "18gb-plus");
  EXPECT_EQ(labels(report), (std::vector<std::string>{"memory-saver-16gb", "memory-saver-8gb"}));
  for (const auto& s : report["memory_saver_suggestions"]) EXPECT_EQ(s["recommended"], false);

  struct Class {
    // The expected values are Json so that they compare directly with the report's entries.
    std::uint64_t bytes;
    Json gb;
    Json label;
  };
  // The class is not the plain size: 17 GiB is reported as 18, and 64.5 GiB goes up to 65.
  for (const auto& c : {Class{8 * GiB, 8, "8gb-low-memory"}, Class{GiB * 17, 18, "18gb-plus"},
                        Class{GiB * 64 + GiB / 2, 65, "high-memory"}}) {
    report = run({.max_splats = 10, .sh_degree = 3, .limits = roomyLimits(), .physical_memory_bytes = c.bytes});
    EXPECT_EQ(report["memory_class_gb"], c.gb);
    EXPECT_EQ(report["memory_class_label"], c.label);
  }
  // Unknown physical memory is reported as null, not as 0, so a reader can tell it from a measured
  // size.
  report = run({.max_splats = 10, .sh_degree = 3, .limits = roomyLimits()});
  EXPECT_EQ(report["memory_class_gb"], nullptr);
  EXPECT_EQ(report["physical_memory_bytes"], nullptr);
}

TEST(MemoryPreflight, SettingsFromTheEnvironment) {
  using core::EnvSnapshot;
  struct Case {
    EnvSnapshot::Variables variables;
    PreflightSettings expected;
  };
  // Defaults stand in for values that cannot be used: "banana" is no switch word, and "-1" is
  // rejected rather than wrapped to a huge unsigned number. Surrounding spaces, a plus sign and
  // capitals are accepted, so " +512 " reads as 512.
  const Case cases[] = {
      {{}, {}},
      {{{"ORVALE_VRENNA_MEMORY_PREFLIGHT", "off"}}, {.enabled = false}},
      {{{"ORVALE_VRENNA_MEMORY_PREFLIGHT_DISABLE", "yes"}}, {.enabled = false}},
      {{{"ORVALE_VRENNA_MEMORY_PREFLIGHT", "banana"}}, {}},
      {{{"ORVALE_VRENNA_MEMORY_PREFLIGHT_ENFORCE", "0"}, {"ORVALE_VRENNA_MEMORY_PREFLIGHT_ENFORCE_DEFAULT_MAX", "TRUE"}},
       {.enforce_explicit = false, .enforce_default_cap = true}},
      {{{"ORVALE_VRENNA_MEMORY_PREFLIGHT_WARN_MIB", " +512 "}}, {.warn_mib = 512}},
      {{{"ORVALE_VRENNA_MEMORY_PREFLIGHT_WARN_MIB", "-1"}}, {}},
  };
  for (const auto& c : cases) {
    // read_preflight_settings takes no arguments, so the snapshot has to be in place before the
    // call. It is local to the loop body, which keeps one case's variables out of the next.
    core::ScopedEnvSnapshot snapshot{EnvSnapshot(c.variables)};
    const auto settings = read_preflight_settings();
    EXPECT_EQ(settings.enabled, c.expected.enabled);
    EXPECT_EQ(settings.enforce_explicit, c.expected.enforce_explicit);
    EXPECT_EQ(settings.enforce_default_cap, c.expected.enforce_default_cap);
    EXPECT_EQ(settings.warn_mib, c.expected.warn_mib);
  }
}

// In the first two checks the fallback is the opposite of the expected answer, so they pass only
// if the word itself was understood. The last two show the fallback winning for an unknown word
// and for a missing value.
TEST(MemoryPreflight, BoolSettingWords) {
  EXPECT_TRUE(bool_setting_or(" YES ", false));
  EXPECT_FALSE(bool_setting_or("Off", true));
  EXPECT_TRUE(bool_setting_or("maybe", true));
  EXPECT_FALSE(bool_setting_or(std::nullopt, false));
}

}  // namespace
}  // namespace vrenna::ffi
