// The diagnostic report's and the health views' speed goals:
// - build a report from a 20,000-item manifest (4 sources) and a 20,000-image health report: under
//   300 ms; the same load with its file reads: under 1 s;
// - the issue previews of a source with 5,000 issue items: under 50 ms;
// - a health host of 20,000 images: filtering per keystroke under 10 ms; "Show More" from the
//   press of the button in the host view to the window's next drawn frame, the grid of all 20,000
//   photos in it, under 200 ms (beside it the tile model's share alone: its reset and the roles of
//   a first screen of rows); the timeline's paint under 16 ms;
// - the map of a 1M-point model: first paint under 1.5 s, a repaint after a selection under 16 ms;
// - the report screen of a capture with 5,000 issue items: at most the loading pool's workers
//   decode thumbnails at any time, and closing the screen mid-load returns to the window at once
//   (well under a frame) instead of waiting for the decodes.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/ui/diagnostics/diagnostic_builder.h"
#include "app/ui/diagnostics/diagnostic_issues.h"
#include "app/ui/diagnostics/diagnostic_loader.h"
#include "app/ui/diagnostics/diagnostic_report_model.h"
#include "app/common/loading_pool.h"
#include "app/media/pictures/image_io.h"
#include "app/ui/health/health_host_model.h"
#include "bench/common/processor_time.h"
#include "cmake/test_main/quick_window.h"

