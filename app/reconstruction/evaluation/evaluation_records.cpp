#include "app/reconstruction/evaluation/evaluation_records.h"

#include <algorithm>

namespace ot {

Json ReconstructionEvaluationIssue::toJson() const {
  return Json{{"id", id},
              {"dimension", enumJson(dimension)},
              {"severity", enumJson(severity)},
              {"message", message},
              {"inputItemIDs", inputItemIDs}};
}

ReconstructionEvaluationIssue ReconstructionEvaluationIssue::fromJson(const Json& json) {
  requireObject(json, "evaluation issue");
  return {.id = requireMember<std::string>(json, "id"),
          .dimension = requireEnum<ReconstructionEvaluationDimension>(json, "dimension"),
          .severity = requireEnum<ReconstructionEvaluationSeverity>(json, "severity"),
          .message = requireMember<std::string>(json, "message"),
          .inputItemIDs = requireStringList(json, "inputItemIDs")};
}

bool ReconstructionSafetyEvaluation::hasNoBlockingIssue() const {
  return std::none_of(issues.begin(), issues.end(), [](const auto& issue) {
    return issue.severity == ReconstructionEvaluationSeverity::blocking;
  });
}

Json ReconstructionSafetyEvaluation::toJson() const {
  return Json{{"poseJumpCount", poseJumpCount},
              {"severePoseJumpCount", severePoseJumpCount},
              {"strongGraphComponentCount", strongGraphComponentCount},
              {"severeWeakRegisteredImageCount", severeWeakRegisteredImageCount},
              {"severeWeakSegmentCount", severeWeakSegmentCount},
              {"issues", jsonList(issues)}};
}

ReconstructionSafetyEvaluation ReconstructionSafetyEvaluation::fromJson(const Json& json) {
  requireObject(json, "safety evaluation");
  return {.poseJumpCount = requireMember<std::int64_t>(json, "poseJumpCount"),
          .severePoseJumpCount = requireMember<std::int64_t>(json, "severePoseJumpCount"),
          .strongGraphComponentCount = requireMember<std::int64_t>(json, "strongGraphComponentCount"),
          .severeWeakRegisteredImageCount = requireMember<std::int64_t>(json, "severeWeakRegisteredImageCount"),
          .severeWeakSegmentCount = requireMember<std::int64_t>(json, "severeWeakSegmentCount"),
          .issues = requireRecordList<ReconstructionEvaluationIssue>(json, "issues")};
}

Json ReconstructionSourceCoverage::toJson() const {
  Json json{{"sourceID", sourceID},
            {"eligibleInputCount", eligibleInputCount},
            {"registeredInputCount", registeredInputCount},
            {"coherentInputCount", coherentInputCount}};
  putOptional(json, "temporalCoverageRatio", temporalCoverageRatio);
  putOptional(json, "longestMissingSpanRatio", longestMissingSpanRatio);
  putOptional(json, "startCovered", startCovered);
  putOptional(json, "endCovered", endCovered);
  return json;
}

ReconstructionSourceCoverage ReconstructionSourceCoverage::fromJson(const Json& json) {
  requireObject(json, "source coverage");
  return {.sourceID = requireMember<std::string>(json, "sourceID"),
          .eligibleInputCount = requireMember<std::int64_t>(json, "eligibleInputCount"),
          .registeredInputCount = requireMember<std::int64_t>(json, "registeredInputCount"),
          .coherentInputCount = requireMember<std::int64_t>(json, "coherentInputCount"),
          .temporalCoverageRatio = optionalMember<double>(json, "temporalCoverageRatio"),
          .longestMissingSpanRatio = optionalMember<double>(json, "longestMissingSpanRatio"),
          .startCovered = optionalMember<bool>(json, "startCovered"),
          .endCovered = optionalMember<bool>(json, "endCovered")};
}

std::optional<double> ReconstructionCoverageEvaluation::minimumPerSourceCoverage() const {
  if (!perSourceEvidenceComplete) return std::nullopt;
  std::optional<double> minimum;
  for (const auto& source : sourceCoverage) {
    if (source.eligibleInputCount <= 0) continue;
    const double ratio = std::clamp(
        static_cast<double>(source.coherentInputCount) / static_cast<double>(source.eligibleInputCount), 0.0, 1.0);
    minimum = minimum ? std::min(*minimum, ratio) : ratio;
  }
  return minimum;
}

std::optional<double> ReconstructionCoverageEvaluation::minimumTemporalCoverage() const {
  if (!requiresTemporalEvaluation || !temporalEvidenceComplete) return std::nullopt;
  std::optional<double> minimum;
  for (const auto& source : sourceCoverage)
    if (source.temporalCoverageRatio)
      minimum = minimum ? std::min(*minimum, *source.temporalCoverageRatio) : *source.temporalCoverageRatio;
  return minimum;
}

std::optional<double> ReconstructionCoverageEvaluation::maximumMissingSpanRatio() const {
  if (!requiresTemporalEvaluation || !temporalEvidenceComplete) return std::nullopt;
  std::optional<double> maximum;
  for (const auto& source : sourceCoverage)
    if (source.longestMissingSpanRatio)
      maximum = maximum ? std::max(*maximum, *source.longestMissingSpanRatio) : *source.longestMissingSpanRatio;
  return maximum;
}

std::optional<bool> ReconstructionCoverageEvaluation::coversAllStartsAndEnds() const {
  if (!requiresTemporalEvaluation || !temporalEvidenceComplete) return std::nullopt;
  bool any = false;
  bool all = true;
  for (const auto& source : sourceCoverage) {
    if (!source.temporalCoverageRatio) continue;
    any = true;
    if (!source.startCovered.value_or(false) || !source.endCovered.value_or(false)) all = false;
  }
  if (!any) return std::nullopt;
  return all;
}

Json ReconstructionCoverageEvaluation::toJson() const {
  return Json{{"requestedInputCount", requestedInputCount},
              {"eligibleStagedInputCount", eligibleStagedInputCount},
              {"registeredEligibleInputCount", registeredEligibleInputCount},
              {"coherentEligibleInputCount", coherentEligibleInputCount},
              {"sourceCoverage", jsonList(sourceCoverage)},
              {"perSourceEvidenceComplete", perSourceEvidenceComplete},
              {"requiresTemporalEvaluation", requiresTemporalEvaluation},
              {"temporalEvidenceComplete", temporalEvidenceComplete},
              {"omittedInputItemIDs", omittedInputItemIDs},
              {"weakInputItemIDs", weakInputItemIDs},
              {"explicitlyExcludedInputItemIDs", explicitlyExcludedInputItemIDs},
              {"issues", jsonList(issues)}};
}

ReconstructionCoverageEvaluation ReconstructionCoverageEvaluation::fromJson(const Json& json) {
  requireObject(json, "coverage evaluation");
  return {.requestedInputCount = requireMember<std::int64_t>(json, "requestedInputCount"),
          .eligibleStagedInputCount = requireMember<std::int64_t>(json, "eligibleStagedInputCount"),
          .registeredEligibleInputCount = requireMember<std::int64_t>(json, "registeredEligibleInputCount"),
          .coherentEligibleInputCount = requireMember<std::int64_t>(json, "coherentEligibleInputCount"),
          .sourceCoverage = requireRecordList<ReconstructionSourceCoverage>(json, "sourceCoverage"),
          .perSourceEvidenceComplete = requireMember<bool>(json, "perSourceEvidenceComplete"),
          .requiresTemporalEvaluation = requireMember<bool>(json, "requiresTemporalEvaluation"),
          .temporalEvidenceComplete = requireMember<bool>(json, "temporalEvidenceComplete"),
          .omittedInputItemIDs = requireStringList(json, "omittedInputItemIDs"),
          .weakInputItemIDs = requireStringList(json, "weakInputItemIDs"),
          .explicitlyExcludedInputItemIDs = requireStringList(json, "explicitlyExcludedInputItemIDs"),
          .issues = requireRecordList<ReconstructionEvaluationIssue>(json, "issues")};
}

Json ReconstructionQualityEvaluation::toJson() const {
  return Json{{"overallHealthScore", overallHealthScore},
              {"sparsePointCount", sparsePointCount},
              {"observationCount", observationCount},
              {"averageObservationsPerRegisteredImage", averageObservationsPerRegisteredImage},
              {"sparsePointsPerRegisteredImage", sparsePointsPerRegisteredImage},
              {"meanTrackLength", meanTrackLength},
              {"medianTrackLength", medianTrackLength},
              {"meanReprojectionError", meanReprojectionError},
              {"p90ReprojectionError", p90ReprojectionError},
              {"fragileConnectionCount", fragileConnectionCount},
              {"issues", jsonList(issues)}};
}

ReconstructionQualityEvaluation ReconstructionQualityEvaluation::fromJson(const Json& json) {
  requireObject(json, "quality evaluation");
  return {.overallHealthScore = requireMember<double>(json, "overallHealthScore"),
          .sparsePointCount = requireMember<std::int64_t>(json, "sparsePointCount"),
          .observationCount = requireMember<std::int64_t>(json, "observationCount"),
          .averageObservationsPerRegisteredImage = requireMember<double>(json, "averageObservationsPerRegisteredImage"),
          .sparsePointsPerRegisteredImage = requireMember<double>(json, "sparsePointsPerRegisteredImage"),
          .meanTrackLength = requireMember<double>(json, "meanTrackLength"),
          .medianTrackLength = requireMember<double>(json, "medianTrackLength"),
          .meanReprojectionError = requireMember<double>(json, "meanReprojectionError"),
          .p90ReprojectionError = requireMember<double>(json, "p90ReprojectionError"),
          .fragileConnectionCount = requireMember<std::int64_t>(json, "fragileConnectionCount"),
          .issues = requireRecordList<ReconstructionEvaluationIssue>(json, "issues")};
}

Json ReconstructionResourceEvaluation::toJson() const {
  Json stages = Json::object();
  for (const auto& [stage, seconds] : stageWallTimeSeconds) stages[stage] = seconds;
  Json json{{"stageWallTimeSeconds", std::move(stages)},
            {"reusedFeatures", reusedFeatures},
            {"reusedMatches", reusedMatches},
            {"thermalState", enumJson(thermalState)},
            {"issues", jsonList(issues)}};
  putOptional(json, "totalWallTimeSeconds", totalWallTimeSeconds);
  putOptional(json, "peakMemoryBytes", peakMemoryBytes);
  putOptional(json, "databaseSizeBytes", databaseSizeBytes);
  putOptional(json, "plannedPairCount", plannedPairCount);
  putOptional(json, "matchedPairCount", matchedPairCount);
  putOptional(json, "verifiedPairCount", verifiedPairCount);
  return json;
}

ReconstructionResourceEvaluation ReconstructionResourceEvaluation::fromJson(const Json& json) {
  requireObject(json, "resource evaluation");
  std::map<std::string, double> stages;
  const auto& rawStages = requireMember<Json>(json, "stageWallTimeSeconds");
  requireObject(rawStages, "key \"stageWallTimeSeconds\"");
  for (const auto& [stage, seconds] : rawStages.items())
    stages[stage] = decodeValue<double>(seconds, "key \"stageWallTimeSeconds\"");
  return {.totalWallTimeSeconds = optionalMember<double>(json, "totalWallTimeSeconds"),
          .stageWallTimeSeconds = std::move(stages),
          .peakMemoryBytes = optionalMember<std::int64_t>(json, "peakMemoryBytes"),
          .databaseSizeBytes = optionalMember<std::int64_t>(json, "databaseSizeBytes"),
          .plannedPairCount = optionalMember<std::int64_t>(json, "plannedPairCount"),
          .matchedPairCount = optionalMember<std::int64_t>(json, "matchedPairCount"),
          .verifiedPairCount = optionalMember<std::int64_t>(json, "verifiedPairCount"),
          .reusedFeatures = requireMember<bool>(json, "reusedFeatures"),
          .reusedMatches = requireMember<bool>(json, "reusedMatches"),
          .thermalState = requireEnum<ReconstructionThermalState>(json, "thermalState"),
          .issues = requireRecordList<ReconstructionEvaluationIssue>(json, "issues")};
}

Json ReconstructionCandidateEvaluation::toJson() const {
  Json json{{"candidateID", candidateID},
            {"evaluatedAt", formatIsoDate(evaluatedAt)},
            {"hasReadableSparseModel", hasReadableSparseModel},
            {"isStructurallyUsableForTraining", isStructurallyUsableForTraining},
            {"safety", safety.toJson()},
            {"coverage", coverage.toJson()},
            {"quality", quality.toJson()},
            {"resources", resources.toJson()}};
  putOptional(json, "artifactIdentifier", artifactIdentifier);
  putOptional(json, "telemetryScore", telemetryScore);
  return json;
}

ReconstructionCandidateEvaluation ReconstructionCandidateEvaluation::fromJson(const Json& json) {
  requireObject(json, "candidate evaluation");
  return {.candidateID = requireMember<std::string>(json, "candidateID"),
          .evaluatedAt = requireMember<Timestamp>(json, "evaluatedAt"),
          .artifactIdentifier = optionalMember<std::string>(json, "artifactIdentifier"),
          .hasReadableSparseModel = requireMember<bool>(json, "hasReadableSparseModel"),
          .isStructurallyUsableForTraining = requireMember<bool>(json, "isStructurallyUsableForTraining"),
          .safety = ReconstructionSafetyEvaluation::fromJson(requireMember<Json>(json, "safety")),
          .coverage = ReconstructionCoverageEvaluation::fromJson(requireMember<Json>(json, "coverage")),
          .quality = ReconstructionQualityEvaluation::fromJson(requireMember<Json>(json, "quality")),
          .resources = ReconstructionResourceEvaluation::fromJson(requireMember<Json>(json, "resources")),
          .telemetryScore = optionalMember<double>(json, "telemetryScore")};
}

}  // namespace ot
