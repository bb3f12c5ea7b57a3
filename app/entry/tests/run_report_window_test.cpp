// The diagnostic report of a run that left one photo out, in the application's main window under a
// real X server. The project holds what such a run leaves behind: 31 photos of a ring capture, the
// sparse model of the 30 that were placed, staged copies under staging's own names, and the run's
// input manifest, health and decision reports written by the records' own writers. The outcome is
// normal (30 of 31 meets the coverage a normal result asks for), yet the report shows the photo
// that was left out: its header must say so, its card must name the person's file, and the
// scrolled report must stay below the review's bar. Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/input_manifest_builder.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/ui/review/tests/ring_capture.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_run_report_tests"); }

constexpr int kPlaced = 30;

// The person's photo `i` (1-based): IMG_1.jpg is the one the run could not place; IMG_2.jpg ..
// IMG_31.jpg are the ring's cameras 1 .. 30, staged as the model names them.
std::string personName(int i) { return "IMG_" + std::to_string(i) + ".jpg"; }
std::string stagedName(int i) { return "frame-" + std::to_string(i - 1) + ".jpg"; }

// Writes the project's photos and what the run left in its reconstruction folder; with
// `onePhotoToCheck` the health report finds one placed photo (IMG_5.jpg) weakly matched.
void writeRun(const OrvaleProject& project, const fs::path& photos, bool onePhotoToCheck = false) {
  const fs::path output = reconstructionOutputDirectoryURL(project.url);
  fs::create_directories(output / "images");
  for (int i = 1; i <= kPlaced + 1; ++i) {
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(QColor::fromHsv((i * 23) % 360, 110, 210));
    QPainter painter(&photo);
    painter.setBrush(QColor(250, 250, 240));
    painter.drawEllipse(QPoint(40 + (i * 9) % 240, 120), 30, 30);
    painter.end();
    const QString path = QString::fromStdString((photos / personName(i)).string());
    ASSERT_TRUE(photo.save(path, "JPG", 85));
    fs::copy_file(photos / personName(i), output / "images" / stagedName(i));
  }
  testing::writeRingCapture(output / "sparse" / "0", kPlaced);

  // A healthy model: every placed photo well connected, all in one strong component.
  ReconstructionHealthReport health;
  health.generatedAt = std::chrono::system_clock::now();
  health.global.registeredImageCount = kPlaced;
  health.global.largestStrongComponentImageCount = kPlaced;
  health.global.overallHealthScore = 0.91;
  health.global.sparsePointCount = 900;
  for (int i = 2; i <= kPlaced + 1; ++i)
    health.images.push_back({.imageID = i - 1, .imageName = stagedName(i), .cameraID = 1, .registeredIndex = i - 2,
                             .featureCount = 800, .triangulatedObservationCount = 500, .triangulationRatio = 0.62,
                             .neighborCount = 6, .strongNeighborCount = 4, .healthScore = 0.9});
  if (onePhotoToCheck) {
    health.images.at(3).reasonCodes = {ReconstructionHealthReasonCode::shortTracks};
    health.images.at(3).healthScore = 0.76;
  }

  // The manifest as staging writes it, marked by the health report as the run's end marks it.
  const CaptureMediaSnapshot snapshot = makeCaptureMediaSnapshot(project.sources, project.url);
  ASSERT_EQ(snapshot.items.size(), static_cast<std::size_t>(kPlaced + 1));
  std::map<std::string, std::string> staged;
  for (const CapturePreviewItem& item : snapshot.items) {
    const std::string file = item.url.filename().string();
    staged[item.id] = stagedName(std::stoi(file.substr(4)));
  }
  const ReconstructionInputManifest manifest =
      annotateInputManifest(makeInputManifest(project, snapshot.items, staged, {}, health.generatedAt), health);

  ReconstructionCandidateEvaluation evaluation;
  evaluation.candidateID = "candidate-1";
  evaluation.artifactIdentifier = "candidate-1";
  evaluation.hasReadableSparseModel = true;
  evaluation.coverage.requestedInputCount = kPlaced + 1;
  evaluation.coverage.eligibleStagedInputCount = kPlaced + 1;
  evaluation.coverage.registeredEligibleInputCount = kPlaced;
  evaluation.coverage.coherentEligibleInputCount = kPlaced;
  evaluation.quality.overallHealthScore = health.global.overallHealthScore;
  evaluation.quality.sparsePointCount = health.global.sparsePointCount;
  ReconstructionDecisionReport decision;
  decision.runID = "run-porch";
  decision.generatedAt = health.generatedAt;
  decision.terminationReason = ReconstructionTerminationReason::qualityTargetReached;
  decision.selectedCandidateID = "candidate-1";
  decision.outcome = ReconstructionOutcome::normal;
  decision.candidates = {{.evaluation = evaluation, .outcome = decision.outcome, .allowsAutomaticTraining = true}};
  ReconstructionDecisionArtifactStore::writeDecisionArtifacts(manifest, health, ReconstructionObservabilityReport{},
                                                              decision, output);
}

QQuickItem* visibleItem(QQuickWindow* window, const char* name) {
  for (QQuickItem* one : testing::findItems(window, name))
    if (one->isVisible()) return one;
  return nullptr;
}

