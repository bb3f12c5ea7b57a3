// A scene reconstructed and trained by the application lies in the frame of its published model:
// the one the viewer reads its registered cameras and alignment from; and a photo skipped
// afterwards leaves the training input. Real COLMAP, the real decision and levelling, and a short
// real training of the built engine; small photos and few steps keep it quick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "app/common/child_process.h"
#include "app/media/pictures/image_io.h"
#include "app/processing/project_workspace_processing.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/processing/tests/photo_psnr.h"
#include "app/processing/tests/real_services.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "app/training/vrenna_training_exports.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/reference_renderer.h"
#include "app/viewer/scene_context.h"
#include "app/viewer/splat_renderer.h"
#include "engine/ffi/testing/povray_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace ot::testing;

struct RemovedAtExit {
  fs::path folder;
  ~RemovedAtExit() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

// The reconstruction folder keeps every candidate's own model under "diagnostics"; one whose
// frame differs from the published model's (unlevelled, as in a real capture whose candidate
// kept its tool frame) is what the training must not pick up. Here the real tool turns each
// candidate copy upside down and moves it away, so the two frames surely differ.
void turnCandidateModels(const fs::path& reconstruction) {
  const fs::path transform = reconstruction.parent_path() / "upside-down.txt";
  std::ofstream(transform) << "1 0 0 0\n0 -1 0 40\n0 0 -1 0\n0 0 0 1\n";
  std::vector<fs::path> models;
  for (const auto& entry : fs::recursive_directory_iterator(reconstruction / "diagnostics"))
    if (entry.path().filename() == "cameras.bin") models.push_back(entry.path().parent_path());
  ASSERT_FALSE(models.empty());
  for (const auto& model : models) {
    auto tool = ChildProcess::start({.executable = fs::path(OT_BUILD_DIR) / "share/orvale-tamrik/Tools/colmap",
                                     .arguments = {"model_transformer", "--input_path", model.string(), "--output_path",
                                                   model.string(), "--transform_path", transform.string()}});
    ASSERT_TRUE(tool.wait().succeeded()) << tool.standardError();
  }
}

struct ShortRun {
  fs::path reconstruction;
  void operator()(VrennaTrainingOptions& options) const {
    turnCandidateModels(reconstruction);
    options.totalTrainSteps = 400;
    options.exportEvery = 400;
    options.previewEverySteps = 100;
    options.denseInitializationEnabled = false;
  }
};

// Peak signal-to-noise ratio of the render's colour (over black) against the photo's.
double psnr(const RgbaImage& render, const RasterImage& photo) {
  return testing::photoPsnr(render.pixels.data(), render.width, render.height, photo);
}

TEST(TrainedSceneFrame, SplatsShareThePublishedFrameAndASkippedPhotoLeavesTheInput) {
  if (!vrenna::ffi::testing::povray_available()) GTEST_SKIP() << "POV-Ray is not installed";
  application();
  const fs::path root = fs::temp_directory_path() / ("ot-frame-" + Uuid::random().toString());
  const RemovedAtExit cleanup{root};
  const fs::path photos = root / "photos";
  ASSERT_NO_THROW(testing_support::renderOrbit(photos, 16, 320, 240));
  auto workspace = std::make_unique<RealServicesWorkspace>(root);
  workspace->panel.answer = {photos};
  OrvaleProject project = workspace->store.createProject("Scene", root);
  RecordingEngine engine(workspace->engine, ShortRun{reconstructionOutputRootURL(project)});
  workspace->services.engine = &engine;
  auto processing = std::make_unique<ProjectWorkspaceProcessing>(workspace->store, workspace->services);
  processing->showProject(project);
  processing->addMediaFolder();
  ASSERT_TRUE(pump([&] { return processing->mediaSnapshot().items.size() == 16; }));
  ASSERT_TRUE(processing->canRunFullAuto());
  processing->performPrimaryAction();
  ASSERT_TRUE(pump(
      [&] {
        return processing->hasPendingTrainingPrompt() ||
               (!processing->isFullAutoRunning() && !processing->hasProcessTask() && !processing->hasTrainingTask());
      },
      20 * 60 * 1000));
  ASSERT_EQ(processing->trainingState().trainingDetail, "Training complete")
      << processing->reconstructionState().processDetail << " / prompt " << processing->hasPendingTrainingPrompt()
      << " / " << processing->errorMessage();

  const auto exports = latestTrainingExport(trainingExportsURL(project.url));
  ASSERT_FALSE(exports.empty());
  const auto cloud = std::make_shared<const GaussianSplatCloud>(readSplatPLY(exports.front().url));
  ASSERT_GT(cloud->splatCount, 0);

  // The splats' mean lies inside the published model's point cloud.
  const fs::path published = reconstructionOutputRootURL(project) / "sparse" / "0";
  const auto points = readSparsePoints(published / "points3D.bin");
  ASSERT_FALSE(points.empty());
  for (int axis = 0; axis < 3; ++axis) {
    const auto a = std::size_t(axis);
    double low = std::numeric_limits<double>::infinity(), high = -low, mean = 0;
    for (const auto& point : points) {
      low = std::min(low, point.position[a]);
      high = std::max(high, point.position[a]);
    }
    for (const auto& splat : cloud->splats) mean += splat.position[a];
    mean /= double(cloud->splats.size());
    EXPECT_GE(mean, low) << "axis " << axis;
    EXPECT_LE(mean, high) << "axis " << axis;
  }

  // Seen through three of the viewer's registered cameras, the splats look like that camera's
  // own photo more than like any other.
  const auto context = loadGaussianSplatSceneContext(project.url, sceneContextTrainingDatasetRoot(project.url), {});
  ASSERT_TRUE(context);
  ASSERT_GE(context->cameras.size(), 10u);
  std::vector<RasterImage> pictures;
  for (const auto& camera : context->cameras) {
    ASSERT_TRUE(camera.imageURL) << camera.imageName;
    auto picture = loadImage(*camera.imageURL);
    ASSERT_TRUE(picture) << camera.imageName;
    pictures.push_back(std::move(*picture));
  }
  const std::size_t last = context->cameras.size() - 1;
  for (const std::size_t index : {std::size_t{1}, last / 2, last - 1}) {
    const auto& camera = context->cameras[index];
    GaussianSplatRenderer viewer([] { return 0.0; });
    viewer.setCloud(cloud, *context);
    viewer.setInspectionCamera(camera);
    const int width = pictures[index].width, height = pictures[index].height;
    const auto render =
        SplatReferenceRenderer::render(*cloud, viewer.makeUniforms(width, height), viewer.cameraBasis().forward, width, height);
    std::vector<double> scores;
    for (const auto& picture : pictures) scores.push_back(psnr(render, picture));
    const auto best = std::size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
    EXPECT_EQ(context->cameras[best].imageName, camera.imageName)
        << "own " << scores[index] << " dB, best " << scores[best] << " dB";
  }

  // A photo skipped now, from the review's staged picture, leaves the training input: its file and
  // its record, under its staged name.
  const fs::path skipped = reconstructionOutputRootURL(project) / "images" / "00006-frame-05.png";
  ASSERT_TRUE(fs::exists(skipped));
  processing->excludeReconstructionImage(skipped);
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }, 60 * 1000));
  ASSERT_EQ(processing->reconstructionState().processDetail, "Image skipped for training") << processing->errorMessage();
  EXPECT_EQ(workspace->store.project(project.id)->sources.front().excludedPaths,
            std::vector<std::string>{(photos / "frame_05.png").string()});
  const fs::path input = project.url / "Training" / "Vrenna" / "input-dataset";
  const auto publishedNames = [&](const fs::path& model) {
    std::vector<std::string> names;
    for (const auto& camera : readSparseCameras(model / "images.bin")) names.push_back(camera.imageName);
    std::ranges::sort(names);
    return names;
  };
  const auto all = publishedNames(published);
  ASSERT_EQ(all.size(), 16u);
  std::vector<std::string> kept = all;
  std::erase(kept, skipped.filename().string());
  ASSERT_EQ(kept.size(), 15u);
  EXPECT_EQ(publishedNames(input / "sparse" / "0"), kept);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(input / "images")) files.push_back(entry.path().filename().string());
  std::ranges::sort(files);
  EXPECT_EQ(files, kept);
  EXPECT_TRUE(fs::exists(skipped));
  processing.reset();
  workspace.reset();
}

}  // namespace
}  // namespace ot
