// The report, the result preview and the health views in real windows (X11, OpenGL) on a
// realistic project, dark and light, saved into build/screenshots. The project is made once per
// build folder from the shared realistic project (more views of a textured scene rendered by
// POV-Ray than one page of the photo browser holds, and the real COLMAP model of them): a gap, a
// dark, a blurred and a duplicate frame, the model without them, its real health report, and the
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
#include "app/ui/health/health_host_model.h"
#include "app/ui/health/result_preview_model.h"
#include "app/ui/review/review_model.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/tests/realistic_training_project.h"
#include "cmake/test_main/file_lock.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Code = ReconstructionHealthReasonCode;

// Qt allows one application object per process, so the first call makes it and later ones return
// it. It refers to argc and argv for its whole life, which is why they are static.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_diagnostics_screenshots";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// Waits for the tool to end and throws on failure with at most 3000 characters of its error
// output, so a failed tool stops the fixture before it is marked as made.
void run(const std::string& tool, std::vector<std::string> arguments) {
  auto process = ChildProcess::start({.executable = tool, .arguments = std::move(arguments)});
  const auto status = process.wait();
  if (!status.succeeded()) throw std::runtime_error(tool + " failed: " + process.standardError().substr(0, 3000));
}

// The capture is the shared realistic project's views, one photo each.
constexpr int kFrames = testing::kRealisticProjectViews;
// Pads to three digits: 7 gives "view_007.png". The names must equal those in the shared project,
// since photos, model records and health entries are all matched by them.
std::string frameName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "view_%03d.png", i);
  return name;
}

// Frames 20-23 are left out of the capture (a gap), 6 is dark, 14 blurred, 31 repeats 30; the
// last six come from a second folder.
constexpr int kDark = 6, kBlurred = 14, kDuplicate = 31, kGapFirst = 20, kGapLast = 23;
constexpr int kGardenFrames = kFrames - 6;
bool isStaged(int i) { return !(i >= kGapFirst && i <= kGapLast) && i != kDark && i != kBlurred && i != kDuplicate; }
// Must agree with isStaged: 4 gap frames and 3 single ones go, so 100 views would leave 93. This
// holds while the three lie outside the gap; realisticProject throws when the model's count
// differs.
constexpr int kStagedFrames = kFrames - (kGapLast - kGapFirst + 1) - 3;
// The tiles of one page of the health views' photo browser.
constexpr int kPhotoPage = 72;

// `empty` is a sibling folder with neither model nor reports, for the screens that have nothing to
// show; one test adds an output folder to it.
struct RealisticProject {
  fs::path folder;
  fs::path empty;
  int photos = 0;  // the views the model holds, every staged one
};

// Counts the records of the model's images.bin, not the files in the image folder, so a view the
// model lost lowers the number.
int modelPhotos(const fs::path& folder) {
  return static_cast<int>(testing::modelRecordCount(reconstructionOutputDirectoryURL(folder) / "sparse/0/images.bin"));
}

