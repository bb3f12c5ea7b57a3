#pragma once
// The training choices a workspace makes for its next run, as plain values: the engine, the
// quality preset, the power mode and the resolved run settings. Shared by the processing
// orchestration, the training views and the training-engine client.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ot {

// How hard the engine may drive the machine: full speed, or lower heat.
enum class VrennaTrainingPowerMode { power, cool };

inline constexpr std::array kAllVrennaTrainingPowerModes{VrennaTrainingPowerMode::power,
                                                         VrennaTrainingPowerMode::cool};

std::string_view rawValue(VrennaTrainingPowerMode mode);
std::optional<VrennaTrainingPowerMode> vrennaTrainingPowerModeFromRaw(std::string_view text);

// The training engines the workspace can choose from; there is one.
enum class TrainingEngine { vrenna };

std::string_view rawValue(TrainingEngine engine);
std::optional<TrainingEngine> trainingEngineFromRaw(std::string_view text);

// Quality presets in their fixed order; the position is the preset number of the run settings.
// The first case is written "auto"; C++ keeps that word, so the enumerator is `automatic`.
enum class TrainingQualityPreset { automatic, high, max };

inline constexpr std::array kAllTrainingQualityPresets{
    TrainingQualityPreset::automatic, TrainingQualityPreset::high, TrainingQualityPreset::max};

std::string_view rawValue(TrainingQualityPreset preset);
std::optional<TrainingQualityPreset> trainingQualityPresetFromRaw(std::string_view text);

// Position in the list of all presets: 0, 1, 2.
int presetIndex(TrainingQualityPreset preset);
// "Normal", "High", "Max".
std::string_view presetTitle(TrainingQualityPreset preset);
// "1M", "1.5M", "2M".
std::string_view presetSplatText(TrainingQualityPreset preset);
// The symbol name shown beside the preset.
std::string_view presetSystemImage(TrainingQualityPreset preset);
// 1,000,000 + 500,000 x index.
std::int64_t presetMaximumSplats(TrainingQualityPreset preset);
// 8,000 + 4,000 x index, before the image bonus.
std::int64_t presetBaseSteps(TrainingQualityPreset preset);

// The resolved set-up of one run.
struct TrainingRunSettings {
  std::int64_t maxSplatCount = 0;
  std::int64_t trainingIterations = 0;
  VrennaTrainingPowerMode powerMode = VrennaTrainingPowerMode::power;
  bool usesQualityBoost = true;

  bool operator==(const TrainingRunSettings&) const = default;
};

// The user's training choices, as the workspace keeps them.
struct TrainingSettingsChoice {
  TrainingQualityPreset quality = TrainingQualityPreset::automatic;
  VrennaTrainingPowerMode powerMode = VrennaTrainingPowerMode::power;
  bool usesQualityBoost = true;
  bool usesAdvancedSettings = false;
  double advancedMaxSplatCount = 1'000'000;
  double advancedTrainingIterations = 8'000;
};

inline constexpr std::int64_t kMinimumCustomSplatCount = 250'000;
inline constexpr std::int64_t kMaximumCustomSplatCount = 4'000'000;
inline constexpr std::int64_t kMinimumTrainingIterations = 5'000;
inline constexpr std::int64_t kMaximumTrainingIterations = 70'000;

// Custom limits are rounded half away from zero and clamped; a preset takes its base values plus
// 20 steps for every image above 120, at most 10,000. Never fails.
TrainingRunSettings resolveTrainingRunSettings(const TrainingSettingsChoice& choice,
                                               std::int64_t imageCount);

}  // namespace ot
