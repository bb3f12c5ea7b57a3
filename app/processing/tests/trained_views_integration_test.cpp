// What a person sees of a capture that the application reconstructed and trained: real COLMAP,
// the real decision and levelling and a short real training of the built engine on a rendered
// orbit, then the views in real windows (X11, OpenGL). The engine's live preview of a picked
// photo is that photo's view; the viewer opens with the floor below the objects; the health map
// draws the whole camera path inside its panel.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/media/pictures/image_io.h"
#include "app/processing/project_workspace_processing.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/processing/tests/photo_psnr.h"
#include "app/processing/tests/real_services.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/health/health_host_model.h"
#include "app/ui/health/health_view_rules.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/preview_model.h"
#include "app/viewer/reference_renderer.h"
#include "app/viewer/scene_context.h"
#include "app/viewer/splat_renderer.h"
#include "app/viewer/splat_view_item.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "cmake/test_main/quick_window.h"
#include "engine/ffi/testing/povray_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace ot::testing;

QGuiApplication& guiApplication() {
  static int argc = 1;
  static char name[] = "ot_processing_views_integration_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    QSurfaceFormat format;
    format.setVersion(4, 5);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

struct RemovedAtExit {
  fs::path folder;
  ~RemovedAtExit() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

// The real engine, trained for 600 steps with a preview every 100. From the preview of step 300
// on, the preview after each one is asked for the next of three picked photos, as the strip asks
// for the photo a person picks; every answer is kept with the name it was asked for.
class PreviewPickingEngine final : public port::TrainingEngineServices {
 public:
  explicit PreviewPickingEngine(port::TrainingEngineServices& real) : real_(real) {}
  struct Answer {
    std::string name;
    VrennaTrainingPreview::ImageFrame image;
  };

  bool isTrainingEngineAvailable() override { return real_.isTrainingEngineAvailable(); }
  std::shared_ptr<port::TrainingControl> bindTrainingEngine() override { return real_.bindTrainingEngine(); }
  VrennaTrainingResult runTrainingJob(const OrvaleProject& project, std::shared_ptr<port::TrainingControl> control,
                                      bool resume, const VrennaTrainingOptions& options,
                                      const port::TrainingEventHandler& onEvent, const CancellationToken& token) override {
    VrennaTrainingOptions run = options;
    run.totalTrainSteps = 600;
    run.exportEvery = 600;
    run.previewEverySteps = 100;
    run.denseInitializationEnabled = false;
    const auto picking = [this, control, project, onEvent](const VrennaTrainingEvent& event) {
      if (event.preview && event.preview->image && event.step >= 300) {
        std::lock_guard lock(mutex_);
        if (asked_) answers_.push_back({*asked_, *event.preview->image});
        if (names_.empty()) names_ = pickedNames(project.url);
        asked_.reset();
        if (answers_.size() < names_.size()) {
          asked_ = names_[answers_.size()];
          control->setPreviewImageName(asked_);
        }
      }
      onEvent(event);
    };
    return real_.runTrainingJob(project, std::move(control), resume, run, picking, token);
  }
  std::vector<VrennaTrainingCheckpoint> listTrainingExports(const fs::path& folder) override {
    return real_.listTrainingExports(folder);
  }
  std::vector<VrennaTrainingCheckpoint> pruneTrainingExports(const fs::path& folder, std::int64_t keep) override {
    return real_.pruneTrainingExports(folder, keep);
  }
  std::optional<VrennaTrainingStatus> readTrainingStatus(const fs::path& project) override {
    return real_.readTrainingStatus(project);
  }
  void removeTrainingOutputs(const OrvaleProject& project) override { real_.removeTrainingOutputs(project); }

  std::vector<Answer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  // The second, a middle and the second-to-last photo of the strip (the viewer's camera order).
  static std::vector<std::string> pickedNames(const fs::path& project) {
    const auto context = loadGaussianSplatSceneContext(project, sceneContextTrainingDatasetRoot(project), {});
    if (!context || context->cameras.size() < 4) return {};
    const std::size_t last = context->cameras.size() - 1;
    return {context->cameras[1].imageName, context->cameras[last / 2].imageName, context->cameras[last - 1].imageName};
  }

  port::TrainingEngineServices& real_;
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::optional<std::string> asked_;
  std::vector<Answer> answers_;
};

double psnr(const std::uint8_t* render, int width, int height, const RasterImage& photo) {
  return testing::photoPsnr(render, width, height, photo);
}

// The mean of red minus blue over a band of rows: the orbit's floor is brown, its sky and back
// wall are blue.
double warmth(const QImage& image, double from, double to) {
  double sum = 0;
  int count = 0;
  for (int y = int(from * image.height()); y < int(to * image.height()); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() < 30) continue;  // nothing drawn here
      sum += c.red() - c.blue();
      ++count;
    }
  return count ? sum / count : 0;
}

QImage showPreview(QQmlEngine& engine, const QString& project, const QString& checkpoint, const QVariant& camera,
                   const QString& shot) {
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Viewer
    Window {
      width: 640; height: 480; visible: true; color: "black"
      property alias preview: view
      GaussianSplatPreviewView { id: view; anchors.fill: parent; controlMode: "orbit"; resetToken: "first" }
    })",
                    QUrl());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  if (!window) {
    ADD_FAILURE() << component.errorString().toStdString();
    return {};
  }
  QObject* preview = window->property("preview").value<QObject*>();
  preview->setProperty("projectPath", project);
  preview->setProperty("checkpointPath", checkpoint);
  preview->setProperty("inspectionCamera", camera);
  auto* model = preview->property("model").value<GaussianSplatPreviewModel*>();
  if (!QTest::qWaitFor([&] { return model->hasDisplayedSplat(); }, 60000)) ADD_FAILURE() << "the splat did not load";
  return screenshot(window.get(), shot);
}

