#pragma once
// Every sentence the diagnostic report says to the user about codes and states. Each table is
// a switch without a default, so a new case of a stored enumeration cannot build without words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"
#include "app/ui/diagnostics/diagnostic_report.h"

namespace ot {

struct DiagnosticOutcomeTexts {
  std::string title;
  std::string summary;
  std::string recommendationTitle;
  std::string recommendation;
  std::string nextStep;
  DiagnosticTrainingAvailability trainingAvailability = DiagnosticTrainingAvailability::automatic;
  bool operator==(const DiagnosticOutcomeTexts&) const = default;
};

DiagnosticOutcomeTexts outcomeTexts(std::optional<ReconstructionOutcome> outcome,
                                    std::optional<ReconstructionFatalDecisionReason> fatalReason, bool isLegacy);

// The texts of a report on an imported COLMAP dataset: no run of ours judged it, but it is no
// earlier run's result to rebuild either; it trains as it is.
// `filesLeftOut`: the import left entries of the dataset out, which the report lists.
// `photosToCheck`: the report shows photos to look over; without them it points to what it does
// show.
DiagnosticOutcomeTexts importedDatasetTexts(bool filesLeftOut = false, bool photosToCheck = false);

// The texts of the report's head: `outcomeTexts`, and for a normal outcome with remarks a head
// that tells of them. Photos not placed leave areas missing: the headline of the outcome that
// names them. Photos to check and files left out leave the scene whole: the normal headline, with
// a summary that names them. Training texts stay those of a normal outcome (it trains without
// asking).
DiagnosticOutcomeTexts reportHeadTexts(std::optional<ReconstructionOutcome> outcome,
                                       std::optional<ReconstructionFatalDecisionReason> fatalReason, bool isLegacy,
                                       const NormalOutcomeRemarks& remarks);
// Whether that head is other than the normal outcome's own: then its card is orange, and with
// photos not placed it shows the partial outcome's symbol.
bool normalOutcomeHasRemarks(std::optional<ReconstructionOutcome> outcome,
                             std::optional<ReconstructionFatalDecisionReason> fatalReason,
                             const NormalOutcomeRemarks& remarks);

// The first evidence text, or the sentence of the state.
std::string stateExplanation(DiagnosticItemState state, const std::vector<std::string>& evidence);
std::string_view stateText(DiagnosticItemState state);
// Exact, case-sensitive codes; any other code asks for a quick review.
std::string_view selectionReasonText(std::string_view code);
std::string_view healthReasonText(ReconstructionHealthReasonCode code);
std::vector<std::string> measuredEvidenceTexts(const std::optional<ReconstructionInputQualitySignals>& signals,
                                               const std::vector<std::string>& selectionReasons);
// 0 or below gives "0%"; above 1 counts as 1; rounded half away from zero.
std::string measuredPercentText(double score);
std::string_view safetyIssueText(std::string_view issueID);

}  // namespace ot
