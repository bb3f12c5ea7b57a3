/*
 * Judges a sparse reconstruction in three independent parts: coverage of the inputs, safety of the
 * geometry, and quality. Coverage works from the input manifest, while safety and quality read the
 * optional health report and compare it with limits from the policy. Each part returns its figures
 * together with a list of issues; coverage and safety raise blocking ones, quality raises
 * warnings. No state is shared between them. A missing report is raised as an issue by safety
 * alone; quality then returns its default figures.
 */
#include "app/reconstruction/evaluation/candidate_evaluators.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "app/reconstruction/health/weak_support.h"

namespace ot {
namespace {

using Registration = ReconstructionInputRegistrationStatus;
using Code = ReconstructionHealthReasonCode;

bool isRegistered(const ReconstructionInputItem& item) {
  return item.registrationStatus == Registration::registeredWeak ||
         item.registrationStatus == Registration::registeredCoherent;
}
// Stricter than isRegistered: a weakly registered input counts there but not here, so coherent
// counts never exceed registered ones.
bool isCoherent(const ReconstructionInputItem& item) {
  return item.registrationStatus == Registration::registeredCoherent;
}

// The ids stay empty when an issue concerns the model as a whole and not particular inputs.
ReconstructionEvaluationIssue blockingIssue(std::string id, ReconstructionEvaluationDimension dimension,
                                            std::string message, std::vector<std::string> itemIDs = {}) {
  return {.id = std::move(id),
          .dimension = dimension,
          .severity = ReconstructionEvaluationSeverity::blocking,
          .message = std::move(message),
          .inputItemIDs = std::move(itemIDs)};
}

ReconstructionEvaluationIssue qualityWarning(std::string id, std::string message) {
  return {.id = std::move(id),
          .dimension = ReconstructionEvaluationDimension::quality,
          .severity = ReconstructionEvaluationSeverity::warning,
          .message = std::move(message)};
}

template <typename Predicate>
std::int64_t countIf(const std::vector<ReconstructionInputItem>& items, Predicate predicate) {
  return std::count_if(items.begin(), items.end(), predicate);
}

double sparseDensity(const ReconstructionGlobalHealth& global) {
  // The divisor is at least 1, so a model without registered images gives its plain point count
  // instead of a division by zero.
  return static_cast<double>(global.sparsePointCount) /
         static_cast<double>(std::max<std::int64_t>(global.registeredImageCount, 1));
}

}  // namespace

// Measures which share of a video's timeline is held by coherent frames. Frames are sorted by
// time, each gets the stretch up to the midpoints with its neighbours, and the widths of those
// stretches are added up as covered or missing. The result is empty when no timeline can be
// measured: not a video, no frames, no positive duration, or a frame without a timestamp.
std::optional<ReconstructionTemporalCoverage> sourceTemporalCoverage(const std::vector<ReconstructionInputItem>& items,
                                                                     std::optional<double> durationSeconds,
                                                                     bool isVideo) {
  // Written as !(x > 0) so that a duration that is not a number is refused too; x <= 0 would let
  // it through.
  if (!isVideo || items.empty() || !durationSeconds || !(*durationSeconds > 0)) return std::nullopt;
  // One frame without a timestamp is enough to give up, because the sort and the positions below
  // read every timestamp unchecked.
  if (std::any_of(items.begin(), items.end(), [](const auto& item) { return !item.timestampSeconds; }))
    return std::nullopt;
  auto ordered = items;
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    // Frames with the same timestamp follow their original order, and the stable sort settles what
    // is still equal, so the result is repeatable.
    if (*a.timestampSeconds != *b.timestampSeconds) return *a.timestampSeconds < *b.timestampSeconds;
    return a.originalOrder < b.originalOrder;
  });
  const std::size_t n = ordered.size();
  std::vector<double> position(n);
  // Timestamps outside the video count as its start or end: 10.2 s in a video of 10 s becomes 1.
  for (std::size_t k = 0; k < n; ++k)
    position[k] = std::clamp(*ordered[k].timestampSeconds / *durationSeconds, 0.0, 1.0);
  // Each frame stands for the stretch of timeline closer to it than to its neighbours.
  std::vector<double> boundary(n + 1);
  // The first and last frame also stand for the time before and after them, so the stretches fill
  // the timeline from 0 to 1 without gaps.
  boundary[0] = 0;
  boundary[n] = 1;
  // Frames at 1, 5 and 9 s of 10 s have positions 0.1, 0.5 and 0.9 and boundaries 0, 0.3, 0.7 and
  // 1. If only the middle frame is not coherent, 0.6 is covered and the longest missing span is
  // 0.4.
  for (std::size_t k = 1; k < n; ++k) boundary[k] = (position[k - 1] + position[k]) * 0.5;
  double covered = 0;
  double longestMissing = 0;
  double currentMissing = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double width = std::max(boundary[k + 1] - boundary[k], 0.0);
    // A weakly registered frame counts as missing, just like an omitted one; only a coherent frame
    // ends a missing span.
    if (isCoherent(ordered[k])) {
      covered += width;
      currentMissing = 0;
    } else {
      currentMissing += width;
      // Updated at every missing frame, so a span that runs to the end of the video is counted
      // without a step after the loop.
      longestMissing = std::max(longestMissing, currentMissing);
    }
  }
  // The sums can pass 1 by a rounding error, hence the clamps. The start and end flags say that
  // the first and last frame are coherent, not that these lie close to the ends of the video.
  return ReconstructionTemporalCoverage{.temporalCoverageRatio = std::clamp(covered, 0.0, 1.0),
                                        .longestMissingSpanRatio = std::clamp(longestMissing, 0.0, 1.0),
                                        .startCovered = isCoherent(ordered.front()),
                                        .endCovered = isCoherent(ordered.back())};
}

