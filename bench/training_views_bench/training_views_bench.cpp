// Targets: 5,000 registered cameras to the strip model and its first frame under 100 ms
// (thumbnails excluded); 384-pixel thumbnails of 12 MP JPEGs per second on all cores (a figure);
// the validation of a folder candidate of 1,000 PLY files under 20 ms; a 1,600 x 1,200 live
// frame from the engine's bytes to the screen under 10 ms.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/media/capture/thumbnails.h"
#include "app/ui/photos/photo_thumbnail_item.h"
#include "app/ui/training/authorization_sheet_model.h"
#include "app/ui/training/training_view_rules.h"
#include "app/ui/training/training_views.h"

namespace {
namespace fs = std::filesystem;
using namespace ot;

// Four benchmarks share one offscreen application object and a scratch folder named after the
// process id, which main removes at the end. The strip benchmark replaces both loaders, so neither
// a project nor a photo is read and the time left is the model's filling and the drawing of one
// frame. The thumbnail and folder benchmarks write their input before the timed loop and find it
// again if their function is entered more than once. app() has to run before any QML engine or
// item exists, because Qt reads the two environment variables while the application is set up.
QGuiApplication& app() {
  // Qt keeps references to argc and argv for the application's whole life, so they are static
  // rather than locals.
  static int argc = 1;
  static char name[] = "training_views_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    return new QGuiApplication(argc, argv);
  }();
  return *application;
}

// The process id keeps simultaneous runs apart; a folder that already exists is returned as it is.
fs::path scratch(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("ot-training-views-bench-" + std::to_string(::getpid())) / name;
  fs::create_directories(folder);
  return folder;
}

// The cameras a 5,000-photo project registers, their photos missing (thumbnails excluded).
void BM_StripOf5000Cameras(benchmark::State& state) {
  app();
  useTrainingViews();
  std::vector<GaussianSplatRegisteredCamera> cameras(5000);
  for (int i = 0; i < 5000; ++i) {
    cameras[i].imageName = "view_" + std::to_string(i) + ".jpg";
    cameras[i].imageURL = "/nonexistent/view_" + std::to_string(i) + ".jpg";
  }
  TrainingCameraListModel::setLoaderForTesting([&](const fs::path&, const CancellationToken&) {
    return std::optional<GaussianSplatSceneContext>(GaussianSplatSceneContext{.cameras = cameras});
  });
  // An empty picture comes back at once, so no decoding enters the figure.
  PhotoThumbnailItem::setLoaderForTesting(
      [](const fs::path&, const std::optional<fs::path>&, double, double, double) { return ThumbnailImage(); });
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Training
    Window {
      width: 1200; height: 90; visible: true
      property alias strip: strip
      TrainingCameraListModel { id: list }
      TrainingImageCarousel { id: strip; anchors.fill: parent; cameras: list; projectPath: "/nonexistent" }
    }
  )", QUrl());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  if (!window) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  auto* list = window->findChild<TrainingCameraListModel*>();
  int round = 0;
  for (auto _ : state) {
    // The connection is made before the path is set, so a load that finishes within the setter is
    // still noticed.
    bool loaded = false;
    auto connection = QObject::connect(list, &TrainingCameraListModel::loadFinished, [&] { loaded = true; });
    // The counter lives outside the loop, so each iteration asks for a path not used before:
    // /project-1, then /project-2.
    list->setProjectPath(QString("/project-%1").arg(++round));
    while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The slot refers to this iteration's flag and must be gone before the flag is.
    QObject::disconnect(connection);
    benchmark::DoNotOptimize(window->grabWindow());  // the first frame of the strip
  }
  state.counters["cameras"] = list->count();
  TrainingCameraListModel::setLoaderForTesting({});
  PhotoThumbnailItem::setLoaderForTesting({});
}
BENCHMARK(BM_StripOf5000Cameras)->Unit(benchmark::kMillisecond)->UseRealTime();

// 384-pixel thumbnails of a 12 MP JPEG, one decode per thread at a time on every core.
void BM_ThumbnailsOf12MegapixelJPEGs(benchmark::State& state) {
  app();
  const fs::path folder = scratch("jpegs");
  const fs::path photo = folder / "twelve.jpg";
  if (!fs::exists(photo)) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      // Format_RGB32 stores each pixel as one 32-bit QRgb, which allows the cast. The pixel at x =
      // 1, y = 0 becomes (7, 1, 0).
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) line[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, (y * 3) & 255);
    }
    image.save(QString::fromStdString(photo.string()), "JPEG", 90);
  }
  // hardware_concurrency may return 0 when the count is unknown; one worker then remains.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::int64_t made = 0;
  for (auto _ : state) {
    std::atomic<int> ok{0};
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        ThumbnailCache cache(1, 1);  // nothing is served from a cache
        // A missing picture or one of another width is not counted, so failures lower the rate.
        if (auto picture = thumbnail(photo, folder, 384, 384, 1, cache); picture && picture->width == 384) ++ok;
      });
    // Destroying a jthread joins it, so the count is final before it is read and the slowest
    // worker falls within the measured time.
    workers.clear();
    made += ok;
  }
  // The total is divided by wall time, because of UseRealTime: 80 pictures in 4 s give 20.
  state.counters["thumbnails_per_second"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ThumbnailsOf12MegapixelJPEGs)->Unit(benchmark::kMillisecond)->UseRealTime();

// A folder candidate in the exports folder holding 1,000 PLY files.
void BM_ValidateFolderOf1000PLYFiles(benchmark::State& state) {
  const fs::path project = scratch("project");
  const fs::path folder = project / "Training" / "Vrenna" / "exports" / "many";
  // Files are written in ascending order, so the last one's presence stands for the whole set.
  if (!fs::exists(folder / "export_999.ply")) {
    fs::create_directories(folder);
    for (int i = 0; i < 1000; ++i) std::ofstream(folder / ("export_" + std::to_string(i) + ".ply")) << "ply\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(firstUsableCheckpoint({folder}, project));
}
BENCHMARK(BM_ValidateFolderOf1000PLYFiles)->Unit(benchmark::kMillisecond);

// The engine's 1,600 x 1,200 RGBA bytes checked, turned into a picture and painted fitted.
void BM_LiveFrameToScreen(benchmark::State& state) {
  app();
  // Four bytes a pixel make 7,680,000 bytes; alpha is 128 too, so painting has to blend.
  VrennaTrainingPreview::ImageFrame frame{.width = 1600, .height = 1200,
                                          .rgba = std::vector<std::uint8_t>(1600 * 1200 * 4, 128)};
  QImage screen(1280, 820, QImage::Format_ARGB32_Premultiplied);
  TrainingLivePreviewFrameItem item;
  item.setSize(QSizeF(1280, 820));
  for (auto _ : state) {
    item.setImage(*makePreviewImage(frame));
    // The painter ends with each iteration, before the next one opens another on the same image.
    QPainter painter(&screen);
    item.paint(&painter);
  }
}
BENCHMARK(BM_LiveFrameToScreen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The name has to match the one scratch() builds. If no folder was made, remove_all does
  // nothing.
  fs::remove_all(fs::temp_directory_path() / ("ot-training-views-bench-" + std::to_string(::getpid())));
  return 0;
}
