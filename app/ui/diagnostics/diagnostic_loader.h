#pragma once
// Finds a project's stored run reports in its promoted reconstruction folder, reads whichever
// exist (each through the size-capped file reader, decoded by the record's own strict decoder)
// and builds the diagnostic report from them. Stateless; every call starts from the disk.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/records/described_error.h"
#include "app/ui/diagnostics/diagnostic_report.h"

namespace ot {

enum class DiagnosticReportLoaderErrorCase { unreadableManifest, unreadableDecision, unreadableHealth };

// The description is the sentence shown to the user; `underlying` names what went wrong and is
// only logged.
class DiagnosticReportLoaderError : public DescribedError<DiagnosticReportLoaderErrorCase> {
 public:
  DiagnosticReportLoaderError(Case kind, std::string underlying);
  const std::string& underlying() const noexcept { return underlying_; }

 private:
  std::string underlying_;
};

// Reports larger than this are refused rather than read into memory.
inline constexpr std::size_t kMaxDiagnosticReportFileBytes = std::size_t{512} << 20;

namespace ReconstructionDiagnosticReportLoader {

// Nothing when the manifest, the decision report and the health report are all missing.
// Throws DiagnosticReportLoaderError for a present manifest, decision or health report that cannot
// be read or decoded; an unreadable observability report is left out instead.
std::optional<ReconstructionDiagnosticReport> load(const std::filesystem::path& projectFolder);

// Whether anything (file or folder) exists at the relative path inside the project folder.
bool projectFileExists(std::string_view relativePath, const std::filesystem::path& projectFolder);

// True when one of the four report files exists. Reads nothing.
bool hasDiagnosticArtifacts(const std::filesystem::path& projectFolder);

// "<output>/diagnostics/<run>/candidates/<selected>/sparse" when it exists. Throws the decision
// report's read or decoding error unchanged.
std::optional<std::filesystem::path> selectedCandidateSparseModelURL(const std::filesystem::path& projectFolder);

}  // namespace ReconstructionDiagnosticReportLoader

// The project's stored health report, read and decoded like the loader does; none when there is
// no file or it cannot be read or decoded (the review judges its photos without it then).
std::optional<ReconstructionHealthReport> loadProjectHealthReport(const std::filesystem::path& projectFolder);

}  // namespace ot
