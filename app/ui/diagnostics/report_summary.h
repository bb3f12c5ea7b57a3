#pragma once
// The least of the diagnostic report container: the lines that summarise a project's stored
// health report, or the one message that stands in for it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/health/health_records.h"

namespace ot {

struct DiagnosticReportSummary {
  std::string title;                 // "Reconstruction health"
  std::optional<std::string> message;  // stands alone when there is nothing to summarise
  std::vector<std::pair<std::string, std::string>> rows;  // label, value
  std::vector<std::string> warnings;
};

// Reads "Reconstruction/GLOMAP/health/reconstruction-health.json" of the project; none when
// there is no file or it does not decode.
std::optional<ReconstructionHealthReport> loadProjectHealthReport(const std::filesystem::path& projectFolder);

DiagnosticReportSummary summarizeDiagnosticReport(const std::optional<std::filesystem::path>& projectFolder,
                                                  const std::optional<ReconstructionHealthReport>& report);

}  // namespace ot
