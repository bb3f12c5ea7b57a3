// The report screens against fake loads: the container's states and reloads, overtaken loads,
// the capture picker and the issue grid, and the motion preview's stack.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "app/ui/diagnostics/diagnostic_builder.h"
#include "app/ui/diagnostics/diagnostic_loader.h"
#include "app/ui/diagnostics/diagnostic_report_model.h"
#include "app/ui/diagnostics/tests/diagnostic_fixture.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Report = ReconstructionDiagnosticReport;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_diagnostics_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

Report fixtureReport() {
  const auto f = testing::makeDiagnosticFixture();
  return *buildDiagnosticReport(f.manifest, f.decision, f.health, f.observability, [](std::string_view) { return true; });
}

// A load that waits until the test answers it; answers are handed out in call order.
class FakeLoads {
 public:
  using Answer = std::function<std::optional<Report>()>;
  FakeLoads() {
    DiagnosticReportModel::setLoaderForTesting([this](const fs::path&) {
      std::shared_future<Answer> answer;
      {
        std::lock_guard lock(mutex_);
        answer = slot(calls_++).get_future().share();
      }
      return answer.get()();
    });
  }
  ~FakeLoads() {
    for (int i = 0; i < 8; ++i) answer(i, [] { return std::optional<Report>(); });
    DiagnosticReportModel::setLoaderForTesting({});
  }
  void answer(int call, Answer value) {
    std::lock_guard lock(mutex_);
    auto& s = slots_[call];
    if (s.answered) return;
    s.answered = true;
    s.promise.set_value(std::move(value));
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  struct Slot {
    std::promise<Answer> promise;
    bool answered = false;
  };
  std::promise<Answer>& slot(int call) { return slots_[call].promise; }
  std::mutex mutex_;
  std::map<int, Slot> slots_;
  int calls_ = 0;
};

class DiagnosticViews : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    useDiagnosticViews();
    TamrikTheme::instance()->setDark(true);
  }

  QQuickWindow* show(const QString& projectPath) {
    window_.reset();  // an earlier window goes before its engine
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine_.get());
    component.setData(R"(
      import QtQuick
      import OrvaleTamrik.Diagnostics
      Window {
        width: 1100; height: 900; visible: true
        property alias container: view
        ReconstructionDiagnosticReportContainerView {
          id: view
          anchors.fill: parent
          projectPath: ")" + projectPath.toUtf8() + R"("
          contentTopPadding: 18
        }
      })",
                      QUrl());
    if (component.isError()) ADD_FAILURE() << component.errorString().toStdString();
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window_) << component.errorString().toStdString();
    return window_.get();
  }
  DiagnosticReportModel* model() {
    return window_->property("container").value<QQuickItem*>()->property("model").value<DiagnosticReportModel*>();
  }
  bool visibleItem(const char* name) {
    for (QQuickItem* item : testing::findItems(window_.get(), name))
      if (item->isVisible()) return true;
    return false;
  }
  QString textOf(const char* name) { return testing::findItem(window_.get(), name)->property("text").toString(); }

  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  // Last, so its answers free every waiting load before the window and its models go.
  FakeLoads loads_;
};

TEST_F(DiagnosticViews, NoProjectShowsLoadingFirstThenUnavailableWithoutReload) {
  engine_ = std::make_unique<QQmlEngine>();
  DiagnosticReportModel fresh;
  EXPECT_EQ(fresh.phase(), "loading");  // the very first frame
  show("");
  OT_WAIT_FOR(model()->phase() == "unavailable");
  EXPECT_EQ(model()->errorMessage(), "The project location is unavailable.");
  EXPECT_FALSE(visibleItem("emptyStateAction"));
  EXPECT_EQ(loads_.calls(), 0);
}

TEST_F(DiagnosticViews, FailureOffersReloadWhichPassesThroughLoading) {
  show("/project");
  OT_WAIT_FOR(visibleItem("reportLoading"));
  loads_.answer(0, []() -> std::optional<Report> {
    throw DiagnosticReportLoaderError(DiagnosticReportLoaderErrorCase::unreadableDecision, "bad json");
  });
  OT_WAIT_FOR(model()->phase() == "unavailable");
  EXPECT_EQ(textOf("emptyStateDescription"),
            "The saved report couldn\u2019t be verified. Try again before using this result.");
  ASSERT_TRUE(visibleItem("emptyStateAction"));
  testing::clickItem(window_.get(), testing::findItem(window_.get(), "emptyStateAction"));
  OT_WAIT_FOR(visibleItem("reportLoading"));
  loads_.answer(1, [] { return std::optional<Report>(); });
  OT_WAIT_FOR(model()->phase() == "unavailable");
  EXPECT_EQ(model()->errorMessage(), "Try again to create a new report.");
  EXPECT_TRUE(visibleItem("emptyStateAction"));
}

TEST_F(DiagnosticViews, OnlyTheNewestLoadWrites) {
  show("/project");
  OT_WAIT_FOR(loads_.calls() == 1);
  model()->reload();
  OT_WAIT_FOR(loads_.calls() == 2);
  loads_.answer(1, [] { return std::optional<Report>(fixtureReport()); });
  OT_WAIT_FOR(model()->phase() == "report");
  loads_.answer(0, [] { return std::optional<Report>(); });  // the overtaken load answers late
  QTest::qWait(200);
  EXPECT_EQ(model()->phase(), "report");
}

