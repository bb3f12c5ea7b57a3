#pragma once
// A realistic training project for screenshots and window tests, made once per build folder and
// shared by the training stage's and the diagnostics views' tests: kRealisticProjectViews views of
// a textured scene rendered by POV-Ray from known cameras, with COLMAP's features, matches along
// the ring and points triangulated by COLMAP for those cameras in "Reconstruction/GLOMAP", trained
// for 300 steps by the real engine through the training client (exports in
// "Training/Vrenna/exports"). Concurrent test programs wait on one lock; a finished project is
// marked ready with the digest of what it was made from and reused while that is unchanged.
//
// Use: `ot::testing::realisticTrainingProject()` returns the project folder (it throws with the
// failing tool's message, or when the project falls short of its contract). The program must link
// ot_training and vrenna_ffi_scene_fixture and be built after the engine library
// (add_dependencies(<test> orvale_tamrik_vrenna)).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/child_process.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/training/vrenna_training_control.h"
#include "app/training/vrenna_training_exports.h"
#include "app/training/vrenna_training_job.h"
#include "app/ui/training/tests/built_fixture.h"
#include "cmake/test_main/file_lock.h"
#include "engine/ffi/testing/povray_scene.h"

namespace ot::testing {

// Enough views that the health views' photo browser has more than one page (72 tiles) even after
// the diagnostics project leaves a few of them out.
inline constexpr int kRealisticProjectViews = 84;
// Fewer triangulated points than this would leave training and the health report too little to
// work with (some 8000 are made).
inline constexpr std::uint64_t kRealisticProjectMinimumPoints = 2000;

// The number of records a COLMAP binary model file ("images.bin", "points3D.bin") holds: the
// count that opens it.
inline std::uint64_t modelRecordCount(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t count = 0;
  if (!in.read(reinterpret_cast<char*>(&count), sizeof count)) return 0;
  return count;
}

namespace realistic_project_detail {

inline void runTool(const std::string& executable, std::vector<std::string> arguments) {
  auto process = ChildProcess::start({.executable = executable, .arguments = std::move(arguments)});
  const auto status = process.wait();
  if (!status.succeeded())
    throw std::runtime_error(executable + " failed: " + process.standardError().substr(0, 2000));
}

// The identifiers COLMAP's feature extractor gave the views (by name) and the one camera they
// share. Its threads number the views in the order they finish, not by name.
struct DatabaseViews {
  std::map<std::string, std::int64_t> imageIds;
  std::int64_t cameraId = 0;
};

inline DatabaseViews databaseViews(const std::filesystem::path& database) {
  auto db = SqliteDatabase::open(database, SqliteOpenMode::readOnly);
  DatabaseViews views;
  auto images = db.prepare("SELECT image_id, name, camera_id FROM images");
  while (images.step()) {
    views.imageIds[images.columnText(1).value_or("")] = images.columnInt64(0);
    if (views.cameraId != 0 && views.cameraId != images.columnInt64(2))
      throw std::runtime_error("COLMAP gave the views of one camera several cameras");
    views.cameraId = images.columnInt64(2);
  }
  return views;
}

// The rendered cameras as a COLMAP text model with no points, numbered as the database numbers
// the views: what the point triangulator starts from.
inline void writeKnownCameras(const std::filesystem::path& rendered, const DatabaseViews& views,
                              const std::filesystem::path& model) {
  namespace fs = std::filesystem;
  fs::create_directories(model);
  std::ifstream cameraIn(rendered / "cameras.txt");
  std::ofstream cameraOut(model / "cameras.txt");
  for (std::string line; std::getline(cameraIn, line);) {
    if (line.empty() || line.front() == '#') continue;
    cameraOut << views.cameraId << line.substr(line.find(' ')) << "\n";
  }
  std::ifstream imagesIn(rendered / "images.txt");
  std::ofstream imagesOut(model / "images.txt");
  for (std::string line; std::getline(imagesIn, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string id, qw, qx, qy, qz, tx, ty, tz, camera, name;
    fields >> id >> qw >> qx >> qy >> qz >> tx >> ty >> tz >> camera >> name;
    const auto found = views.imageIds.find(name);
    if (found == views.imageIds.end()) throw std::runtime_error("COLMAP's database has no view " + name);
    // Each image's line is followed by the line of its observations, empty here.
    imagesOut << found->second << ' ' << qw << ' ' << qx << ' ' << qy << ' ' << qz << ' ' << tx << ' ' << ty << ' '
              << tz << ' ' << views.cameraId << ' ' << name << "\n\n";
  }
  std::ofstream(model / "points3D.txt");
}

inline const vrenna::ffi::testing::PovraySceneSettings& sceneSettings() {
  static const vrenna::ffi::testing::PovraySceneSettings settings{
      .views = kRealisticProjectViews, .width = 320, .height = 240, .surface_points = 2000, .render_threads = 4};
  return settings;
}

}  // namespace realistic_project_detail

inline std::filesystem::path realisticTrainingProjectFolder() {
  const char* build = std::getenv("OT_BUILD_DIR");
  return std::filesystem::path(build ? build : ".") / "fixtures" / "realistic-training-project" / "Scene.orvaletamrik";
}

// The digest of what the project is made from: this recipe, the rendered scene, the training
// client's sources, COLMAP, POV-Ray and the engine library. Fixtures made from the project add it
// to their own.
inline std::string realisticTrainingProjectDigest() {
  const auto& settings = realistic_project_detail::sceneSettings();
  FixtureInputs inputs;
  inputs.add("views", std::to_string(settings.views))
      .add("size", std::to_string(settings.width) + "x" + std::to_string(settings.height))
      .addSource("app/ui/training/tests/realistic_training_project.h")
      .addSource("app/ui/training/tests/built_fixture.h")
      .addSource("engine/ffi/testing/povray_scene.h")
      .addSource("engine/ffi/testing/povray_scene.cpp");
  const char* source = std::getenv("OT_SOURCE_DIR");
  std::vector<std::filesystem::path> client;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source ? source : ".") / "app/training"))
    if (entry.is_regular_file()) client.push_back(entry.path());
  std::sort(client.begin(), client.end());
  for (const auto& file : client) inputs.addSource("app/training/" + file.filename().string());
  const auto engine = engineLibraryURL();
  if (!engine) throw std::runtime_error("the engine library is not built");
  inputs.addFile(executableOnPath("colmap")).addFile(executableOnPath("povray")).addFile(*engine);
  return inputs.digest();
}

