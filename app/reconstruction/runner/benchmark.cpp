/*
 * Turns a command line into one recorded reconstruction run. runReconstructionBenchmark parses and
 * validates the arguments, creates the project on disk, and calls the run it was handed with a
 * handler that passes each event to the event writer. What the run left behind is then gathered
 * into a summary; an error after the project exists gives a separate failure summary and is thrown
 * on to the caller. The helpers that read the run's artifacts return nothing on error, so optional
 * details can't change the outcome.
 */
#include "app/reconstruction/runner/benchmark.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/media/capture/capture_media.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/run_locations.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Error = ReconstructionBenchmarkError;
using Case = ReconstructionBenchmarkError::Case;

// Accepts whole decimal numbers from 1 up to the int64 maximum, with an optional plus sign: "12"
// and "+12" both give 12. "0", "-5", "+-5", "12px", an empty string and an overflowing number all
// throw, naming the option and its value.
std::int64_t positiveInteger(const std::string& option, const std::string& value) {
  std::string_view digits(value);
  if (digits.starts_with('+') || digits.starts_with('-')) {
    if (digits.size() < 2 || digits[1] == '+' || digits[1] == '-') throw Error(Case::invalidPositiveInteger, option, value);
  }
  std::int64_t number = 0;
  // std::from_chars understands a minus sign but not a plus, so the plus has to be stepped over.
  const auto* begin = value.data() + (value.starts_with('+') ? 1 : 0);
  const auto [end, error] = std::from_chars(begin, value.data() + value.size(), number);
  // Comparing end with the end of the text is what refuses trailing characters: for "12px" the
  // parse itself succeeds with 12 but stops at the "p".
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || number <= 0)
    throw Error(Case::invalidPositiveInteger, option, value);
  return number;
}

// Looks a word up by exact, case-sensitive comparison, so "GPU" does not match "gpu". The caller
// chooses which error case an unlisted word raises.
template <typename E>
E keyword(const std::string& value, Case failure, std::initializer_list<std::pair<const char*, E>> table) {
  for (const auto& [text, result] : table)
    if (value == text) return result;
  throw Error(failure, value);
}

// The two known error types carry fuller text than what() is bound to give, so they are tried
// first. The result goes into the failure summary.
std::string descriptionOf(const std::exception& error) {
  if (const auto* benchmark = dynamic_cast<const ReconstructionBenchmarkError*>(&error)) return benchmark->description();
  if (const auto* runner = dynamic_cast<const ReconstructionRunnerError*>(&error)) return runner->technicalDescription();
  return error.what();
}

