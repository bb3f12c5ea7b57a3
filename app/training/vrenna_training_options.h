#pragma once
// One training request and the values a training run and the training job exchange.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/reconstruction/evaluation/decision_report.h"
#include "app/training/training_run_settings.h"

namespace ot {

enum class VrennaTrainingRefinementStrategy { standard, densePopulation };

struct VrennaTrainingMemoryPreset {
  std::string label;
  std::int64_t maxSplats = 0;
  std::int64_t shDegree = 0;
  // label + "-" + maxSplats + "-sh" + shDegree
  std::string id() const;
  bool operator==(const VrennaTrainingMemoryPreset&) const = default;
};

struct VrennaTrainingOptions {
  VrennaTrainingPowerMode powerMode = VrennaTrainingPowerMode::power;
  bool photometricISPEnabled = false;
  bool photometricISPLocalGridEnabled = false;
  bool structureAwareRefineEnabled = false;
  VrennaTrainingRefinementStrategy refinementStrategy = VrennaTrainingRefinementStrategy::standard;
  bool denseInitializationEnabled = false;
  std::int64_t photometricISPEvery = 1;
  std::optional<VrennaTrainingMemoryPreset> memoryPreset;
  std::optional<std::int64_t> totalTrainSteps;
  std::optional<std::int64_t> maxSplats;
  std::optional<std::int64_t> maxResolution;
  std::optional<std::int64_t> exportEvery;
  std::optional<std::int64_t> previewMaxPoints;
  std::optional<std::int64_t> previewEverySteps;
  std::optional<std::filesystem::path> datasetURLOverride;
  std::optional<ReconstructionTrainingAuthorization> authorization;
};

// One export file of the engine, treated as a checkpoint.
struct VrennaTrainingCheckpoint {
  std::filesystem::path url;
  std::int64_t step = 0;
  std::int64_t byteCount = 0;
  // The content modification time; the distant past when it cannot be read.
  std::chrono::system_clock::time_point modifiedAt{};
  bool operator==(const VrennaTrainingCheckpoint&) const = default;
};

struct TrainingRecovery {
  std::filesystem::path checkpointURL;  // the export itself, not its copy
  std::int64_t step = 0;
  bool operator==(const TrainingRecovery&) const = default;
};

struct VrennaTrainingResult {
  std::optional<std::filesystem::path> outputURL;
  bool operator==(const VrennaTrainingResult&) const = default;
};

}  // namespace ot
