// Dense initialisation on a capture reconstructed by the installed COLMAP: a rendered orbit of
// textured solids, the tool's own features, exhaustive matches and incremental model; the
// accepted dense points go into "init.ply", and the engine starts from it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "app/training/dense-init/dense_initialization.h"
#include "app/training/vrenna_training_run.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> installedTool() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "colmap";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

void runTool(const fs::path& tool, std::vector<std::string> arguments) {
  auto process = ChildProcess::start({.executable = tool.string(), .arguments = std::move(arguments)});
  const auto status = process.wait();
  ASSERT_TRUE(status.succeeded()) << process.standardError().substr(0, 3000);
}

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

TEST(DenseInitializationOnColmap, AcceptsDensePointsAndTheEngineStartsFromInitPly) {
  const auto tool = installedTool();
  if (!tool) GTEST_SKIP() << "colmap is not installed";
  const auto folder = fs::temp_directory_path() / ("ot-dense-colmap-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const auto project = folder / "Scene.orvaletamrik";
  const auto dataset = project / "Reconstruction" / "GLOMAP";
  const int views = setting("OT_DENSE_VIEWS", 16), width = setting("OT_DENSE_WIDTH", 480),
            height = setting("OT_DENSE_HEIGHT", 360);
  ASSERT_NO_THROW(testing_support::renderOrbit(dataset / "images", views, width, height));
  const auto database = (dataset / "database.db").string();
  fs::create_directories(dataset / "sparse");
  // The tool's own log files go to the test's folder, not the system's temporary one.
  fs::create_directories(folder / "logs");
  const environment::ScopedOverride logs("GLOG_log_dir", (folder / "logs").string());
  runTool(*tool, {"feature_extractor", "--database_path", database, "--image_path", (dataset / "images").string(),
                  "--ImageReader.single_camera", "1", "--SiftExtraction.use_gpu", "0"});
  runTool(*tool, {"exhaustive_matcher", "--database_path", database, "--SiftMatching.use_gpu", "0"});
  // The model keeps wide-angle tracks only (4 degrees where the tool's default is 1.5), as a
  // model solved globally leaves them: the tool's incremental mapper otherwise triangulates
  // nearly every track of three or more views, and the matches it leaves are two-view ones,
  // which dense initialisation rightly refuses.
  runTool(*tool, {"mapper", "--database_path", database, "--image_path", (dataset / "images").string(),
                  "--output_path", (dataset / "sparse").string(), "--Mapper.tri_min_angle", "4",
                  "--Mapper.filter_min_tri_angle", "4"});

  const auto result = prepareDenseInitialization(project, dataset, std::nullopt);
  ASSERT_TRUE(result) << "too few dense points: see the DenseInitialization log line above";
  EXPECT_GE(result->densePointCount, 500);
  EXPECT_GT(result->sparsePointCount, 0);
  EXPECT_TRUE(fs::exists(result->initPLYURL));

  // The engine's first splats are the initializer's points, not the sparse model's.
  const auto total = result->sparsePointCount + result->densePointCount;
  auto control = bindTrainingEngine();
  std::int64_t firstSplats = 0;
  fs::create_directories(folder / "exports");
  runTrainBlocking(result->datasetURL, folder / "exports", 0, control, {.totalTrainSteps = 3, .maxResolution = 160},
                   [&](const VrennaTrainingEvent& e) {
                     if (e.kind == VrennaTrainingEventKind::splatsUpdated && firstSplats == 0) firstSplats = e.splatCount;
                   });
  EXPECT_EQ(firstSplats, total);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ot
