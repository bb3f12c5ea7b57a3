#pragma once
// The argument lists of the tool's subcommands as the pipeline builds them, flag by flag, with
// their worker counts and GPU switches; the view-graph calibration step; the bookkeeping of
// planned pairs against the run's telemetry and budget. The lists name the tool's current
// options; the runner's dialect translates them for an older tool at launch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/platform/host_info.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"
#include "app/reconstruction/records/run_options.h"

namespace ot {

// min((processors + 1) / 2, cap) with cap 6 from 16 GiB, 5 from 12 GiB, else 4; 1 without processors.
std::string featureExtractionThreadCount(const HostInfo& host = systemHostInfo());

// One camera for every image only where `featureExtractorUsesSingleCamera` allows it.
std::vector<std::string> featureExtractorArguments(const std::filesystem::path& database,
                                                   const std::filesystem::path& imageFolder,
                                                   const ReconstructionCameraGroupPlan& cameraPlan,
                                                   const ReconstructionRunOptions& options,
                                                   const HostInfo& host = systemHostInfo());
// `mode` must be resolved (not automatic).
std::vector<std::string> matcherArguments(const std::filesystem::path& database, bool guidedMatching,
                                          std::int64_t sequenceOverlap, ReconstructionMatchingMode mode,
                                          const HostInfo& host = systemHostInfo());
std::vector<std::string> viewGraphCalibratorArguments(const std::filesystem::path& database);
// The incremental table for mapperMode incremental, the global table otherwise.
std::vector<std::string> mapperArguments(const std::filesystem::path& database, const std::filesystem::path& imageFolder,
                                         const std::filesystem::path& output,
                                         const std::optional<std::filesystem::path>& imageList,
                                         const ReconstructionRunOptions& options, bool withMatchAndTrackMinimums,
                                         const HostInfo& host = systemHostInfo());
// The pair-list import of the pair-graph ablation.
std::vector<std::string> pairImportArguments(const std::filesystem::path& database,
                                             const std::filesystem::path& matchList,
                                             const HostInfo& host = systemHostInfo());

double calibratorDurationEstimate(std::int64_t imageCount, std::int64_t pairCount, bool fullEstimate);

void runViewGraphCalibrator(const ReconstructionRunContext& context, const std::filesystem::path& executable,
                            const std::filesystem::path& database, std::int64_t imageCount,
                            std::int64_t plannedPairCount, bool fullEstimate, const std::string& title,
                            const ReconstructionEventHandler& onEvent, double progressEnd, double progressStart,
                            const CancellationToken& cancellation = {});

// Records the plan's pairs and checks the run's cumulative planned pairs against the budget.
// Throws ReconstructionResourceBudgetViolation (pairCount).
void notePlannedPairs(const ReconstructionRunContext& context, const ReconstructionPairPlan& plan);

std::vector<std::string> fileNames(const std::vector<std::filesystem::path>& urls);
// "pair=<smaller name>|<larger name>|<reason>" per evidence, in input order.
std::vector<std::string> canonicalPairKeys(const std::vector<ReconstructionPlannedPairEvidence>& pairs);

}  // namespace ot