// Groups the eligible inputs by source, makes one entry for each group, then adds the issues and
// the totals over all groups. Gaps in the evidence do not stop the work: the figures are filled in
// as far as possible, and the issues tell what they lack.
ReconstructionCoverageEvaluation evaluateCandidateCoverage(const ReconstructionInputManifest& manifest) {
  const auto eligible = manifest.eligibleStagedInputs();

  // The pointers lead into manifest.sources, which stays unchanged while this function runs.
  std::map<std::string, const ReconstructionInputSource*> sourceByID;
  bool duplicatedSource = false;
  for (const auto& source : manifest.sources) {
    // try_emplace leaves an existing entry alone, so a repeated id has to be assigned by hand
    // below.
    auto [it, inserted] = sourceByID.try_emplace(source.id, &source);
    if (!inserted) {
      duplicatedSource = true;
      it->second = &source;  // the later source is the one that counts
    }
  }

  std::map<std::string, std::vector<ReconstructionInputItem>> groups;
  // The map is ordered by source id, so the entries come out in that order whatever the order of
  // the manifest. A source without eligible inputs gets no entry.
  for (const auto& item : eligible) groups[item.sourceID].push_back(item);
  const bool missingSource = std::any_of(groups.begin(), groups.end(),
                                         [&](const auto& group) { return !sourceByID.contains(group.first); });
  const bool referencesValid = !duplicatedSource && !missingSource;
  const bool anyUnevaluated = std::any_of(eligible.begin(), eligible.end(), [](const auto& item) {
    return item.registrationStatus == Registration::notEvaluated;
  });

  ReconstructionCoverageEvaluation coverage;
  // Starts as true and can only fall, so a set without video inputs counts as complete.
  coverage.temporalEvidenceComplete = true;
  for (auto& [sourceID, items] : groups) {
    // The id settles equal original orders, so the result does not depend on how the manifest
    // lists its items.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      if (a.originalOrder != b.originalOrder) return a.originalOrder < b.originalOrder;
      return a.id < b.id;
    });
    const auto found = sourceByID.find(sourceID);
    // Inputs with an unknown source are still counted in an entry of their own, but have no
    // duration and are not treated as video.
    const ReconstructionInputSource* source = found == sourceByID.end() ? nullptr : found->second;
    const bool video = source && source->kind == ReconstructionInputSourceKind::video;
    const auto temporal =
        sourceTemporalCoverage(items, source ? source->durationSeconds : std::nullopt, video);
    // Only video is held to this; for other sources an empty result is normal and leaves the
    // temporal fields at their defaults.
    if (video && !temporal) coverage.temporalEvidenceComplete = false;
    ReconstructionSourceCoverage entry{.sourceID = sourceID,
                                       .eligibleInputCount = static_cast<std::int64_t>(items.size()),
                                       .registeredInputCount = countIf(items, isRegistered),
                                       .coherentInputCount = countIf(items, isCoherent)};
    if (temporal) {
      entry.temporalCoverageRatio = temporal->temporalCoverageRatio;
      entry.longestMissingSpanRatio = temporal->longestMissingSpanRatio;
      entry.startCovered = temporal->startCovered;
      entry.endCovered = temporal->endCovered;
    }
    coverage.sourceCoverage.push_back(std::move(entry));
  }

  coverage.requiresTemporalEvaluation = std::any_of(manifest.sources.begin(), manifest.sources.end(), [&](const auto& source) {
    return source.kind == ReconstructionInputSourceKind::video && groups.contains(source.id);
  });

  if (anyUnevaluated) {
    std::vector<std::string> ids;
    for (const auto& item : eligible)
      if (item.registrationStatus == Registration::notEvaluated) ids.push_back(item.id);
    coverage.issues.push_back(blockingIssue("INCOMPLETE_PER_SOURCE_EVIDENCE", ReconstructionEvaluationDimension::coverage,
                                            "Per-source registration evidence is incomplete.", std::move(ids)));
  }
  if (!referencesValid) {
    // Only inputs whose source is missing are listed. If the sole problem is a repeated source id,
    // the issue carries no ids.
    std::vector<std::string> ids;
    for (const auto& item : eligible)
      if (!sourceByID.contains(item.sourceID)) ids.push_back(item.id);
    coverage.issues.push_back(blockingIssue("INVALID_SOURCE_REFERENCES", ReconstructionEvaluationDimension::coverage,
                                            "Input source identifiers are missing or duplicated.", std::move(ids)));
  }
  if (coverage.requiresTemporalEvaluation && !coverage.temporalEvidenceComplete)
    coverage.issues.push_back(blockingIssue("INCOMPLETE_TEMPORAL_EVIDENCE", ReconstructionEvaluationDimension::coverage,
                                            "Timeline coverage cannot be evaluated for every video source."));

  // Counted over the whole manifest and not just the eligible inputs, so the two totals can
  // differ.
  coverage.requestedInputCount =
      countIf(manifest.items, [](const auto& item) { return !item.explicitlyExcluded; });
  coverage.eligibleStagedInputCount = static_cast<std::int64_t>(eligible.size());
  coverage.registeredEligibleInputCount = countIf(eligible, isRegistered);
  coverage.coherentEligibleInputCount = countIf(eligible, isCoherent);
  // Says nothing about the timeline, which has its own flag: a video without timestamps can still
  // have complete evidence per source.
  coverage.perSourceEvidenceComplete = !anyUnevaluated && referencesValid;
  // Coherent and unevaluated inputs go into neither list; the unevaluated ones are named in the
  // issue above.
  for (const auto& item : eligible) {
    if (item.registrationStatus == Registration::omitted) coverage.omittedInputItemIDs.push_back(item.id);
    if (item.registrationStatus == Registration::registeredWeak) coverage.weakInputItemIDs.push_back(item.id);
  }
  for (const auto& item : manifest.items)
    if (item.explicitlyExcluded) coverage.explicitlyExcludedInputItemIDs.push_back(item.id);
  return coverage;
}

