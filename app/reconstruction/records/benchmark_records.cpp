/*
 * Prepares the output folder of a benchmark run and produces the text that goes with the run:
 * error messages, event lines and the final summary. Validation comes before anything is written,
 * because it may delete an existing output folder and then creates a new one. The summary file has
 * a second role: its presence marks a folder as an earlier run, which a later run with overwrite
 * may replace. The JSON builders only copy the values they are given and derive none of them.
 */
#include "app/reconstruction/records/benchmark_records.h"

#include <fmt/format.h>

#include "app/common/environment.h"
#include "app/common/item_identity.h"
#include "app/projects/capture_source.h"
#include "app/reconstruction/records/run_files.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// Only invalidPositiveInteger uses the second text, as in "--count expects a positive integer, got
// 'x'."; the other cases ignore it.
std::string describe(ReconstructionBenchmarkError::Case kind, const std::string& value, const std::string& second) {
  using Case = ReconstructionBenchmarkError::Case;
  switch (kind) {
    case Case::missingRequired: return fmt::format("Missing required benchmark argument: {}.", value);
    case Case::missingValue: return fmt::format("Missing value for benchmark argument: {}.", value);
    case Case::unknownArgument: return fmt::format("Unknown benchmark argument: {}.", value);
    case Case::invalidMatchingMode:
      return fmt::format("Unknown matching mode '{}'. Use automatic, adaptiveSparse, sequence, or allPairs.", value);
    case Case::invalidFeatureProfile: return fmt::format("Unknown feature profile '{}'. Use default or quality.", value);
    case Case::invalidMapperMode: return fmt::format("Unknown mapper mode '{}'. Use global or incremental.", value);
    case Case::invalidCameraGrouping:
      return fmt::format("Unknown camera grouping '{}'. Use automatic or shared-single-camera.", value);
    case Case::invalidFeatureCompute: return fmt::format("Unknown feature compute mode '{}'. Use gpu or cpu.", value);
    case Case::invalidAcceptancePolicy:
      return fmt::format("Unknown acceptance policy '{}'. Use disabled, warn, or fail.", value);
    case Case::invalidPairGraphAblation:
      return fmt::format(
          "Unknown pair-graph ablation '{}'. Use none, bounded-gap-repair, supported-long-range-only, or "
          "weak-tail-exclusion.",
          value);
    case Case::invalidPositiveInteger: return fmt::format("{} expects a positive integer, got '{}'.", value, second);
    case Case::invalidImageFolder: return fmt::format("Image folder does not exist or is not a directory: {}", value);
    case Case::outputExists:
      return fmt::format("Benchmark output already exists: {}. Pass --overwrite to replace it.", value);
    case Case::unsafeOutputPath: return fmt::format("Benchmark output path would overwrite the input images: {}", value);
    case Case::noImages: return fmt::format("No supported images were found in: {}", value);
    case Case::unsafeOverwrite:
      return fmt::format("Benchmark output is not an earlier benchmark run and will not be replaced: {}", value);
  }
  // Reached only by a value outside the enum. Leaving out a default label lets a compiler warn
  // when a new case has no message.
  return {};
}

// An error counts as not empty, so a folder that cannot be read is not taken for one that may be
// replaced.
bool isEmptyFolder(const fs::path& folder) {
  std::error_code error;
  return fs::is_empty(folder, error) && !error;
}

Json subprocessJson(const ReconstructionSubprocessProgress& progress) {
  Json json{{"id", progress.id},
            {"stage", rawValue(progress.stage)},
            {"title", progress.title},
            {"detail", progress.detail},
            {"fraction", progress.fraction},
            {"startedAt", formatIsoDate(progress.startedAt)},
            {"updatedAt", formatIsoDate(progress.updatedAt)}};
  putOptional(json, "completedUnitCount", progress.completedUnitCount);
  putOptional(json, "totalUnitCount", progress.totalUnitCount);
  putOptional(json, "estimatedDurationSeconds", progress.estimatedDurationSeconds);
  return json;
}

}  // namespace

// The message is built once here, so what() only hands out a pointer and can be noexcept. That
// pointer is valid as long as the error object lives.
ReconstructionBenchmarkError::ReconstructionBenchmarkError(Case kind, std::string value, std::string second)
    : case_(kind), description_(describe(kind, value, second)) {}

// With the arguments "--output", "run1", "--overwrite" and index 0, this returns "run1" and leaves
// index at 2, on the next option. When it throws, index is unchanged.
std::string benchmarkOptionValue(const std::string& optionName, const std::vector<std::string>& arguments,
                                 std::size_t& index) {
  // The bounds test must come first, since the option may be the last argument. Only a double dash
  // is refused, so "-5" is accepted as a value.
  if (index + 1 < arguments.size() && !arguments[index + 1].starts_with("--")) {
    index += 2;
    return arguments[index - 1];
  }
  throw ReconstructionBenchmarkError(ReconstructionBenchmarkError::Case::missingValue, optionName);
}

