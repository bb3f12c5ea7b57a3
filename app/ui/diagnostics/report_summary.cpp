/*
 * Loads a project's stored health report and turns it into label and value rows. Loading reduces
 * failures to an empty optional, and the summary then answers with a message in place of rows, so
 * the two calls chain without error handling between them.
 */
#include "app/ui/diagnostics/report_summary.h"

#include <charconv>

#include "app/common/atomic_file.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/ui/diagnostics/diagnostic_loader.h"

namespace ot {
namespace {

// std::to_chars ignores the locale, so the decimal separator is a point everywhere.
std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
  return std::string(buffer, end);
}

}  // namespace

std::optional<ReconstructionHealthReport> loadProjectHealthReport(const std::filesystem::path& projectFolder) {
  const std::filesystem::path file = healthArtifactURLs(projectFolder).reportURL;
  std::error_code error;
  // With the error code overload a path that cannot be queried counts as no file instead of
  // throwing.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  try {
    return decodeHealthReportFile(readFile(file, kMaxDiagnosticReportFileBytes));
  } catch (const std::exception&) {
    // A file that fails to read or decode ends like a missing one, so the summary shows the same
    // message for both.
    return std::nullopt;
  }
}

DiagnosticReportSummary summarizeDiagnosticReport(const std::optional<std::filesystem::path>& projectFolder,
                                                  const std::optional<ReconstructionHealthReport>& report) {
  DiagnosticReportSummary summary{.title = "Reconstruction health"};
  // The project is tested before the report: without a folder the location message wins, even if a
  // report is given.
  if (!projectFolder) {
    summary.message = "The project location is unavailable.";
    return summary;
  }
  if (!report) {
    summary.message = "No diagnostic report has been written for this project yet.";
    return summary;
  }
  summary.rows.push_back({"Generated", formatIsoDate(report->generatedAt)});
  summary.rows.push_back({"Registered images", std::to_string(report->images.size())});
  summary.rows.push_back({"Suspicious images", std::to_string(report->suspiciousImages.size())});
  summary.rows.push_back({"Fragile connections", std::to_string(report->fragileConnections.size())});
  summary.rows.push_back({"Bad segments", std::to_string(report->badSegments.size())});
  double score = 0;
  for (const auto& image : report->images) score += image.healthScore;
  // Without images the row is left out, which also avoids dividing by zero. Scores 0.9 and 0.6
  // show as "0.75".
  if (!report->images.empty()) summary.rows.push_back({"Mean image health", fixed(score / report->images.size(), 2)});
  for (const auto& warning : report->warnings) summary.warnings.push_back(warning.message);
  return summary;
}

}  // namespace ot