// Compares the report with the policy's limits and raises a blocking issue for each one that is
// broken, then for critical warnings not yet covered. The order matters, because the warnings are
// checked against the issues already in the list.
ReconstructionSafetyEvaluation evaluateCandidateSafety(const std::optional<ReconstructionHealthReport>& report,
                                                       std::int64_t eligibleStagedInputCount,
                                                       const ReconstructionDecisionPolicy& policy) {
  using Dimension = ReconstructionEvaluationDimension;
  ReconstructionSafetyEvaluation safety;
  // The counts keep their defaults here, so it is the issue, and not a count, that tells a missing
  // report from a sound one.
  if (!report) {
    safety.issues.push_back(blockingIssue("MISSING_HEALTH_REPORT", Dimension::safety,
                                          "The sparse model has no reconstruction health report."));
    return safety;
  }
  const auto& global = report->global;
  // The size class comes from the eligible inputs, not from the registered images, so a model that
  // lost many images is still held to the limits of its full set.
  const bool large = policy.isLargeSet(eligibleStagedInputCount);
  const auto poseJumpLimit = policy.maximumPoseJumps.forSet(large);
  const auto componentLimit = policy.maximumStrongGraphComponents.forSet(large);
  const double criticalDensity = policy.criticalMinimumSparsePointsPerRegisteredImage.forSet(large);
  const double density = sparseDensity(global);

  const auto severeJumps = severePoseJumpCount(*report);
  const auto weakImages = severelyWeakRegisteredImages(*report);
  const auto weakSegments = severeWeakRegisteredSegments(*report);

  auto& issues = safety.issues;
  if (hasReasonCode(global.reasonCodes, Code::localPoseInconsistency))
    issues.push_back(blockingIssue("LOCAL_POSE_INCONSISTENCY", Dimension::safety,
                                   "Registered camera poses are locally inconsistent."));
  // A count equal to the limit passes: with a limit of 3, three jumps are accepted and the fourth
  // raises the issue.
  const bool excessiveJumps = global.poseJumpCount > poseJumpLimit;
  if (excessiveJumps) {
    const auto detected = std::to_string(global.poseJumpCount) + " detected pose jumps";
    // With 2 severe jumps among 9 the text reads "2 severe of 9 detected pose jumps", and without
    // severe ones "9 detected pose jumps".
    const auto detail = severeJumps >= 1 ? std::to_string(severeJumps) + " severe of " + detected : detected;
    issues.push_back(blockingIssue("EXCESSIVE_POSE_JUMPS", Dimension::safety,
                                   "The camera trajectory is not trustworthy: " + detail + "."));
    // Fragmentation is raised only along with too many jumps; many components alone do not block
    // here.
    if (global.strongGraphComponentCount > componentLimit)
      issues.push_back(blockingIssue("FRAGMENTED_POSE_TRAJECTORY", Dimension::safety,
                                     "The pose trajectory is fragmented across " +
                                         std::to_string(global.strongGraphComponentCount) +
                                         " strong graph components."));
  }
  if (!weakImages.empty()) {
    // The issue's id list holds image names from the report here, whereas the coverage issues hold
    // ids from the manifest.
    std::vector<std::string> names;
    for (const auto& image : weakImages) names.push_back(image.imageName);
    issues.push_back(blockingIssue("SEVERELY_WEAK_REGISTERED_IMAGES", Dimension::safety,
                                   std::to_string(weakImages.size()) +
                                       " registered image(s) have critically weak geometric support.",
                                   std::move(names)));
  }
  if (!weakSegments.empty())
    issues.push_back(blockingIssue("SEVERE_WEAK_SEGMENTS", Dimension::safety,
                                   std::to_string(weakSegments.size()) +
                                       " registered segment(s) have critically weak or inconsistent support."));
  for (const auto& warning : report->warnings) {
    if (warning.severity != ReconstructionHealthWarningSeverity::critical) continue;
    // A critical pose-jump warning follows the policy's limit, so it is dropped while the number
    // of jumps is still allowed.
    if (warning.reasonCode == Code::poseJump && !excessiveJumps) continue;
    // A critical warning of bad registration blocks only if point density or overall health is
    // critically low as well. A figure that is not a number makes its comparison false and so does
    // not count as low.
    if (warning.reasonCode == Code::possibleBadRegistration &&
        !(density < criticalDensity || global.overallHealthScore < policy.criticalMinimumHealthScore))
      continue;
    auto id = "CRITICAL_" + std::string(reasonCodeText(warning.reasonCode));
    // Each reason code gives one issue: when several critical warnings share a code, the message
    // of the first is kept.
    if (std::any_of(issues.begin(), issues.end(), [&](const auto& issue) { return issue.id == id; })) continue;
    issues.push_back(blockingIssue(std::move(id), Dimension::safety, warning.message));
  }

  // The figures are filled in whether or not they raised an issue, so a model that passes still
  // shows its jumps and components.
  safety.poseJumpCount = global.poseJumpCount;
  safety.severePoseJumpCount = severeJumps;
  safety.strongGraphComponentCount = global.strongGraphComponentCount;
  safety.severeWeakRegisteredImageCount = static_cast<std::int64_t>(weakImages.size());
  safety.severeWeakSegmentCount = static_cast<std::int64_t>(weakSegments.size());
  return safety;
}

