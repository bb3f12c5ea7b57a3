#include "app/reconstruction/adaptive/pair_plan.h"

namespace ot {

Json ReconstructionImagePair::toJson() const {
  return Json{{"sourceName", sourceName}, {"targetName", targetName}, {"kind", enumJson(kind)}, {"score", score}};
}

ReconstructionImagePair ReconstructionImagePair::fromJson(const Json& json) {
  requireObject(json, "image pair");
  return {.sourceName = requireMember<std::string>(json, "sourceName"),
          .targetName = requireMember<std::string>(json, "targetName"),
          .kind = requireEnum<ReconstructionPairKind>(json, "kind"),
          .score = requireMember<double>(json, "score")};
}

Json ReconstructionPairPlan::toJson() const {
  return Json{{"schemaVersion", schemaVersion},  {"generatedAt", formatIsoDate(generatedAt)},
              {"retrievalProvider", retrievalProvider}, {"imageCount", imageCount},
              {"pairCount", pairCount},          {"pairs", jsonList(pairs)}};
}

ReconstructionPairPlan ReconstructionPairPlan::fromJson(const Json& json) {
  requireObject(json, "pair plan");
  return {.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion"),
          .generatedAt = requireMember<Timestamp>(json, "generatedAt"),
          .retrievalProvider = requireMember<std::string>(json, "retrievalProvider"),
          .imageCount = requireMember<std::int64_t>(json, "imageCount"),
          .pairCount = requireMember<std::int64_t>(json, "pairCount"),
          .pairs = requireRecordList<ReconstructionImagePair>(json, "pairs")};
}

}  // namespace ot