TEST_F(DiagnosticViews, ReportShowsHeaderPickerAndOneCardPerPlace) {
  show("/project");
  loads_.answer(0, [] { return std::optional<Report>(fixtureReport()); });
  OT_WAIT_FOR(model()->phase() == "report");
  OT_WAIT_FOR(visibleItem("outcomeTitle"));
  EXPECT_EQ(textOf("outcomeTitle"), "This result may be unreliable");
  EXPECT_EQ(testing::findItem(window_.get(), "outcomeSymbol")->property("name").toString(),
            "exclamationmark.octagon.fill");
  EXPECT_EQ(textOf("trainingBody"), "Move slowly and keep nearby parts of the scene in view.");
  EXPECT_EQ(model()->selectedSourceID(), "walk");
  EXPECT_TRUE(visibleItem("capturePickerLabel"));
  EXPECT_EQ(textOf("capturePickerText"), "Walk around the hall.mov");
  OT_WAIT_FOR(testing::findItems(window_.get(), "issueTitle").size() == 2);
  EXPECT_EQ(textOf("placeCount"), "2 places");
  EXPECT_EQ(textOf("issueLocation"), "0:04\u20130:06");

  model()->setSelectedSourceID("room");
  OT_WAIT_FOR(textOf("capturePickerText") == "Living room");
  EXPECT_EQ(textOf("placeCount"), "1 place");
  // A stale choice shows the first capture and stays as it is.
  model()->setSelectedSourceID("gone");
  EXPECT_EQ(model()->shownSource().value("id").toString(), "walk");
  EXPECT_EQ(model()->selectedSourceID(), "gone");
  // A reload picks the first capture again.
  model()->reload();
  loads_.answer(1, [] { return std::optional<Report>(fixtureReport()); });
  OT_WAIT_FOR(model()->phase() == "report");
  EXPECT_EQ(model()->selectedSourceID(), "walk");
}

TEST_F(DiagnosticViews, ReportWithoutCapturesOrWithoutDetails) {
  show("/project");
  Report empty = fixtureReport();
  empty.sources.clear();
  loads_.answer(0, [empty] { return std::optional<Report>(empty); });
  OT_WAIT_FOR(visibleItem("noCaptureDetails"));

  Report calm = fixtureReport();
  calm.sources.resize(1);
  calm.sources[0].spans.clear();
  for (auto& item : calm.sources[0].items) item.state = DiagnosticItemState::coherent;
  model()->reload();
  loads_.answer(1, [calm] { return std::optional<Report>(calm); });
  OT_WAIT_FOR(model()->phase() == "report");
  OT_WAIT_FOR(visibleItem("outcomeTitle"));
  EXPECT_FALSE(visibleItem("noCaptureDetails"));
  EXPECT_FALSE(visibleItem("capturePickerLabel"));
  EXPECT_FALSE(visibleItem("issueGrid"));
}

// Motion preview ---------------------------------------------------------------------------------

TEST(DiagnosticMotionPreview, FramesArriveTogetherStartingAtTheFocusAndStepAround) {
  application();
  std::atomic<int> calls{0};
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting(
      [&](const fs::path& file, const std::optional<fs::path>&, double w, double h, double) -> ThumbnailImage {
        ++calls;
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 420);
        if (file.filename() == "broken.jpg") return nullptr;
        return std::make_shared<const RasterImage>(RasterImage::filled(4, 3, 1, 2, 3));
      });
  {
    DiagnosticMotionPreviewModel motion;
    QVariantList items;
    for (const auto& [id, path, focus] : std::vector<std::tuple<QString, QString, bool>>{
             {"a", "/p/a.jpg", false}, {"b", "", false}, {"c", "/p/broken.jpg", true},
             {"d", "/p/d.jpg", false}, {"e", "/p/e.jpg", true}, {"f", "/p/f.jpg", false}})
      items.push_back(QVariantMap{{"id", id}, {"path", path}, {"isFocus", focus}});
    motion.setItems(items);
    EXPECT_EQ(motion.frameCount(), 0);
    OT_WAIT_FOR(motion.frameCount() == 4);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(motion.activeIndex(), 2);  // e, the first focus photo that loaded
    EXPECT_EQ(motion.counterText(), "3 of 4");
    EXPECT_EQ(motion.accessibilityValue(), "Photo to check, 3 of 4");
    motion.step(1);
    motion.step(1);
    EXPECT_EQ(motion.activeIndex(), 0);
    motion.step(-1);
    EXPECT_EQ(motion.activeIndex(), 3);
    // New focus marks alone do not reload; new ids do.
    QVariantList refocused = items;
    refocused[0] = QVariantMap{{"id", "a"}, {"path", "/p/a.jpg"}, {"isFocus", true}};
    motion.setItems(refocused);
    EXPECT_EQ(motion.frameCount(), 4);
    motion.setItems(QVariantList{QVariantMap{{"id", "z"}, {"path", "/p/z.jpg"}, {"isFocus", false}}});
    EXPECT_EQ(motion.frameCount(), 0);
    OT_WAIT_FOR(motion.frameCount() == 1);
    EXPECT_EQ(motion.activeIndex(), 0);
  }
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting({});
}

}  // namespace
}  // namespace ot
