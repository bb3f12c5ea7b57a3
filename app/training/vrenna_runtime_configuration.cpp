/*
 * Turns facts about the machine, a stored profile and the dataset into ORVALE_VRENNA_* environment
 * variables. The process environment is the shared state: applyRuntimeConfiguration fills it from
 * a matching profile or, failing that, from heuristics, and keeps no undo record. The run policies
 * further down return EnvironmentChanges, which restoreEnvironment plays back to undo them. Many
 * writes skip a variable that already has a value, so the first writer wins and the order of the
 * calls decides the result. A few settings are forced over whatever was there.
 */
#include "app/training/vrenna_runtime_configuration.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/common/number_format.h"
#include "app/common/stored_json.h"
#include "app/media/readers/picture_reader.h"
#include "app/platform/app_folders.h"
#include "app/platform/bundle_info.h"
#include "app/platform/host_info.h"
#include "app/training/vrenna_training_options.h"

namespace ot {

namespace {
std::string logSubsystem() { return BundleInfo::main().bundleIdentifier().value_or("app.orvale.tamrik"); }
}  // namespace

// The function-local static is built on the first call, so the bundle identifier is not read
// during static initialisation, and the returned reference stays valid until program exit.
const Logger& vrennaTrainingLogger() {
  static const Logger logger(logSubsystem(), "VrennaTraining");
  return logger;
}

const Logger& vrennaRuntimeLogger() {
  static const Logger logger(logSubsystem(), "VrennaRuntime");
  return logger;
}

namespace VrennaRuntimeConfiguration {

namespace {

constexpr std::string_view kTasksMax = "ORVALE_VRENNA_COMPUTE_TASKS_MAX";
constexpr std::string_view kMemoryConfig = "ORVALE_VRENNA_COMPUTE_MEMORY_CONFIG";
constexpr std::string_view kBoundedRender = "ORVALE_VRENNA_BOUNDED_RENDER";
constexpr std::string_view kDeferRefine = "ORVALE_VRENNA_PROGRESSIVE_TRAIN_DEFER_REFINE";
constexpr std::string_view kMaxSplats = "ORVALE_VRENNA_DENSITY_MAX_SPLATS";
constexpr std::string_view kShDegree = "ORVALE_VRENNA_SH_DEGREE";
constexpr std::string_view kRefineEvery = "ORVALE_VRENNA_DENSITY_REFINE_EVERY";
constexpr std::string_view kGrowthSelectFraction = "ORVALE_VRENNA_DENSITY_GROWTH_SELECT_FRACTION";
constexpr std::string_view kGrowthSelectScale = "ORVALE_VRENNA_DENSITY_GROWTH_SELECT_SCALE";
constexpr std::string_view kGrowthStopFraction = "ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION";
constexpr std::string_view kSplitScreenSize = "ORVALE_VRENNA_DENSITY_SPLIT_SCREEN_SIZE";
constexpr std::string_view kOpacityDecayScale = "ORVALE_VRENNA_DENSITY_OPACITY_DECAY_SCALE";
constexpr std::string_view kMeanNoiseScale = "ORVALE_VRENNA_DENSITY_MEAN_NOISE_SCALE";

// Presence is what counts here, not content: a variable set to "0" still blocks setIfAbsent and
// the run policies that go through the same test.
bool isPresent(std::string_view name) { return environment::get(name).has_value(); }
void setIfAbsent(std::string_view name, const std::string& value) {
  if (!isPresent(name)) environment::set(name, value);
}

// Both ends are included. NaN fails both comparisons and so counts as out of range.
bool within(double value, double low, double high) { return value >= low && value <= high; }
// An absent value passes, so a caller that needs the value has to test for its presence
// separately, as detectHostProfile does for tasksMax.
template <typename T>
bool optionalWithin(const std::optional<T>& value, double low, double high) {
  return !value || within(static_cast<double>(*value), low, high);
}

// Decodes without judging: ranges are checked later by isValidDensityPolicy, and a missing member
// stays empty so that no variable is written for it.
DensityPolicyDecision decodeDensity(const Json& json) {
  requireObject(json, "density_policy");
  return {
      .maxSplats = optionalMember<std::int64_t>(json, "max_splats"),
      .refineEvery = optionalMember<std::int64_t>(json, "refine_every"),
      .refineEveryImageCountFraction = optionalMember<double>(json, "refine_every_image_count_fraction"),
      .minRefineEvery = optionalMember<std::int64_t>(json, "min_refine_every"),
      .maxRefineEvery = optionalMember<std::int64_t>(json, "max_refine_every"),
      .growthSelectFraction = optionalMember<double>(json, "growth_select_fraction"),
      .growthSelectScale = optionalMember<double>(json, "growth_select_scale"),
      .growthStopFraction = optionalMember<double>(json, "growth_stop_fraction"),
      .splitScreenSize = optionalMember<double>(json, "split_screen_size"),
      .opacityDecayScale = optionalMember<double>(json, "opacity_decay_scale"),
      .meanNoiseScale = optionalMember<double>(json, "mean_noise_scale"),
  };
}

// Keeps a missing policy distinct from an empty object: the first gives nullopt, the second a
// policy whose members are all unset.
std::optional<DensityPolicyDecision> optionalDensity(const Json& object, std::string_view key) {
  const auto member = optionalMember<Json>(object, key);
  if (!member) return std::nullopt;
  return decodeDensity(*member);
}

LargeSceneDensityPolicyDecision decodeLargeScene(const Json& json) {
  requireObject(json, "large_scene_density_policy");
  LargeSceneDensityPolicyDecision policy{
      .enabled = optionalMember<bool>(json, "enabled"),
      .minImageCount = optionalMember<std::int64_t>(json, "min_image_count"),
      .minTotalMegapixels = optionalMember<double>(json, "min_total_megapixels"),
      .minMaxMegapixels = optionalMember<double>(json, "min_max_megapixels"),
      .minMedianMegapixels = optionalMember<double>(json, "min_median_megapixels"),
      .densityPolicy = optionalDensity(json, "density_policy"),
      .memoryClassDensityPolicies = std::nullopt,
  };
  // The order of the array is kept because matchingMemoryClass takes the first class that fits. An
  // empty array gives an empty list rather than nullopt; isValidLargeScene treats both as having
  // no classes.
  if (const auto classes = optionalMember<Json>(json, "memory_class_density_policies")) {
    requireArray(*classes, "memory_class_density_policies");
    std::vector<MemoryClassDensityPolicyDecision> list;
    for (const auto& element : *classes) {
      requireObject(element, "memory class");
      list.push_back({
          .label = optionalMember<std::string>(element, "label"),
          .enabled = optionalMember<bool>(element, "enabled"),
          .minPhysicalMemoryGB = optionalMember<double>(element, "min_physical_memory_gb"),
          .maxPhysicalMemoryGB = optionalMember<double>(element, "max_physical_memory_gb"),
          .densityPolicy = optionalDensity(element, "density_policy"),
      });
    }
    policy.memoryClassDensityPolicies = std::move(list);
  }
  return policy;
}

bool isValidLargeScene(const LargeSceneDensityPolicyDecision& policy) {
  // An optional compared with false is true only when it holds false, so a missing "enabled" means
  // enabled. A disabled policy passes unchecked, and odd numbers in it do not cost the rest of the
  // profile.
  if (policy.enabled == false) return true;
  if (!isValidDensityPolicy(policy.densityPolicy)) return false;
  if (!areValidMemoryClassPolicies(policy.memoryClassDensityPolicies)) return false;
  const bool hasClasses = policy.memoryClassDensityPolicies && !policy.memoryClassDensityPolicies->empty();
  // There must be something to apply: a general policy, at least one memory class, or both.
  if (!policy.densityPolicy && !hasClasses) return false;
  if (!optionalWithin(policy.minImageCount, 1, 100000) || !optionalWithin(policy.minTotalMegapixels, 0, 10000000) ||
      !optionalWithin(policy.minMaxMegapixels, 0, 1000000) || !optionalWithin(policy.minMedianMegapixels, 0, 1000000))
    return false;
  // Tests whether a threshold is present, not whether it is non-zero, so a minimum of 0 megapixels
  // counts. Without this rule a policy with no threshold would apply to every dataset.
  return policy.minImageCount || policy.minTotalMegapixels || policy.minMaxMegapixels || policy.minMedianMegapixels;
}

// Scales must not fall and switch points must not go backwards over the run. A start of 0.5, a
// middle of 0.75 at 0.25 and full size at 0.65 pass; a start of 1 fails, as it would leave nothing
// to scale up.
bool isValidProgressive(const ProgressiveTrainScaleDecision& p) {
  return p.startScale >= 0.05 && p.startScale < 1 && p.midScale >= p.startScale && p.midScale <= 1 &&
         within(p.midAtFraction, 0.01, 0.95) && within(p.fullAtFraction, 0.05, 0.99) &&
         p.midAtFraction <= p.fullAtFraction && within(p.cacheMB, 0, 4096) && within(static_cast<double>(p.loaders), 1, 32);
}

std::string machineModel(const HostInfo& host) {
  // The DMI product name, else the host name.
  auto model = host.machineModel();
  if (!model.empty()) return model;
  // The zeroed buffer and the length reduced by one keep the last byte zero, so a host name cut
  // short is still terminated.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) return name;
  return {};
}

}  // namespace

// Supplies both things detectHostProfile needs; if either is missing, that function returns
// nullopt and the heuristics decide.
Host systemHost() {
  return Host{.info = &systemHostInfo(),
              .profileFile = AppFolders::forRunningExecutable().applicationSupport() / "Vrenna" / "runtime-profile.json"};
}

// All or nothing: an exception from any part of the decoding is caught here and the whole profile
// is dropped, so callers never see a half-filled one. A successful result is still unchecked for
// ranges and for the host it belongs to.
std::optional<RuntimeProfile> decodeRuntimeProfile(std::string_view text) {
  try {
    const Json json = parseJson(text, "runtime-profile.json");
    requireObject(json, "runtime profile");
    RuntimeProfile profile;
    // A profile without a selection still decodes; detectHostProfile turns it down afterwards.
    if (const auto selection = optionalMember<Json>(json, "selection")) {
      requireObject(*selection, "selection");
      RuntimeProfile::Selection s{
          .tasksMax = optionalMember<std::int64_t>(*selection, "tasks_max"),
          .memoryConfig = optionalMember<std::string>(*selection, "memory_config"),
          .boundedRender = optionalMember<bool>(*selection, "bounded_render"),
          .boundedRenderIntersectionsPerSplat =
              optionalMember<std::int64_t>(*selection, "bounded_render_intersections_per_splat"),
          .boundedRenderMaxIntersections = optionalMember<std::int64_t>(*selection, "bounded_render_max_intersections"),
          .boundedRenderIntersectionsPerTile =
              optionalMember<std::int64_t>(*selection, "bounded_render_intersections_per_tile"),
          .boundedRenderMinIntersections = optionalMember<std::int64_t>(*selection, "bounded_render_min_intersections"),
          .progressiveTrainScale = std::nullopt,
          .densityPolicy = optionalDensity(*selection, "density_policy"),
          .largeSceneDensityPolicy = std::nullopt,
      };
      // The section may be left out, but once present its members are read with requireMember,
      // because the scales and switch points only make sense together.
      if (const auto p = optionalMember<Json>(*selection, "progressive_train_scale")) {
        requireObject(*p, "progressive_train_scale");
        s.progressiveTrainScale = ProgressiveTrainScaleDecision{
            .startScale = requireMember<double>(*p, "start_scale"),
            .midScale = requireMember<double>(*p, "mid_scale"),
            .midAtFraction = requireMember<double>(*p, "mid_at_fraction"),
            .fullAtFraction = requireMember<double>(*p, "full_at_fraction"),
            .deferRefine = requireMember<bool>(*p, "defer_refine"),
            .loaders = requireMember<std::int64_t>(*p, "loaders"),
            .cacheMB = requireMember<double>(*p, "cache_mb"),
        };
      }
      if (const auto large = optionalMember<Json>(*selection, "large_scene_density_policy"))
        s.largeSceneDensityPolicy = decodeLargeScene(*large);
      profile.selection = std::move(s);
    }
    if (const auto host = optionalMember<Json>(json, "host")) {
      requireObject(*host, "host");
      profile.host = RuntimeProfile::Host{
          .model = optionalMember<std::string>(*host, "model"),
          .activeProcessorCount = optionalMember<std::int64_t>(*host, "active_processor_count"),
          .physicalMemoryGB = optionalMember<double>(*host, "physical_memory_gb"),
      };
    }
    return profile;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Rounds to whole units of 2^30 bytes, half away from zero: 15.5 becomes 16 and 15.4 becomes 15.
// The floor of 1 keeps very small machines from reporting 0. Memory tiers, memory classes and the
// profile's host check all use this rounded figure.
std::int64_t physicalMemoryGB(const HostInfo& host) {
  const double gigabytes = static_cast<double>(host.physicalMemoryBytes()) / 1073741824.0;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(gigabytes)));
}

RuntimeDecision heuristicRuntimeDecision(const HostInfo& host) {
  const std::int64_t m = physicalMemoryGB(host);
  const int c = host.activeProcessorCount();
  // Linux has no performance-core query: the count falls back to the active processors.
  const int p = host.performanceCoreCount();
  // The value for machines that no branch below picks out, for example 24 GB with 12 processors
  // and 12 performance cores.
  std::int64_t tasks = 80;
  // The order of the tests matters. With 32 GB and 16 processors the result is 96, but with only 4
  // performance cores the second test wins and gives 64. With 12 GB and 12 processors of equal
  // kind the last test gives 64. Where p equals c the second test cannot hold, since c is at least
  // 9 by then.
  if (m < 9 || c < 9) tasks = 48;
  else if (p < 6) tasks = 64;
  else if (m >= 32 && c >= 16) tasks = 96;
  else if (m < 16) tasks = 64;
  return RuntimeDecision{.tasksMax = tasks, .source = "heuristic"};
}

// No policy is a valid policy, and so is one with any member unset; only values that are present
// are held to their ranges.
bool isValidDensityPolicy(const std::optional<DensityPolicyDecision>& policy) {
  if (!policy) return true;
  const auto& p = *policy;
  if (!optionalWithin(p.maxSplats, 1000, 50000000) || !optionalWithin(p.refineEvery, 1, 10000) ||
      !optionalWithin(p.refineEveryImageCountFraction, 0.01, 10) || !optionalWithin(p.minRefineEvery, 1, 10000) ||
      !optionalWithin(p.maxRefineEvery, 1, 100000) || !optionalWithin(p.growthSelectFraction, 0, 1) ||
      !optionalWithin(p.growthSelectScale, 0, 10) || !optionalWithin(p.growthStopFraction, 0, 1) ||
      !optionalWithin(p.splitScreenSize, 0, 2) || !optionalWithin(p.opacityDecayScale, 0, 10) ||
      !optionalWithin(p.meanNoiseScale, 0, 10))
    return false;
  // The bounds are compared only when both are given. A lone bound cannot cross its default in
  // resolvedRefineEvery: the minimum is at most 10000, which is the default maximum, and the
  // maximum is at least 1, which is the default minimum.
  return !(p.minRefineEvery && p.maxRefineEvery && *p.maxRefineEvery < *p.minRefineEvery);
}

bool areValidMemoryClassPolicies(const std::optional<std::vector<MemoryClassDensityPolicyDecision>>& classes) {
  if (!classes) return true;
  for (const auto& c : *classes) {
    // Disabled classes are skipped here and in matchingMemoryClass, so their contents have no
    // effect on either result.
    if (c.enabled == false) continue;
    if (!c.densityPolicy || !isValidDensityPolicy(c.densityPolicy)) return false;
    // A class without bounds would match every machine and hide all classes listed after it.
    if (!c.minPhysicalMemoryGB && !c.maxPhysicalMemoryGB) return false;
    if (!optionalWithin(c.minPhysicalMemoryGB, 1, 512) || !optionalWithin(c.maxPhysicalMemoryGB, 1, 512)) return false;
    // Equal bounds are allowed: 16 and 16 select machines whose rounded memory is exactly 16 GB.
    if (c.minPhysicalMemoryGB && c.maxPhysicalMemoryGB && *c.minPhysicalMemoryGB > *c.maxPhysicalMemoryGB) return false;
  }
  return true;
}

// Accepts the stored profile only if it decodes, every checked value is in range and its host
// section fits this machine. One failed check rejects it entirely, rather than mixing profile
// values with heuristics. The file is read afresh on every call, so applyRuntimeConfiguration and
// applyDensityPolicy can see different contents if it changes in between.
std::optional<RuntimeDecision> detectHostProfile(const Host& host) {
  if (!host.profileFile || host.info == nullptr) return std::nullopt;
  std::string text;
  try {
    text = readFile(*host.profileFile, std::size_t{4} << 20);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto profile = decodeRuntimeProfile(text);
  if (!profile || !profile->selection) return std::nullopt;
  const auto& s = *profile->selection;
  // The task count is the one selection value that must always be there, because RuntimeDecision
  // carries it as a plain number.
  if (!s.tasksMax || !within(static_cast<double>(*s.tasksMax), 8, 256)) return std::nullopt;
  // Both the hyphen and the underscore spelling are accepted, and the text is passed on as
  // written, without being normalised.
  if (s.memoryConfig && *s.memoryConfig != "default" && *s.memoryConfig != "exclusive" &&
      *s.memoryConfig != "exclusive-pages" && *s.memoryConfig != "exclusive_pages")
    return std::nullopt;
  const bool bounded = s.boundedRender.value_or(false);
  // The intersection numbers are checked only when bounded rendering is on. When it is off they
  // are copied into the decision unchecked, and applyRuntimeConfiguration does not write them.
  if (bounded) {
    if (!s.boundedRenderIntersectionsPerSplat || !within(static_cast<double>(*s.boundedRenderIntersectionsPerSplat), 1, 1024))
      return std::nullopt;
    if (!s.boundedRenderMaxIntersections || !within(static_cast<double>(*s.boundedRenderMaxIntersections), 1, 100000000))
      return std::nullopt;
    if (!optionalWithin(s.boundedRenderIntersectionsPerTile, 1, 1000000) ||
        !optionalWithin(s.boundedRenderMinIntersections, 1, 100000000))
      return std::nullopt;
  }
  if (s.progressiveTrainScale && !isValidProgressive(*s.progressiveTrainScale)) return std::nullopt;
  if (!isValidDensityPolicy(s.densityPolicy)) return std::nullopt;
  if (s.largeSceneDensityPolicy && !isValidLargeScene(*s.largeSceneDensityPolicy)) return std::nullopt;
  // The host section itself is required, but a member it leaves out is not compared.
  if (!profile->host) return std::nullopt;
  const auto& h = *profile->host;
  // The model must match to the letter, while memory and processor count below each get a
  // tolerance of one.
  if (h.model && *h.model != machineModel(*host.info)) return std::nullopt;
  // A profile stored for 16 GB is accepted on machines that round to 15, 16 or 17 GB, which
  // absorbs small differences in the reported memory.
  if (h.physicalMemoryGB &&
      std::abs(*h.physicalMemoryGB - static_cast<double>(physicalMemoryGB(*host.info))) > 1)
    return std::nullopt;
  if (h.activeProcessorCount && std::abs(*h.activeProcessorCount - host.info->activeProcessorCount()) > 1)
    return std::nullopt;
  return RuntimeDecision{
      .tasksMax = *s.tasksMax,
      .memoryConfig = s.memoryConfig,
      .boundedRender = bounded,
      .boundedRenderIntersectionsPerSplat = s.boundedRenderIntersectionsPerSplat,
      .boundedRenderMaxIntersections = s.boundedRenderMaxIntersections,
      .boundedRenderIntersectionsPerTile = s.boundedRenderIntersectionsPerTile,
      .boundedRenderMinIntersections = s.boundedRenderMinIntersections,
      .progressiveTrainScale = s.progressiveTrainScale,
      .densityPolicy = s.densityPolicy,
      .largeSceneDensityPolicy = s.largeSceneDensityPolicy,
      .source = "profile",
  };
}

// Sets up the variables for the whole process. Nothing is recorded for restoreEnvironment, so what
// is written here stays until something else changes it.
void applyRuntimeConfiguration(const Host& host) {
  // A non-empty task count switches off all of the configuration below, not just the task count.
  // As this function sets that variable itself, a second call normally ends here and leaves the
  // first result in place.
  if (const auto explicitTasks = environment::get(kTasksMax); explicitTasks && !explicitTasks->empty()) {
    vrennaRuntimeLogger().info(fmt::format("Using explicit Vrenna runtime {}={}", kTasksMax, *explicitTasks));
    return;
  }
  const HostInfo& info = host.info ? *host.info : systemHostInfo();
  const RuntimeDecision decision = detectHostProfile(host).value_or(heuristicRuntimeDecision(info));
  setIfAbsent(kTasksMax, formatInteger(decision.tasksMax));
  if (decision.memoryConfig) setIfAbsent(kMemoryConfig, *decision.memoryConfig);
  // The switch governs the whole group: if it already has a value, "1" included, neither the tile
  // sort setting nor any of the budgets is written.
  if (decision.boundedRender && !isPresent(kBoundedRender)) {
    environment::set(kBoundedRender, "1");
    setIfAbsent("ORVALE_VRENNA_BOUNDED_RENDER_GPU_SIZED_TILE_SORT", "1");
    const std::pair<std::string_view, std::optional<std::int64_t>> budget[] = {
        {"ORVALE_VRENNA_BOUNDED_RENDER_INTERSECTIONS_PER_SPLAT", decision.boundedRenderIntersectionsPerSplat},
        {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", decision.boundedRenderMaxIntersections},
        {"ORVALE_VRENNA_BOUNDED_RENDER_INTERSECTIONS_PER_TILE", decision.boundedRenderIntersectionsPerTile},
        {"ORVALE_VRENNA_BOUNDED_RENDER_MIN_INTERSECTIONS", decision.boundedRenderMinIntersections},
    };
    // A budget missing from the profile gets no variable at all, rather than a zero.
    for (const auto& [name, value] : budget)
      if (value) setIfAbsent(name, formatInteger(*value));
  }
  // Single progressive settings that are already in the environment stay, so the result can be a
  // mix of the profile's values and earlier ones.
  if (const auto& p = decision.progressiveTrainScale) {
    setIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_SCALE", formatGeneral(p->startScale));
    setIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_SCALE", formatGeneral(p->midScale));
    setIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_AT_FRACTION", formatGeneral(p->midAtFraction));
    setIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_FULL_AT_FRACTION", formatGeneral(p->fullAtFraction));
    // Refinement follows its normal interval throughout the run, whatever was there.
    environment::set(kDeferRefine, "0");
    setIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_LOADERS", formatInteger(p->loaders));
    setIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_CACHE_MB", formatGeneral(p->cacheMB));
  }
  // Logs the decision, not the environment, so the two can differ where a variable was already
  // set. Density policies show as "deferred" because they depend on the dataset and are left to
  // applyDensityPolicy.
  vrennaRuntimeLogger().info(fmt::format(
      "Configured Vrenna runtime {}={} memory_config={} bounded_render={} progressive_train={} density_policy={} "
      "source={} model={} memory_gb={} cpu_count={}",
      kTasksMax, decision.tasksMax, decision.memoryConfig.value_or("default"), decision.boundedRender ? "on" : "off",
      decision.progressiveTrainScale ? "on" : "off",
      (decision.densityPolicy || decision.largeSceneDensityPolicy) ? "deferred" : "off", decision.source,
      machineModel(info), physicalMemoryGB(info), info.activeProcessorCount()));
}

// ---- Per-run policies ---------------------------------------------------------------------

void setRunVariable(std::string_view name, std::string_view value, EnvironmentChanges& changes) {
  // The old value has to be recorded before the write, or restoring would put the new value back.
  changes.push_back({std::string(name), environment::get(name)});
  environment::set(name, value);
}

void setRunVariableIfAbsent(std::string_view name, const std::optional<std::string>& value,
                            EnvironmentChanges& changes) {
  if (!value || isPresent(name)) return;
  // Since the variable was absent, the record holds no previous value, and restoreEnvironment will
  // unset it instead of leaving an empty string.
  changes.push_back({std::string(name), std::nullopt});
  environment::set(name, *value);
}

void restoreEnvironment(const EnvironmentChanges& changes) {
  // Runs backwards so that a variable changed twice ends at its oldest value. If the records hold
  // "80" and then "16", going back sets "16" and then "80"; going forwards would leave "16". For
  // the same reason, lists from several policies should be undone last one first.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->previousValue) environment::set(it->key, *it->previousValue);
    else environment::unset(it->key);
  }
}

EnvironmentChanges applyMemoryPreset(const std::optional<VrennaTrainingMemoryPreset>& preset) {
  EnvironmentChanges changes;
  if (!preset) return changes;
  setRunVariableIfAbsent(kMaxSplats, formatInteger(preset->maxSplats), changes);
  setRunVariableIfAbsent(kShDegree, formatInteger(preset->shDegree), changes);
  // The list is empty only if both variables were already set. Each is decided on its own, so the
  // splat limit can come from elsewhere while the degree comes from the preset.
  if (!changes.empty())
    vrennaRuntimeLogger().info(fmt::format("Applied Vrenna memory preset {} max_splats={} sh_degree={}", preset->label,
                                           preset->maxSplats, preset->shDegree));
  else
    vrennaRuntimeLogger().info(fmt::format(
        "Vrenna memory preset {} skipped because explicit env overrides are already set", preset->label));
  return changes;
}

EnvironmentChanges applyExplicitMaxSplats(std::optional<std::int64_t> maxSplats) {
  EnvironmentChanges changes;
  if (!maxSplats) return changes;
  // Zero and negative limits become 1, so the variable never holds a count below one.
  setRunVariableIfAbsent(kMaxSplats, formatInteger(std::max<std::int64_t>(*maxSplats, 1)), changes);
  if (!changes.empty())
    vrennaRuntimeLogger().info(fmt::format("Applied Vrenna explicit max_splats={}", *maxSplats));
  else
    vrennaRuntimeLogger().info("Vrenna explicit max splats skipped because an environment override is already set");
  return changes;
}

// Full power changes nothing and returns an empty list; only the cool mode writes.
EnvironmentChanges applyPowerPolicy(VrennaTrainingPowerMode mode) {
  EnvironmentChanges changes;
  if (mode == VrennaTrainingPowerMode::power) return changes;
  // These writes are forced because applyRuntimeConfiguration has usually set the task count by
  // then, and a write that respects it would do nothing. Applied the other way round, the "16"
  // would pass for an explicit choice there and stop the rest of that configuration.
  setRunVariable(kTasksMax, "16", changes);
  setRunVariable(kBoundedRender, "0", changes);
  setRunVariable("ORVALE_VRENNA_PACE_DUTY_PERCENT", "40", changes);
  vrennaRuntimeLogger().info("Applied Vrenna cool power policy tasks_max=16 bounded_render=off pace_duty_percent=40");
  return changes;
}

std::optional<std::int64_t> resolvedRefineEvery(const std::optional<TrainingImageStatistics>& statistics,
                                                const DensityPolicyDecision& policy) {
  // A fixed interval wins over the image-based one and is returned without applying the minimum
  // and maximum.
  if (policy.refineEvery) return policy.refineEvery;
  if (!policy.refineEveryImageCountFraction || !statistics || statistics->imageCount < 1) return std::nullopt;
  // Rounds up, then limits the result. With a fraction of 0.5 and 301 images, 150.5 becomes 151,
  // and a minimum of 200 lifts it to 200. With 30,000 images and no maximum, 15,000 is cut to
  // 10,000.
  auto r = static_cast<std::int64_t>(
      std::ceil(*policy.refineEveryImageCountFraction * static_cast<double>(statistics->imageCount)));
  r = std::max<std::int64_t>(r, 1);
  r = std::min(r, policy.maxRefineEvery.value_or(10000));
  // The minimum is applied last and would win if the two bounds crossed; isValidDensityPolicy
  // rules that out for profiles.
  return std::max(r, policy.minRefineEvery.value_or(1));
}

EnvironmentChanges applyDensityPolicyDecision(const DensityPolicyDecision& policy, std::string_view label,
                                              const std::optional<TrainingImageStatistics>& statistics) {
  EnvironmentChanges changes;
  // Both helpers keep an unset member as nullopt, which setRunVariableIfAbsent takes as nothing to
  // write.
  const auto integer = [](std::optional<std::int64_t> v) {
    return v ? std::optional<std::string>(formatInteger(*v)) : std::nullopt;
  };
  const auto number = [](std::optional<double> v) {
    return v ? std::optional<std::string>(formatGeneral(*v)) : std::nullopt;
  };
  setRunVariableIfAbsent(kMaxSplats, integer(policy.maxSplats), changes);
  setRunVariableIfAbsent(kRefineEvery, integer(resolvedRefineEvery(statistics, policy)), changes);
  setRunVariableIfAbsent(kGrowthSelectFraction, number(policy.growthSelectFraction), changes);
  setRunVariableIfAbsent(kGrowthSelectScale, number(policy.growthSelectScale), changes);
  setRunVariableIfAbsent(kGrowthStopFraction, number(policy.growthStopFraction), changes);
  setRunVariableIfAbsent(kSplitScreenSize, number(policy.splitScreenSize), changes);
  setRunVariableIfAbsent(kOpacityDecayScale, number(policy.opacityDecayScale), changes);
  setRunVariableIfAbsent(kMeanNoiseScale, number(policy.meanNoiseScale), changes);
  // The key count covers variables actually written, so it can be smaller than the number of
  // members in the policy. A limit of 0 in the log means the policy names none.
  if (!changes.empty())
    vrennaRuntimeLogger().info(fmt::format("Applied Vrenna {} max_splats={} image_count={} keys={}", label,
                                           policy.maxSplats.value_or(0), statistics ? statistics->imageCount : 0,
                                           changes.size()));
  return changes;
}

namespace {
// The first memory class that is enabled and whose range holds the machine's memory.
const MemoryClassDensityPolicyDecision* matchingMemoryClass(std::int64_t memoryGB,
                                                            const LargeSceneDensityPolicyDecision& policy) {
  if (!policy.memoryClassDensityPolicies) return nullptr;
  const double g = static_cast<double>(memoryGB);
  for (const auto& c : *policy.memoryClassDensityPolicies) {
    if (c.enabled == false) continue;
    // Both bounds are inclusive. At 16 GB, a class for 8 to 16 listed before one for 16 to 32 is
    // taken.
    if (c.minPhysicalMemoryGB && *c.minPhysicalMemoryGB > g) continue;
    if (c.maxPhysicalMemoryGB && *c.maxPhysicalMemoryGB < g) continue;
    // Points into the caller's policy, so it must not be used after that policy is destroyed or
    // its list changes.
    return &c;
  }
  return nullptr;
}
}  // namespace

std::optional<DensityPolicyDecision> resolveLargeSceneDensityPolicy(std::int64_t memoryGB,
                                                                    const LargeSceneDensityPolicyDecision& policy) {
  const auto* match = matchingMemoryClass(memoryGB, policy);
  // The class replaces the general policy as a whole: members it leaves unset are not filled in
  // from the general one.
  if (match && match->densityPolicy) return match->densityPolicy;
  return policy.densityPolicy;
}

std::string largeSceneDensityPolicyLabel(std::int64_t memoryGB, const LargeSceneDensityPolicyDecision& policy) {
  const auto* match = matchingMemoryClass(memoryGB, policy);
  if (!match) return "large_scene_density_policy";
  // A class labelled "small" gives "large_scene_density_policy.memory_class.small", which tells
  // the log reader which entry was chosen.
  return "large_scene_density_policy.memory_class." + match->label.value_or("matched");
}

std::optional<double> imageMegapixels(const std::filesystem::path& file) {
  const auto size = readPictureHeader(file);
  if (!size) return std::nullopt;
  // Each side is converted before multiplying, so the product cannot overflow an integer. A 4000 x
  // 3000 picture gives 12.
  return static_cast<double>(size->width) * static_cast<double>(size->height) / 1000000.0;
}

// Looks at the direct entries of the "images" folder and does not descend into subfolders. A
// folder that cannot be opened gives a count of 0 rather than an exception. Without measure no
// picture is read and the megapixel figures keep their defaults.
TrainingImageStatistics trainingImageStatistics(const std::filesystem::path& datasetFolder, bool measure) {
  static constexpr std::string_view kExtensions[] = {"bmp", "exr", "jpeg", "jpg", "png", "tif", "tiff", "webp"};
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator it(datasetFolder / "images", error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::string extension = it->path().extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // Lower-cases ASCII letters by hand, independent of the locale, so "JPG" matches "jpg".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (std::find(std::begin(kExtensions), std::end(kExtensions), extension) == std::end(kExtensions)) continue;
    // A separate error code is needed: the loop stops when the outer one is set, so a failed type
    // query on a single entry would otherwise end the scan.
    std::error_code typeError;
    const bool regular = it->is_regular_file(typeError);
    if (!typeError && !regular) continue;  // an unreadable property keeps the entry
    files.push_back(it->path());
  }
  TrainingImageStatistics statistics{.imageCount = static_cast<std::int64_t>(files.size())};
  if (!measure) return statistics;
  std::vector<double> megapixels;
  // A picture whose size cannot be read still counts towards imageCount but adds nothing to the
  // total, maximum or median.
  for (const auto& file : files)
    if (auto mp = imageMegapixels(file)) megapixels.push_back(*mp);
  if (megapixels.empty()) return statistics;
  std::sort(megapixels.begin(), megapixels.end());
  for (double mp : megapixels) statistics.totalMegapixels += mp;
  statistics.maxMegapixels = megapixels.back();
  const std::size_t n = megapixels.size();
  // Relies on the sort above. For 2, 8, 12 and 24 the median is (8 + 12) / 2 = 10; for three
  // values it is the one at index 1.
  statistics.medianMegapixels = n % 2 == 1 ? megapixels[n / 2] : (megapixels[n / 2 - 1] + megapixels[n / 2]) / 2;
  return statistics;
}

EnvironmentChanges applyDensityPolicy(const std::filesystem::path& datasetFolder, const Host& host) {
  static constexpr std::string_view kDensityVariables[] = {kMaxSplats,         kRefineEvery,       kGrowthSelectFraction,
                                                           kGrowthSelectScale, kGrowthStopFraction, kSplitScreenSize,
                                                           kOpacityDecayScale, kMeanNoiseScale};
  // One density variable already present, even one written by applyMemoryPreset,
  // applyExplicitMaxSplats or applyProgressiveTrainScale, turns off the whole profile policy.
  // Calling this after them therefore gives a different result from calling it before.
  for (const auto name : kDensityVariables) {
    if (isPresent(name)) {
      vrennaRuntimeLogger().info(
          "Skipping Vrenna profile density policy because an explicit density environment override is set");
      return {};
    }
  }
  // The heuristics carry no density policy, so without an accepted profile there is nothing to
  // apply.
  const auto decision = detectHostProfile(host);
  if (!decision) return {};
  if (const auto& large = decision->largeSceneDensityPolicy) {
    // Opening every picture is costly on large datasets, so sizes are measured only if a megapixel
    // threshold needs them.
    const bool measure = large->minTotalMegapixels || large->minMaxMegapixels || large->minMedianMegapixels;
    const TrainingImageStatistics s = trainingImageStatistics(datasetFolder, measure);
    // Every threshold given must be met, and one that is missing does not count against the
    // dataset.
    const bool applies = large->enabled != false && (!large->minImageCount || s.imageCount >= *large->minImageCount) &&
                         (!large->minTotalMegapixels || s.totalMegapixels >= *large->minTotalMegapixels) &&
                         (!large->minMaxMegapixels || s.maxMegapixels >= *large->minMaxMegapixels) &&
                         (!large->minMedianMegapixels || s.medianMegapixels >= *large->minMedianMegapixels);
    if (applies) {
      const std::int64_t memory = physicalMemoryGB(host.info ? *host.info : systemHostInfo());
      if (const auto policy = resolveLargeSceneDensityPolicy(memory, *large))
        return applyDensityPolicyDecision(*policy, largeSceneDensityPolicyLabel(memory, *large), s);
    }
    // Also reached when the thresholds are met but no memory class fits and there is no general
    // policy inside the large-scene section. Either way the plain density policy below gets its
    // turn.
    vrennaRuntimeLogger().info(fmt::format("Vrenna large-scene density policy skipped image_count={} total_mp={:.6f} max_mp={:.6f}",
                                           s.imageCount, s.totalMegapixels, s.maxMegapixels));
  }
  // No statistics are passed, so an image-count fraction in this policy yields no refinement
  // interval; a fixed one still works.
  if (decision->densityPolicy) return applyDensityPolicyDecision(*decision->densityPolicy, "density_policy", std::nullopt);
  return {};
}

EnvironmentChanges applyProgressiveTrainScale(const std::filesystem::path& datasetFolder, const Host& host) {
  const TrainingImageStatistics s = trainingImageStatistics(datasetFolder, true);
  // One criterion is enough, unlike the profile's thresholds. 200 pictures of 12 megapixels total
  // only 2,400 but qualify by their maximum.
  const bool large = s.imageCount >= 500 || s.totalMegapixels >= 3000 || s.maxMegapixels >= 12 || s.medianMegapixels >= 8;
  if (!large) return {};
  const std::int64_t g = physicalMemoryGB(host.info ? *host.info : systemHostInfo());
  struct Tier {
    std::int64_t loaders, cacheMB, maxSplats, shDegree;
  };
  // Works on rounded memory: 8 GB takes the first tier, 16 GB the second and 17 GB or more the
  // third.
  const Tier tier = g < 9 ? Tier{1, 384, 750000, 2} : g < 17 ? Tier{2, 512, 1200000, 3} : Tier{2, 768, 1500000, 3};
  // Half the image count, rounded up and held between 200 and 1,200: 300 images give 150 and so
  // 200, 501 give 251, and 3,000 give 1,500 and so 1,200.
  const std::int64_t refineEvery =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(static_cast<double>(s.imageCount) * 0.5)), 200, 1200);
  EnvironmentChanges changes;
  // Values already written from a profile or by an earlier policy stay; these fill the gaps. Only
  // the defer setting below is forced.
  setRunVariableIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_SCALE", "0.5", changes);
  setRunVariableIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_SCALE", "0.75", changes);
  setRunVariableIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_AT_FRACTION", "0.25", changes);
  setRunVariableIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_FULL_AT_FRACTION", "0.65", changes);
  setRunVariable(kDeferRefine, "0", changes);
  setRunVariableIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_LOADERS", formatInteger(tier.loaders), changes);
  setRunVariableIfAbsent("ORVALE_VRENNA_PROGRESSIVE_TRAIN_CACHE_MB", formatInteger(tier.cacheMB), changes);
  setRunVariableIfAbsent(kMaxSplats, formatInteger(tier.maxSplats), changes);
  setRunVariableIfAbsent(kRefineEvery, formatInteger(refineEvery), changes);
  setRunVariableIfAbsent(kShDegree, formatInteger(tier.shDegree), changes);
  vrennaRuntimeLogger().info(fmt::format(
      "Applied Vrenna large-capture resource policy image_count={} total_mp={:.6f} median_mp={:.6f} loaders={} "
      "cache_mb={} max_splats={} sh_degree={} refine_every={}",
      s.imageCount, s.totalMegapixels, s.medianMegapixels, tier.loaders, tier.cacheMB, tier.maxSplats, tier.shDegree,
      refineEvery));
  return changes;
}

// Forces the growth settings but only fills in decay and noise, so a density policy has to be
// applied first for its decay and noise to survive. In the other order, the variables set here
// would make applyDensityPolicy return without doing anything.
EnvironmentChanges applyRefinementPolicy(VrennaTrainingRefinementStrategy strategy,
                                         std::optional<std::int64_t> totalTrainSteps) {
  EnvironmentChanges changes;
  if (strategy == VrennaTrainingRefinementStrategy::standard) return changes;
  setRunVariable("ORVALE_VRENNA_STRUCTURE_AWARE_REFINE", "1", changes);
  setRunVariable(kGrowthSelectFraction, "0.07", changes);
  // Aims to stop growth near step 5,000 whatever the length of the run: 20,000 steps give 0.25. An
  // unknown length uses 1/6, the same as 30,000 steps. Raising the step count to at least 1 avoids
  // a division by zero.
  double f = totalTrainSteps ? 5000.0 / static_cast<double>(std::max<std::int64_t>(*totalTrainSteps, 1)) : 1.0 / 6.0;
  // Runs shorter than 5,000 steps would exceed 1, as 4,000 gives 1.25, and are held at 1.0; a
  // million steps gives 0.005, which is raised to 0.01.
  f = std::clamp(f, 0.01, 1.0);
  setRunVariable(kGrowthStopFraction, formatGeneral(f), changes);
  setRunVariableIfAbsent(kOpacityDecayScale, std::string("1.0"), changes);
  setRunVariableIfAbsent(kMeanNoiseScale, std::string("1.0"), changes);
  vrennaRuntimeLogger().info(fmt::format(
      "Applied Vrenna dense-population refinement strategy growth_select_fraction=0.07 growth_stop_fraction={:.6f}", f));
  return changes;
}

}  // namespace VrennaRuntimeConfiguration
}  // namespace ot