namespace {
namespace fs = std::filesystem;
using namespace ot;
using Code = ReconstructionHealthReasonCode;

constexpr int kItems = 20'000;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_diagnostics_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

std::string name(int i) { return "source_" + std::to_string(i % 4) + "/frame_" + std::to_string(i) + ".jpg"; }

struct Reports {
  ReconstructionInputManifest manifest;
  ReconstructionDecisionReport decision;
  ReconstructionHealthReport health;
};

const Reports& reports() {
  static const Reports r = [] {
    Reports r;
    for (int s = 0; s < 4; ++s)
      r.manifest.sources.push_back({"source-" + std::to_string(s), ReconstructionInputSourceKind::video,
                                    "Capture " + std::to_string(s), "s" + std::to_string(s), 600.0});
    for (int i = 0; i < kItems; ++i) {
      ReconstructionInputItem item;
      item.id = "item-" + std::to_string(i);
      item.sourceID = "source-" + std::to_string(i % 4);
      item.originalIdentifier = name(i);
      item.stagedImageName = name(i);
      item.originalOrder = i / 4;
      item.timestampSeconds = i / 4 * 0.5;
      item.selectionStatus = ReconstructionInputSelectionStatus::selected;
      item.stagingStatus = ReconstructionInputStagingStatus::staged;
      item.registrationStatus = i % 7 == 0   ? ReconstructionInputRegistrationStatus::registeredWeak
                                : i % 11 == 0 ? ReconstructionInputRegistrationStatus::omitted
                                              : ReconstructionInputRegistrationStatus::registeredCoherent;
      if (i % 13 == 0) {
        item.selectionReasons = {"BLURRY"};
        item.qualitySignals = ReconstructionInputQualitySignals{.sharpnessScore = 0.3, .reasonCodes = {"BLURRY"}};
      }
      r.manifest.items.push_back(std::move(item));
    }
    r.health.global.overallHealthScore = 0.74;
    r.health.global.registeredImageCount = kItems;
    r.health.global.sparsePointCount = 3'000'000;
    r.health.global.reasonCodes = {Code::poseJump};
    for (int i = 0; i < kItems; ++i) {
      ReconstructionImageHealth image;
      image.imageID = i + 1;
      image.imageName = name(i);
      image.registeredIndex = i;
      image.featureCount = 5000;
      image.triangulationRatio = 0.4;
      image.healthScore = 0.5 + 0.5 * ((i * 37) % 100) / 100.0;
      if (i % 7 == 0) image.reasonCodes = {Code::lowFeatureSupport, Code::shortTracks};
      if (i % 50 == 0) image.isBridge = true;
      r.health.images.push_back(std::move(image));
    }
    for (int i = 0; i < 100; ++i) r.health.suspiciousImages.push_back({i * 7 + 1, name(i * 7), 0.5, {}});
    for (int i = 0; i < 250; ++i)
      r.health.fragileConnections.push_back({i * 3 + 1, name(i * 3), i * 3 + 2, name(i * 3 + 1), 9, true, {}});
    ReconstructionCandidateEvaluation evaluation;
    evaluation.candidateID = "c";
    r.decision.runID = "run";
    r.decision.selectedCandidateID = "c";
    r.decision.outcome = ReconstructionOutcome::usablePartial;
    r.decision.candidates = {{.evaluation = evaluation}};
    return r;
  }();
  return r;
}

void BuildReport(benchmark::State& state) {
  const auto& r = reports();
  for (auto _ : state) {
    auto report = buildDiagnosticReport(r.manifest, r.decision, r.health, std::nullopt, [](std::string_view) { return true; });
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BuildReport)->Unit(benchmark::kMillisecond);

void LoadReportWithFileReads(benchmark::State& state) {
  const fs::path project = fs::temp_directory_path() / "ot-diagnostics-bench-project";
  fs::remove_all(project);
  const auto& r = reports();
  const fs::path output = reconstructionOutputDirectoryURL(project);
  fs::create_directories(output);
  ReconstructionDecisionArtifactStore::writeDecisionArtifacts(r.manifest, r.health, std::nullopt, r.decision, output);
  for (auto _ : state) {
    auto report = ReconstructionDiagnosticReportLoader::load(project);
    benchmark::DoNotOptimize(report);
  }
  fs::remove_all(project);
}
BENCHMARK(LoadReportWithFileReads)->Unit(benchmark::kMillisecond);

void PreviewsOf5000IssueItems(benchmark::State& state) {
  ReconstructionDiagnosticReport::Source source;
  for (int i = 0; i < 10'000; ++i) {
    ReconstructionDiagnosticReport::Item item{.id = "i" + std::to_string(i), .originalOrder = i,
                                              .state = i % 2 ? DiagnosticItemState::weak : DiagnosticItemState::coherent,
                                              .explanation = "This photo may not line up with the rest of the capture.",
                                              .evidence = {"This photo has too little clear detail."}};
    if (i % 3) item.thumbnailRelativePath = "Reconstruction/GLOMAP/images/" + item.id + ".jpg";
    source.items.push_back(std::move(item));
  }
  for (auto _ : state) {
    auto previews = issuePreviews(source);  // no spans: one card per issue item
    benchmark::DoNotOptimize(previews);
  }
}
BENCHMARK(PreviewsOf5000IssueItems)->Unit(benchmark::kMillisecond);

ReconstructionHealthHostModel& host() {
  application();
  static ReconstructionHealthHostModel* model = [] {
    auto* h = new ReconstructionHealthHostModel;
    h->setReport(reports().health);
    h->setImageDirectory(fs::path("/images"));
    h->setFrameFilter("all");
    return h;
  }();
  return *model;
}

void FilterPerKeystroke(benchmark::State& state) {
  auto& h = host();
  const QStringList typed = {"f", "fr", "fra", "fram", "frame", "frame_", "frame_1", "frame_12"};
  int i = 0;
  for (auto _ : state) {
    h.setSearchText(typed[i++ % typed.size()]);
    benchmark::DoNotOptimize(h.matchingCount());
  }
  h.setSearchText({});
}
BENCHMARK(FilterPerKeystroke)->Unit(benchmark::kMillisecond);

// The tile model's share of "Show More" alone: its reset to all 20,000 photos and the roles of
// 60 rows, about what a grid reads for its first screen. No view, no item, no frame.
void ShowMoreModelResetAndRoles(benchmark::State& state) {
  auto& h = host();
  for (auto _ : state) {
    h.setShowAllFrames(true);
    auto* frames = h.frames();
    for (int row = 0; row < 60; ++row)
      for (int role = HealthFrameListModel::imageIDRole; role <= HealthFrameListModel::selectedRole; ++role)
        benchmark::DoNotOptimize(frames->data(frames->index(row), role));
    state.PauseTiming();
    h.setShowAllFrames(false);
    state.ResumeTiming();
  }
}
BENCHMARK(ShowMoreModelResetAndRoles)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

// The health host view of the 20,000-image report in a 1560 x 900 window (about the application's
// smallest), shown with the browser's "All" filter: its first page of tiles and the "Show More" button. The view
// makes its own host; the report goes to it as the review would pass it.
struct HostWindow {
  QGuiApplication& app = application();  // before the engine, which needs it
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  ReconstructionHealthHostModel* host = nullptr;
  QQuickItem* button = nullptr;
  QQuickItem* grid = nullptr;
  QString error;

  HostWindow() {
    useHealthViews();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import OrvaleTamrik.Health
      Window {
        width: 1560; height: 900; visible: true
        ReconstructionHealthHostView { objectName: "hostView"; anchors.fill: parent }
      })",
                      QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
      error = component.errorString();
      return;
    }
    const QList<QQuickItem*> views = ot::testing::findItems(window.get(), "hostView");
    if (!views.isEmpty()) host = views.front()->property("host").value<ReconstructionHealthHostModel*>();
    if (!host) {
      error = "The host view has no host.";
      return;
    }
    host->setReport(reports().health);
    host->setImageDirectory(fs::path("/images"));
    host->setFrameFilter("all");
    if (!QTest::qWaitForWindowExposed(window.get())) error = "The host window was not shown.";
    button = ot::testing::findItems(window.get(), "pagingButton").value(0);
    grid = ot::testing::findItems(window.get(), "frameGrid").value(0);
    if (!button || !grid) error = "The host view has no paging button or grid.";
  }

