/*
 * Turns a health report and an input image count into a list of readable reasons against keeping
 * an attempt, then acts on that list according to the policy. The evaluation first derives ratios,
 * counts and two tolerances, next counts blocking critical warnings, and last appends the reasons
 * in a fixed order. Applying the gate joins the reasons into one log line, shows the first one as
 * the event's detail and, under the fail policy, throws with the same text. No state is kept
 * between calls.
 */
#include "app/reconstruction/records/acceptance_gate.h"

#include <algorithm>

#include "app/common/number_format.h"
#include "app/reconstruction/records/runner_error.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return text;
}

}  // namespace

// Most checks stand on their own, so one attempt can collect several reasons. Their order matters
// to applyAcceptanceGate, which shows the first as the headline.
std::vector<std::string> evaluateAcceptanceGate(const std::optional<ReconstructionHealthReport>& report,
                                                std::int64_t inputCount) {
  if (!report) return {"missing reconstruction health report"};
  const auto& global = report->global;
  // At least 1, so that an input count of 0 cannot divide by zero. The density below guards its
  // divisor the same way when no image is registered.
  const double inputs = static_cast<double>(std::max<std::int64_t>(inputCount, 1));
  const double registeredRatio = static_cast<double>(global.registeredImageCount) / inputs;
  const double strongRatio = static_cast<double>(global.largestStrongComponentImageCount) / inputs;
  const double density = static_cast<double>(global.sparsePointCount) /
                         static_cast<double>(std::max<std::int64_t>(global.registeredImageCount, 1));
  // The limit is inclusive: 120 images are judged by the small-set rules, 121 by the large-set
  // rules.
  const bool small = inputCount <= 120;
  const std::int64_t poseJumpLimit = small ? 2 : 4;
  const auto jumps = global.poseJumpCount;
  // Both signs are needed. With 100 inputs, 3 jumps and 5 components count as fragmented, while 3
  // jumps and 4 components do not.
  const bool fragmented = jumps > poseJumpLimit && global.strongGraphComponentCount > (small ? 4 : 6);
  const auto severeJumps = severePoseJumpCount(*report);
  const auto weakImageCount = severelyWeakRegisteredImages(*report).size();
  const bool weakImages = weakImageCount > 0;
  const auto severeSegments = severeWeakRegisteredSegments(*report);
  // Either of these codes in the global list switches off both tolerances below, however good the
  // other numbers are.
  const bool tolerancesAllowed = !hasReasonCode(global.reasonCodes, Code::localPoseInconsistency) &&
                                 !hasReasonCode(global.reasonCodes, Code::possibleBadRegistration);
  const bool clean = severeJumps == 0 && !weakImages && severeSegments.empty();
  // Excuses a high jump count when the rest of the model is strong. For 100 inputs, 3 jumps pass
  // with a strong component of 90 images, a density of 170 and health 0.60, given no severe
  // findings. The lower bounds of 3 and 5 jumps match poseJumpLimit + 1 and the jump checks
  // further down, so these numbers must change together.
  const bool poseJumpTolerance =
      tolerancesAllowed && clean && !fragmented && global.overallHealthScore >= 0.55 &&
      (small ? jumps >= 3 && strongRatio >= 0.88 && density >= 160 : jumps >= 5 && strongRatio >= 0.78 && density >= 150);
  // Lets a large set pass with a strong ratio down to 0.60 and a density down to 50. For example,
  // 200 inputs with 184 registered (0.92), 130 in the strong component (0.65) and density 55 get
  // neither of those two reasons if the other conditions hold. It needs at most 4 jumps, so it
  // never applies together with poseJumpTolerance.
  const bool largeRelaxation = tolerancesAllowed && !small && registeredRatio >= 0.9 && strongRatio >= 0.6 &&
                               jumps <= 4 && clean && global.overallHealthScore >= 0.58 && density >= 50 &&
                               global.medianTrackLength >= 3.0;

  std::int64_t blockingWarnings = 0;
  for (const auto& warning : report->warnings) {
    if (warning.severity != ReconstructionHealthWarningSeverity::critical) continue;
    switch (warning.reasonCode) {
      case Code::poseJump:
        if (jumps > poseJumpLimit && !poseJumpTolerance) ++blockingWarnings;
        break;
      // Counts only when the global list carries the code too; a warning without it does not
      // block.
      case Code::localPoseInconsistency:
        if (hasReasonCode(global.reasonCodes, Code::localPoseInconsistency)) ++blockingWarnings;
        break;
      // Blocks only when low health or low density backs the warning up. largeRelaxation is not
      // consulted here, so a density of 55 in a large set still blocks.
      case Code::possibleBadRegistration:
        if (global.overallHealthScore < 0.45 || density < (small ? 80 : 70)) ++blockingWarnings;
        break;
      // Any other critical code blocks, including one added later without a case of its own.
      default:
        ++blockingWarnings;
    }
  }

  std::vector<std::string> reasons;
  // Applies to both sizes, so a small set at 0.75 gets this reason and the small-set one, while
  // one at 0.85 gets only the latter.
  if (registeredRatio < 0.80) reasons.push_back("registered/input " + formatFixed(registeredRatio, 2) + " is below 0.80");
  if (small) {
    if (registeredRatio < 0.90)
      reasons.push_back("small-set registered/input " + formatFixed(registeredRatio, 2) + " is below 0.90");
    if (strongRatio < 0.88)
      reasons.push_back("small-set strong-component/input " + formatFixed(strongRatio, 2) + " is below 0.88");
    // A severe jump makes clean false and so rules out the tolerance; the text then names the
    // severe share, such as "1 of 3".
    if (jumps >= 3 && !poseJumpTolerance)
      reasons.push_back(severeJumps >= 1 ? "small-set severe pose jumps: " + formatInteger(severeJumps) + " of " +
                                               formatInteger(jumps)
                                         : "small-set pose jumps: " + formatInteger(jumps));
  } else {
    if (strongRatio < 0.78 && !largeRelaxation)
      reasons.push_back("strong-component/input " + formatFixed(strongRatio, 2) + " is below 0.78");
    if (jumps >= 5 && !poseJumpTolerance)
      reasons.push_back(severeJumps >= 1 ? "severe pose jumps: " + formatInteger(severeJumps) + " of " + formatInteger(jumps)
                                         : "pose jumps: " + formatInteger(jumps));
  }
  if (fragmented)
    reasons.push_back("fragmented pose trajectory: " + formatInteger(global.strongGraphComponentCount) +
                      " strong graph components with " + formatInteger(jumps) + " pose jumps");
  if (blockingWarnings > 0) reasons.push_back("blocking critical warnings: " + formatInteger(blockingWarnings));
  if (weakImageCount > 0)
    reasons.push_back("severely weak registered images: " + formatInteger(static_cast<std::int64_t>(weakImageCount)));
  if (!severeSegments.empty())
    reasons.push_back("severe weak registered segments: " +
                      formatInteger(static_cast<std::int64_t>(severeSegments.size())));
  if (global.overallHealthScore < 0.45)
    reasons.push_back("health " + formatFixed(global.overallHealthScore, 2) + " is below 0.45");
  if (hasReasonCode(global.reasonCodes, Code::localPoseInconsistency)) reasons.push_back("local pose inconsistency");
  // A median of exactly 0 gives no reason here.
  if (global.medianTrackLength > 0 && global.medianTrackLength < 2.5)
    reasons.push_back("median track length " + formatFixed(global.medianTrackLength, 2) + " is below 2.5");
  if (small && density < 80)
    reasons.push_back("sparse points per registered image " + formatFixed(density, 1) + " is below 80");
  else if (!small && density < 70 && !largeRelaxation)
    reasons.push_back("sparse points per registered image " + formatFixed(density, 1) + " is below 70");
  return reasons;
}

