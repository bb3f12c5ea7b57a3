/*
 * Translates training choices to and from their text form, supplies the labels and limits of each
 * quality preset, and resolves a user's choice into the splat and iteration counts of a run.
 * Preset labels and numbers are all looked up or computed from presetIndex, so the order of the
 * enumerators is part of the data. The resolver takes either the custom values, clamped to their
 * limits, or the preset's values plus a bonus for large image sets.
 */
#include "app/training/training_run_settings.h"

#include <algorithm>
#include <cmath>

namespace ot {

std::string_view rawValue(VrennaTrainingPowerMode mode) {
  switch (mode) {
    case VrennaTrainingPowerMode::power: return "power";
    case VrennaTrainingPowerMode::cool: return "cool";
  }
  return "power";
}

// Compares with rawValue's own output, so the two directions can't drift apart. The match is
// exact, and unknown text gives no value instead of a default.
std::optional<VrennaTrainingPowerMode> vrennaTrainingPowerModeFromRaw(std::string_view text) {
  for (auto mode : kAllVrennaTrainingPowerModes) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

std::string_view rawValue(TrainingEngine) { return "vrenna"; }

std::optional<TrainingEngine> trainingEngineFromRaw(std::string_view text) {
  if (text == "vrenna") return TrainingEngine::vrenna;
  return std::nullopt;
}

std::string_view rawValue(TrainingQualityPreset preset) {
  switch (preset) {
    case TrainingQualityPreset::automatic: return "auto";
    case TrainingQualityPreset::high: return "high";
    case TrainingQualityPreset::max: return "max";
  }
  return "auto";
}

std::optional<TrainingQualityPreset> trainingQualityPresetFromRaw(std::string_view text) {
  for (auto preset : kAllTrainingQualityPresets) {
    if (rawValue(preset) == text) return preset;
  }
  return std::nullopt;
}

// Relies on the enumerators counting up from 0 as automatic, high, max. Another order would
// silently swap titles and limits, and a fourth preset would read past the three-entry arrays
// below.
int presetIndex(TrainingQualityPreset preset) { return static_cast<int>(preset); }

std::string_view presetTitle(TrainingQualityPreset preset) {
  static constexpr std::array titles{"Normal", "High", "Max"};
  return titles[static_cast<std::size_t>(presetIndex(preset))];
}

std::string_view presetSplatText(TrainingQualityPreset preset) {
  static constexpr std::array texts{"1M", "1.5M", "2M"};
  return texts[static_cast<std::size_t>(presetIndex(preset))];
}

std::string_view presetSystemImage(TrainingQualityPreset preset) {
  static constexpr std::array images{"wand.and.sparkles", "sparkles", "dial.high"};
  return images[static_cast<std::size_t>(presetIndex(preset))];
}

// Gives 1,000,000, 1,500,000 and 2,000,000; keep presetSplatText in step with it.
std::int64_t presetMaximumSplats(TrainingQualityPreset preset) {
  return 1'000'000 + 500'000 * static_cast<std::int64_t>(presetIndex(preset));
}

// Gives 8,000, 12,000 and 16,000 steps before the image bonus.
std::int64_t presetBaseSteps(TrainingQualityPreset preset) {
  return 8'000 + 4'000 * static_cast<std::int64_t>(presetIndex(preset));
}

namespace {

// Rounds half away from zero and clamps; a value that is not a number takes the lower bound, so
// a field the user cleared still gives a run the engine accepts.
std::int64_t roundedClamped(double value, std::int64_t lower, std::int64_t upper) {
  // Must come first: comparisons with NaN are false, so it would slip past both limits to the
  // cast, which is undefined for it.
  if (std::isnan(value)) return lower;
  const double rounded = std::round(value);
  // Both limits are compared as doubles before the cast, so infinite or huge input ends on a limit
  // instead of overflowing.
  if (rounded <= static_cast<double>(lower)) return lower;
  if (rounded >= static_cast<double>(upper)) return upper;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

TrainingRunSettings resolveTrainingRunSettings(const TrainingSettingsChoice& choice,
                                               std::int64_t imageCount) {
  TrainingRunSettings settings;
  settings.powerMode = choice.powerMode;
  settings.usesQualityBoost = choice.usesQualityBoost;
  // Custom values ignore both the preset and the image count, so no bonus is added.
  if (choice.usesAdvancedSettings) {
    settings.maxSplatCount = roundedClamped(choice.advancedMaxSplatCount, kMinimumCustomSplatCount,
                                            kMaximumCustomSplatCount);
    settings.trainingIterations =
        roundedClamped(choice.advancedTrainingIterations, kMinimumTrainingIterations,
                       kMaximumTrainingIterations);
    return settings;
  }
  // 20 steps an image above 120, capped at 10,000 (reached at 620 images).
  const std::int64_t imagesAbove = std::clamp<std::int64_t>(imageCount - 120, 0, 500);
  const std::int64_t imageBonus = 20 * imagesAbove;
  settings.maxSplatCount = presetMaximumSplats(choice.quality);
  settings.trainingIterations = presetBaseSteps(choice.quality) + imageBonus;
  return settings;
}

}  // namespace ot