// A missing, unreadable or malformed decision report gives no value. It is called after the run
// has succeeded, and an exception from here would send that run down the failure path.
std::optional<std::string> protectedBaselineOf(const fs::path& projectFolder) {
  try {
    const auto file = ReconstructionDecisionArtifactStore::decisionReportURL(projectFolder);
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    return ReconstructionDecisionReport::fromJson(parseJson(readFile(file, 64 << 20))).protectedBaselineCandidateID;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The run's inputs that its staging left out, with their reasons, from the input manifest the
// run published; none when there is none.
std::vector<std::string> leftOutInputsOf(const fs::path& projectFolder) {
  // This is also called while another error is being handled, where an exception getting out would
  // take the place of the one being reported.
  try {
    const auto manifest = readInputManifest(reconstructionOutputDirectoryURL(projectFolder));
    return manifest ? leftOutInputLines(*manifest) : std::vector<std::string>{};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Written by hand beside parseBenchmarkArguments, not derived from it, so an option or keyword
// added there needs its text here too.
std::string reconstructionBenchmarkUsage() {
  return "Usage:\n"
         "  Orvale Tamrik --benchmark-reconstruction \\\n"
         "    --image-folder /path/to/images \\\n"
         "    --run-output /path/to/BenchmarkRuns/scene/run-id \\\n"
         "    [--matching-mode automatic|adaptiveSparse|sequence|allPairs] \\\n"
         "    [--feature-profile default|quality] \\\n"
         "    [--max-image-size pixels] \\\n"
         "    [--max-num-features count] \\\n"
         "    [--mapper global|incremental] \\\n"
         "    [--camera-grouping automatic|shared-single-camera] \\\n"
         "    [--feature-compute gpu|cpu] \\\n"
         "    [--sequence-overlap count] \\\n"
         "    [--guided-matching] \\\n"
         "    [--disable-guided-matching] \\\n"
         "    [--disable-view-graph-calibration] \\\n"
         "    [--disable-adaptive-repair] \\\n"
         "    [--disable-adaptive-rescue] \\\n"
         "    [--pair-graph-ablation none|bounded-gap-repair|supported-long-range-only|weak-tail-exclusion] \\\n"
         "    [--disable-work-cache] \\\n"
         "    [--disable-resource-budget] \\\n"
         "    [--acceptance-policy disabled|warn|fail] \\\n"
         "    [--project-name \"Benchmark Scene\"] \\\n"
         "    [--overwrite]\n";
}

// Only "~" and "~/..." are expanded; "~name/x" counts as a relative path. Absolute paths come back
// as given, while relative ones are normalized: "../b" taken from /home/x becomes /home/b.
fs::path benchmarkPathURL(const std::string& path) {
  std::string expanded = path;
  if (expanded == "~" || expanded.starts_with("~/"))
    expanded = environment::get("HOME").value_or("") + expanded.substr(1);
  if (expanded.starts_with("/")) return fs::path(expanded);
  return (fs::current_path() / expanded).lexically_normal();
}

// Options may come in any order, and the first list element is skipped as the program name.
// Nothing on disk is touched or checked here.
ReconstructionBenchmarkConfiguration parseBenchmarkArguments(const std::vector<std::string>& arguments) {
  if (std::ranges::find(arguments, "--benchmark-reconstruction") == arguments.end())
    throw Error(Case::missingRequired, "--benchmark-reconstruction");
  if (arguments.size() < 2) throw Error(Case::missingRequired, "--image-folder");
  ReconstructionBenchmarkConfiguration configuration;
  auto& options = configuration.runOptions;
  // Set before any option is read, which is why the flag for switching the budget off has nothing
  // left to do.
  options.resourceBudgetEnabled = false;
  std::optional<fs::path> images, output;
  // The loop has no step of its own. Each branch must move i, by one through flag or past the
  // option and its value through benchmarkOptionValue, or the same argument would be read forever.
  for (std::size_t i = 1; i < arguments.size();) {
    // Bound before i moves on, so an error raised for a bad value still names the option and not
    // the value's position.
    const auto& argument = arguments[i];
    const auto value = [&] { return benchmarkOptionValue(argument, arguments, i); };
    const auto flag = [&](auto apply) {
      apply();
      ++i;
    };
    // A repeated option overwrites the earlier one. A feature profile assigns both settings at
    // once, so "--feature-profile quality --max-image-size 2000" keeps the 2000, while the reverse
    // order loses it to the profile.
    if (argument == "--benchmark-reconstruction") flag([] {});
    else if (argument == "--image-folder") images = benchmarkPathURL(value());
    else if (argument == "--run-output") output = benchmarkPathURL(value());
    else if (argument == "--matching-mode")
      configuration.matchingMode = keyword<ReconstructionMatchingMode>(
          value(), Case::invalidMatchingMode,
          {{"automatic", ReconstructionMatchingMode::automatic}, {"adaptiveSparse", ReconstructionMatchingMode::adaptiveSparse},
           {"sequence", ReconstructionMatchingMode::sequence}, {"allPairs", ReconstructionMatchingMode::allPairs}});
    else if (argument == "--feature-profile")
      options.featureSettings = keyword<ReconstructionFeatureExtractionSettings>(
          value(), Case::invalidFeatureProfile, {{"default", {1200, 1024}}, {"quality", {3200, 8192}}});
    else if (argument == "--max-image-size") options.featureSettings.maxImageSize = positiveInteger(argument, value());
    else if (argument == "--max-num-features") options.featureSettings.maxFeatureCount = positiveInteger(argument, value());
    else if (argument == "--mapper")
      options.mapperMode = keyword<ReconstructionMapperMode>(
          value(), Case::invalidMapperMode,
          {{"global", ReconstructionMapperMode::global}, {"incremental", ReconstructionMapperMode::incremental}});
    else if (argument == "--camera-grouping")
      options.cameraGroupingMode = keyword<ReconstructionCameraGroupingMode>(
          value(), Case::invalidCameraGrouping,
          {{"automatic", ReconstructionCameraGroupingMode::automatic},
           {"shared-single-camera", ReconstructionCameraGroupingMode::sharedSingleCamera}});
    else if (argument == "--feature-compute")
      options.featureComputeMode = keyword<ReconstructionFeatureComputeMode>(
          value(), Case::invalidFeatureCompute,
          {{"gpu", ReconstructionFeatureComputeMode::gpu}, {"cpu", ReconstructionFeatureComputeMode::cpu}});
    else if (argument == "--sequence-overlap") options.sequenceOverlap = positiveInteger(argument, value());
    else if (argument == "--guided-matching") flag([&] { options.guidedMatchingEnabled = true; });
    else if (argument == "--disable-guided-matching") flag([&] { options.guidedMatchingEnabled = false; });
    else if (argument == "--disable-view-graph-calibration") flag([&] { options.viewGraphCalibrationEnabled = false; });
    else if (argument == "--disable-adaptive-repair") flag([&] { options.adaptiveRepairEnabled = false; });
    else if (argument == "--disable-adaptive-rescue") flag([&] { options.adaptiveRescueEnabled = false; });
    else if (argument == "--pair-graph-ablation")
      options.pairGraphAblationMode = keyword<ReconstructionPairGraphAblationMode>(
          value(), Case::invalidPairGraphAblation,
          {{"none", ReconstructionPairGraphAblationMode::none},
           {"bounded-gap-repair", ReconstructionPairGraphAblationMode::boundedGapRepair},
           {"supported-long-range-only", ReconstructionPairGraphAblationMode::supportedLongRangeOnly},
           {"weak-tail-exclusion", ReconstructionPairGraphAblationMode::weakTailExclusion}});
    else if (argument == "--disable-work-cache") flag([&] { options.workCacheEnabled = false; });
    // Accepted for compatibility: benchmark runs never bind a resource budget.
    else if (argument == "--disable-resource-budget") flag([] {});
    else if (argument == "--acceptance-policy")
      options.acceptancePolicy = keyword<ReconstructionAcceptancePolicy>(
          value(), Case::invalidAcceptancePolicy,
          {{"disabled", ReconstructionAcceptancePolicy::disabled}, {"warn", ReconstructionAcceptancePolicy::warn},
           {"fail", ReconstructionAcceptancePolicy::fail}});
    else if (argument == "--project-name") configuration.projectName = value();
    else if (argument == "--overwrite") flag([&] { configuration.overwrite = true; });
    else throw Error(Case::unknownArgument, argument);
  }
  // Checked only after the whole list is read, so an unknown argument or a bad value is reported
  // before a missing folder.
  if (!images) throw Error(Case::missingRequired, "--image-folder");
  if (!output) throw Error(Case::missingRequired, "--run-output");
  configuration.imageFolderURL = *images;
  configuration.runOutputURL = *output;
  return configuration;
}

// Builds a project with a single image-folder source that points at the user's folder by path,
// then stores its manifest. Creating the project folder also creates the run-output folder above
// it, which the failure path later looks for.
OrvaleProject createBenchmarkProject(const ReconstructionBenchmarkConfiguration& configuration, Timestamp startedAt) {
  OrvaleProject project;
  project.id = Uuid::random();
  project.name = configuration.projectName;
  project.url = configuration.runOutputURL / "project.orvaletamrik";
  project.createdAt = project.updatedAt = startedAt;
  project.sources.push_back({CaptureSourceKind::imageFolder, lastPathComponent(configuration.imageFolderURL),
                             configuration.imageFolderURL.string(), std::nullopt, startedAt, {}});
  // Has to come before the manifest is written, since the file goes into this folder.
  fs::create_directories(project.url);
  writeFileAtomically(project.url / "project.json", encodeProjectManifest(OrvaleProjectManifest::from(project)));
  return project;
}

ReconstructionBenchmarkEventWriter::ReconstructionBenchmarkEventWriter(fs::path file) : file_(std::move(file)) {
  fs::create_directories(file_.parent_path());
  // Truncating drops the events of an earlier run in the same folder. A failed open is not
  // reported, but a folder that can't be created throws.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// Callers on several threads are served one at a time. Encoding, opening and writing all happen
// under the lock, so lines can't interleave, and the time stamp is taken there too, in the order
// of the lines.
void ReconstructionBenchmarkEventWriter::write(const ReconstructionEvent& event) noexcept {
  std::lock_guard lock(lock_);
  try {
    const auto line = encodeBenchmarkEventLine(event, std::chrono::system_clock::now()) + "\n";
    // Appended to the file that is there; a file removed meanwhile is not made again.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    // The inner handler keeps a failed write from skipping the close below, which would leak one
    // descriptor per event.
    try {
      writeAll(fd, line);
    } catch (const std::exception&) {
    }
    ::close(fd);
  } catch (const std::exception&) {
    // An event that cannot be encoded is dropped.
  }
}

void runReconstructionBenchmark(const std::vector<std::string>& arguments, std::ostream& out,
                                const BenchmarkReconstructionRun& run) {
  // Help wins over everything else, even when the benchmark switch is absent or other arguments
  // are invalid.
  if (std::ranges::any_of(arguments, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    out << reconstructionBenchmarkUsage();
    out.flush();
    return;
  }
  // Errors from here until the project exists leave without a failure summary. Validation comes
  // before creation, so a refused configuration does not get a project folder.
  const auto configuration = parseBenchmarkArguments(arguments);
  const auto startedAt = std::chrono::system_clock::now();
  validateBenchmarkConfiguration(configuration);
  const auto project = createBenchmarkProject(configuration, startedAt);

  // Filled in before the try block because the handler below copies these fields into the failure
  // record.
  ReconstructionBenchmarkRunSummary summary;
  summary.startedAt = startedAt;
  summary.imageFolderPath = configuration.imageFolderURL.string();
  summary.runOutputPath = configuration.runOutputURL.string();
  summary.projectPath = project.url.string();
  summary.matchingMode = configuration.matchingMode;
  summary.runOptions = configuration.runOptions;
  try {
    const auto snapshot = makeCaptureMediaSnapshot(project.sources, project.url);
    summary.inputImageCount = std::ranges::count_if(
        snapshot.items, [](const auto& item) { return item.kind == CapturePreviewItemKind::image; });
    // Thrown inside the try block, so an empty image folder still leaves a failure summary. The
    // event file is opened only afterwards and isn't made in that case.
    if (summary.inputImageCount == 0) throw Error(Case::noImages, configuration.imageFolderURL.string());
    ReconstructionBenchmarkEventWriter writer(configuration.runOutputURL / kBenchmarkEventsFileName);
    writer.write({0, "Benchmark started", "Input image count: " + std::to_string(summary.inputImageCount), std::nullopt});
    // The handler refers to the local writer, so the run must not call it after returning.
    const auto result = run(project, configuration.runOptions, configuration.matchingMode,
                            [&writer](const ReconstructionEvent& event) { writer.write(event); });
    // A run that returns normally but selected no model is treated as failed.
    if (!result.selectedSparseOutputURL) throw ReconstructionRunnerError::emptySparseModel();

    // The counts are extras: if the model files can't be read, the fields stay unset and the run
    // still counts as a success.
    try {
      if (const auto counts = readSparseModelCounts(*result.selectedSparseOutputURL)) {
        summary.registeredImageCount = counts->imageCount;
        summary.sparsePointCount = counts->pointCount;
      }
    } catch (const std::exception&) {
    }
    // A file that is no picture was found in the folder but never was an input of the run.
    summary.leftOutInputs = leftOutInputsOf(project.url);
    // With 12 images found and 2 left out, 10 are reported. The floor of 0 covers a manifest
    // listing more left-out inputs than the snapshot had images.
    summary.inputImageCount =
        std::max<std::int64_t>(summary.inputImageCount - static_cast<std::int64_t>(summary.leftOutInputs.size()), 0);
    // Taken before the decision report is read, so the duration doesn't include that work.
    summary.finishedAt = std::chrono::system_clock::now();
    summary.protectedBaselineCandidateID = protectedBaselineOf(project.url);
    summary.generatedAt = std::chrono::system_clock::now();
    summary.durationSeconds = std::chrono::duration<double>(summary.finishedAt - summary.startedAt).count();
    summary.status = ReconstructionBenchmarkRunSummary::Status::succeeded;
    summary.reconstructionPath = result.selectedSparseOutputURL->string();
    if (result.healthReport) summary.health = makeBenchmarkHealthSummary(*result.healthReport);
    summary.outcome = std::string(rawValue(result.outcome));
    summary.selectedCandidateID = result.selectedCandidateID;
    if (result.decisionReportURL) summary.decisionReportPath = result.decisionReportURL->string();
    if (result.observabilityReportURL) summary.observabilityReportPath = result.observabilityReportURL->string();
    if (result.promotedOutputURL) summary.promotedOutputPath = result.promotedOutputURL->string();
    // Still inside the try block: if this write fails, the handler below tries to record the run
    // as failed, and the caller gets the error.
    writeBenchmarkRunSummary(summary, configuration.runOutputURL);
  } catch (const std::exception& error) {
    std::error_code ignored;
    // A run-output folder that has gone is not made again just to hold the failure record.
    if (fs::exists(configuration.runOutputURL, ignored)) {
      // Starts from a fresh record instead of reusing summary, which may already hold the
      // succeeded status, model counts or health when the error comes late, for example from
      // writing the summary itself.
      ReconstructionBenchmarkRunSummary failure;
      failure.startedAt = summary.startedAt;
      failure.imageFolderPath = summary.imageFolderPath;
      failure.runOutputPath = summary.runOutputPath;
      failure.projectPath = summary.projectPath;
      failure.matchingMode = summary.matchingMode;
      failure.runOptions = summary.runOptions;
      // The count as it stood when the error struck: the left-out inputs are subtracted only if
      // the run had already returned.
      failure.inputImageCount = summary.inputImageCount;
      failure.leftOutInputs = leftOutInputsOf(project.url);
      failure.finishedAt = std::chrono::system_clock::now();
      failure.generatedAt = std::chrono::system_clock::now();
      failure.durationSeconds = std::chrono::duration<double>(failure.finishedAt - failure.startedAt).count();
      failure.status = ReconstructionBenchmarkRunSummary::Status::failed;
      // Names the project's final output location whether or not a model was ever put there.
      failure.reconstructionPath = finalSparseOutputURL(project).string();
      failure.error = descriptionOf(error);
      // A second error while recording the first is dropped, so the caller sees the one that ended
      // the run.
      try {
        writeBenchmarkRunSummary(failure, configuration.runOutputURL);
      } catch (const std::exception&) {
      }
    }
    // Rethrows the original object. Throwing error by name would copy it as a plain std::exception
    // and lose its type.
    throw;
  }
  // Reached only after success, so a failed run prints nothing to out from here.
  for (const auto& line : summary.leftOutInputs) out << line << '\n';
  out << "Benchmark reconstruction complete: " << (configuration.runOutputURL / kBenchmarkRunSummaryFileName).string()
      << '\n';
  out.flush();
}

}  // namespace ot
