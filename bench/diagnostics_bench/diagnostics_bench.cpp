// The diagnostic report's and the health views' speed goals:
// - build a report from a 20,000-item manifest (4 sources) and a 20,000-image health report: under
//   300 ms; the same load with its file reads: under 1 s;
// - the issue previews of a source with 5,000 issue items: under 50 ms;
// - a health host of 20,000 images: filtering per keystroke under 10 ms, "Show More" (the tile
//   model's reset and its first screen of tiles) under 200 ms, the timeline's paint under 16 ms;
// - the map of a 1M-point model: first paint under 1.5 s, a repaint after a selection under 16 ms.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>

#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/ui/diagnostics/diagnostic_builder.h"
#include "app/ui/diagnostics/diagnostic_issues.h"
#include "app/ui/diagnostics/diagnostic_loader.h"
#include "app/ui/health/health_host_model.h"

namespace {
namespace fs = std::filesystem;
using namespace ot;
using Code = ReconstructionHealthReasonCode;

constexpr int kItems = 20'000;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_diagnostics_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(argc, argv);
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

void ShowMoreFirstScreen(benchmark::State& state) {
  auto& h = host();
  for (auto _ : state) {
    h.setShowAllFrames(true);
    // The grid makes the tiles of its first screen (about 60) and reads their roles.
    auto* frames = h.frames();
    for (int row = 0; row < 60; ++row)
      for (int role = HealthFrameListModel::imageIDRole; role <= HealthFrameListModel::selectedRole; ++role)
        benchmark::DoNotOptimize(frames->data(frames->index(row), role));
    state.PauseTiming();
    h.setShowAllFrames(false);
    state.ResumeTiming();
  }
}
BENCHMARK(ShowMoreFirstScreen)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
