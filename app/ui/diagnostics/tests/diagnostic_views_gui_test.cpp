// The report screens against fake loads: the container's states and reloads, overtaken loads,
// the capture picker and the issue grid, and the motion preview's stack.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QPointer>
#include <QQuickWindow>
#include <QTest>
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

// Builds the one application object on first use and hands the same one back afterwards. It is
// never deleted, and argc and argv are static because QGuiApplication keeps references to them for
// its whole life.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_diagnostics_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// Builds a new report from the fixture on each call, so a test can edit its copy freely. The
// callback answers true to whatever it is asked, and the result is dereferenced unchecked, so the
// fixture has to yield a report.
Report fixtureReport() {
  const auto f = testing::makeDiagnosticFixture();
  return *buildDiagnosticReport(f.manifest, f.decision, f.health, f.observability, [](std::string_view) { return true; });
}

// A load that waits until the test answers it; answers are handed out in call order.
class FakeLoads {
 public:
  using Answer = std::function<std::optional<Report>()>;
  // Installs a process-wide loader that captures this object. The loader blocks its thread until
  // the test answers, so it has to run on a thread other than the one the test drives.
  FakeLoads() {
    DiagnosticReportModel::setLoaderForTesting([this](const fs::path&) {
      std::shared_future<Answer> answer;
      {
        // Number and slot are taken under one lock, so two loads starting together can't share a
        // slot. The first load gets 0, the next 1; a promise gives out its future only once, which
        // the rising count respects.
        std::lock_guard lock(mutex_);
        answer = slot(calls_++).get_future().share();
      }
      // Waits with the mutex released, since answer() needs it to supply the value. The answer
      // then runs here, inside the load, so one that throws makes the load itself throw.
      return answer.get()();
    });
  }
  // Gives calls 0 to 7 an empty result so that no load stays blocked; those the test has answered
  // are skipped. A test that starts more than eight loads has to answer the later ones itself.
  ~FakeLoads() {
    for (int i = 0; i < 8; ++i) answer(i, [] { return std::optional<Report>(); });
    DiagnosticReportModel::setLoaderForTesting({});
  }
  // Works before or after the load begins: indexing the map creates the slot if needed, and the
  // promise keeps the value until call number `call` asks for it. Tests can therefore answer right
  // after show() without waiting for the load.
  void answer(int call, Answer value) {
    std::lock_guard lock(mutex_);
    auto& s = slots_[call];
    // The first answer stands. Setting a promise twice throws std::future_error, and the
    // destructor answers slots that the test may have answered already.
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
  // The caller must hold mutex_, because looking up a number may insert a slot.
  std::promise<Answer>& slot(int call) { return slots_[call].promise; }
  std::mutex mutex_;
  std::map<int, Slot> slots_;
  // Loads begun so far, which is also the number the next one will get.
  int calls_ = 0;
};

// Each test gets its own FakeLoads, already installed by the time SetUp runs. Tests open a window
// with show(), then steer its loads by call number.
class DiagnosticViews : public ::testing::Test {
 protected:
  // The application object has to exist before any window or QML is made, so it comes first.
  void SetUp() override {
    application();
    useDiagnosticViews();
    TamrikTheme::instance()->setDark(true);
  }

  // Opens the container on a project path and returns the window, which the fixture still owns.
  // The path is pasted between the quotes of a QML string, so it must hold no quote or backslash;
  // "" gives an empty projectPath.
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
    // create() hands ownership to the caller. The cast gives null when creation failed or the root
    // is not a window, which the next check reports with the component's errors.
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window_) << component.errorString().toStdString();
    return window_.get();
  }
  // Goes through the window's `container` alias to the view's own model, so tests act on the
  // object the screen is showing. It needs a show() that succeeded.
  DiagnosticReportModel* model() {
    return window_->property("container").value<QQuickItem*>()->property("model").value<DiagnosticReportModel*>();
  }
  // True if at least one item of this name is visible. isVisible() also takes hidden parents into
  // account, so an item inside a hidden state counts as hidden; no match gives false.
  bool visibleItem(const char* name) {
    for (QQuickItem* item : testing::findItems(window_.get(), name))
      if (item->isVisible()) return true;
    return false;
  }
  QString textOf(const char* name) { return testing::findItem(window_.get(), name)->property("text").toString(); }

  // Declared before window_ and so destroyed after it: the window's QML objects must not outlive
  // their engine.
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  // Last, so its answers free every waiting load before the window and its models go.
  FakeLoads loads_;
};