// The order of the steps matters: path checks, then the input folder, then the existing output,
// and only then deletion and creation. A refusal at any check leaves the disk untouched.
void validateBenchmarkConfiguration(const ReconstructionBenchmarkConfiguration& configuration) {
  using Case = ReconstructionBenchmarkError::Case;
  // Both paths are made absolute first, so that a relative and an absolute spelling can be
  // compared as text. Output "/data" is refused for images in "/data/photos", but "/data/pho" is
  // not, because the slash is added before the prefix test. The root needs its own comparison,
  // since adding a slash would give "//".
  const auto images = standardizedPath(fs::absolute(configuration.imageFolderURL));
  const auto output = standardizedPath(fs::absolute(configuration.runOutputURL));
  const auto outputText = configuration.runOutputURL.string();
  // First, so that overwriting can never remove the input images. The root folder contains
  // every image folder.
  if (images == output || output == "/" || images.starts_with(output + "/"))
    throw ReconstructionBenchmarkError(Case::unsafeOutputPath, outputText);
  std::error_code error;
  // With the error argument, a missing or unreadable folder yields false and ends in this
  // benchmark error rather than a file system exception.
  if (!fs::is_directory(images, error))
    throw ReconstructionBenchmarkError(Case::invalidImageFolder, configuration.imageFolderURL.string());
  // Without overwrite even an empty existing folder is refused.
  if (itemThere(output)) {
    if (!configuration.overwrite) throw ReconstructionBenchmarkError(Case::outputExists, outputText);
    // An unset or empty HOME is not compared. The home folder is refused even if it is empty or
    // holds a summary file.
    const auto home = environment::get("HOME");
    const bool isHome = home && !home->empty() && standardizedPath(fs::absolute(*home)) == output;
    // Looks at the item itself without following a link. If output names a link to a folder, it
    // does not count as a folder here, and remove_all deletes the link but not its target.
    const bool isFolder = fs::is_directory(fs::symlink_status(output, error));
    // Only the presence of the summary file is tested; its content is not read.
    const bool earlierRun = itemThere(fs::path(output) / kBenchmarkRunSummaryFileName);
    if (isHome || (isFolder && !isEmptyFolder(output) && !earlierRun))
      throw ReconstructionBenchmarkError(Case::unsafeOverwrite, outputText);
    // This overload throws on failure, so a folder that could not be fully removed is not used for
    // the new run.
    fs::remove_all(output);
  }
  // Also creates missing parent folders.
  fs::create_directories(output);
}

// The time comes from the caller, as the event carries none of its own for the whole line. The
// caller must also add the line break between events.
std::string encodeBenchmarkEventLine(const ReconstructionEvent& event, Timestamp timestamp) {
  Json json{{"timestamp", formatIsoDate(timestamp)}, {"progress", event.progress}, {"detail", event.detail}};
  putOptional(json, "logLine", event.logLine);
  if (event.subprocess) json["subprocess"] = subprocessJson(*event.subprocess);
  return encodeJson(json, JsonStyle::compact);
}

// Every member is written, zeros included, so a reader cannot tell a measured 0 from a member left
// at its default.
Json ReconstructionBenchmarkHealthSummary::toJson() const {
  return Json{{"overallHealthScore", overallHealthScore},
              {"registeredImageCount", registeredImageCount},
              {"sparsePointCount", sparsePointCount},
              {"observationCount", observationCount},
              {"averageObservationsPerImage", averageObservationsPerImage},
              {"medianObservationsPerImage", medianObservationsPerImage},
              {"meanTrackLength", meanTrackLength},
              {"medianTrackLength", medianTrackLength},
              {"meanReprojectionError", meanReprojectionError},
              {"p90ReprojectionError", p90ReprojectionError},
              {"p95ReprojectionError", p95ReprojectionError},
              {"strongGraphComponentCount", strongGraphComponentCount},
              {"largestStrongComponentImageCount", largestStrongComponentImageCount},
              {"largestStrongComponentRatio", largestStrongComponentRatio},
              {"fragileConnectionCount", fragileConnectionCount},
              {"bridgeImageCount", bridgeImageCount},
              {"poseJumpCount", poseJumpCount},
              {"suspiciousImageCount", suspiciousImageCount},
              {"badSegmentCount", badSegmentCount},
              {"warningCount", warningCount},
              {"reasonCodes", reasonCodes}};
}

// Nothing is cross-checked: durationSeconds is not computed from the two times, and a failed
// status does not require an error text. The caller must keep these consistent.
Json ReconstructionBenchmarkRunSummary::toJson() const {
  Json json{{"schemaVersion", schemaVersion},
            {"generatedAt", formatIsoDate(generatedAt)},
            {"status", status == Status::succeeded ? "succeeded" : "failed"},
            {"startedAt", formatIsoDate(startedAt)},
            {"finishedAt", formatIsoDate(finishedAt)},
            {"durationSeconds", durationSeconds},
            {"imageFolderPath", imageFolderPath},
            {"runOutputPath", runOutputPath},
            {"projectPath", projectPath},
            {"matchingMode", rawValue(matchingMode)},
            {"runOptions", runOptions.toJson()},
            {"inputImageCount", inputImageCount},
            {"reconstructionPath", reconstructionPath}};
  if (!leftOutInputs.empty()) json["leftOutInputs"] = leftOutInputs;
  putOptional(json, "registeredImageCount", registeredImageCount);
  putOptional(json, "sparsePointCount", sparsePointCount);
  // Nested as its own object. Its image and point counts are separate from the top-level ones, so
  // both have to be filled.
  if (health) json["health"] = health->toJson();
  putOptional(json, "outcome", outcome);
  putOptional(json, "selectedCandidateID", selectedCandidateID);
  putOptional(json, "protectedBaselineCandidateID", protectedBaselineCandidateID);
  putOptional(json, "decisionReportPath", decisionReportPath);
  putOptional(json, "observabilityReportPath", observabilityReportPath);
  putOptional(json, "promotedOutputPath", promotedOutputPath);
  putOptional(json, "error", error);
  return json;
}

// A run that stops before this call leaves a folder without the marker. If that folder holds
// anything, validateBenchmarkConfiguration later refuses to replace it, even with overwrite.
void writeBenchmarkRunSummary(const ReconstructionBenchmarkRunSummary& summary, const fs::path& runOutputFolder) {
  writeJSONArtifact(summary.toJson(), runOutputFolder / kBenchmarkRunSummaryFileName);
}

}  // namespace ot