  // The frame tiles the grid has made and that lie in its view.
  int tilesInView() const {
    const QRectF view = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height()));
    int count = 0;
    for (QQuickItem* tile : ot::testing::findItems(window.get(), "frameTile"))
      if (tile->isVisible() && tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height())).intersects(view)) ++count;
    return count;
  }
};

// "Show More" as a person sees it: from the press of the button in the host view to the end of the
// window's next frame, drawn with the grid of all 20,000 photos (the first screen of tiles made,
// laid out and drawn; their thumbnails come later, as on any grid). The pointer rests on the
// button before the press, as a hand on its way to it would leave it. Between rounds "Show Less"
// brings the first page back and the window settles, untimed. `first_ms` is the first press since
// the view was shown; `cpu_median_ms` the main thread's processor time of the same span (with the
// software renderer the frame is drawn on it too), which a busy machine does not lengthen.
void ShowMorePressToDrawnFrame(benchmark::State& state) {
  HostWindow shown;
  if (!shown.error.isEmpty()) {
    state.SkipWithError(shown.error.toStdString().c_str());
    return;
  }
  QQuickWindow* window = shown.window.get();
  ReconstructionHealthHostModel* host = shown.host;
  // 0: before the press; 1: pressed; 2: a frame that began after the press is synchronising; 3:
  // that frame is on the screen. A frame begun before the press never counts.
  int phase = 0;
  Clock::time_point swappedAt;
  double swappedCpu = 0;
  QObject round;
  QObject::connect(
      window, &QQuickWindow::beforeSynchronizing, &round, [&] { if (phase == 1) phase = 2; }, Qt::DirectConnection);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, &round,
      [&] {
        if (phase != 2) return;
        swappedAt = Clock::now();
        swappedCpu = ot::bench::threadProcessorMilliseconds();
        phase = 3;
      },
      Qt::DirectConnection);
  const auto press = [&] {
    QTest::mouseClick(window, Qt::LeftButton, {}, ot::testing::centreOf(shown.button));
  };
  const auto untilDrawn = [&] {
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (phase != 3 && Clock::now() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return phase == 3;
  };
  QTest::qWait(300);  // the first page's thumbnails and the window's first frames
  std::vector<double> walls;
  std::vector<double> cpus;
  int tiles = 0;
  const char* failure = nullptr;
  for (auto _ : state) {
    QTest::mouseMove(window, ot::testing::centreOf(shown.button));
    QTest::qWait(100);
    phase = 1;
    const auto start = Clock::now();
    const double startCpu = ot::bench::threadProcessorMilliseconds();
    press();
    if (!untilDrawn() || !host->showAllFrames()) {
      failure = "Show More was not drawn.";
      break;
    }
    const double wall = std::chrono::duration<double>(swappedAt - start).count();
    state.SetIterationTime(wall);
    walls.push_back(wall * 1e3);
    cpus.push_back(swappedCpu - startCpu);
    tiles = shown.tilesInView();
    if (shown.grid->property("count").toInt() != kItems || tiles == 0) {
      failure = "The drawn grid does not hold every photo.";
      break;
    }
    // Back to the first page, untimed, and settled before the next press.
    phase = 1;
    press();
    if (!untilDrawn() || host->showAllFrames()) {
      failure = "Show Less was not drawn.";
      break;
    }
    phase = 0;
    QTest::qWait(300);
  }
  if (failure) {
    state.SkipWithError(failure);
    return;
  }
  std::vector<double> sorted = walls;
  std::sort(sorted.begin(), sorted.end());
  state.counters["first_ms"] = walls.front();
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  state.counters["max_ms"] = sorted.back();
  std::sort(cpus.begin(), cpus.end());
  state.counters["cpu_median_ms"] = cpus[cpus.size() / 2];
  state.counters["tiles_in_view"] = tiles;
}
BENCHMARK(ShowMorePressToDrawnFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void TimelinePaint(benchmark::State& state) {
  auto& h = host();
  h.select(12'345);
  HealthTimelineItem timeline;
  timeline.setSize(QSizeF(1100, 120));
  timeline.setHost(&h);
  QImage image(1100, 120, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(Qt::black);
    QPainter painter(&image);
    timeline.paint(&painter);
  }
}
BENCHMARK(TimelinePaint)->Unit(benchmark::kMillisecond);

ReconstructionHealthHostModel& mapHost() {
  application();
  static ReconstructionHealthHostModel* model = [] {
    auto* h = new ReconstructionHealthHostModel;
    h->setReport(reports().health);
    auto scene = std::make_shared<SparseReconstruction>();
    for (int i = 0; i < 2000; ++i)
      scene->cameras.push_back({.id = i + 1, .position = {10 * std::cos(i * 0.003), 0, 10 * std::sin(i * 0.003)}});
    scene->points.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i)
      scene->points.push_back({.id = i, .position = {std::fmod(i * 0.618, 8.0) - 4, 0, std::fmod(i * 0.414, 8.0) - 4},
                               .color = {0.5, 0.6, 0.7}});
    h->setReconstruction(scene);
    return h;
  }();
  return *model;
}

void MapFirstPaint(benchmark::State& state) {
  auto& h = mapHost();
  QImage image(1000, 700, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    HealthMapItem map;  // a fresh item paints its point layer
    map.setSize(QSizeF(1000, 700));
    map.setHost(&h);
    QPainter painter(&image);
    map.paint(&painter);
  }
}
BENCHMARK(MapFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void MapRepaintAfterSelection(benchmark::State& state) {
  auto& h = mapHost();
  HealthMapItem map;
  map.setSize(QSizeF(1000, 700));
  map.setHost(&h);
  QImage image(1000, 700, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&image);
    map.paint(&painter);
  }
  std::int64_t id = 1;
  for (auto _ : state) {
    h.select(id++ % 2000 + 1);
    QPainter painter(&image);
    map.paint(&painter);
  }
}
BENCHMARK(MapRepaintAfterSelection)->Unit(benchmark::kMillisecond);

}  // namespace

