#pragma once
// Planned image pairs: why a pair was planned, the pair record and the plan of one matching pass.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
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

// How strongly a kind outranks others when duplicate pairs are merged by kind: weakRegionBridge
// 5, healthBridge 4, visualLoop 3, expandedTemporal 2, stride 1, temporal and boundedExhaustive 0.
int priorityRank(ReconstructionPairKind kind);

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

// The key of a pair whatever its direction: the smaller name in plain string order, "|", the
// larger one.
std::string unorderedPairKey(std::string_view a, std::string_view b);

// One pair per key. A later pair replaces the kept one when its score is higher or, with
// `preferKindPriority`, when its kind ranks higher (or ranks the same with a higher score). The
// order of the result is not defined: callers sort it.
std::vector<ReconstructionImagePair> deduplicatePairs(const std::vector<ReconstructionImagePair>& pairs,
                                                      bool preferKindPriority);

// Higher kind rank first, then the higher score, then the smaller key.
bool precedesInPairPriority(const ReconstructionImagePair& lhs, const ReconstructionImagePair& rhs);
// Source names, then target names, in natural file-name order.
bool precedesInNameOrder(const ReconstructionImagePair& lhs, const ReconstructionImagePair& rhs);

// "source target" per line, every line ended by a line feed, UTF-8, replaced atomically.
void writeMatchList(const ReconstructionPairPlan& plan, const std::filesystem::path& file);
// The file names of the images (last path components, in order) minus the excluded ones.
void writeImageList(const std::vector<std::filesystem::path>& imageURLs,
                    const std::unordered_set<std::string>& excludedNames, const std::filesystem::path& file);

}  // namespace ot
