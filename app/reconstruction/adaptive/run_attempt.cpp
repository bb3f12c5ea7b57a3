#include "app/reconstruction/adaptive/run_attempt.h"

#include "app/common/atomic_file.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

Json ReconstructionRunHealthSummary::toJson() const {
  return Json{{"overallHealthScore", overallHealthScore},
              {"registeredImageCount", registeredImageCount},
              {"sparsePointCount", sparsePointCount},
              {"averageObservationsPerImage", averageObservationsPerImage},
              {"largestStrongComponentRatio", largestStrongComponentRatio},
              {"poseJumpCount", poseJumpCount},
              {"suspiciousImageCount", suspiciousImageCount}};
}

ReconstructionRunHealthSummary ReconstructionRunHealthSummary::fromJson(const Json& json) {
  requireObject(json, "run health summary");
  return {.overallHealthScore = requireMember<double>(json, "overallHealthScore"),
          .registeredImageCount = requireMember<std::int64_t>(json, "registeredImageCount"),
          .sparsePointCount = requireMember<std::int64_t>(json, "sparsePointCount"),
          .averageObservationsPerImage = requireMember<double>(json, "averageObservationsPerImage"),
          .largestStrongComponentRatio = requireMember<double>(json, "largestStrongComponentRatio"),
          .poseJumpCount = requireMember<std::int64_t>(json, "poseJumpCount"),
          .suspiciousImageCount = requireMember<std::int64_t>(json, "suspiciousImageCount")};
}

Json ReconstructionRunAttempt::toJson() const {
  Json json{{"index", index},
            {"name", name},
            {"matchListFileName", matchListFileName},
            {"pairCount", pairCount},
            {"excludedImageNames", excludedImageNames},
            {"startedAt", formatIsoDate(startedAt)}};
  putOptional(json, "imageListFileName", imageListFileName);
  if (finishedAt) json["finishedAt"] = formatIsoDate(*finishedAt);
  if (health) json["health"] = health->toJson();
  return json;
}

ReconstructionRunAttempt ReconstructionRunAttempt::fromJson(const Json& json) {
  requireObject(json, "run attempt");
  ReconstructionRunAttempt attempt{.index = requireMember<std::int64_t>(json, "index"),
                                   .name = requireMember<std::string>(json, "name"),
                                   .imageListFileName = optionalMember<std::string>(json, "imageListFileName"),
                                   .matchListFileName = requireMember<std::string>(json, "matchListFileName"),
                                   .pairCount = requireMember<std::int64_t>(json, "pairCount"),
                                   .excludedImageNames = requireStringList(json, "excludedImageNames"),
                                   .startedAt = requireMember<Timestamp>(json, "startedAt"),
                                   .finishedAt = optionalMember<Timestamp>(json, "finishedAt")};
  if (const auto health = optionalMember<Json>(json, "health"))
    attempt.health = ReconstructionRunHealthSummary::fromJson(*health);
  return attempt;
}

Json ReconstructionRunManifest::toJson() const {
  Json json{{"schemaVersion", schemaVersion},
            {"generatedAt", formatIsoDate(generatedAt)},
            {"strategy", strategy},
            {"imageCount", imageCount},
            {"attempts", jsonList(attempts)}};
  if (finalHealth) json["finalHealth"] = finalHealth->toJson();
  return json;
}

ReconstructionRunManifest ReconstructionRunManifest::fromJson(const Json& json) {
  requireObject(json, "run manifest");
  ReconstructionRunManifest manifest{.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion"),
                                     .generatedAt = requireMember<Timestamp>(json, "generatedAt"),
                                     .strategy = requireMember<std::string>(json, "strategy"),
                                     .imageCount = requireMember<std::int64_t>(json, "imageCount"),
                                     .attempts = requireRecordList<ReconstructionRunAttempt>(json, "attempts")};
  if (const auto health = optionalMember<Json>(json, "finalHealth"))
    manifest.finalHealth = ReconstructionRunHealthSummary::fromJson(*health);
  return manifest;
}

std::optional<ReconstructionRunHealthSummary> makeRunHealthSummary(
    const std::optional<ReconstructionHealthReport>& report) {
  if (!report) return std::nullopt;
  const auto& global = report->global;
  return ReconstructionRunHealthSummary{
      .overallHealthScore = global.overallHealthScore,
      .registeredImageCount = global.registeredImageCount,
      .sparsePointCount = global.sparsePointCount,
      .averageObservationsPerImage = global.averageObservationsPerImage,
      .largestStrongComponentRatio = global.largestStrongComponentRatio,
      .poseJumpCount = global.poseJumpCount,
      .suspiciousImageCount = static_cast<std::int64_t>(report->suspiciousImages.size())};
}

void writeRunManifest(const ReconstructionRunManifest& manifest, const std::filesystem::path& folder) {
  writeFileAtomically(folder / kRunManifestFileName, encodeJson(manifest.toJson()));
}

}  // namespace ot
