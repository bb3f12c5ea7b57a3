// The report, the result preview and the health views in real windows (X11, OpenGL) on a
// realistic project, dark and light, saved into build/screenshots. The project is made once per
// build folder: about forty views of a textured scene rendered by POV-Ray, a gap, a dark, a
// blurred and a duplicate frame, a real COLMAP model of them, its real health report, and the
// manifest, decision and observability reports written by the records' own writers over it.
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <fstream>
#include <gtest/gtest.h>

#include "app/common/child_process.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "app/ui/health/health_host_model.h"
#include "app/ui/health/result_preview_model.h"
#include "app/ui/review/review_model.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/file_lock.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Code = ReconstructionHealthReasonCode;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_diagnostics_screenshots";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

void run(const std::string& tool, std::vector<std::string> arguments) {
  auto process = ChildProcess::start({.executable = tool, .arguments = std::move(arguments)});
  const auto status = process.wait();
  if (!status.succeeded()) throw std::runtime_error(tool + " failed: " + process.standardError().substr(0, 3000));
}

constexpr int kFrames = 44;
std::string frameName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%02d.png", i);
  return name;
}

struct RealisticProject {
  fs::path folder;
  fs::path empty;
};

// Frames 20-23 are left out of the capture (a gap), 6 is dark, 14 blurred, 31 repeats 30.
const RealisticProject& realisticProject() {
  static const RealisticProject project = [] {
    const fs::path root = fs::path(OT_BUILD_DIR) / "fixtures/diagnostics-project";
    RealisticProject p{root / "Garden", root / "Empty"};
    fs::create_directories(p.empty);
    const ot::testing_support::FileLock lock(root / ".lock");
    if (fs::exists(root / "ready")) return p;
    fs::remove_all(p.folder);
    const fs::path render = root / "render";
    fs::remove_all(render);
    testing_support::renderOrbit(render / "frames", kFrames, 480, 360);
    const fs::path output = reconstructionOutputDirectoryURL(p.folder);
    const fs::path images = output / "images";
    const fs::path media = p.folder / "Media";
    fs::create_directories(images);
    fs::create_directories(media);
    for (int i = 0; i < kFrames; ++i) {
      QImage frame(QString::fromStdString((render / "frames" / ("frame_" + std::to_string(i) + ".png")).string()));
      if (frame.isNull()) frame.load(QString::fromStdString((render / "frames" / frameName(i)).string()));
      if (frame.isNull()) {
        // POV-Ray numbers the frames with as many digits as the last one needs.
        for (const auto& entry : fs::directory_iterator(render / "frames"))
          if (entry.path().stem().string().ends_with("_" + std::string(i < 10 ? "0" : "") + std::to_string(i)))
            frame.load(QString::fromStdString(entry.path().string()));
      }
      if (frame.isNull()) throw std::runtime_error("no rendered frame " + std::to_string(i));
      if (i == 6) {
        for (int y = 0; y < frame.height(); ++y)
          for (int x = 0; x < frame.width(); ++x) frame.setPixelColor(x, y, frame.pixelColor(x, y).darker(600));
      }
      if (i == 14) frame = frame.scaled(60, 45, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).scaled(480, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      if (i == 31) frame.load(QString::fromStdString((media / frameName(30)).string()));
      frame.save(QString::fromStdString((media / frameName(i)).string()));
      const bool staged = !(i >= 20 && i <= 23) && i != 6 && i != 14 && i != 31;
      if (staged) frame.save(QString::fromStdString((images / frameName(i)).string()));
    }
    const fs::path work = root / "colmap";
    fs::remove_all(work);
    fs::create_directories(work / "sparse");
    run("colmap", {"feature_extractor", "--database_path", (work / "db.db").string(), "--image_path", images.string(),
                   "--ImageReader.single_camera", "1", "--SiftExtraction.use_gpu", "0", "--SiftExtraction.num_threads", "4",
                   "--SiftExtraction.max_num_features", "3000"});
    run("colmap", {"sequential_matcher", "--database_path", (work / "db.db").string(), "--SiftMatching.use_gpu", "0",
                   "--SiftMatching.num_threads", "4", "--SequentialMatching.overlap", "8",
                   "--SequentialMatching.loop_detection", "0"});
    run("colmap", {"mapper", "--database_path", (work / "db.db").string(), "--image_path", images.string(),
                   "--output_path", (work / "sparse").string(), "--Mapper.num_threads", "4"});
    fs::create_directories(output / "sparse");
    fs::copy(work / "sparse/0", output / "sparse/0", fs::copy_options::recursive);
    fs::remove_all(work);

    ReconstructionHealthReport health = computeReconstructionHealth(output / "sparse");
    health.generatedAt = *parseIsoDate("2026-12-01T09:30:00Z");
    writeHealthArtifacts(health, p.folder);
    std::map<std::string, const ReconstructionImageHealth*> byName;
    for (const auto& image : health.images) byName[image.imageName] = &image;

    ReconstructionInputManifest manifest;
    manifest.generatedAt = health.generatedAt;
    manifest.sources = {{"garden", ReconstructionInputSourceKind::imageFolder, "Garden walk", "garden", std::nullopt},
                        {"details", ReconstructionInputSourceKind::imageFolder, "Close-ups", "details", std::nullopt}};
    int weak = 0, omitted = 0;
    for (int i = 0; i < kFrames; ++i) {
      ReconstructionInputItem item;
      item.id = "garden-" + std::to_string(i);
      item.sourceID = i < 38 ? "garden" : "details";
      item.originalOrder = i < 38 ? i : i - 38;
      item.originalIdentifier = frameName(i);
      item.selectionStatus = ReconstructionInputSelectionStatus::selected;
      item.stagingStatus = ReconstructionInputStagingStatus::staged;
      item.stagedImageName = frameName(i);
      if (i == 6 || i == 14 || i == 31) {
        item.selectionStatus = ReconstructionInputSelectionStatus::rejected;
        item.stagingStatus = ReconstructionInputStagingStatus::notStaged;
        item.stagedImageName.reset();
        const std::string code = i == 6 ? "CLIPPED_EXPOSURE" : i == 14 ? "BLURRY" : "NEAR_DUPLICATE";
        item.selectionReasons = {code};
        item.qualitySignals = ReconstructionInputQualitySignals{
            .sharpnessScore = i == 14 ? std::optional(0.18) : std::nullopt,
            .exposureScore = i == 6 ? std::optional(0.07) : std::nullopt,
            .duplicateScore = i == 31 ? std::optional(0.99) : std::nullopt,
            .reasonCodes = {code}};
      } else if (const auto it = byName.find(frameName(i)); it != byName.end()) {
        const bool isWeak = !it->second->reasonCodes.empty() || it->second->healthScore < 0.7;
        item.registrationStatus = isWeak ? ReconstructionInputRegistrationStatus::registeredWeak
                                         : ReconstructionInputRegistrationStatus::registeredCoherent;
        weak += isWeak;
      } else {
        item.registrationStatus = ReconstructionInputRegistrationStatus::omitted;
        ++omitted;
      }
      manifest.items.push_back(item);
    }
    ReconstructionCandidateEvaluation evaluation;
    evaluation.candidateID = "candidate-1";
    evaluation.artifactIdentifier = "candidate-1";
    evaluation.coverage.requestedInputCount = kFrames;
    evaluation.coverage.sourceCoverage = {{"garden", 35, 35 - omitted, 35 - omitted - weak, 0.8, 0.1, true, true}};
    evaluation.quality.overallHealthScore = health.global.overallHealthScore;
    evaluation.quality.sparsePointCount = health.global.sparsePointCount;
    ReconstructionDecisionReport decision;
    decision.runID = "run-garden";
    decision.generatedAt = health.generatedAt;
    decision.terminationReason = ReconstructionTerminationReason::qualityTargetReached;
    decision.selectedCandidateID = "candidate-1";
    decision.outcome = omitted > 0 ? ReconstructionOutcome::usablePartial : ReconstructionOutcome::normal;
    decision.candidates = {{.evaluation = evaluation, .outcome = decision.outcome}};
    ReconstructionObservabilityReport observability;
    observability.plannedPairCount = kFrames * (kFrames - 1) / 2;
    ReconstructionDecisionArtifactStore::writeDecisionArtifacts(manifest, health, observability, decision, output);
    fs::remove_all(render);
    std::ofstream(root / "ready") << "1";
    return p;
  }();
  return project;
}

QVariantList mediaItems(const fs::path& project) {
  QVariantList items;
  for (int i = 0; i < kFrames; ++i)
    items.push_back(QVariantMap{{"id", QString::number(i)}, {"kind", "image"}, {"displayName", QString::fromStdString(frameName(i))},
                                {"path", QString::fromStdString((project / "Media" / frameName(i)).string())},
                                {"accessPath", QString::fromStdString(project.string())}});
  return items;
}

class Screens : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    application();
    useHealthViews();
    dark_ = GetParam();
    scheme_ = dark_ ? "dark" : "light";
    TamrikTheme::instance()->setDark(dark_);
    TamrikTheme::instance()->setReduceMotion(false);
  }
  QQuickWindow* open(const QByteArray& body) {
    // The window of an earlier screen goes before its engine: objects of a destroyed engine
    // still hold its script heap.
    window_.reset();
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine_.get());
    component.setData("import QtQuick\nimport OrvaleTamrik.Health\nimport OrvaleTamrik.Diagnostics\n"
                      "Window { width: 1400; height: 900; visible: true\n" + body + "\n}",
                      QUrl());
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window_) << component.errorString().toStdString();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return window_.get();
  }
  ReconstructionResultPreviewModel* preview() {
    return testing::findItem(window_.get(), "pane")->property("model").value<ReconstructionResultPreviewModel*>();
  }
  void shot(const std::string& name) { testing::screenshot(window_.get(), QString::fromStdString("diagnostics-" + scheme_ + "-" + name + ".png")); }

  bool dark_ = true;
  std::string scheme_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
};

