#pragma once
// A pair-graph ablation: one bounded change of a candidate's verified pair graph, chosen from
// its observability report (benchmark runs only), stored as "pair-graph-ablation.json".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/run_options.h"

namespace ot {

struct ReconstructionPairGraphAblationPlan {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  ReconstructionPairGraphAblationMode mode = ReconstructionPairGraphAblationMode::none;
  std::optional<std::string> sourceCandidateID;
  std::vector<ReconstructionImagePair> addedPairs;
  std::vector<ReconstructionGraphEdgeEvidence> removedVerifiedEdges;
  std::vector<std::string> excludedImageNames;
  std::vector<std::string> reasonCodes;

  // Builds the plan of `mode` from the report's verified pair graph. Never fails.
  static ReconstructionPairGraphAblationPlan make(ReconstructionPairGraphAblationMode mode,
                                                  const ReconstructionObservabilityReport& report,
                                                  Timestamp generatedAt = std::chrono::system_clock::now());

  bool operator==(const ReconstructionPairGraphAblationPlan&) const = default;
  Json toJson() const;
  static ReconstructionPairGraphAblationPlan fromJson(const Json& json);
};

inline constexpr const char* kPairGraphAblationFileName = "pair-graph-ablation.json";

// Replaces "pair-graph-ablation.json" in the (existing) folder atomically.
void writeAblationPlan(const ReconstructionPairGraphAblationPlan& plan, const std::filesystem::path& folder);

// A pair-graph ablation that was applied to a candidate.
struct ReconstructionPairGraphAblationApplication {
  ReconstructionPairGraphAblationPlan plan;
  std::optional<std::filesystem::path> imageListURL;
};

}  // namespace ot
