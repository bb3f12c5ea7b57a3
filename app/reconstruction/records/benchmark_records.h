#pragma once
// Records of the headless benchmark mode: its configuration and the checks that prepare the
// run-output folder, the line format of "events.jsonl", the summary "benchmark-run.json", the
// benchmark's errors and the rule for reading an option's value.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_options.h"

namespace ot {

struct ReconstructionBenchmarkConfiguration {
  std::filesystem::path imageFolderURL;
  std::filesystem::path runOutputURL;
  ReconstructionMatchingMode matchingMode = ReconstructionMatchingMode::automatic;
  ReconstructionRunOptions runOptions;
  std::string projectName = "Benchmark Reconstruction";
  bool overwrite = false;
};

class ReconstructionBenchmarkError : public std::exception {
 public:
  enum class Case {
    missingRequired,
    missingValue,
    unknownArgument,
    invalidMatchingMode,
    invalidFeatureProfile,
    invalidMapperMode,
    invalidCameraGrouping,
    invalidFeatureCompute,
    invalidAcceptancePolicy,
    invalidPairGraphAblation,
    invalidPositiveInteger,
    invalidImageFolder,
    outputExists,
    unsafeOutputPath,
    noImages,
    // "--overwrite" aimed at the root folder, the home folder, or a folder holding something
    // other than an earlier benchmark run: refused instead of deleted.
    unsafeOverwrite,
  };

  // `value` is the payload (option name, argument, value or path); `second` the value of
  // invalidPositiveInteger.
  ReconstructionBenchmarkError(Case kind, std::string value, std::string second = {});
  Case kind() const noexcept { return case_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Case case_;
  std::string description_;
};

// Reads the value of the option at arguments[index] and advances index past it. A following
// argument that begins with "--" is never a value.
std::string benchmarkOptionValue(const std::string& optionName, const std::vector<std::string>& arguments,
                                 std::size_t& index);

// Checks the folders and leaves an empty run-output folder. Throws ReconstructionBenchmarkError,
// or the file system's error when removing or creating the folder fails.
void validateBenchmarkConfiguration(const ReconstructionBenchmarkConfiguration& configuration);

// One line of "events.jsonl" (compact, sorted keys, no line feed).
std::string encodeBenchmarkEventLine(const ReconstructionEvent& event, Timestamp timestamp);

struct ReconstructionBenchmarkHealthSummary {
  double overallHealthScore = 0;
  std::int64_t registeredImageCount = 0;
  std::int64_t sparsePointCount = 0;
  std::int64_t observationCount = 0;
  double averageObservationsPerImage = 0;
  double medianObservationsPerImage = 0;
  double meanTrackLength = 0;
  double medianTrackLength = 0;
  double meanReprojectionError = 0;
  double p90ReprojectionError = 0;
  double p95ReprojectionError = 0;
  std::int64_t strongGraphComponentCount = 0;
  std::int64_t largestStrongComponentImageCount = 0;
  double largestStrongComponentRatio = 0;
  std::int64_t fragileConnectionCount = 0;
  std::int64_t bridgeImageCount = 0;
  std::int64_t poseJumpCount = 0;
  std::int64_t suspiciousImageCount = 0;
  std::int64_t badSegmentCount = 0;
  std::int64_t warningCount = 0;
  std::vector<std::string> reasonCodes;

  bool operator==(const ReconstructionBenchmarkHealthSummary&) const = default;
  Json toJson() const;
};

struct ReconstructionBenchmarkRunSummary {
  enum class Status { succeeded, failed };

  std::int64_t schemaVersion = 4;
  Timestamp generatedAt{};
  Status status = Status::succeeded;
  Timestamp startedAt{};
  Timestamp finishedAt{};
  double durationSeconds = 0;
  std::string imageFolderPath;
  std::string runOutputPath;
  std::string projectPath;
  ReconstructionMatchingMode matchingMode = ReconstructionMatchingMode::automatic;
  ReconstructionRunOptions runOptions;
  std::int64_t inputImageCount = 0;
  // "Left out NAME: why" for each photo of the folder that staging could not use (written only
  // when there is one).
  std::vector<std::string> leftOutInputs;
  std::string reconstructionPath;
  std::optional<std::int64_t> registeredImageCount;
  std::optional<std::int64_t> sparsePointCount;
  std::optional<ReconstructionBenchmarkHealthSummary> health;
  std::optional<std::string> outcome;
  std::optional<std::string> selectedCandidateID;
  std::optional<std::string> protectedBaselineCandidateID;
  std::optional<std::string> decisionReportPath;
  std::optional<std::string> observabilityReportPath;
  std::optional<std::string> promotedOutputPath;
  std::optional<std::string> error;

  Json toJson() const;
};

inline constexpr const char* kBenchmarkRunSummaryFileName = "benchmark-run.json";
inline constexpr const char* kBenchmarkEventsFileName = "events.jsonl";

// Writes "benchmark-run.json" into the run-output folder atomically.
void writeBenchmarkRunSummary(const ReconstructionBenchmarkRunSummary& summary,
                              const std::filesystem::path& runOutputFolder);

}  // namespace ot