TEST_F(DiagnosticViews, NoProjectShowsLoadingFirstThenUnavailableWithoutReload) {
  engine_ = std::make_unique<QQmlEngine>();
  DiagnosticReportModel fresh;
  EXPECT_EQ(fresh.phase(), "loading");
  // The container's first frame, before the event loop turns: still loading.
  show("");
  // Read without letting the event loop run since show(), so this catches the very first state and
  // not a later one.
  EXPECT_EQ(model()->phase(), "loading");
  EXPECT_TRUE(visibleItem("reportLoading"));
  OT_WAIT_FOR(model()->phase() == "unavailable");
  EXPECT_EQ(model()->errorMessage(), "The project location is unavailable.");
  EXPECT_FALSE(visibleItem("emptyStateAction"));
  // An empty path reaches "unavailable" without the loader being called at all.
  EXPECT_EQ(loads_.calls(), 0);
}

TEST_F(DiagnosticViews, FailureOffersReloadWhichPassesThroughLoading) {
  show("/project");
  OT_WAIT_FOR(visibleItem("reportLoading"));
  // The exception is thrown inside the load, so this covers the path from a loader error to the
  // text on screen.
  loads_.answer(0, []() -> std::optional<Report> {
    throw DiagnosticReportLoaderError(DiagnosticReportLoaderErrorCase::unreadableDecision, "bad json");
  });
  OT_WAIT_FOR(model()->phase() == "unavailable");
  EXPECT_EQ(textOf("emptyStateDescription"),
            "The saved report couldn\u2019t be verified. Try again before using this result.");
  ASSERT_TRUE(visibleItem("emptyStateAction"));
  testing::clickItem(window_.get(), testing::findItem(window_.get(), "emptyStateAction"));
  OT_WAIT_FOR(visibleItem("reportLoading"));
  // An empty result is the other way to fail: nothing is thrown, and the message differs from the
  // one for an unreadable decision.
  loads_.answer(1, [] { return std::optional<Report>(); });
  OT_WAIT_FOR(model()->phase() == "unavailable");
  EXPECT_EQ(model()->errorMessage(), "Try again to create a new report.");
  EXPECT_TRUE(visibleItem("emptyStateAction"));
}

