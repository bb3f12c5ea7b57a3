#pragma once
// A realistic training project for screenshots and window tests, made once per build folder and
// shared by the training stage's and the diagnostics views' tests: kRealisticProjectViews views of
// a textured scene rendered by POV-Ray, reconstructed by the real COLMAP (features, sequential
// matching along the ring, the incremental mapper) into "Reconstruction/GLOMAP", and trained for
// 300 steps by the real engine through the training client (exports in "Training/Vrenna/exports").
// Concurrent test programs wait on one lock; a finished project is marked "ready" with its view
// count and reused while the count matches (a project of an older count is made again). About
// five minutes on a busy machine.
//
// Use: `ot::testing::realisticTrainingProject()` returns the project folder (it throws with the
// failing tool's message). The program must link ot_training and vrenna_ffi_scene_fixture and be
// built after the engine library (add_dependencies(<test> orvale_tamrik_vrenna)).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/child_process.h"
#include "app/training/vrenna_training_control.h"
#include "app/training/vrenna_training_exports.h"
#include "app/training/vrenna_training_job.h"
#include "cmake/test_main/file_lock.h"
#include "engine/ffi/testing/povray_scene.h"

namespace ot::testing {

// Enough views that the health views' photo browser has more than one page (72 tiles) even after
// the diagnostics project leaves a few of them out.
inline constexpr int kRealisticProjectViews = 84;

namespace realistic_project_detail {

inline void runTool(const std::string& executable, std::vector<std::string> arguments) {
  auto process = ChildProcess::start({.executable = executable, .arguments = std::move(arguments)});
  const auto status = process.wait();
  if (!status.succeeded())
    throw std::runtime_error(executable + " failed: " + process.standardError().substr(0, 2000));
}

// The number of images a COLMAP binary model registered: the count that opens its images file.
inline std::uint64_t registeredImageCount(const std::filesystem::path& model) {
  std::ifstream file(model / "images.bin", std::ios::binary);
  std::uint64_t count = 0;
  if (!file.read(reinterpret_cast<char*>(&count), sizeof count)) return 0;
  return count;
}

// The mapper may leave a small second model beside the main one (and number either first): the
// largest becomes "sparse/0" and the others go, so every user of the project sees one model.
inline void keepLargestModel(const std::filesystem::path& sparse) {
  namespace fs = std::filesystem;
  fs::path largest;
  for (const auto& entry : fs::directory_iterator(sparse))
    if (largest.empty() || registeredImageCount(entry.path()) > registeredImageCount(largest)) largest = entry.path();
  if (largest.empty()) return;
  const fs::path kept = sparse.parent_path() / "sparse-largest";
  fs::rename(largest, kept);
  fs::remove_all(sparse);
  fs::create_directories(sparse);
  fs::rename(kept, sparse / "0");
}

inline std::string readyMark() { return "ready " + std::to_string(kRealisticProjectViews) + " views\n"; }

inline bool isReady(const std::filesystem::path& mark) {
  std::ifstream file(mark);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text == readyMark();
}

}  // namespace realistic_project_detail

inline std::filesystem::path realisticTrainingProjectFolder() {
  const char* build = std::getenv("OT_BUILD_DIR");
  return std::filesystem::path(build ? build : ".") / "fixtures" / "realistic-training-project" / "Scene.orvaletamrik";
}

inline std::filesystem::path realisticTrainingProject() {
  namespace fs = std::filesystem;
  using namespace realistic_project_detail;
  const fs::path project = realisticTrainingProjectFolder();
  const fs::path base = project.parent_path();
  fs::create_directories(base);
  testing_support::FileLock lock(base / ".lock");
  if (isReady(base / "ready")) return project;

  fs::remove(base / "ready");
  fs::remove_all(project);
  const OrvaleProject record{.name = "Scene", .url = project};
  const fs::path dataset = reconstructionOutputRootURL(record);  // Reconstruction/GLOMAP
  const fs::path scratch = base / "render";
  fs::remove_all(scratch);
  const vrenna::ffi::testing::PovraySceneSettings settings{
      .views = kRealisticProjectViews, .width = 320, .height = 240, .surface_points = 2000, .render_threads = 4};
  if (auto rendered = vrenna::ffi::testing::write_povray_dataset(scratch, settings); !rendered)
    throw std::runtime_error("POV-Ray: " + rendered.error());
  fs::create_directories(dataset / "sparse");
  fs::copy(scratch / "images", dataset / "images", fs::copy_options::recursive);
  fs::remove_all(scratch);

  // The real reconstruction: COLMAP on the photos alone.
  const std::string database = (base / "database.db").string();
  fs::remove(database);
  runTool("colmap", {"feature_extractor", "--database_path", database, "--image_path", (dataset / "images").string(),
                     "--ImageReader.single_camera", "1", "--ImageReader.camera_model", "PINHOLE",
                     "--SiftExtraction.use_gpu", "0", "--SiftExtraction.num_threads", "4"});
  // The views are numbered along the ring, so each is matched with the ten that follow it:
  // exhaustive matching of 84 views took over a quarter of an hour on a busy machine.
  runTool("colmap", {"sequential_matcher", "--database_path", database, "--SiftMatching.use_gpu", "0",
                     "--SiftMatching.num_threads", "4", "--SequentialMatching.overlap", "10",
                     "--SequentialMatching.loop_detection", "0"});
  // The mapper's threads make its result vary from run to run: now and then it registers a few
  // views fewer (77 of 84 seen on a loaded machine), which leaves the health views' browser a
  // single page. A run that fell short is done again, at most twice.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(dataset / "sparse");
    fs::create_directories(dataset / "sparse");
    runTool("colmap", {"mapper", "--database_path", database, "--image_path", (dataset / "images").string(),
                       "--output_path", (dataset / "sparse").string(), "--Mapper.num_threads", "4"});
    keepLargestModel(dataset / "sparse");
    if (registeredImageCount(dataset / "sparse" / "0") >= kRealisticProjectViews - 4) break;
  }
  fs::remove(database);
  if (!fs::exists(dataset / "sparse" / "0" / "images.bin")) throw std::runtime_error("COLMAP registered no model");

  // A short real training through the training client.
  auto control = bindTrainingEngine();
  const auto result = runTrainingJob(record, control, false,
                                     {.totalTrainSteps = 300, .maxResolution = 160, .exportEvery = 100},
                                     [](const VrennaTrainingEvent&) {});
  if (!result.outputURL) throw std::runtime_error("the training wrote no export");
  std::ofstream(base / "ready") << readyMark();
  return project;
}

}  // namespace ot::testing
