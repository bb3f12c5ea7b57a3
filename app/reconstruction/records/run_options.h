#pragma once
// The settings of one reconstruction run besides its matching strategy, with their stored JSON
// form (the "runOptions" object of "benchmark-run.json").

#include <cstdint>
#include <optional>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

enum class ReconstructionMatchingMode { automatic, adaptiveSparse, sequence, allPairs };
enum class ReconstructionMapperMode { global, incremental };
enum class ReconstructionAcceptancePolicy { disabled, warn, fail };
enum class ReconstructionCameraGroupingMode { automatic, sharedSingleCamera };
enum class ReconstructionFeatureComputeMode { gpu, cpu };
// A bounded experiment on the verified pair graph; benchmark runs only.
enum class ReconstructionPairGraphAblationMode { none, boundedGapRepair, supportedLongRangeOnly, weakTailExclusion };

template <>
struct EnumNames<ReconstructionMatchingMode> {
  static constexpr std::string_view typeName = "matching mode";
  static constexpr std::array<std::string_view, 4> names{"automatic", "adaptiveSparse", "sequence", "allPairs"};
};
template <>
struct EnumNames<ReconstructionMapperMode> {
  static constexpr std::string_view typeName = "mapper mode";
  static constexpr std::array<std::string_view, 2> names{"global", "incremental"};
};
template <>
struct EnumNames<ReconstructionAcceptancePolicy> {
  static constexpr std::string_view typeName = "acceptance policy";
  static constexpr std::array<std::string_view, 3> names{"disabled", "warn", "fail"};
};
template <>
struct EnumNames<ReconstructionCameraGroupingMode> {
  static constexpr std::string_view typeName = "camera grouping mode";
  static constexpr std::array<std::string_view, 2> names{"automatic", "sharedSingleCamera"};
};
template <>
struct EnumNames<ReconstructionFeatureComputeMode> {
  static constexpr std::string_view typeName = "feature compute mode";
  static constexpr std::array<std::string_view, 2> names{"gpu", "cpu"};
};
template <>
struct EnumNames<ReconstructionPairGraphAblationMode> {
  static constexpr std::string_view typeName = "pair-graph ablation mode";
  static constexpr std::array<std::string_view, 4> names{"none", "bounded-gap-repair", "supported-long-range-only",
                                                         "weak-tail-exclusion"};
};

struct ReconstructionFeatureExtractionSettings {
  std::int64_t maxImageSize = 1200;
  std::int64_t maxFeatureCount = 1024;

  bool operator==(const ReconstructionFeatureExtractionSettings&) const = default;
  Json toJson() const;
  static ReconstructionFeatureExtractionSettings fromJson(const Json& json);
};

// Defaults are those of a run started with an explicit matching mode from the workspace.
struct ReconstructionRunOptions {
  ReconstructionFeatureExtractionSettings featureSettings;
  ReconstructionMapperMode mapperMode = ReconstructionMapperMode::global;
  bool viewGraphCalibrationEnabled = true;
  bool adaptiveRepairEnabled = true;
  bool adaptiveRescueEnabled = true;
  ReconstructionAcceptancePolicy acceptancePolicy = ReconstructionAcceptancePolicy::disabled;
  ReconstructionCameraGroupingMode cameraGroupingMode = ReconstructionCameraGroupingMode::automatic;
  ReconstructionFeatureComputeMode featureComputeMode = ReconstructionFeatureComputeMode::gpu;
  bool guidedMatchingEnabled = false;
  std::int64_t sequenceOverlap = 10;
  ReconstructionPairGraphAblationMode pairGraphAblationMode = ReconstructionPairGraphAblationMode::none;
  bool workCacheEnabled = true;
  bool resourceBudgetEnabled = false;

  // The option set of a run with an explicit matching mode (also the benchmark's starting point).
  static ReconstructionRunOptions explicitRunDefaults() { return {}; }

  bool operator==(const ReconstructionRunOptions&) const = default;
  Json toJson() const;
  // Eight keys are required; the rest default as stored options always have (note: a missing
  // "resourceBudgetEnabled" reads as true, unlike the option sets the application builds).
  static ReconstructionRunOptions fromJson(const Json& json);
};

}  // namespace ot