void applyAcceptanceGate(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                         ReconstructionAcceptancePolicy policy, const ReconstructionEventHandler& onEvent) {
  // Returns before evaluating, so a disabled gate sends no event even for a missing report.
  if (policy == ReconstructionAcceptancePolicy::disabled) return;
  const auto reasons = evaluateAcceptanceGate(report, inputCount);
  if (reasons.empty()) return;
  const auto message = "Acceptance gate: " + joined(reasons, "; ");
  const auto now = std::chrono::system_clock::now();
  const bool fail = policy == ReconstructionAcceptancePolicy::fail;
  // Sent before the throw, so a listener gets the reasons under the fail policy too. An empty
  // handler is skipped, but the throw below still happens.
  if (onEvent)
    onEvent({.progress = 0.94,
             .detail = fail ? "Reconstruction rejected" : "Reconstruction needs review",
             .logLine = message,
             .subprocess = ReconstructionSubprocessProgress{.id = "acceptance-gate",
                                                            .stage = ReconstructionProcessStage::issue,
                                                            .title = "Acceptance gate",
                                                            .detail = reasons.front(),
                                                            .fraction = 1.0,
                                                            .startedAt = now,
                                                            .updatedAt = now}});
  if (fail) throw ReconstructionRunnerError::acceptanceGateFailed(message);
}

}  // namespace ot
