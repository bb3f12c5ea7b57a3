// The engine starts from the "init.ply" that dense initialisation writes: its first splats are
// the filtered sparse points followed by the dense ones, not the sparse model's points.
#include <unistd.h>

#include <filesystem>
#include <random>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "app/reconstruction/health/tests/colmap_model_files.h"
#include "app/training/dense-init/dense_initialization.h"
#include "app/training/dense-init/tests/dense_scene.h"
#include "app/training/vrenna_training_run.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Writes a four-view synthetic scene to disk as model files, a database and noise photos, prepares
// a dense dataset from it and trains three steps on the result. The count in the first
// splatsUpdated event has to equal the sparse plus dense points that the preparation reported.
// Model, database and photos must all be in place before prepareDenseInitialization runs, and the
// training reads the dataset it returns, not the source one.
TEST(DenseInitializationWithTheEngine, TheEngineStartsFromInitPly) {
  const auto folder = fs::temp_directory_path() / ("ot-dense-engine-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const auto project = folder / "Scene.orvaletamrik";
  const auto dataset = project / "Reconstruction" / "GLOMAP";
  const auto scene = dense_test::makeDenseScene(4, 1500, 40);
  testing::writeColmapModel(dataset / "sparse" / "0", scene.model);
  dense_test::writeDatabase(dataset / "database.db", scene);
  fs::create_directories(dataset / "images");
  // A fixed seed gives the same noise photos on every run.
  std::mt19937 random(5);
  std::vector<std::uint8_t> rgb(640 * 480 * 3);
  for (const auto& image : scene.model.images) {
    for (auto& byte : rgb) byte = static_cast<std::uint8_t>(random());
    auto out = OIIO::ImageOutput::create("png");
    ASSERT_TRUE(out->open((dataset / "images" / image.imageName).string(), OIIO::ImageSpec(640, 480, 3, OIIO::TypeDesc::UINT8)));
    out->write_image(OIIO::TypeDesc::UINT8, rgb.data());
    out->close();
  }
  const auto result = prepareDenseInitialization(project, dataset, std::nullopt);
  ASSERT_TRUE(result);
  ASSERT_GE(result->densePointCount, 500);
  const auto total = result->sparsePointCount + result->densePointCount;

  auto control = bindTrainingEngine();
  std::int64_t firstSplats = 0;
  fs::create_directories(folder / "exports");
  runTrainBlocking(result->datasetURL, folder / "exports", 0, control, {.totalTrainSteps = 3, .maxResolution = 160},
                   [&](const VrennaTrainingEvent& e) {
                     // Only the first non-zero count is kept, since later steps may add or remove
                     // splats.
                     if (e.kind == VrennaTrainingEventKind::splatsUpdated && firstSplats == 0) firstSplats = e.splatCount;
                   });
  EXPECT_EQ(firstSplats, total);
  // If both counts were equal, the check above could not tell which point cloud the engine had
  // loaded.
  EXPECT_NE(total, static_cast<std::int64_t>(scene.sparse.points.size()));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ot
