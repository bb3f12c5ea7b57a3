// The training job through this client with the real engine, on a small POV-Ray scene whose text
// model COLMAP converts to the binary files the job checks.
#include <array>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/training/tests/training_test_support.h"
#include "app/training/vrenna_training_exports.h"
#include "app/training/vrenna_training_job.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/ffi/testing/povray_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using training_test::TempFolder;

// Runs a fresh job and then a resumed one on the same project and control, so the second job finds
// the exports of the first. Step totals are absolute: resuming at 60 with a total of 90 leaves 30
// steps to train.
TEST(TrainingJobWithTheEngine, TrainsAndResumesFromTheNewestExport) {
  if (!vrenna::ffi::testing::povray_available()) GTEST_SKIP() << "POV-Ray is not installed";
  TempFolder folder;
  OrvaleProject project{.name = "Scene", .url = folder / "Scene.orvaletamrik"};
  // The scene is written straight into the project's reconstruction output folder, where the job
  // looks for its dataset, so no import is needed here.
  const auto dataset = reconstructionOutputRootURL(project);
  const vrenna::ffi::testing::PovraySceneSettings settings{.views = 12, .width = 64, .height = 48, .surface_points = 2000};
  ASSERT_TRUE(vrenna::ffi::testing::write_povray_dataset(dataset, settings));
  // Input and output are the same folder, so the binary model lands beside the text one. The
  // single quotes keep a path with spaces as one argument.
  const std::string convert = "colmap model_converter --input_path '" + (dataset / "sparse" / "0").string() +
                              "' --output_path '" + (dataset / "sparse" / "0").string() +
                              "' --output_type BIN > /dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);

  auto control = bindTrainingEngine();
  std::vector<VrennaTrainingEvent> events;
  const auto onEvent = [&](const VrennaTrainingEvent& e) { events.push_back(e); };
  const auto fresh = runTrainingJob(project, control, false,
                                    {.totalTrainSteps = 60, .maxResolution = 64, .exportEvery = 30}, onEvent);
  const auto exports = trainingExportsURL(project.url);
  ASSERT_TRUE(fresh.outputURL);
  EXPECT_EQ(trainingCheckpointStep(fresh.outputURL), 60);
  // Exporting every 30 steps up to 60 gives files for steps 30 and 60, so at least two must be
  // listed.
  EXPECT_GE(latestTrainingExport(exports).size(), 2u);
  auto status = readTrainingStatus(trainingStatusURL(project));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, VrennaTrainingStatus::State::complete);
  EXPECT_EQ(status->checkpointStep, 60);
  EXPECT_EQ(events.back().kind, VrennaTrainingEventKind::completed);

  // Resume: the newest export becomes "init.ply" and the engine starts at its step.
  events.clear();
  // The capture has to exist before the job starts, or the line that reports the starting
  // iteration would be missed.
  LogCapture log;
  const auto resumed = runTrainingJob(project, control, true,
                                      {.totalTrainSteps = 90, .maxResolution = 64, .exportEvery = 30}, onEvent);
  EXPECT_EQ(trainingCheckpointStep(resumed.outputURL), 90);
  EXPECT_TRUE(log.contains("resume=true start_iter=60"));
  for (const auto& e : events) {
    if (e.kind == VrennaTrainingEventKind::trainingStep) {
      // A step of 60 or lower would mean that the engine began again from the start instead of
      // continuing.
      EXPECT_GT(e.step, 60);
    }
  }
  status = readTrainingStatus(trainingStatusURL(project));
  EXPECT_EQ(status->state, VrennaTrainingStatus::State::complete);
  EXPECT_EQ(status->checkpointStep, 90);
  // The seed copied in for the resume must not stay behind, or a later fresh run would find it in
  // the dataset.
  EXPECT_FALSE(fs::exists(dataset / "init.ply"));
  // Steps 30, 60 and 90 could leave three exports. This is an upper bound, so it also holds if
  // older ones were pruned.
  EXPECT_LE(latestTrainingExport(exports).size(), 3u);
}

