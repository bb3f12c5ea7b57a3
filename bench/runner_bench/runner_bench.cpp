// One reconstruction candidate against the plain tool run it wraps.
//
// Goal: executeCandidate on a generated 24-image scene (all pairs, incremental mapper: staging,
// camera plan, features, matches, the frozen observation snapshot, the mapper, resolution,
// health, acceptance and levelling) takes at most 10 % more wall time than the tool's own feature
// extractor, exhaustive matcher and mapper with the same options, camera sharing included. Both
// roads alternate three times; the figures are the medians.
//
// The views are rendered once into build/bench/runner_bench_scene (the ray-cast scene of the
// real-tool tests, 24 grey views of 320 x 240 on an arc).

#include <benchmark/benchmark.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/stored_json.h"
#include "app/projects/project.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/runner/candidate_execution.h"
#include "app/reconstruction/runner/run_locations.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/tests/raycast_scene.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kViews = 24;

fs::path benchFolder() { return fs::path(OT_BUILD_DIR) / "bench" / "runner_bench_scene"; }

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path photos() {
  const auto folder = benchFolder() / "photos";
  if (fs::exists(folder / "view_23.png")) return folder;
  fs::create_directories(folder);
  for (int i = 0; i < kViews; ++i) {
    const auto file = folder / ("view_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png");
    const auto pixels = ot::testing::renderRaycastScene(-23 + 2.0 * i, 320, 240);
    auto out = OIIO::ImageOutput::create(file.string());
    if (!out || !out->open(file.string(), OIIO::ImageSpec(320, 240, 1, OIIO::TypeDesc::UINT8)) ||
        !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()))
      throw std::runtime_error("cannot write " + file.string());
    out->close();
  }
  return folder;
}

ot::ReconstructionRunOptions options() {
  ot::ReconstructionRunOptions o;
  o.mapperMode = ot::ReconstructionMapperMode::incremental;
  o.featureComputeMode = ot::ReconstructionFeatureComputeMode::cpu;
  return o;
}

// The rendered views carry no camera metadata, so the candidate's camera plan gives every view a
// camera of its own (feature extraction without a shared camera, and a mapper that refines each
// view's intrinsics): the plain road does the same, or the two would not do the same work. The
// candidate's plan is checked against this after every run.
constexpr bool kViewsShareOneCamera = false;

// The tool's own three commands as the tool runner starts them (its dialect names the options for
// the installed version), with the candidate's options and nothing around them.
std::pair<double, std::int64_t> plainRun(const fs::path& tool, const fs::path& images) {
  const auto folder = benchFolder() / "plain";
  fs::remove_all(folder);
  fs::create_directories(folder / "sparse");
  const auto database = folder / "database.db";
  const auto run = [&](std::vector<std::string> arguments) {
    ot::ToolCommand command{.executableURL = tool, .arguments = std::move(arguments)};
    command.title = command.arguments.front();
    ot::runToolCommand({}, command, [](const ot::ReconstructionEvent&) {});
  };
  const auto start = Clock::now();
  run(ot::featureExtractorArguments(database, images,
                                    ot::ReconstructionCameraGroupPlan{.featureExtractorSingleCamera = kViewsShareOneCamera},
                                    options()));
  run(ot::matcherArguments(database, options().guidedMatchingEnabled, options().sequenceOverlap,
                           ot::ReconstructionMatchingMode::allPairs));
  run(ot::mapperArguments(database, images, folder / "sparse", std::nullopt, options(), false));
  const double elapsed = seconds(start);
  const auto counts = ot::readSparseModelCounts(folder / "sparse");
  return {elapsed, counts ? counts->imageCount : 0};
}

std::pair<double, std::int64_t> candidateRun(const fs::path& tool, const fs::path& images) {
  ot::OrvaleProject project;
  project.url = benchFolder() / "Scene.orvaletamrik";
  fs::remove_all(project.url);
  project.sources.push_back(ot::CaptureSource::make(ot::CaptureSourceKind::imageFolder, "photos", images.string()));
  const ot::ReconstructionWorkspace workspace{project.url / "Reconstruction" / ".GLOMAP-working-bench",
                                              project.url / "Reconstruction" / "GLOMAP"};
  fs::create_directories(workspace.workingURL);
  const ot::ReconstructionRunContext context{std::make_shared<ot::ReconstructionRunTelemetryRecorder>(), nullptr,
                                             nullptr};
  const auto start = Clock::now();
  const auto record = ot::executeCandidate(context, tool, workspace, project, ot::ReconstructionMatchingMode::allPairs,
                                           options(), [](const ot::ReconstructionEvent&) {});
  const double elapsed = seconds(start);
  const auto plan = ot::ReconstructionCameraGroupPlan::fromJson(
      ot::parseJson(ot::readFile(workspace.workingURL / "camera-groups.json")));
  if (plan.featureExtractorSingleCamera != kViewsShareOneCamera)
    throw std::runtime_error("the candidate's camera plan no longer matches the plain road's");
  const auto counts = ot::readSparseModelCounts(record.sparseOutputURL);
  return {elapsed, counts ? counts->imageCount : 0};
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void BM_CandidateBesidePlainTool24Views(benchmark::State& state) {
  const auto images = photos();
  const auto tool = ot::bundledToolURL("colmap");
  std::vector<double> plain, candidate;
  std::int64_t plainRegistered = 0, candidateRegistered = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      auto [p, pr] = plainRun(tool, images);
      auto [c, cr] = candidateRun(tool, images);
      plain.push_back(p);
      candidate.push_back(c);
      plainRegistered = pr;
      candidateRegistered = cr;
    }
  }
  // The rendered views stay for the next run; both roads' outputs go.
  std::error_code ignored;
  fs::remove_all(benchFolder() / "plain", ignored);
  fs::remove_all(benchFolder() / "Scene.orvaletamrik", ignored);
  const double p = median(plain), c = median(candidate);
  state.counters["plain_s"] = p;
  state.counters["candidate_s"] = c;
  state.counters["overhead_pct"] = 100 * (c / p - 1);
  state.counters["plain_registered"] = static_cast<double>(plainRegistered);
  state.counters["candidate_registered"] = static_cast<double>(candidateRegistered);
}
BENCHMARK(BM_CandidateBesidePlainTool24Views)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