// Made from the shared realistic project: its photos as the capture, and COLMAP's model of them
// with the frames that were never staged taken out by COLMAP's own image deleter. Made again when
// the shared project or this program changes (the program holds this recipe and the health
// analysis that writes the reports).
const RealisticProject& realisticProject() {
  // The static runs the recipe once per process. If it throws, the static stays uninitialised and
  // the next test that asks runs it again.
  static const RealisticProject project = [] {
    const fs::path shared = testing::realisticTrainingProject();
    const fs::path sharedDataset = reconstructionOutputRootURL(OrvaleProject{.url = shared});
    const fs::path root = fs::path(OT_BUILD_DIR) / "fixtures/diagnostics-project";
    RealisticProject p{root / "Garden", root / "Empty"};
    // Also makes root, the folder the lock file below needs.
    fs::create_directories(p.empty);
    // The static guards only within this process; the lock lasts until the lambda returns and
    // covers other processes that share the build folder.
    const ot::testing_support::FileLock lock(root / ".lock");
    const std::string digest = testing::FixtureInputs()
                                   .add("realistic-training-project", testing::realisticTrainingProjectDigest())
                                   .addFile("/proc/self/exe")
                                   .digest();
    if (testing::isMadeFrom(root / "ready", digest)) {
      p.photos = modelPhotos(p.folder);
      return p;
    }
    // The marker goes first and is written again last, so a run broken off in between leaves no
    // marker beside half-made files and the next one starts over.
    fs::remove(root / "ready");
    // copy_file below throws on an existing target, so the old copies must be gone.
    fs::remove_all(p.folder);
    const fs::path output = reconstructionOutputDirectoryURL(p.folder);
    const fs::path images = output / "images";
    const fs::path media = p.folder / "Media";
    fs::create_directories(images);
    fs::create_directories(media);
    std::ofstream leftOut(root / "left-out.txt");
    for (int i = 0; i < kFrames; ++i) {
      QImage frame(QString::fromStdString((sharedDataset / "images" / frameName(i)).string()));
      if (frame.isNull()) throw std::runtime_error("the shared project has no view " + frameName(i));
      if (i == kDark) {
        // darker(600) divides the brightness by 6: a value of 240 becomes 40.
        for (int y = 0; y < frame.height(); ++y)
          for (int x = 0; x < frame.width(); ++x) frame.setPixelColor(x, y, frame.pixelColor(x, y).darker(600));
      }
      if (i == kBlurred) {
        // Scaling to an eighth and back loses fine detail but keeps the pixel size: 800 by 600
        // goes through 100 by 75. The size is read first because frame is replaced.
        const QSize size = frame.size();
        frame = frame.scaled(size / 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      }
      // Reads back frame 30, saved by the previous turn of the loop, so the frames must be made in
      // rising order.
      if (i == kDuplicate) frame.load(QString::fromStdString((media / frameName(kDuplicate - 1)).string()));
      // Media receives all the frames, the rejected and gap ones too, because mediaItems lists
      // them all; only staged ones reach the image folder.
      frame.save(QString::fromStdString((media / frameName(i)).string()));
      if (isStaged(i)) {
        fs::copy_file(sharedDataset / "images" / frameName(i), images / frameName(i));
      } else {
        leftOut << frameName(i) << "\n";
      }
    }
    // Flushes the list to disk before COLMAP reads it.
    leftOut.close();
    fs::create_directories(output / "sparse/0");
    // The reduced model goes to a folder of its own, so the shared model stays whole.
    run("colmap", {"image_deleter", "--input_path", (sharedDataset / "sparse/0").string(), "--output_path",
                   (output / "sparse/0").string(), "--image_names_path", (root / "left-out.txt").string()});
    fs::remove(root / "left-out.txt");
    // Every staged view keeps its camera (the shared project holds all of them), more than one
    // page of the photo browser.
    p.photos = modelPhotos(p.folder);
    if (p.photos != kStagedFrames || p.photos <= kPhotoPage)
      throw testing::FixtureShortfall("diagnostics-project", "its model holds " + std::to_string(p.photos) + " of the " +
                                                                 std::to_string(kStagedFrames) + " staged views");

    ReconstructionHealthReport health = computeReconstructionHealth(output / "sparse");
    // A fixed time, shared with the manifest and the decision below, keeps the reports from
    // differing by the clock.
    health.generatedAt = *parseIsoDate("2026-12-01T09:30:00Z");
    writeHealthArtifacts(health, p.folder);
    std::map<std::string, const ReconstructionImageHealth*> byName;
    // The map points into health.images, so that vector must not change while the map is in use.
    for (const auto& image : health.images) byName[image.imageName] = &image;

    ReconstructionInputManifest manifest;
    manifest.generatedAt = health.generatedAt;
    manifest.sources = {{"garden", ReconstructionInputSourceKind::imageFolder, "Garden walk", "garden", std::nullopt},
                        {"details", ReconstructionInputSourceKind::imageFolder, "Close-ups", "details", std::nullopt}};
    int weak = 0, omitted = 0;
    for (int i = 0; i < kFrames; ++i) {
      ReconstructionInputItem item;
      item.id = "garden-" + std::to_string(i);
      item.sourceID = i < kGardenFrames ? "garden" : "details";
      // The order restarts at 0 in the second source: frame kGardenFrames is its first.
      item.originalOrder = i < kGardenFrames ? i : i - kGardenFrames;
      item.originalIdentifier = frameName(i);
      item.selectionStatus = ReconstructionInputSelectionStatus::selected;
      item.stagingStatus = ReconstructionInputStagingStatus::staged;
      item.stagedImageName = frameName(i);
      if (i == kDark || i == kBlurred || i == kDuplicate) {
        item.selectionStatus = ReconstructionInputSelectionStatus::rejected;
        item.stagingStatus = ReconstructionInputStagingStatus::notStaged;
        item.stagedImageName.reset();
        const std::string code = i == kDark ? "CLIPPED_EXPOSURE" : i == kBlurred ? "BLURRY" : "NEAR_DUPLICATE";
        item.selectionReasons = {code};
        // Each rejected frame carries only the score behind its code, such as exposure 0.07 for
        // the dark one; the other scores stay unset.
        item.qualitySignals = ReconstructionInputQualitySignals{
            .sharpnessScore = i == kBlurred ? std::optional(0.18) : std::nullopt,
            .exposureScore = i == kDark ? std::optional(0.07) : std::nullopt,
            .duplicateScore = i == kDuplicate ? std::optional(0.99) : std::nullopt,
            .reasonCodes = {code}};
      } else if (const auto it = byName.find(frameName(i)); it != byName.end()) {
        // One reason code is enough to make a view weak, even with a score of 0.9; without codes,
        // the score must be under 0.7.
        const bool isWeak = !it->second->reasonCodes.empty() || it->second->healthScore < 0.7;
        item.registrationStatus = isWeak ? ReconstructionInputRegistrationStatus::registeredWeak
                                         : ReconstructionInputRegistrationStatus::registeredCoherent;
        weak += isWeak;
      } else {
        // The four gap frames end here: the manifest calls them staged, but the model, and so the
        // health report, does not hold them.
        item.registrationStatus = ReconstructionInputRegistrationStatus::omitted;
        ++omitted;
      }
      manifest.items.push_back(item);
    }
    ReconstructionCandidateEvaluation evaluation;
    evaluation.candidateID = "candidate-1";
    evaluation.artifactIdentifier = "candidate-1";
    evaluation.coverage.requestedInputCount = kFrames;
    const int gardenStaged = kGardenFrames - 3;  // the dark, blurred and duplicate frames are rejected
    evaluation.coverage.sourceCoverage = {
        {"garden", gardenStaged, gardenStaged - omitted, gardenStaged - omitted - weak, 0.8, 0.1, true, true}};
    evaluation.quality.overallHealthScore = health.global.overallHealthScore;
    evaluation.quality.sparsePointCount = health.global.sparsePointCount;
    ReconstructionDecisionReport decision;
    decision.runID = "run-garden";
    decision.generatedAt = health.generatedAt;
    decision.terminationReason = ReconstructionTerminationReason::qualityTargetReached;
    decision.selectedCandidateID = "candidate-1";
    // The gap frames make omitted at least 4, so this project reads as usablePartial. The
    // candidate below carries the same outcome, and its ID is the one named as selected.
    decision.outcome = omitted > 0 ? ReconstructionOutcome::usablePartial : ReconstructionOutcome::normal;
    decision.candidates = {{.evaluation = evaluation, .outcome = decision.outcome}};
    ReconstructionObservabilityReport observability;
    // Counts each unordered pair once: 100 frames would give 4950.
    observability.plannedPairCount = kFrames * (kFrames - 1) / 2;
    ReconstructionDecisionArtifactStore::writeDecisionArtifacts(manifest, health, observability, decision, output);
    testing::markMade(root / "ready", digest, std::to_string(p.photos) + " views");
    return p;
  }();
  return project;
}

// The paths point into the project's Media folder, so the project must be the one made by
// realisticProject for the photos to load.
QVariantList mediaItems(const fs::path& project) {
  QVariantList items;
  for (int i = 0; i < kFrames; ++i)
    items.push_back(QVariantMap{{"id", QString::number(i)}, {"kind", "image"}, {"displayName", QString::fromStdString(frameName(i))},
                                {"path", QString::fromStdString((project / "Media" / frameName(i)).string())},
                                {"accessPath", QString::fromStdString(project.string())}});
  return items;
}

// The parameter is true for dark and false for light. A test opens a screen, drives its model
// through setters, waits for the expected content and saves a picture.
class Screens : public ::testing::TestWithParam<bool> {
 protected:
  // The application has to exist before any Qt Quick object. The theme is one shared instance, so
  // each test sets both values anew instead of inheriting those of the test before.
  void SetUp() override {
    application();
    useHealthViews();
    dark_ = GetParam();
    scheme_ = dark_ ? "dark" : "light";
    TamrikTheme::instance()->setDark(dark_);
    TamrikTheme::instance()->setReduceMotion(false);
  }
  // The returned pointer is borrowed: the next call destroys this window and its items, so
  // whatever a test looked up in it must be fetched again.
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
    // create() hands ownership to the caller, hence the unique_ptr; a QML error gives null, and
    // the expectation then prints the component's messages.
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window_) << component.errorString().toStdString();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return window_.get();
  }
  // Looks up the objectName that paneFor sets, so it needs a window opened with that body.
  ReconstructionResultPreviewModel* preview() {
    return testing::findItem(window_.get(), "pane")->property("model").value<ReconstructionResultPreviewModel*>();
  }
  void shot(const std::string& name) { testing::screenshot(window_.get(), QString::fromStdString("diagnostics-" + scheme_ + "-" + name + ".png")); }

  bool dark_ = true;
  std::string scheme_;
  // Members are destroyed in reverse order, so the window, declared after the engine, goes before
  // it, as in open().
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
};