// The engine decodes no TIFF or HEIC, no CMYK JPEG and no animated WebP: a dataset made from
// them trains because the import wrote them as JPEGs by the engine's own rule and renamed them in
// the model (a text model here, converted by the tool).
TEST(TrainingJobWithTheEngine, TrainsOnAnImportedDatasetOfPicturesItCannotReadAsTheyAre) {
  if (!vrenna::ffi::testing::povray_available()) GTEST_SKIP() << "POV-Ray is not installed";
  TempFolder folder;
  const auto source = folder / "shared-dataset";
  const vrenna::ffi::testing::PovraySceneSettings settings{.views = 8, .width = 64, .height = 48, .surface_points = 2000};
  const auto rendered = vrenna::ffi::testing::write_povray_dataset(source, settings);
  ASSERT_TRUE(rendered) << rendered.error();
  // The model text is edited in memory across the loop and written back once, after all the names
  // have changed.
  auto model = readFile(source / "sparse" / "0" / "images.txt");
  for (int i = 0; i < 8; ++i) {
    // The fixed "view_00" prefix gives the right name only for one-digit indexes, so more than ten
    // views would need other padding.
    const std::string png = "view_00" + std::to_string(i) + ".png";
    const std::string other =
        "view_00" + std::to_string(i) + std::array{".heic", ".tif", ".jpg", ".webp"}[static_cast<std::size_t>(i % 4)];
    auto input = OIIO::ImageInput::open((source / "images" / png).string());
    ASSERT_TRUE(input);
    const auto spec = input->spec();
    // Reading as 8-bit fills width * height * channels bytes, 64 * 48 * 3 = 9216 for a
    // three-channel picture. The buffer is twice that, so only its first half is meaningful.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels * 2);
    ASSERT_TRUE(input->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, pixels.data()));
    input->close();
    const auto w = static_cast<std::uint32_t>(spec.width), h = static_cast<std::uint32_t>(spec.height);
    // The CMYK and animated files come from fixture helpers, while HEIC and TIFF are written
    // through OpenImageIO further down.
    if (i % 4 >= 2) {
      // The copy below takes three bytes per pixel, so another channel count would scramble the
      // picture.
      ASSERT_EQ(spec.nchannels, 3);
      const std::vector<std::uint8_t> rgb(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(w * h * 3));
      writeFileAtomically(source / "images" / other, i % 4 == 2 ? vrenna::dataset::testing::make_cmyk_jpeg(w, h, rgb)
                                                                : vrenna::dataset::testing::make_animated_webp(w, h, 3, rgb));
      fs::remove(source / "images" / png);
      // The model must name the new file, or the import would look for a PNG that was just
      // removed. If the old name were not in the text, `find` would return npos and `replace`
      // would throw.
      model.replace(model.find(png), png.size(), other);
      continue;
    }
    auto output = OIIO::ImageOutput::create((source / "images" / other).string());
    // Whether OpenImageIO can write HEIC depends on how it was built, so a missing writer skips
    // the test instead of failing it.
    if (!output || !output->open((source / "images" / other).string(), spec)) GTEST_SKIP() << "cannot write " << other;
    ASSERT_TRUE(output->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    output->close();
    fs::remove(source / "images" / png);
    model.replace(model.find(png), png.size(), other);
  }
  writeFileAtomically(source / "sparse" / "0" / "images.txt", model);

  OrvaleProject project{.name = "Scene", .url = folder / "Scene.orvaletamrik"};
  // The import fills the project's reconstruction folder, and the training call below then works
  // from the project alone, not from `source`.
  const auto imported = COLMAPDatasetTransfer::importDataset({COLMAPDatasetSource::Kind::folder, source}, project,
                                                             [](const auto&) {}, {}, "/usr/bin/colmap");
  EXPECT_EQ(imported.imageCount, 8);
  auto control = bindTrainingEngine();
  std::vector<VrennaTrainingEvent> events;
  // Gathers the text of failed events so that a failure below can print the engine's own reason as
  // well as the exception.
  std::string failures;
  try {
    const auto trained = runTrainingJob(project, control, false,
                                        {.totalTrainSteps = 30, .maxResolution = 64, .exportEvery = 30},
                                        [&](const VrennaTrainingEvent& e) {
                                          if (e.kind == VrennaTrainingEventKind::failed) failures += e.detail + "\n";
                                          events.push_back(e);
                                        });
    EXPECT_EQ(trainingCheckpointStep(trained.outputURL), 30);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what() << "\n" << failures;
  }
  // Calling `back()` on an empty vector is undefined, so the test stops here if no event arrived.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, VrennaTrainingEventKind::completed) << failures;
}

}  // namespace
}  // namespace ot