TEST(TrainedViews, PreviewOfAPickedPhotoViewerUpAndHealthMapOnATrainedOrbit) {
  if (!vrenna::ffi::testing::povray_available()) GTEST_SKIP() << "POV-Ray is not installed";
  guiApplication();
  useViewerViews();
  useHealthViews();
  const fs::path root = fs::temp_directory_path() / ("ot-trained-views-" + Uuid::random().toString());
  const RemovedAtExit cleanup{root};
  const fs::path photos = root / "photos";
  ASSERT_NO_THROW(testing_support::renderOrbit(photos, 16, 320, 240));
  auto workspace = std::make_unique<RealServicesWorkspace>(root);
  workspace->panel.answer = {photos};
  OrvaleProject project = workspace->store.createProject("Scene", root);
  PreviewPickingEngine engine(workspace->engine);
  workspace->services.engine = &engine;
  auto processing = std::make_unique<ProjectWorkspaceProcessing>(workspace->store, workspace->services);
  processing->showProject(project);
  processing->addMediaFolder();
  ASSERT_TRUE(pump([&] { return processing->mediaSnapshot().items.size() == 16; }));
  processing->performPrimaryAction();
  ASSERT_TRUE(pump(
      [&] {
        return processing->hasPendingTrainingPrompt() ||
               (!processing->isFullAutoRunning() && !processing->hasProcessTask() && !processing->hasTrainingTask());
      },
      20 * 60 * 1000));
  ASSERT_EQ(processing->trainingState().trainingDetail, "Training complete") << processing->errorMessage();
  processing.reset();

  const auto context = loadGaussianSplatSceneContext(project.url, sceneContextTrainingDatasetRoot(project.url), {});
  ASSERT_TRUE(context);
  std::vector<RasterImage> pictures;
  for (const auto& camera : context->cameras) {
    ASSERT_TRUE(camera.imageURL) << camera.imageName;
    auto picture = loadImage(*camera.imageURL);
    ASSERT_TRUE(picture) << camera.imageName;
    pictures.push_back(std::move(*picture));
  }

  // 1. The engine's preview of a picked photo looks like that photo more than like any other.
  const auto answers = engine.answers();
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) {
    std::vector<double> scores;
    for (const auto& picture : pictures)
      scores.push_back(psnr(answer.image.rgba.data(), int(answer.image.width), int(answer.image.height), picture));
    const auto best = std::size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
    const auto own = std::find_if(context->cameras.begin(), context->cameras.end(),
                                  [&](const auto& c) { return c.imageName == answer.name; });
    ASSERT_NE(own, context->cameras.end()) << answer.name;
    EXPECT_EQ(context->cameras[best].imageName, answer.name)
        << "own " << scores[std::size_t(own - context->cameras.begin())] << " dB, best " << scores[best] << " dB";
    QImage(answer.image.rgba.data(), int(answer.image.width), int(answer.image.height), QImage::Format_RGBA8888)
        .save(qEnvironmentVariable("OT_BUILD_DIR") + "/screenshots/trained-preview-" +
              QString::fromStdString(answer.name) + ".png");
  }

  // 2. The scene's up is the cameras' mean up, and the viewer opens looking at it upright.
  Float3 meanUp{0, 0, 0};
  for (const auto& camera : context->cameras) meanUp = meanUp + camera.up;
  meanUp = normalized(meanUp, {0, 1, 0});
  ASSERT_TRUE(context->sceneAlignment.upAxis);
  EXPECT_GT(dot(*context->sceneAlignment.upAxis, meanUp), 0.9f);
  const auto exports = latestTrainingExport(trainingExportsURL(project.url));
  ASSERT_FALSE(exports.empty());
  const auto cloud = std::make_shared<const GaussianSplatCloud>(readSplatPLY(exports.front().url));
  GaussianSplatRenderer viewer([] { return 0.0; });
  viewer.setCloud(cloud, *context);
  EXPECT_GT(dot(viewer.cameraBasis().up, meanUp), 0.9f);
  QQmlEngine qml;
  qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
  const QString projectPath = QString::fromStdString(project.url.string());
  const QString checkpoint = QString::fromStdString(exports.front().url.string());
  const QImage opened = showPreview(qml, projectPath, checkpoint, QVariant(), "trained-viewer-initial.png");
  ASSERT_FALSE(opened.isNull());
  EXPECT_GT(warmth(opened, 0.66, 1.0), warmth(opened, 0.0, 0.33)) << "the floor is not at the bottom";
  // Through a registered camera the viewer shows that camera's photo the right way up.
  const auto& middle = context->cameras[context->cameras.size() / 2];
  const QImage through = showPreview(qml, projectPath, checkpoint, QVariant::fromValue(middle), "trained-viewer-camera.png");
  ASSERT_FALSE(through.isNull());
  EXPECT_GT(warmth(through, 0.66, 1.0), warmth(through, 0.0, 0.33));

  // 3. The health map draws every camera of the path inside its panel, the path filling it.
  const auto sparse = loadSparseReconstruction(reconstructionOutputRootURL(project) / "sparse" / "0");
  ASSERT_TRUE(sparse);
  const MapFrame frame = mapFrame(*sparse, 900, 560);
  double low = 1e9, high = -1e9, left = 1e9, right = -1e9;
  for (const auto& camera : sparse->cameras) {
    const auto [x, y] = frame.project(camera.position);
    left = std::min(left, x), right = std::max(right, x), low = std::min(low, y), high = std::max(high, y);
  }
  EXPECT_GE(left, 0);
  EXPECT_LE(right, 900);
  EXPECT_GE(low, 0);
  EXPECT_LE(high, 560);
  // The frame holds the central points too, so the path need not reach both edges; a path drawn
  // as a dot (the old fit) spans a few pixels.
  EXPECT_GT(std::max(right - left, high - low), 0.4 * (560 - 68));
  ReconstructionHealthHostModel host;
  host.setReconstruction(std::make_shared<const SparseReconstruction>(*sparse));
  QQmlComponent mapComponent(&qml);
  mapComponent.setData(R"(
    import QtQuick
    import OrvaleTamrik.Health
    Window {
      width: 900; height: 560; visible: true
      property alias map: view
      ReconstructionHealthMapView { id: view; anchors.fill: parent }
    })",
                       QUrl());
  std::unique_ptr<QQuickWindow> mapWindow(qobject_cast<QQuickWindow*>(mapComponent.create()));
  ASSERT_TRUE(mapWindow) << mapComponent.errorString().toStdString();
  mapWindow->property("map").value<QObject*>()->setProperty("host", QVariant::fromValue(&host));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mapWindow.get()));
  screenshot(mapWindow.get(), "trained-health-map.png");
  workspace.reset();
}

}  // namespace
}  // namespace ot
