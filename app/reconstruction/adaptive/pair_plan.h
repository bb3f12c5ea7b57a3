#pragma once
// Planned image pairs: why a pair was planned, the pair record and the plan of one matching pass.

#include <cstdint>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

enum class ReconstructionPairKind {
  temporal,
  stride,
  visualLoop,
  healthBridge,
  expandedTemporal,
  weakRegionBridge,
  boundedExhaustive,
};

template <>
struct EnumNames<ReconstructionPairKind> {
  static constexpr std::string_view typeName = "pair kind";
  static constexpr std::array<std::string_view, 7> names{"TEMPORAL",          "STRIDE",
                                                         "VISUAL_LOOP",       "HEALTH_BRIDGE",
                                                         "EXPANDED_TEMPORAL", "WEAK_REGION_BRIDGE",
                                                         "BOUNDED_EXHAUSTIVE"};
};

struct ReconstructionImagePair {
  std::string sourceName;
  std::string targetName;
  ReconstructionPairKind kind = ReconstructionPairKind::temporal;
  double score = 0;

  bool operator==(const ReconstructionImagePair&) const = default;
  Json toJson() const;
  static ReconstructionImagePair fromJson(const Json& json);
};

struct ReconstructionPairPlan {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::string retrievalProvider;
  std::int64_t imageCount = 0;
  std::int64_t pairCount = 0;
  std::vector<ReconstructionImagePair> pairs;

  bool operator==(const ReconstructionPairPlan&) const = default;
  Json toJson() const;
  static ReconstructionPairPlan fromJson(const Json& json);
};

}  // namespace ot
