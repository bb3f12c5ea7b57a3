#pragma once
// Builds the diagnostic report from a run's stored reports: sources and their items with a
// plain-language state, explanation and evidence, spans of neighbouring weak or left-out photos,
// the findings and the overview. Pure apart from the file-exists test that decides whether a
// photo has a thumbnail.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/ui/diagnostics/diagnostic_report.h"
#include "app/ui/diagnostics/image_health_map.h"

namespace ot {

// Answers whether something exists at a path relative to the project folder.
using ProjectFileExists = std::function<bool(std::string_view relativePath)>;

// Nothing when the manifest, the decision report and the health report are all absent.
// `imported`: the note of an imported COLMAP dataset, whose model the report then tells as
// imported, with what the import left out, while no decision report of a later run stands
// beside it.
std::optional<ReconstructionDiagnosticReport> buildDiagnosticReport(
    const std::optional<ReconstructionInputManifest>& manifest,
    const std::optional<ReconstructionDecisionReport>& decision,
    const std::optional<ReconstructionHealthReport>& health,
    const std::optional<ReconstructionObservabilityReport>& observability, const ProjectFileExists& fileExists,
    const std::optional<ImportedDatasetRecord>& imported = std::nullopt);

// "Reconstruction/GLOMAP/images/<name>" when the name is safe and the file exists. Refused:
// an empty name, a leading "/", a "." or ".." piece, a NUL; empty pieces ("a//b") are allowed.
std::optional<std::string> makeThumbnailRelativePath(const std::optional<std::string>& name,
                                                     const ProjectFileExists& fileExists);

DiagnosticItemState diagnosticItemState(const ReconstructionInputItem& item);

std::vector<ReconstructionDiagnosticReport::Span> makeSpans(std::vector<ReconstructionDiagnosticReport::Item> items);

std::vector<ReconstructionDiagnosticReport::Finding> makeFindings(
    const std::vector<ReconstructionDiagnosticReport::Source>& sources,
    const std::optional<ReconstructionInputManifest>& manifest,
    const std::optional<ReconstructionCandidateDecision>& selectedDecision,
    const std::optional<ReconstructionHealthReport>& health, std::optional<ReconstructionOutcome> outcome);

}  // namespace ot
