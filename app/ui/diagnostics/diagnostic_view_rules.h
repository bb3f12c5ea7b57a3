#pragma once
// The report screens' rules as plain functions: the outcome header's symbols, colours and body
// text, the capture kind symbols, the picker's shown source and the adaptive card grid.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/ui/diagnostics/diagnostic_report.h"

namespace ot {

// The platform's standard state colours; the views map them to the theme's colours.
enum class DiagnosticStateColor { green, orange, red, blue };

struct DiagnosticCardLook {
  std::string_view symbol;
  DiagnosticStateColor color = DiagnosticStateColor::green;
  bool operator==(const DiagnosticCardLook&) const = default;
};

std::string_view stateColorName(DiagnosticStateColor color);
DiagnosticCardLook outcomeCardLook(const ReconstructionDiagnosticReport& report);
DiagnosticCardLook trainingCardLook(const ReconstructionDiagnosticReport& report);
// `nextStep` for automatic training of a report that is not legacy, otherwise `recommendation`.
const std::string& trainingCardBody(const ReconstructionDiagnosticReport& report);

std::string_view sourceKindSymbol(ReconstructionInputSourceKind kind);

// The source a report opens on: the first with something to tell (a place to check, a file left
// out), so that what its head says is listed below it is; else the first; -1 without any.
int firstShownSourceIndex(const ReconstructionDiagnosticReport& report);
// The source whose id matches (the first of equal ids), else firstShownSourceIndex.
int shownSourceIndex(const ReconstructionDiagnosticReport& report, std::string_view selectedID);

// Columns of an adaptive grid: as many as fit at `minimum` wide with `spacing` between them, at
// least one; `columnWidth` is each column's width, at most `maximum`.
struct AdaptiveColumns {
  int count = 1;
  double columnWidth = 0;
  bool operator==(const AdaptiveColumns&) const = default;
};
AdaptiveColumns adaptiveColumns(double width, double minimum, double maximum, double spacing);

}  // namespace ot
