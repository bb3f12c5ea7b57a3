/*
 * Turns health reports into numbers that rank reconstruction attempts, and decides when an attempt
 * is good enough to stop or when a solver has failed. computeCandidateScore starts from
 * healthComparisonScore and adds terms measured against the input count. preferredSharedCandidate
 * compares two attempts already scored and falls back to raw counts when the scores are close. The
 * functions share no state, and those taking an optional report have an answer for its absence.
 */
#include "app/reconstruction/records/scoring.h"

#include <algorithm>
#include <cmath>

#include "app/common/cancellation.h"
#include "app/common/number_format.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/runner_error.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

// The floor of 1 keeps the ratios below finite for a report with no registered images.
double registeredOf(const ReconstructionHealthReport& report) {
  return static_cast<double>(std::max<std::int64_t>(report.global.registeredImageCount, 1));
}

// Sparse points per registered image: 12000 points over 100 images give 120.
double densityOf(const ReconstructionHealthReport& report) {
  return static_cast<double>(report.global.sparsePointCount) / registeredOf(report);
}

double inputsOf(std::int64_t inputCount) { return static_cast<double>(std::max<std::int64_t>(inputCount, 1)); }

}  // namespace

// The sum is not clamped, so penalties can take a poor report below zero, and thus below the 0
// given for a missing report.
double healthComparisonScore(const std::optional<ReconstructionHealthReport>& report) {
  if (!report) return 0;
  const auto& global = report->global;
  const double registered = registeredOf(*report);
  const auto inconsistent = std::count_if(report->images.begin(), report->images.end(), [](const auto& image) {
    return hasReasonCode(image.reasonCodes, Code::localPoseInconsistency);
  });
  // An image that lies in a severe segment and is also severely weak by itself is charged by both
  // terms below.
  std::int64_t segmentImages = 0;
  for (const auto& segment : severeWeakRegisteredSegments(*report)) segmentImages += segment.imageCount;
  double score = global.overallHealthScore;
  score += 0.35 * global.largestStrongComponentRatio;
  // The bonus stops growing at 500 observations per image: 250 add 0.09, and 500 or more add 0.18.
  score += 0.18 * std::min(global.averageObservationsPerImage / 500.0, 1.0);
  score += -0.28 * (static_cast<double>(inconsistent) / registered);
  score += -0.35 * (static_cast<double>(severelyWeakRegisteredImages(*report).size()) / registered);
  score += -0.3 * (static_cast<double>(segmentImages) / registered);
  // Pose jumps count in absolute terms, unlike the neighbouring penalties: ten jumps cost 0.15
  // whatever the size of the set.
  score += -0.015 * static_cast<double>(global.poseJumpCount);
  score += -0.18 * (static_cast<double>(report->suspiciousImages.size()) / registered);
  return score;
}

double computeCandidateScore(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                             bool sequenceInput) {
  if (!report) return 0;
  const auto& global = report->global;
  const double inputs = inputsOf(inputCount);
  const double registeredRatio = static_cast<double>(global.registeredImageCount) / inputs;
  const auto critical = std::count_if(report->warnings.begin(), report->warnings.end(), [](const auto& warning) {
    return warning.severity == ReconstructionHealthWarningSeverity::critical;
  });
  double score = healthComparisonScore(report);
  // The registered ratio works twice, here as a bonus and below as a penalty for what is missing.
  // With 80 of 100 images that is 0.384 - 0.084 = 0.30.
  score += 0.48 * registeredRatio;
  score += 0.28 * (static_cast<double>(global.largestStrongComponentImageCount) / inputs);
  // Sequences reach the full density bonus earlier: 210 points per image already earn 0.1 there,
  // while other inputs need 260.
  score += 0.2 * std::min(densityOf(*report) / (sequenceInput ? 420.0 : 520.0), 1.0);
  score += -0.42 * (1 - registeredRatio);
  score += -0.03 * static_cast<double>(critical);
  return score;
}