// The report screen of one capture with 5,000 issue items, each card around 2400 x 1800 JPEGs
// (60 files, decoded to thumbnails as the application does). Timed: from the window's creation to
// its first drawn frame (`open_ms`); then, while thumbnails are still decoding, closing it
// (`close_ms`: destroying the window and its views on the main thread). Counted: the most
// thumbnail decodes that ran at once (`peak_decoding`, against `pool_workers`) and the cards the
// lazy grid built (`cards_built`).
void ReportWith5000IssueItemsOpenAndCloseMidLoad(benchmark::State& state) {
  application();
  useDiagnosticViews();
  const fs::path project = fs::temp_directory_path() / ("ot-diagnostics-bench-report-" + std::to_string(::getpid()));
  const std::string folder = "photos";
  fs::create_directories(project / folder);
  std::vector<fs::path> photos;
  for (int i = 0; i < 60; ++i) {
    RasterImage image = RasterImage::filled(2400, 1800, std::uint8_t(40 + i % 160), std::uint8_t(90 + i % 97), 150);
    for (int y = 0; y < image.height; y += 2)
      for (int x = (y / 2 + i) % 7; x < image.width; x += 7) image.rgba[(std::size_t(y) * image.width + x) * 4] = 250;
    photos.push_back(project / folder / ("photo-" + std::to_string(i) + ".jpg"));
    writeJpeg(image, photos.back(), 85);
  }
  ReconstructionDiagnosticReport report;
  report.title = "This result may be unreliable";
  ReconstructionDiagnosticReport::Source source;
  source.id = "capture";
  source.displayName = "Capture";
  for (int i = 0; i < 5'000; ++i) {
    ReconstructionDiagnosticReport::Item item{.id = "i" + std::to_string(i), .sourceID = "capture", .originalOrder = i,
                                              .state = DiagnosticItemState::weak,
                                              .explanation = "This photo may not line up with the rest of the capture."};
    item.thumbnailRelativePath = folder + "/" + photos[static_cast<std::size_t>(i) % photos.size()].filename().string();
    source.items.push_back(std::move(item));
  }
  report.sources.push_back(std::move(source));
  DiagnosticReportModel::setLoaderForTesting([report](const fs::path&) { return std::optional(report); });
  std::atomic<int> decoding{0}, peak{0}, decoded{0};
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting(
      [&, real = mediaThumbnailLoader()](const fs::path& file, const std::optional<fs::path>& access, double w,
                                         double h, double scale) {
        const int now = ++decoding;
        for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        ThumbnailImage image = real(file, access, w, h, scale);
        --decoding;
        ++decoded;
        return image;
      });
  std::vector<double> opens, closes;
  int cards = 0;
  const char* failure = nullptr;
  for (auto _ : state) {
    decoded = 0;
    const auto start = Clock::now();
    auto engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    component.setData(QByteArray(R"(
      import QtQuick
      import OrvaleTamrik.Diagnostics
      Window {
        width: 1400; height: 900; visible: true
        ReconstructionDiagnosticReportContainerView { anchors.fill: parent; projectPath: "PROJECT" }
      })").replace("PROJECT", QByteArray::fromStdString(project.string())),
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
      failure = "The report window was not made.";
      break;
    }
    bool drawn = false;
    QObject frame;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, &frame, [&] { drawn = true; }, Qt::DirectConnection);
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while ((!drawn || ot::testing::findItems(window.get(), "issueCard").isEmpty()) && Clock::now() < limit)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cards = static_cast<int>(ot::testing::findItems(window.get(), "issueCard").size());
    // Mid-load: some thumbnails decoded, more queued or decoding.
    while (decoded < 2 && Clock::now() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (decoded < 2 || LoadingPool::shared().runningCount() + LoadingPool::shared().queuedCount() == 0) {
      failure = "The report was not mid-load.";
      break;
    }
    const auto closing = Clock::now();
    window.reset();
    engine.reset();
    closes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - closing).count());
    // The let-go decodes finish on their own, untimed, before the next round.
    while (LoadingPool::shared().runningCount() + LoadingPool::shared().queuedCount() > 0)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
  }
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting({});
  DiagnosticReportModel::setLoaderForTesting({});
  fs::remove_all(project);
  if (failure) {
    state.SkipWithError(failure);
    return;
  }
  std::sort(opens.begin(), opens.end());
  std::sort(closes.begin(), closes.end());
  state.counters["open_ms"] = opens[opens.size() / 2];
  state.counters["close_ms"] = closes[closes.size() / 2];
  state.counters["close_max_ms"] = closes.back();
  state.counters["peak_decoding"] = peak.load();
  state.counters["pool_workers"] = static_cast<double>(LoadingPool::shared().workerCount());
  state.counters["cards_built"] = cards;
}
BENCHMARK(ReportWith5000IssueItemsOpenAndCloseMidLoad)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