TEST_F(DiagnosticViews, OnlyTheNewestLoadWrites) {
  show("/project");
  // The first load must have taken number 0 before the reload starts; otherwise the two could swap
  // numbers and the answers below would go to the wrong loads.
  OT_WAIT_FOR(loads_.calls() == 1);
  model()->reload();
  OT_WAIT_FOR(loads_.calls() == 2);
  loads_.answer(1, [] { return std::optional<Report>(fixtureReport()); });
  OT_WAIT_FOR(model()->phase() == "report");
  loads_.answer(0, [] { return std::optional<Report>(); });  // the overtaken load answers late
  // Success here is that nothing changes, so there is no condition to wait for. The pause gives
  // the late empty answer time to arrive; if it were accepted, the phase would turn to
  // "unavailable".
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
  // Two places to check (0:04 to 0:06, and 0:14, which Health asks to check) and one missing.
  OT_WAIT_FOR(testing::findItems(window_.get(), "issueTitle").size() == 3);
  EXPECT_EQ(textOf("placeCount"), "3 places");
  EXPECT_EQ(textOf("issueLocation"), "0:04\u20130:06");

  model()->setSelectedSourceID("room");
  OT_WAIT_FOR(textOf("capturePickerText") == "Living room");
  // This capture has a single place, which also covers the singular wording.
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

// Two kinds of emptiness: no captures at all shows the note about missing details, while one
// capture with nothing to check shows the outcome with neither picker nor cards.
TEST_F(DiagnosticViews, ReportWithoutCapturesOrWithoutDetails) {
  show("/project");
  Report empty = fixtureReport();
  empty.sources.clear();
  // Captured by value, because the answer runs later on the loading thread.
  loads_.answer(0, [empty] { return std::optional<Report>(empty); });
  OT_WAIT_FOR(visibleItem("noCaptureDetails"));

  Report calm = fixtureReport();
  // One capture leaves nothing to pick between. Clearing its spans and marking its items coherent
  // then removes everything that would make a card.
  calm.sources.resize(1);
  calm.sources[0].spans.clear();
  for (auto& item : calm.sources[0].items) item.state = DiagnosticItemState::coherent;
  model()->reload();
  loads_.answer(1, [calm] { return std::optional<Report>(calm); });
  OT_WAIT_FOR(model()->phase() == "report");
  OT_WAIT_FOR(visibleItem("outcomeTitle"));
  EXPECT_FALSE(visibleItem("noCaptureDetails"));
  EXPECT_FALSE(visibleItem("capturePickerLabel"));
  EXPECT_TRUE(testing::findItems(window_.get(), "issueCard").isEmpty());
}

// Fault: a run whose photos were all placed and whose video was left out opened its report on
// the photos, which have nothing to tell: the head said "the files listed below were left out",
// no picker showed and nothing was listed. The report opens on the capture with something to
// tell, and the picker stays while another capture is chosen.
TEST_F(DiagnosticViews, AReportOpensOnTheCaptureThatLeftAFileOut) {
  show("/project");
  Report report = fixtureReport();
  // The test indexes the second capture below, so it stops here if the fixture has fewer.
  ASSERT_GE(report.sources.size(), 2u);
  for (auto& source : report.sources) {
    source.spans.clear();
    for (auto& item : source.items) item.state = DiagnosticItemState::coherent;
  }
  // A reference into the report, so these edits have to come before the lambda further down copies
  // it.
  auto& video = report.sources[1];
  video.items.resize(1);
  video.items[0].state = DiagnosticItemState::unreadable;
  video.items[0].displayName = "clip.mp4";
  video.items[0].leftOutReason = "it is damaged or not a video";
  const std::string photos = report.sources[0].id, clip = video.id;
  loads_.answer(0, [report] { return std::optional<Report>(report); });
  OT_WAIT_FOR(model()->phase() == "report");
  EXPECT_EQ(model()->selectedSourceID().toStdString(), clip);
  OT_WAIT_FOR(visibleItem("leftOutName"));
  EXPECT_EQ(textOf("leftOutName"), "clip.mp4");
  // The stored reason starts with a small letter; the screen shows it as a sentence, "it is"
  // becoming "It is".
  EXPECT_EQ(textOf("leftOutReason"), "It is damaged or not a video");
  EXPECT_TRUE(visibleItem("capturePickerLabel"));
  model()->setSelectedSourceID(QString::fromStdString(photos));
  OT_WAIT_FOR(!visibleItem("leftOutName"));
  EXPECT_TRUE(visibleItem("capturePickerLabel")) << "the way back to the video's capture is gone";
}

// The items in the tree under `item`, itself included.
int itemCount(QQuickItem* item) {
  // Null counts as zero. The walk follows childItems(), the visual tree, and not QObject
  // ownership.
  if (!item) return 0;
  int count = 1;
  for (QQuickItem* child : item->childItems()) count += itemCount(child);
  return count;
}

// A capture with hundreds of places: only the rows of cards near the visible part of the report
// exist; scrolling to the end makes the last ones.
TEST_F(DiagnosticViews, ManyPlacesBuildOnlyTheCardsNearTheView) {
  show("/project");
  Report report = fixtureReport();
  report.sources.resize(1);
  auto& source = report.sources[0];
  source.spans.clear();
  const auto first = source.items.front();
  source.items.clear();
  // Copies of one item with their own id and order, all weak, so each makes one place: 400 items
  // give "400 places".
  for (int index = 0; index < 400; ++index) {
    auto item = first;
    item.id = "item-" + std::to_string(index);
    item.originalOrder = index;
    // Without a timestamp a place is named by its number, counted from one: the last item, with
    // order 399, is looked for below as "Photo 400".
    item.timestampSeconds.reset();
    item.state = DiagnosticItemState::weak;
    source.items.push_back(item);
  }
  loads_.answer(0, [report] { return std::optional<Report>(report); });
  OT_WAIT_FOR(model()->phase() == "report");
  OT_WAIT_FOR(textOf("placeCount") == "400 places");
  OT_WAIT_FOR(!testing::findItems(window_.get(), "issueCard").isEmpty());
  // Lets the list settle first, because the upper bounds below would pass too easily while cards
  // are still being made.
  QTest::qWait(100);
  EXPECT_LT(testing::findItems(window_.get(), "issueCard").size(), 40u);
  EXPECT_LT(testing::findItems(window_.get(), "issueRow").size(), 20u);
  // Nothing stands in for the places out of view: the report is a screenful of items, where one
  // slot per place would be hundreds.
  const int madeItems = itemCount(testing::findItem(window_.get(), "reportScroll"));
  EXPECT_LT(madeItems, 400);

  QQuickItem* list = testing::findItem(window_.get(), "reportList");
  ASSERT_TRUE(list);
  const auto lastShown = [&] {
    for (QQuickItem* card : testing::findItems(window_.get(), "issueCard"))
      if (card->property("preview").toMap().value("location").toString() == "Photo 400") return true;
    return false;
  };
  // Row heights are only known once made: the end is reached in a few steps.
  for (int attempt = 0; attempt < 20 && !lastShown(); ++attempt) {
    // Called by name through the meta-object, since the list is only known here as a QQuickItem.
    // The wait after it lets the new rows be built before the next look.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QTest::qWait(50);
  }
  EXPECT_TRUE(lastShown());
  // The limit still holds after scrolling, so cards passed on the way don't pile up.
  EXPECT_LT(testing::findItems(window_.get(), "issueCard").size(), 60u);
}

// Each row of the capture menu shows its capture's kind symbol in front of its name.
TEST_F(DiagnosticViews, CaptureMenuRowsShowTheKindSymbol) {
  show("/project");
  loads_.answer(0, [] { return std::optional<Report>(fixtureReport()); });
  OT_WAIT_FOR(model()->phase() == "report");
  OT_WAIT_FOR(visibleItem("capturePickerLabel"));
  testing::clickItem(window_.get(), testing::findItem(window_.get(), "capturePickerLabel"));
  OT_WAIT_FOR(testing::findItems(window_.get(), "capturePickerRowSymbol").size() == 2);
  QStringList shown, wanted;
  for (QQuickItem* symbol : testing::findItems(window_.get(), "capturePickerRowSymbol"))
    shown.push_back(symbol->property("name").toString());
  for (const QVariant& source : model()->sources()) wanted.push_back(source.toMap().value("symbol").toString());
  // Both lists are sorted, so the check compares which symbols appear and how often, without
  // relying on the order in which items are found.
  shown.sort();
  wanted.sort();
  EXPECT_EQ(shown, wanted);
  // Needed beside the comparison: if a symbol were empty in the model and in the row, the lists
  // would still match.
  EXPECT_FALSE(shown.contains(""));
}

// Motion preview ---------------------------------------------------------------------------------

TEST(DiagnosticMotionPreview, FramesArriveTogetherStartingAtTheFocusAndStepAround) {
  application();
  // Atomic because the loader may run away from the test's thread. The loader holds it by
  // reference, so the model lives in an inner block and the loader is cleared before this goes.
  std::atomic<int> calls{0};
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting(
      [&](const fs::path& file, const std::optional<fs::path>&, double w, double h, double) -> ThumbnailImage {
        ++calls;
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 420);
        // A null image stands for a photo that can't be loaded.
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
    // Six items: b has no path and is never asked for, which leaves five calls; c fails, which
    // leaves the frames a, d, e and f. Of the focus photos c and e only e loaded, at index 2,
    // hence "3 of 4".
    OT_WAIT_FOR(motion.frameCount() == 4);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(motion.activeIndex(), 2);  // e, the first focus photo that loaded
    EXPECT_EQ(motion.counterText(), "3 of 4");
    EXPECT_EQ(motion.accessibilityValue(), "Photo to check, 3 of 4");
    // From index 2 the first step goes to 3 and the second wraps to 0; one step back wraps to 3
    // again.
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
    // Read straight after setItems(): the old frames are dropped at once and don't stay until the
    // new one arrives.
    EXPECT_EQ(motion.frameCount(), 0);
    OT_WAIT_FOR(motion.frameCount() == 1);
    // No item is marked as focus here, so the preview starts at the first frame.
    EXPECT_EQ(motion.activeIndex(), 0);
  }
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting({});
}

// The stack's three card slots persist through a step: the same items show other photos.
TEST(DiagnosticMotionPreview, CardSlotsPersistThroughAStep) {
  application();
  useDiagnosticViews();
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting(
      [](const fs::path&, const std::optional<fs::path>&, double, double, double) -> ThumbnailImage {
        return std::make_shared<const RasterImage>(RasterImage::filled(4, 3, 1, 2, 3));
      });
  {
    // Declared before the window in this block, so the window is destroyed first.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import OrvaleTamrik.Diagnostics
      Window {
        width: 720; height: 405; visible: true
        property alias preview: view
        ReconstructionDiagnosticMotionPreviewView {
          id: view
          anchors.fill: parent
          items: [{ id: "a", path: "/p/a.jpg", isFocus: false }, { id: "b", path: "/p/b.jpg", isFocus: true },
                  { id: "c", path: "/p/c.jpg", isFocus: false }, { id: "d", path: "/p/d.jpg", isFocus: false }]
        }
      })",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    auto* motion = window->property("preview").value<QQuickItem*>()->property("model").value<DiagnosticMotionPreviewModel*>();
    ASSERT_TRUE(motion);
    OT_WAIT_FOR(motion->frameCount() == 4);
    // Four frames but three cards, so a step has to bring other photos into the same slots.
    OT_WAIT_FOR(testing::findItems(window.get(), "motionCard").size() == 3);
    // A QPointer turns null when its item is deleted, which is how a rebuilt slot is noticed; a
    // raw pointer would dangle.
    std::vector<QPointer<QQuickItem>> cards;
    QStringList before;
    for (QQuickItem* card : testing::findItems(window.get(), "motionCard")) {
      cards.emplace_back(card);
      before.push_back(card->property("modelData").toMap().value("path").toString());
    }
    motion->step(1);
    // Leaves time for the cards to update, and for any deferred deletion to happen, before the
    // slots are inspected.
    QTest::qWait(50);
    const auto after = testing::findItems(window.get(), "motionCard");
    EXPECT_EQ(after.size(), 3);
    QStringList shown;
    for (std::size_t index = 0; index < cards.size(); ++index) {
      ASSERT_TRUE(cards[index]) << "a card slot was built again";
      shown.push_back(cards[index]->property("modelData").toMap().value("path").toString());
    }
    // The paths are read from the same items in the same order as before the step, so a difference
    // means the photos moved through the slots.
    EXPECT_NE(shown, before);
  }
  DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting({});
}

}  // namespace
}  // namespace ot
