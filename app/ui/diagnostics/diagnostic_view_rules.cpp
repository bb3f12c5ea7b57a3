/*
 * Works out what the report screens show, through plain functions that keep no state. The two card
 * looks test the special states first (legacy, no outcome, a normal outcome with remarks) and only
 * then read the plain enumeration. The source picker falls back from a wanted id to the first
 * source with details, then to the first of all. The switches have no default, and the empty
 * return after each one only serves a value outside the enumeration.
 */
#include "app/ui/diagnostics/diagnostic_view_rules.h"

#include <algorithm>
#include <cmath>

#include "app/ui/diagnostics/diagnostic_texts.h"

namespace ot {

std::string_view stateColorName(DiagnosticStateColor color) {
  switch (color) {
    case DiagnosticStateColor::green: return "green";
    case DiagnosticStateColor::orange: return "orange";
    case DiagnosticStateColor::red: return "red";
    case DiagnosticStateColor::blue: return "blue";
  }
  return {};
}

DiagnosticCardLook outcomeCardLook(const ReconstructionDiagnosticReport& report) {
  using C = DiagnosticStateColor;
  // The switch below dereferences the outcome, so a report without one has to leave here. Legacy
  // matters only in this case: once an outcome is set, `isLegacy` no longer changes this card.
  if (!report.outcome)
    return report.isLegacy ? DiagnosticCardLook{"clock.arrow.circlepath", C::blue}
                           : DiagnosticCardLook{"xmark.octagon.fill", C::red};
  // The card keeps to its headline: a normal outcome that left photos out says areas are missing;
  // one with photos to check or files left out is whole, but asks for a look.
  const NormalOutcomeRemarks remarks = report.normalOutcomeRemarks();
  // Tested before the switch, which would give a normal outcome the green seal whatever its
  // remarks. With 2 photos not placed the card is the orange half circle; with 0 of them and
  // another remark the seal stays and only its colour changes.
  if (normalOutcomeHasRemarks(report.outcome, report.fatalReason, remarks))
    return {remarks.photosNotPlaced > 0 ? "circle.lefthalf.filled" : "checkmark.seal.fill", C::orange};
  switch (*report.outcome) {
    case ReconstructionOutcome::normal: return {"checkmark.seal.fill", C::green};
    case ReconstructionOutcome::usablePartial: return {"circle.lefthalf.filled", C::orange};
    case ReconstructionOutcome::notRecommended: return {"exclamationmark.triangle.fill", C::orange};
    case ReconstructionOutcome::unsafe: return {"exclamationmark.octagon.fill", C::red};
  }
  return {};
}

DiagnosticCardLook trainingCardLook(const ReconstructionDiagnosticReport& report) {
  using C = DiagnosticStateColor;
  // Legacy wins over `trainingAvailability`, whatever that holds, and `trainingCardBody` tests it
  // first as well, so that symbol and text agree.
  if (report.isLegacy) return {"arrow.clockwise.circle.fill", C::blue};
  switch (report.trainingAvailability) {
    case DiagnosticTrainingAvailability::automatic: return {"checkmark.circle.fill", C::green};
    case DiagnosticTrainingAvailability::confirmationRequired: return {"eye.circle.fill", C::orange};
    case DiagnosticTrainingAvailability::overrideRequired: return {"exclamationmark.triangle.fill", C::red};
    case DiagnosticTrainingAvailability::unavailable: return {"arrow.clockwise.circle.fill", C::red};
  }
  return {};
}

// The result refers to a string inside `report`, so it must not be kept longer than the report.
const std::string& trainingCardBody(const ReconstructionDiagnosticReport& report) {
  if (!report.isLegacy && report.trainingAvailability == DiagnosticTrainingAvailability::automatic)
    return report.nextStep;
  return report.recommendation;
}

std::string_view sourceKindSymbol(ReconstructionInputSourceKind kind) {
  switch (kind) {
    case ReconstructionInputSourceKind::video: return "video";
    case ReconstructionInputSourceKind::imageFolder: return "folder";
    case ReconstructionInputSourceKind::imageFile: return "photo";
    case ReconstructionInputSourceKind::mixed: return "photo.stack";
  }
  return {};
}

int firstShownSourceIndex(const ReconstructionDiagnosticReport& report) {
  if (report.sources.empty()) return -1;
  for (std::size_t i = 0; i < report.sources.size(); ++i)
    if (report.sources[i].hasDetails()) return static_cast<int>(i);
  // Index 0 exists here, because an empty list has already left with -1.
  return 0;
}

// An id that matches no source is no error. The result can still be -1 when there are no sources,
// so test it before indexing.
int shownSourceIndex(const ReconstructionDiagnosticReport& report, std::string_view selectedID) {
  for (std::size_t i = 0; i < report.sources.size(); ++i)
    if (report.sources[i].id == selectedID) return static_cast<int>(i);
  return firstShownSourceIndex(report);
}

AdaptiveColumns adaptiveColumns(double width, double minimum, double maximum, double spacing) {
  width = std::max(width, 0.0);
  // n columns take n * minimum + (n - 1) * spacing, hence one spacing added on both sides of the
  // division. Width 500, minimum 150 and spacing 10 give 510 / 160 = 3.19, so 3 columns of (500 -
  // 20) / 3 = 160. `minimum + spacing` must be above 0.
  const int count = std::max(1, static_cast<int>(std::floor((width + spacing) / (minimum + spacing))));
  const double share = (width - spacing * (count - 1)) / count;
  // A width below `minimum` still gives one column, which is then as narrow as the width.
  // `maximum` must not be negative, as std::clamp needs ordered bounds.
  return {count, std::clamp(share, 0.0, maximum)};
}

}  // namespace ot
