/*
 * Checks the run settings from three sides: the raw texts of the enumerations, the fixed figures
 * of the quality presets, and the resolver that turns a choice and an image count into a splat
 * limit and a step count. The last two tests drive that resolver down its two paths: presets,
 * where extra images add steps, and custom limits, where they add none.
 */
#include "app/training/training_run_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ot {
namespace {

TEST(TrainingRunSettings, RawValuesRoundTripAndRejectOtherTexts) {
  for (auto preset : kAllTrainingQualityPresets) {
    EXPECT_EQ(trainingQualityPresetFromRaw(rawValue(preset)), preset);
  }
  for (auto mode : kAllVrennaTrainingPowerModes) {
    EXPECT_EQ(vrennaTrainingPowerModeFromRaw(rawValue(mode)), mode);
  }
  EXPECT_EQ(rawValue(TrainingQualityPreset::automatic), "auto");
  EXPECT_EQ(trainingEngineFromRaw("vrenna"), TrainingEngine::vrenna);
  // Matching is exact: letter case counts, and the enumerator's own name is refused because its
  // raw text is "auto".
  EXPECT_FALSE(trainingQualityPresetFromRaw("Auto"));
  EXPECT_FALSE(trainingQualityPresetFromRaw("automatic"));
  EXPECT_FALSE(vrennaTrainingPowerModeFromRaw(""));
  EXPECT_FALSE(trainingEngineFromRaw("other"));
}

TEST(TrainingRunSettings, PresetTable) {
  struct Row {
    TrainingQualityPreset preset;
    int index;
    std::string_view title, splats;
    std::int64_t maxSplats, baseSteps;
  };
  for (const Row& row : {Row{TrainingQualityPreset::automatic, 0, "Normal", "1M", 1'000'000, 8'000},
                         Row{TrainingQualityPreset::high, 1, "High", "1.5M", 1'500'000, 12'000},
                         Row{TrainingQualityPreset::max, 2, "Max", "2M", 2'000'000, 16'000}}) {
    EXPECT_EQ(presetIndex(row.preset), row.index);
    EXPECT_EQ(presetTitle(row.preset), row.title);
    EXPECT_EQ(presetSplatText(row.preset), row.splats);
    EXPECT_EQ(presetMaximumSplats(row.preset), row.maxSplats);
    EXPECT_EQ(presetBaseSteps(row.preset), row.baseSteps);
  }
}

TEST(TrainingRunSettings, ResolvesPresetsWithTheImageBonus) {
  struct Row {
    TrainingQualityPreset preset;
    std::int64_t images, splats, steps;
  };
  // Each image beyond 120 adds 20 steps, up to 10,000 more: 300 images on max give 16,000 + 180 *
  // 20 = 19,600. On automatic the ceiling is reached at 620 images, so 1,000 images give the same
  // 18,000. The splat limit does not move with the image count.
  for (const Row& row : {Row{TrainingQualityPreset::high, 100, 1'500'000, 12'000},
                         Row{TrainingQualityPreset::max, 300, 2'000'000, 19'600},
                         Row{TrainingQualityPreset::automatic, 1'000, 1'000'000, 18'000},
                         Row{TrainingQualityPreset::automatic, 120, 1'000'000, 8'000},
                         Row{TrainingQualityPreset::automatic, 121, 1'000'000, 8'020},
                         Row{TrainingQualityPreset::automatic, 620, 1'000'000, 18'000},
                         Row{TrainingQualityPreset::automatic, 0, 1'000'000, 8'000}}) {
    TrainingSettingsChoice choice;
    choice.quality = row.preset;
    choice.powerMode = VrennaTrainingPowerMode::cool;
    choice.usesQualityBoost = false;
    const auto settings = resolveTrainingRunSettings(choice, row.images);
    EXPECT_EQ(settings.maxSplatCount, row.splats) << row.images;
    EXPECT_EQ(settings.trainingIterations, row.steps) << row.images;
    EXPECT_EQ(settings.powerMode, VrennaTrainingPowerMode::cool);
    EXPECT_FALSE(settings.usesQualityBoost);
  }
}

TEST(TrainingRunSettings, CustomLimitsRoundHalfAwayAndClamp) {
  struct Row {
    double splats, steps;
    std::int64_t resolvedSplats, resolvedSteps;
  };
  // The bounds are 250,000 to 4,000,000 splats and 5,000 to 70,000 steps, and NaN ends at the
  // lower one. Values such as 1e300 do not fit a 64-bit integer, so they must be bounded before
  // the conversion, which would otherwise be undefined.
  for (const Row& row : {Row{100'000, 4'999.4, 250'000, 5'000},
                         Row{5'000'000, 80'000, 4'000'000, 70'000},
                         Row{1'234'567.5, 12'345.5, 1'234'568, 12'346},
                         Row{std::nan(""), std::nan(""), 250'000, 5'000},
                         Row{-1e300, 1e300, 250'000, 70'000}}) {
    TrainingSettingsChoice choice;
    choice.quality = TrainingQualityPreset::max;
    choice.usesAdvancedSettings = true;
    choice.advancedMaxSplatCount = row.splats;
    choice.advancedTrainingIterations = row.steps;
    // So many images would earn a preset the full bonus; custom steps come back without it.
    const auto settings = resolveTrainingRunSettings(choice, 10'000);
    EXPECT_EQ(settings.maxSplatCount, row.resolvedSplats) << row.splats;
    EXPECT_EQ(settings.trainingIterations, row.resolvedSteps) << row.steps;
  }
}

}  // namespace
}  // namespace ot