inline std::filesystem::path realisticTrainingProject() {
  namespace fs = std::filesystem;
  using namespace realistic_project_detail;
  const fs::path project = realisticTrainingProjectFolder();
  const fs::path base = project.parent_path();
  fs::create_directories(base);
  testing_support::FileLock lock(base / ".lock");
  const std::string digest = realisticTrainingProjectDigest();
  if (isMadeFrom(base / "ready", digest)) return project;

  fs::remove(base / "ready");
  fs::remove_all(project);
  const OrvaleProject record{.name = "Scene", .url = project};
  const fs::path dataset = reconstructionOutputRootURL(record);  // Reconstruction/GLOMAP
  const fs::path scratch = base / "render";
  fs::remove_all(scratch);
  if (auto rendered = vrenna::ffi::testing::write_povray_dataset(scratch, sceneSettings()); !rendered)
    throw std::runtime_error("POV-Ray: " + rendered.error());
  fs::create_directories(dataset / "sparse" / "0");
  fs::copy(scratch / "images", dataset / "images", fs::copy_options::recursive);

  // COLMAP's features and matches of the photos, and its points for the cameras the scene was
  // rendered from. The incremental mapper would estimate those cameras again, and its threads
  // make it register a different number of views from run to run (77 of 84 on a loaded machine);
  // the triangulator keeps every view where it was rendered, whatever the load.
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
  const fs::path known = base / "known-cameras";
  fs::remove_all(known);
  writeKnownCameras(scratch / "sparse" / "0", databaseViews(database), known);
  runTool("colmap", {"point_triangulator", "--database_path", database, "--image_path", (dataset / "images").string(),
                     "--input_path", known.string(), "--output_path", (dataset / "sparse" / "0").string()});
  fs::remove(database);
  fs::remove_all(known);
  fs::remove_all(scratch);
  const std::uint64_t views = modelRecordCount(dataset / "sparse" / "0" / "images.bin");
  const std::uint64_t points = modelRecordCount(dataset / "sparse" / "0" / "points3D.bin");
  if (views != kRealisticProjectViews || points < kRealisticProjectMinimumPoints)
    throw FixtureShortfall("realistic-training-project",
                           "COLMAP's model holds " + std::to_string(views) + " of " +
                               std::to_string(kRealisticProjectViews) + " views and " + std::to_string(points) +
                               " points (at least " + std::to_string(kRealisticProjectMinimumPoints) + " needed)");

  // A short real training through the training client.
  auto control = bindTrainingEngine();
  const auto result = runTrainingJob(record, control, false,
                                     {.totalTrainSteps = 300, .maxResolution = 160, .exportEvery = 100},
                                     [](const VrennaTrainingEvent&) {});
  if (!result.outputURL) throw FixtureShortfall("realistic-training-project", "the training wrote no export");
  markMade(base / "ready", digest, std::to_string(views) + " views, " + std::to_string(points) + " points");
  return project;
}

}  // namespace ot::testing