std::string visibleText(QQuickWindow* window, const char* name) {
  QQuickItem* one = visibleItem(window, name);
  return one ? one->property("text").toString().toStdString() : std::string();
}

// The project "Porch", made elsewhere with what its run left, opened in the window on its
// Reconstruct step.
void openPorchAfterItsRun(MainWindowFixture& f, bool onePhotoToCheck) {
  ProjectStore elsewhere(f.defaults, [] { return std::optional<fs::path>(); });
  OrvaleProject project = elsewhere.createProject("Porch", f.root / "Elsewhere");
  const fs::path photos = f.root / "Porch photos";
  fs::create_directories(photos);
  project = elsewhere.saveSources(
      project.id, {CaptureSource::make(CaptureSourceKind::imageFolder, "Porch photos", photos.string())});
  ASSERT_NO_FATAL_FAILURE(writeRun(project, photos, onePhotoToCheck));

  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  workspace->selectWorkflowStep(1);
}

// The main window at 1280 x 900, light, over a temporary Application Support.
class RunReportWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    f.makeModel();
    window = testing::openMainWindow(engine, f, 1280);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    TamrikTheme::instance()->setDark(false);
    if (f.model) f.model->contentDisappeared();
  }

  MainWindowFixture f{true};
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
};

TEST_F(RunReportWindow, OnePhotoLeftOutIsNamedAndTheHeaderSaysSo) {
  ASSERT_NO_FATAL_FAILURE(openPorchAfterItsRun(f, false));
  OT_WAIT_FOR(visibleItem(window, "reviewMode_report"));
  testing::clickItem(window, visibleItem(window, "reviewMode_report"));
  OT_WAIT_FOR(visibleItem(window, "issueCard") && !visibleText(window, "outcomeTitle").empty());

  // The header agrees with the card under it: a photo is missing, and training still starts
  // without asking.
  EXPECT_EQ(visibleText(window, "outcomeTitle"), "Some areas are missing");
  EXPECT_EQ(visibleText(window, "outcomeSummary"),
            "You can continue, but the missing parts shown below will not appear in the final scene.");
  EXPECT_EQ(visibleText(window, "recommendationTitle"), "Train your scene");
  EXPECT_EQ(visibleText(window, "trainingBody"), "Click Next when you\u2019re ready.");

  // One card, for the one photo, named by the person's file rather than by its staged copy.
  std::vector<QQuickItem*> cards;
  for (QQuickItem* card : testing::findItems(window, "issueCard"))
    if (card->isVisible()) cards.push_back(card);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(visibleText(window, "issueLocation"), "Photo 1");
  EXPECT_EQ(visibleText(window, "issuePhotoNames"), "IMG_1.jpg");
  EXPECT_EQ(visibleText(window, "issueTitle"), "The connection breaks here");
  testing::shootLightAndDark(window, "run-report-one-left-out");

  // Scrolled, the report stays below the review's bar: what lies above the report is drawn the
  // same before and after. A lower window makes the report taller than its view.
  window->resize(1280, 640);
  OT_WAIT_FOR(window->height() == 640);
  auto* list = qobject_cast<QQuickItem*>(visibleItem(window, "reportList"));
  ASSERT_NE(list, nullptr);
  OT_WAIT_FOR(list->property("contentHeight").toDouble() - list->height() > 120);
  const double scrollable = list->property("contentHeight").toDouble() - list->height();
  const int reportTop = qRound(list->mapToScene(QPointF(0, 0)).y());
  ASSERT_GT(reportTop, 20);
  QTest::mouseMove(window, QPoint(window->width() / 2, 4));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TamrikTheme::instance()->setDark(dark);
    list->setProperty("contentY", list->property("originY").toDouble());
    QTest::qWait(100);
    const QImage top = testing::screenshot(window, QString("run-report-top-") + (dark ? "dark" : "light") + ".png");
    list->setProperty("contentY", list->property("originY").toDouble() + scrollable);
    QTest::qWait(100);
    const QImage scrolled =
        testing::screenshot(window, QString("run-report-scrolled-") + (dark ? "dark" : "light") + ".png");
    const QRect above(0, 0, window->width(), reportTop);
    EXPECT_TRUE(top.copy(above) == scrolled.copy(above)) << "the scrolled report draws over the bar above it";
  }
}

// Health of a run whose overall score is good (0.91) but that has a photo to check: the strip
// reads "Review First", and the pill beside it says the same, not the score's "Good".
TEST_F(RunReportWindow, HealthsPillAgreesWithItsOverallVerdict) {
  ASSERT_NO_FATAL_FAILURE(openPorchAfterItsRun(f, true));
  OT_WAIT_FOR(visibleItem(window, "reviewMode_health"));
  testing::clickItem(window, visibleItem(window, "reviewMode_health"));
  OT_WAIT_FOR(visibleItem(window, "overallPill") && !visibleText(window, "summaryValue").empty());
  EXPECT_EQ(visibleText(window, "summaryValue"), "Review First");
  QQuickItem* pill = visibleItem(window, "overallPill");
  EXPECT_EQ(pill->property("label").toString(), "Review");
  EXPECT_EQ(pill->property("colorName").toString(), "orange");
  testing::shootLightAndDark(window, "run-report-health-review-first");
}

}  // namespace
}  // namespace ot