QByteArray paneFor(const fs::path& project) {
  return "ReconstructionResultPreviewView { objectName: \"pane\"; anchors.fill: parent; projectPath: \"" +
         QByteArray::fromStdString(project.string()) + "\" }";
}

TEST_P(Screens, ReportAndUnavailable) {
  const auto& project = realisticProject();
  open(paneFor(project.folder));
  auto* model = preview();
  model->setProgress(1);
  OT_WAIT_FOR(model->content() == "report");
  OT_WAIT_FOR(testing::findItems(window_.get(), "issueTitle").size() >= 1);
  QTest::qWait(1500);  // the motion previews' photos
  shot("report");

  open("ReconstructionDiagnosticReportContainerView { anchors.fill: parent; contentTopPadding: 18; projectPath: \"" +
       QByteArray::fromStdString(project.empty.string()) + "\" }");
  OT_WAIT_FOR(testing::findItems(window_.get(), "reportUnavailable").size() == 1);
  shot("report-unavailable");
}

TEST_P(Screens, LiveProcessAtEachCalmStage) {
  const auto& project = realisticProject();
  open(paneFor(project.folder));
  auto* model = preview();
  model->setMediaItems(mediaItems(project.folder));
  model->setIsRunning(true);
  model->setProgress(0.3);
  const std::vector<std::pair<QString, QString>> stages = {{"photos", "preparing"}, {"matching", "connecting"},
                                                           {"solving", "building"}, {"quality", "checking"},
                                                           {"repair", "recovery"}, {"finishing", "done"}};
  for (const auto& [stage, name] : stages) {
    if (!dark_ && name != "connecting" && name != "done") continue;
    model->setSubprocessStage(stage);
    OT_WAIT_FOR(testing::findItems(window_.get(), "matchingPhoto").size() >= 2);
    QTest::qWait(name == "connecting" ? 2900 : 700);  // one slide of the strip
    shot("live-" + name.toStdString());
  }
  model->setIsRunning(false);
  model->setIsFailed(true);
  model->setDetail("COLMAP stopped: no image pair could be verified.");
  model->setProgress(0.6);
  QTest::qWait(500);
  shot("live-issue");
}