bool preferredSharedCandidate(const ReconstructionAutomaticSharedCandidateSelection& candidate,
                              const ReconstructionAutomaticSharedCandidateSelection& current, std::int64_t inputCount) {
  if (std::fabs(candidate.score - current.score) > 0.015) return candidate.score > current.score;
  const auto& a = candidate.healthReport;
  const auto& b = current.healthReport;
  if (a.global.registeredImageCount != b.global.registeredImageCount)
    return a.global.registeredImageCount > b.global.registeredImageCount;
  const double densityA = densityOf(a), densityB = densityOf(b);
  // Density decides only when the gap exceeds 30 points per image; smaller gaps pass on to the
  // strong component.
  if (std::fabs(densityA - densityB) > 30) return densityA > densityB;
  const double inputs = inputsOf(inputCount);
  return static_cast<double>(a.global.largestStrongComponentImageCount) / inputs >
         static_cast<double>(b.global.largestStrongComponentImageCount) / inputs;
}

bool meetsAutomaticStopThreshold(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                                 bool sequenceLike) {
  if (!report) return false;
  const auto& global = report->global;
  const double inputs = inputsOf(inputCount);
  const double registeredRatio = static_cast<double>(global.registeredImageCount) / inputs;
  const double strongRatio = static_cast<double>(global.largestStrongComponentImageCount) / inputs;
  struct Row {
    double registered, strong;
    std::int64_t jumps;
  };
  // The limits depend on input kind and size. In a sequence of 32 inputs, 29 registered (0.906)
  // meet the 0.90 and 28 (0.875) do not. At 121 inputs a sequence moves to the looser last row,
  // which also allows three pose jumps.
  Row row{};
  if (sequenceLike)
    row = inputCount <= 32 ? Row{0.90, 0.90, 1} : inputCount <= 120 ? Row{0.94, 0.90, 1} : Row{0.86, 0.78, 3};
  else
    row = inputCount <= 120 ? Row{0.98, 0.90, 1} : Row{0.82, 0.78, 3};
  // Every condition must hold. The lists of weak images and segments come last, so they are built
  // only when the plain comparisons have passed.
  return registeredRatio >= row.registered && strongRatio >= row.strong && global.poseJumpCount <= row.jumps &&
         global.overallHealthScore >= 0.78 && densityOf(*report) >= (sequenceLike ? 180 : 160) &&
         !hasReasonCode(global.reasonCodes, Code::localPoseInconsistency) &&
         severelyWeakRegisteredImages(*report).empty() && severeWeakRegisteredSegments(*report).empty();
}

// The score is printed as given, not computed again. The input count is also printed unchanged,
// while the ratio uses the floor of 1, so 0 of 0 reads "0/0 (0.00)".
std::string candidateScoreSummary(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                                  double score) {
  if (!report) return "score " + formatFixed(score, 3) + ", missing health report";
  const auto& global = report->global;
  return "score " + formatFixed(score, 3) + ", registered " + formatInteger(global.registeredImageCount) + "/" +
         formatInteger(inputCount) + " (" +
         formatFixed(static_cast<double>(global.registeredImageCount) / inputsOf(inputCount), 2) + "), sparse " +
         formatInteger(global.sparsePointCount) + ", sparse/reg " + formatFixed(densityOf(*report), 1) + ", health " +
         formatFixed(global.overallHealthScore, 3) + ", pose jumps " + formatInteger(global.poseJumpCount);
}

// Rethrowing is how the type behind an exception_ptr is found; the catch-all below keeps anything
// from escaping.
bool isSolveFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    // A cancelled run tells nothing about whether the solve would have worked.
    return false;
  } catch (const ReconstructionRunnerError& runnerError) {
    if (runnerError.kind() == ReconstructionRunnerError::Case::emptySparseModel) return true;
    // Only a mapper that ran and failed counts. A mapper that could not start or timed out has
    // another kind and gives false, as do failed extraction and matching.
    return runnerError.kind() == ReconstructionRunnerError::Case::commandFailed &&
           (runnerError.text() == "global_mapper" || runnerError.text() == "mapper");
  } catch (...) {
    return false;
  }
}

}  // namespace ot
