#pragma once
// Rules over a health report used around a run: the weakest images of a pose clean-up attempt,
// the registration of a candidate's inputs, the benchmark's health summary and the report file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/records/benchmark_records.h"

namespace ot {

// The weakest registered images, best first, at most the repair budget minus those already
// excluded.
std::vector<std::string> collectHealthRepairCandidates(const ReconstructionHealthReport& report, std::int64_t inputCount,
                                                       const std::set<std::string>& excluded);

// The names of the model's coherent core (its largest strong component).
std::set<std::string> coherentImageNames(const ReconstructionHealthReport& report);
// Sets the registration status of the eligible staged inputs from the report; without a report
// they become omitted.
ReconstructionInputManifest annotateInputManifest(ReconstructionInputManifest manifest,
                                                  const std::optional<ReconstructionHealthReport>& report);

ReconstructionBenchmarkHealthSummary makeBenchmarkHealthSummary(const ReconstructionHealthReport& report);

// Writes the report as a run's JSON artifact (atomically, the report's own file form).
void writeHealthReportJSON(const ReconstructionHealthReport& report, const std::filesystem::path& file);

}  // namespace ot