TEST_P(Screens, NoSceneReviewAndHealth) {
  const auto& project = realisticProject();
  // A run that left an output folder but neither a model nor reports.
  open(paneFor(project.empty));
  auto* model = preview();
  const fs::path nowhere = project.empty / "output";
  fs::create_directories(nowhere);
  model->setOutputPath(QString::fromStdString(nowhere.string()));
  model->setProgress(1);
  OT_WAIT_FOR(model->content() == "sparseUnavailable");
  shot("no-scene");

  open(paneFor(project.folder));
  model = preview();
  model->setProgress(1);

  model->setOutputPath(QString::fromStdString((reconstructionOutputDirectoryURL(project.folder) / "sparse").string()));
  OT_WAIT_FOR(model->content() == "review");
  QTest::qWait(1500);
  shot("review");

  auto* review = qobject_cast<ReconstructionReviewModel*>(model->review());
  ASSERT_TRUE(review);
  OT_WAIT_FOR(review->hasHealthReport());
  review->setMode("health");
  QQuickItem* mode = nullptr;
  OT_WAIT_FOR((mode = testing::findItem(window_.get(), "reviewHealthMode")) && mode->childItems().size() > 0);
  QObject* hostView = mode->property("item").value<QObject*>();
  ASSERT_TRUE(hostView);
  auto* host = hostView->property("host").value<ReconstructionHealthHostModel*>();
  ASSERT_TRUE(host && host->hasReport());
  host->setFrameFilter("all");
  if (host->pagingButtonName() == "showMore") host->setShowAllFrames(true);
  const auto* chosen = host->report()->images.empty() ? nullptr : &host->report()->images.front();
  for (const auto& image : host->report()->images)
    if (!image.reasonCodes.empty()) {
      chosen = &image;
      break;
    }
  ASSERT_TRUE(chosen);
  host->select(chosen->imageID);
  window_->resize(1500, 1180);  // room for the inspector's developer details
  QTest::qWait(300);
  testing::clickItem(window_.get(), testing::findItem(window_.get(), "developerDetails"));
  QTest::qWait(1500);
  shot("health");
}

INSTANTIATE_TEST_SUITE_P(Schemes, Screens, ::testing::Values(true, false));

}  // namespace
}  // namespace ot