// The path is pasted into a QML string unescaped, so it must hold no quote or backslash.
QByteArray paneFor(const fs::path& project) {
  return "ReconstructionResultPreviewView { objectName: \"pane\"; anchors.fill: parent; projectPath: \"" +
         QByteArray::fromStdString(project.string()) + "\" }";
}

TEST_P(Screens, ReportAndUnavailable) {
  const auto& project = realisticProject();
  open(paneFor(project.folder));
  auto* model = preview();
  // No output is set; with progress 1 and no loaded scene, the report is due once the sparse load
  // has ended and the artifacts are found.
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
  // The first name is sent to the model; the second only chooses the wait and the file name and is
  // not compared with what the view shows.
  const std::vector<std::pair<QString, QString>> stages = {{"photos", "preparing"}, {"matching", "connecting"},
                                                           {"solving", "building"}, {"quality", "checking"},
                                                           {"repair", "recovery"}, {"finishing", "done"}};
  for (const auto& [stage, name] : stages) {
    if (!dark_ && name != "connecting" && name != "done") continue;
    model->setSubprocessStage(stage);
    OT_WAIT_FOR(testing::findItems(window_.get(), "matchingPhoto").size() >= 2);
    // One tick of the strip takes 2.4 s, so 2.9 s reaches past it; the other stages only need to
    // settle.
    QTest::qWait(name == "connecting" ? 2900 : 700);  // one slide of the strip
    shot("live-" + name.toStdString());
  }
  model->setIsRunning(false);
  // By classifyCalmStage's rules, a run that has ended at progress 0.6 is an issue only through
  // this flag; the finishing stage left from the loop does not count.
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
  // The output has to be set: without it, a finished load with neither scene nor reports counts as
  // liveEnded.
  model->setOutputPath(QString::fromStdString(nowhere.string()));
  model->setProgress(1);
  OT_WAIT_FOR(model->content() == "sparseUnavailable");
  shot("no-scene");

  open(paneFor(project.folder));
  // The first pane went with its window, so the model is looked up again.
  model = preview();
  model->setProgress(1);

  // The parent of "sparse" also holds "images", the first place reviewImageDirectory looks for the
  // photos.
  model->setOutputPath(QString::fromStdString((reconstructionOutputDirectoryURL(project.folder) / "sparse").string()));
  OT_WAIT_FOR(model->content() == "review");
  QTest::qWait(1500);
  shot("review");

  auto* review = qobject_cast<ReconstructionReviewModel*>(model->review());
  ASSERT_TRUE(review);
  OT_WAIT_FOR(review->hasHealthReport());
  review->setMode("health");
  QQuickItem* mode = nullptr;
  // The lookup is part of the awaited condition, because the health view's item and its content
  // may appear only some time after the mode changes.
  OT_WAIT_FOR((mode = testing::findItem(window_.get(), "reviewHealthMode")) && mode->childItems().size() > 0);
  QObject* hostView = mode->property("item").value<QObject*>();
  ASSERT_TRUE(hostView);
  auto* host = hostView->property("host").value<ReconstructionHealthHostModel*>();
  ASSERT_TRUE(host && host->hasReport());
  // The grid must list every view, as its count is compared with the whole report at the end.
  host->setFrameFilter("all");
  // The first image is the fallback; a view with reason codes is preferred, so that the inspector
  // has reasons to show. The pointer refers into the host's report.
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

  // More photos than one page: "Show More" lays out every tile; the shot shows the last ones.
  const int photos = static_cast<int>(host->report()->images.size());
  ASSERT_EQ(photos, project.photos) << "the health report leaves out views of the model";
  QQuickItem* grid = testing::findItem(window_.get(), "frameGrid");
  ASSERT_TRUE(grid);
  // The button offers more only while views are held back, which is why the fixture insists on
  // more than 72 of them.
  ASSERT_EQ(host->pagingButtonName(), "showMore");
  EXPECT_EQ(grid->property("count").toInt(), kPhotoPage);
  testing::clickItem(window_.get(), testing::findItem(window_.get(), "pagingButton"));
  OT_WAIT_FOR(grid->property("count").toInt() == photos);
  EXPECT_EQ(host->pagingButtonName(), "showLess");
  // The grid is held as a plain QQuickItem, so its QML method is called by name.
  QMetaObject::invokeMethod(grid, "positionViewAtEnd");
  QTest::qWait(1500);  // the last tiles' photos
  shot("health-show-more");
}

// Each test runs once dark and once light, on the same project.
INSTANTIATE_TEST_SUITE_P(Schemes, Screens, ::testing::Values(true, false));

}  // namespace
}  // namespace ot
