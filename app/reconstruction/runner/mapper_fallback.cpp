/*
 * Gives a rejected global solve a second attempt with the incremental mapper, reusing the matches
 * in the same database. The attempt runs in its own folder and must pass in turn the tool run, the
 * model resolver, a usability check and the acceptance gate that the first solve failed. Only then
 * is its folder installed as the sparse output and its report returned. Until that point the
 * global model is untouched, so most failures simply hand back the report that came in.
 */
#include "app/reconstruction/runner/mapper_fallback.h"

#include <algorithm>

#include "app/common/path_swap.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& reasons) {
  std::string text;
  for (const auto& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
  return text;
}

}  // namespace

// A negative count is treated as 0. For example, 10 images give 64.5 seconds, 5 give 53.25 and are
// raised to 55, and from 1582 images on the result stays at 3600.
double mapperDurationEstimate(std::int64_t imageCount) {
  return std::min(std::max(2.25 * static_cast<double>(std::max<std::int64_t>(imageCount, 0)) + 42, 55.0), 3600.0);
}

std::optional<ReconstructionHealthReport> runIncrementalMapperFallback(
    const ReconstructionRunContext& context, const fs::path& tool, const fs::path& workspace, const fs::path& database,
    const StagedReconstructionImages& stagedImages, const fs::path& sparseOutput,
    const std::optional<ReconstructionHealthReport>& healthReport, std::int64_t inputImageCount,
    const std::optional<fs::path>& imageList, const ReconstructionEventHandler& onEvent,
    const CancellationToken& cancellation) {
  // No reasons means that the gate accepted the global model, so nothing is run or written.
  const auto reasons = evaluateAcceptanceGate(healthReport, inputImageCount);
  if (reasons.empty()) return healthReport;

  const auto folder = workspace / "sparse-incremental-fallback";
  // The folder has a fixed name, so leftovers of an earlier attempt must go first or they could be
  // taken for this attempt's model.
  removeItemQuietly(folder);
  fs::create_directories(folder);
  const double expected = mapperDurationEstimate(inputImageCount);
  const auto now = std::chrono::system_clock::now();
  onEvent({0.91, "Trying mapper fallback",
           "Global solve failed acceptance (" + joined(reasons) + "); reusing matches for incremental mapper fallback",
           ReconstructionSubprocessProgress{.id = "mapper-fallback",
                                            .stage = ReconstructionProcessStage::repair,
                                            .title = "Mapper fallback",
                                            .detail = "Reusing feature matches",
                                            .fraction = 0,
                                            .startedAt = now,
                                            .updatedAt = now,
                                            .estimatedDurationSeconds = expected}});
  // Shared exit for a failed attempt: it reports the cause, drops the folder and keeps the global
  // model's report.
  const auto skip = [&](const std::string& text) {
    onEvent({0.935, "Mapper fallback skipped", "Incremental fallback failed: " + text, std::nullopt});
    removeItemQuietly(folder);
    return healthReport;
  };

  // Only the mapper mode is set; the other options keep their defaults, since the caller's run
  // options aren't passed in.
  ReconstructionRunOptions incremental;
  incremental.mapperMode = ReconstructionMapperMode::incremental;
  try {
    runToolCommand(context,
                   {.executableURL = tool,
                    .arguments = mapperArguments(database, stagedImages.directoryURL, folder, imageList, incremental,
                                                 false, context.hostInfo()),
                    .title = "Trying mapper fallback",
                    .progressStart = 0.91,
                    .totalUnitCount = inputImageCount,
                    .progressEnd = 0.93,
                    .expectedDurationSeconds = expected},
                   onEvent, cancellation);
    // The return value isn't needed here, but a throw from the resolver counts as a failed attempt
    // just like a failed tool run.
    ReconstructionSparseModelResolver::resolve(folder);
  } catch (const CancellationError&) {
    // Cancellation and budget violations must end the run, so their handlers stand before the
    // general one, which would otherwise turn them into a skipped fallback.
    throw;
  } catch (const ReconstructionResourceBudgetViolation&) {
    removeItemQuietly(folder);
    throw;
  } catch (const std::exception& error) {
    return skip(error.what());
  }

  std::optional<SparseModelCounts> counts;
  try {
    counts = readSparseModelCounts(folder);
  } catch (const std::exception&) {
  }
  // Counts that can't be read are treated like an unusable model: the folder is dropped without an
  // event and the global result stands.
  if (!counts || !counts->usable()) {
    removeItemQuietly(folder);
    return healthReport;
  }
  std::optional<ReconstructionHealthReport> fallbackReport;
  try {
    fallbackReport = computeReconstructionHealth(folder);
  } catch (const std::exception&) {
  }
  // A health analysis that threw leaves the report empty, and the gate judges that empty report by
  // the same rules as a complete one.
  const auto newReasons = evaluateAcceptanceGate(fallbackReport, inputImageCount);
  if (!newReasons.empty()) {
    onEvent({0.935, "Mapper fallback rejected", "Incremental fallback failed acceptance: " + joined(newReasons),
             std::nullopt});
    removeItemQuietly(folder);
    return healthReport;
  }
  // One swap: the global model stays in place until the fallback's is there.
  try {
    installPreparedItem(folder, sparseOutput);
  } catch (const std::exception& error) {
    // A failed installation is no reason to stop the run; it ends like a failed attempt, with the
    // incoming report.
    return skip(error.what());
  }
  onEvent({0.94, "Mapper fallback selected", "Incremental fallback cleared acceptance after global solve failed",
           std::nullopt});
  return fallbackReport;
}

}  // namespace ot
