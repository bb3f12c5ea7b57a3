#pragma once
// The engine's host-dependent tuning, passed as ORVALE_VRENNA_* environment variables: the
// runtime group (set once, at every binding of the engine, before the library is opened) and
// the per-run policies (set just before each training call and given back right after it).
// Every read and write goes through app/common's environment, on the calling thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/logger.h"

namespace ot {

class HostInfo;
struct VrennaTrainingMemoryPreset;
enum class VrennaTrainingPowerMode;  // app/training/training_run_settings.h
enum class VrennaTrainingRefinementStrategy;

// The loggers of the training client: subsystem = the bundle identifier.
const Logger& vrennaTrainingLogger();  // "VrennaTraining"
const Logger& vrennaRuntimeLogger();   // "VrennaRuntime"

namespace VrennaRuntimeConfiguration {

struct ProgressiveTrainScaleDecision {
  double startScale = 0;
  double midScale = 0;
  double midAtFraction = 0;
  double fullAtFraction = 0;
  bool deferRefine = false;  // required in the file, without effect
  std::int64_t loaders = 0;
  double cacheMB = 0;
  bool operator==(const ProgressiveTrainScaleDecision&) const = default;
};

struct DensityPolicyDecision {
  std::optional<std::int64_t> maxSplats;
  std::optional<std::int64_t> refineEvery;
  std::optional<double> refineEveryImageCountFraction;
  std::optional<std::int64_t> minRefineEvery;
  std::optional<std::int64_t> maxRefineEvery;
  std::optional<double> growthSelectFraction;
  std::optional<double> growthSelectScale;
  std::optional<double> growthStopFraction;
  std::optional<double> splitScreenSize;
  std::optional<double> opacityDecayScale;
  std::optional<double> meanNoiseScale;
  bool operator==(const DensityPolicyDecision&) const = default;
};

struct MemoryClassDensityPolicyDecision {
  std::optional<std::string> label;
  std::optional<bool> enabled;
  std::optional<double> minPhysicalMemoryGB;
  std::optional<double> maxPhysicalMemoryGB;
  std::optional<DensityPolicyDecision> densityPolicy;
  bool operator==(const MemoryClassDensityPolicyDecision&) const = default;
};

struct LargeSceneDensityPolicyDecision {
  std::optional<bool> enabled;
  std::optional<std::int64_t> minImageCount;
  std::optional<double> minTotalMegapixels;
  std::optional<double> minMaxMegapixels;
  std::optional<double> minMedianMegapixels;
  std::optional<DensityPolicyDecision> densityPolicy;
  std::optional<std::vector<MemoryClassDensityPolicyDecision>> memoryClassDensityPolicies;
  bool operator==(const LargeSceneDensityPolicyDecision&) const = default;
};

struct RuntimeProfile {
  struct Selection {
    std::optional<std::int64_t> tasksMax;
    std::optional<std::string> memoryConfig;
    std::optional<bool> boundedRender;
    std::optional<std::int64_t> boundedRenderIntersectionsPerSplat;
    std::optional<std::int64_t> boundedRenderMaxIntersections;
    std::optional<std::int64_t> boundedRenderIntersectionsPerTile;
    std::optional<std::int64_t> boundedRenderMinIntersections;
    std::optional<ProgressiveTrainScaleDecision> progressiveTrainScale;
    std::optional<DensityPolicyDecision> densityPolicy;
    std::optional<LargeSceneDensityPolicyDecision> largeSceneDensityPolicy;
  };
  struct Host {
    std::optional<std::string> model;
    std::optional<std::int64_t> activeProcessorCount;
    std::optional<double> physicalMemoryGB;
  };
  std::optional<Selection> selection;
  std::optional<Host> host;
};

struct RuntimeDecision {
  std::int64_t tasksMax = 0;
  std::optional<std::string> memoryConfig;
  bool boundedRender = false;
  std::optional<std::int64_t> boundedRenderIntersectionsPerSplat;
  std::optional<std::int64_t> boundedRenderMaxIntersections;
  std::optional<std::int64_t> boundedRenderIntersectionsPerTile;
  std::optional<std::int64_t> boundedRenderMinIntersections;
  std::optional<ProgressiveTrainScaleDecision> progressiveTrainScale;
  std::optional<DensityPolicyDecision> densityPolicy;
  std::optional<LargeSceneDensityPolicyDecision> largeSceneDensityPolicy;
  std::string source;  // "profile" or "heuristic"
};

// The machine the decisions are made for, and where its profile file lies.
struct Host {
  const HostInfo* info = nullptr;
  // <Application Support>/Vrenna/runtime-profile.json; none: no profile.
  std::optional<std::filesystem::path> profileFile;
};
// This machine, with the profile in the application's Application Support folder.
Host systemHost();

// Decodes "runtime-profile.json"; none when the text is not a readable profile. Ranges are not
// checked here.
std::optional<RuntimeProfile> decodeRuntimeProfile(std::string_view text);

void applyRuntimeConfiguration(const Host& host = systemHost());
std::optional<RuntimeDecision> detectHostProfile(const Host& host = systemHost());
RuntimeDecision heuristicRuntimeDecision(const HostInfo& host);
// Physical memory in whole gigabytes (halves away from zero), at least 1.
std::int64_t physicalMemoryGB(const HostInfo& host);
bool isValidDensityPolicy(const std::optional<DensityPolicyDecision>& policy);
bool areValidMemoryClassPolicies(const std::optional<std::vector<MemoryClassDensityPolicyDecision>>& classes);

// ---- Per-run policies ---------------------------------------------------------------------

struct EnvironmentChange {
  std::string key;
  std::optional<std::string> previousValue;
  bool operator==(const EnvironmentChange&) const = default;
};
using EnvironmentChanges = std::vector<EnvironmentChange>;

struct TrainingImageStatistics {
  std::int64_t imageCount = 0;
  double totalMegapixels = 0;
  double maxMegapixels = 0;
  double medianMegapixels = 0;
};

// Replace: records the current value (or its absence), then sets the new one.
void setRunVariable(std::string_view name, std::string_view value, EnvironmentChanges& changes);
// Set if absent: no value, or a variable already present (even empty), does nothing.
void setRunVariableIfAbsent(std::string_view name, const std::optional<std::string>& value,
                            EnvironmentChanges& changes);
// Undoes one list, last change first.
void restoreEnvironment(const EnvironmentChanges& changes);

EnvironmentChanges applyMemoryPreset(const std::optional<VrennaTrainingMemoryPreset>& preset);
EnvironmentChanges applyExplicitMaxSplats(std::optional<std::int64_t> maxSplats);
EnvironmentChanges applyPowerPolicy(VrennaTrainingPowerMode mode);
EnvironmentChanges applyDensityPolicy(const std::filesystem::path& datasetFolder, const Host& host = systemHost());
EnvironmentChanges applyProgressiveTrainScale(const std::filesystem::path& datasetFolder,
                                              const Host& host = systemHost());
EnvironmentChanges applyRefinementPolicy(VrennaTrainingRefinementStrategy strategy,
                                         std::optional<std::int64_t> totalTrainSteps);

EnvironmentChanges applyDensityPolicyDecision(const DensityPolicyDecision& policy, std::string_view label,
                                              const std::optional<TrainingImageStatistics>& statistics);
std::optional<std::int64_t> resolvedRefineEvery(const std::optional<TrainingImageStatistics>& statistics,
                                                const DensityPolicyDecision& policy);
std::optional<DensityPolicyDecision> resolveLargeSceneDensityPolicy(std::int64_t memoryGB,
                                                                    const LargeSceneDensityPolicyDecision& policy);
std::string largeSceneDensityPolicyLabel(std::int64_t memoryGB, const LargeSceneDensityPolicyDecision& policy);
// Never fails: an unlistable "images" folder counts no images.
TrainingImageStatistics trainingImageStatistics(const std::filesystem::path& datasetFolder, bool measure);
// Stored pixel size from the file's header, in millions of pixels.
std::optional<double> imageMegapixels(const std::filesystem::path& file);

}  // namespace VrennaRuntimeConfiguration
}  // namespace ot
