#pragma once
// A realistic training project for screenshots and window tests, made once per build folder and
// shared by the training stage's and the diagnostics views' tests: 40 views of a textured scene
// rendered by POV-Ray, reconstructed by the real COLMAP (features, exhaustive matching, the
// incremental mapper) into "Reconstruction/GLOMAP", and trained for 300 steps by the real engine
// through the training client (exports in "Training/Vrenna/exports"). Concurrent test programs
// wait on one lock; a finished project is marked "ready" and reused. Under three minutes here.
//
// Use: `ot::testing::realisticTrainingProject()` returns the project folder (it throws with the
// failing tool's message). The program must link ot_training and vrenna_ffi_scene_fixture and be
// built after the engine library (add_dependencies(<test> orvale_tamrik_vrenna)).

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

namespace realistic_project_detail {

inline void runTool(const std::string& executable, std::vector<std::string> arguments) {
  auto process = ChildProcess::start({.executable = executable, .arguments = std::move(arguments)});
  const auto status = process.wait();
  if (!status.succeeded())
    throw std::runtime_error(executable + " failed: " + process.standardError().substr(0, 2000));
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
  if (fs::exists(base / "ready")) return project;

  fs::remove_all(project);
  const OrvaleProject record{.name = "Scene", .url = project};
  const fs::path dataset = reconstructionOutputRootURL(record);  // Reconstruction/GLOMAP
  const fs::path scratch = base / "render";
  fs::remove_all(scratch);
  const vrenna::ffi::testing::PovraySceneSettings settings{
      .views = 40, .width = 320, .height = 240, .surface_points = 2000, .render_threads = 4};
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
  runTool("colmap", {"exhaustive_matcher", "--database_path", database, "--SiftMatching.use_gpu", "0",
                     "--SiftMatching.num_threads", "4"});
  runTool("colmap", {"mapper", "--database_path", database, "--image_path", (dataset / "images").string(),
                     "--output_path", (dataset / "sparse").string(), "--Mapper.num_threads", "4"});
  fs::remove(database);
  if (!fs::exists(dataset / "sparse" / "0" / "images.bin")) throw std::runtime_error("COLMAP registered no model");

  // A short real training through the training client.
  auto control = bindTrainingEngine();
  const auto result = runTrainingJob(record, control, false,
                                     {.totalTrainSteps = 300, .maxResolution = 160, .exportEvery = 100},
                                     [](const VrennaTrainingEvent&) {});
  if (!result.outputURL) throw std::runtime_error("the training wrote no export");
  std::ofstream(base / "ready") << "ready\n";
  return project;
}

}  // namespace ot::testing