ReconstructionQualityEvaluation evaluateCandidateQuality(const std::optional<ReconstructionHealthReport>& report,
                                                         const ReconstructionDecisionPolicy& policy) {
  ReconstructionQualityEvaluation quality;
  // No issue is raised for the missing report, so an empty issue list alone does not mean good
  // quality.
  if (!report) return quality;
  const auto& global = report->global;
  quality.overallHealthScore = global.overallHealthScore;
  quality.sparsePointCount = global.sparsePointCount;
  quality.observationCount = global.observationCount;
  quality.averageObservationsPerRegisteredImage = global.averageObservationsPerImage;
  // Uses the same helper as the safety check, so both judge the same density.
  quality.sparsePointsPerRegisteredImage = sparseDensity(global);
  quality.meanTrackLength = global.meanTrackLength;
  quality.medianTrackLength = global.medianTrackLength;
  quality.meanReprojectionError = global.meanReprojectionError;
  quality.p90ReprojectionError = global.p90ReprojectionError;
  quality.fragileConnectionCount = global.fragileConnectionCount;
  // Strict comparisons: a figure that is not a number raises nothing.
  if (quality.overallHealthScore < policy.normalMinimumHealthScore)
    quality.issues.push_back(
        qualityWarning("BELOW_NORMAL_HEALTH", "Overall health is below the normal-outcome quality floor."));
  if (quality.sparsePointsPerRegisteredImage < policy.normalMinimumSparsePointsPerRegisteredImage)
    quality.issues.push_back(qualityWarning("BELOW_NORMAL_SPARSE_DENSITY",
                                            "Sparse point density is below the normal-outcome quality floor."));
  if (quality.medianTrackLength < policy.normalMinimumMedianTrackLength)
    quality.issues.push_back(
        qualityWarning("BELOW_NORMAL_TRACK_LENGTH", "Median track length is below the normal-outcome quality floor."));
  return quality;
}

}  // namespace ot
