/*
 * Turns a candidate's execution, or its failure, into an evaluation record under the built-in
 * policy. Both paths derive coverage from an input manifest and pass its eligible count to the
 * safety evaluation. A finished run also supplies its health report, a probe of the model on disk
 * and a score, whereas a failed one rebuilds the manifest from the project and passes no report.
 */
#include "app/reconstruction/judgement/candidate_evaluation.h"

#include <algorithm>
#include <chrono>

#include "app/media/capture/capture_media.h"
#include "app/reconstruction/evaluation/candidate_evaluators.h"
#include "app/reconstruction/records/input_manifest_builder.h"
#include "app/reconstruction/records/scoring.h"

namespace ot {

ReconstructionCandidateEvaluation evaluateCandidateExecution(const std::string& candidateID,
                                                             const ReconstructionCandidateExecution& execution,
                                                             const SparseModelProbe& probe) {
  const auto& policy = kBuiltInDecisionPolicy;
  const auto& report = execution.healthReport;
  auto coverage = evaluateCandidateCoverage(execution.inputManifest);
  // Copied out now because `coverage` is moved into the result before the score is computed from
  // this count.
  const auto eligible = coverage.eligibleStagedInputCount;
  bool readable = false;
  // The probe is supplied by the caller and may throw anything; that counts as an unreadable
  // model, so the rest of the evaluation still goes ahead.
  try {
    readable = probe(execution.sparseOutputURL);
  } catch (...) {
    readable = false;
  }
  const auto& sources = execution.inputManifest.sources;
  const bool hasVideoSource = std::any_of(sources.begin(), sources.end(), [](const auto& source) {
    return source.kind == ReconstructionInputSourceKind::video;
  });
  // The report is optional and is tested before it is read. One registered image, or two without a
  // sparse point, is not usable.
  const bool structurallyUsable =
      report && report->global.registeredImageCount >= 2 && report->global.sparsePointCount > 0;
  return {.candidateID = candidateID,
          .evaluatedAt = std::chrono::system_clock::now(),
          .hasReadableSparseModel = readable,
          .isStructurallyUsableForTraining = structurallyUsable && readable,
          .safety = evaluateCandidateSafety(report, eligible, policy),
          .coverage = std::move(coverage),
          .quality = evaluateCandidateQuality(report, policy),
          .resources = execution.resourceEvaluation,
          .telemetryScore = computeCandidateScore(report, eligible, hasVideoSource)};
}

ReconstructionEvaluatedAutomaticCandidate makeFailedCandidateEvaluation(const ReconstructionAutomaticCandidate& candidate,
                                                                        const OrvaleProject& project,
                                                                        const std::string& message) {
  const auto& policy = kBuiltInDecisionPolicy;
  // The items staging would have offered: photos and extracted frames, not the videos.
  auto items = makeCaptureMediaSnapshot(project.sources, project.url).items;
  // Videos are dropped before the manifest is built, so they do not enter the coverage counts as
  // items.
  std::erase_if(items, [](const CapturePreviewItem& item) { return item.kind != CapturePreviewItemKind::image; });
  auto manifest = makeInputManifest(project, items, {}, {}, std::chrono::system_clock::now());
  auto coverage = evaluateCandidateCoverage(manifest);
  // Starts from the unavailable state, since no resource result exists for a run that threw, and
  // adds the failure as a blocking issue.
  auto resources = ReconstructionResourceEvaluation::unavailable();
  resources.issues.push_back({.id = "CANDIDATE_EXECUTION_FAILED",
                              .dimension = ReconstructionEvaluationDimension::resource,
                              .severity = ReconstructionEvaluationSeverity::blocking,
                              .message = message});
  // Members are initialized in the order written, so safety reads the eligible count before
  // `coverage` is moved from. Swapping the two would read a moved-from object.
  ReconstructionCandidateEvaluation evaluation{
      .candidateID = candidate.id,
      .evaluatedAt = std::chrono::system_clock::now(),
      .hasReadableSparseModel = false,
      .isStructurallyUsableForTraining = false,
      .safety = evaluateCandidateSafety(std::nullopt, coverage.eligibleStagedInputCount, policy),
      .coverage = std::move(coverage),
      .quality = evaluateCandidateQuality(std::nullopt, policy),
      .resources = std::move(resources)};
  // The manifest can be moved here because coverage has already been derived from it.
  return {.candidate = candidate,
          .inputManifest = std::move(manifest),
          .evaluation = std::move(evaluation)};
}

}  // namespace ot
