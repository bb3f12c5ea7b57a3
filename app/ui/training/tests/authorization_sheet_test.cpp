/*
 * Tests the sheet at three levels: the table of texts, the model alone, and the QML sheet in a
 * real window driven by mouse clicks. The window tests share a fixture that loads a small scene
 * around one model; they change the model, let the event loop run, then read the items back by
 * object name. The application object and the theme are shared by the whole process, so the theme
 * is set back to light after each window test. The last test only writes images, and only when a
 * folder is given.
 */
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/authorization_sheet_model.h"

namespace ot {
namespace {

using Outcome = ReconstructionOutcome;

// Created on first use and never deleted. QGuiApplication keeps references to argc and argv, so
// these are static too and outlive it.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_ui_training_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// The model test counts on each call giving a prompt with another id, which makes it a new
// presentation.
ReconstructionTrainingPrompt prompt(std::optional<Outcome> outcome) {
  ReconstructionTrainingContext context;
  context.decisionReport = ReconstructionDecisionReport{.runID = "run", .outcome = outcome};
  return ReconstructionTrainingPrompt::make(context, ReconstructionTrainingRequestMode::manual);
}

TEST(AuthorizationSheetContent, TextsAndSymbolPerOutcome) {
  struct Case {
    std::optional<Outcome> outcome;
    std::string symbol, title, continueTitle;
    bool unsafe;
  };
  // The last two rows pin that a missing outcome reads exactly like a normal one.
  const std::vector<Case> cases{
      {Outcome::usablePartial, "exclamationmark.triangle.fill", "Some areas may be missing", "Continue Training", false},
      {Outcome::notRecommended, "exclamationmark.triangle.fill", "This result needs a closer look", "Train Anyway", false},
      {Outcome::unsafe, "exclamationmark.octagon.fill", "This result may be unreliable", "Train Anyway", true},
      {Outcome::normal, "exclamationmark.triangle.fill", "Confirm Training", "Train Anyway", false},
      {std::nullopt, "exclamationmark.triangle.fill", "Confirm Training", "Train Anyway", false},
  };
  for (const auto& c : cases) {
    const auto content = trainingAuthorizationSheetContent(c.outcome);
    // Comparing with a std::string compares the characters. Where both sides are C strings, as in
    // the message checks below, EXPECT_STREQ is needed, since EXPECT_EQ would compare the
    // pointers.
    EXPECT_EQ(content.symbol, c.symbol);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.continueTitle, c.continueTitle);
    EXPECT_EQ(content.isUnsafe, c.unsafe);
  }
  EXPECT_STREQ(trainingAuthorizationSheetContent(Outcome::unsafe).message,
               "Training it may create warped, duplicated, or unusable output.");
  EXPECT_STREQ(trainingAuthorizationSheetContent(Outcome::usablePartial).message,
               "Training can continue, but the final 3D scene may not include everything you captured.");
}

TEST(AuthorizationSheetModel, AcknowledgementAndActions) {
  TrainingAuthorizationSheetModel model;
  std::vector<std::pair<std::string, Uuid>> calls;
  model.setActions([&](const auto& p) { calls.emplace_back("continue", p.id); },
                   [&](const auto& p) { calls.emplace_back("review", p.id); });
  // Without a prompt the button counts as enabled, so this checks that the missing prompt alone
  // stops the action.
  EXPECT_FALSE(model.isPresented());
  model.continueTraining();
  EXPECT_TRUE(calls.empty());

  const auto unsafe = prompt(Outcome::unsafe);
  QSignalSpy enabledChanges(&model, &TrainingAuthorizationSheetModel::continueEnabledChanged);
  model.setPrompt(unsafe);
  EXPECT_TRUE(model.isPresented());
  EXPECT_TRUE(model.isUnsafe());
  EXPECT_FALSE(model.continueEnabled());
  // Continuing was enabled before there was a prompt, so the unsafe one turns it from true to
  // false: one signal.
  EXPECT_EQ(enabledChanges.count(), 1);
  model.continueTraining();  // disabled: nothing happens
  EXPECT_TRUE(calls.empty());
  model.setAcknowledgesUnsafeResult(true);
  EXPECT_TRUE(model.continueEnabled());
  model.setAcknowledgesUnsafeResult(false);
  EXPECT_FALSE(model.continueEnabled());
  model.setAcknowledgesUnsafeResult(true);
  model.continueTraining();
  model.reviewResult();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_pair(std::string("continue"), unsafe.id));
  EXPECT_EQ(calls[1], std::make_pair(std::string("review"), unsafe.id));
  EXPECT_TRUE(model.isPresented());  // the buttons never close the sheet

  // The same prompt again keeps the acknowledgement; a new prompt starts unticked.
  model.setPrompt(unsafe);
  EXPECT_TRUE(model.acknowledgesUnsafeResult());
  model.setPrompt(prompt(Outcome::unsafe));
  EXPECT_FALSE(model.acknowledgesUnsafeResult());
  EXPECT_FALSE(model.continueEnabled());

  // The box is still unticked here, so continuing is enabled by the outcome alone.
  model.setPrompt(prompt(Outcome::usablePartial));
  EXPECT_TRUE(model.continueEnabled());
  EXPECT_EQ(model.continueTitle(), "Continue Training");
  model.setPrompt(std::nullopt);
  EXPECT_FALSE(model.isPresented());
}

// The model is a required property, so creation fails unless it is passed in with the initial
// properties.
constexpr char scene[] = R"(
import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Training
Window {
    id: root
    width: 520; height: 320; visible: true
    color: TamrikTheme.windowBackground
    required property TrainingAuthorizationSheetModel sheetModel
    ReconstructionTrainingAuthorizationSheet { objectName: "sheet"; sheetModel: root.sheetModel }
}
)";

class AuthorizationSheetView : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    useTrainingViews();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    model.setActions([this](const auto&) { ++continues; }, [this](const auto&) { ++reviews; });
    QQmlComponent component(engine.get());
    component.setData(scene, QUrl());
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The cast gives null both when creation failed and when the root is not a window; the
    // assertion below catches either.
    window.reset(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{"sheetModel", QVariant::fromValue(&model)}})));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // Clicks and grabbed images need a window that is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  // The theme is one instance for the process, so a dark scheme left on would carry over into the
  // next test.
  void TearDown() override { TamrikTheme::instance()->setDark(false); }
  QQuickItem* item(const char* name) { return window->findChild<QQuickItem*>(name); }
  // Only the sheet's properties are read, so it need not be a QQuickItem as the results of item()
  // must be.
  QObject* sheet() { return window->findChild<QObject*>("sheet"); }
  // Clicks the item's centre through the window, so a disabled or covered item reacts as it would
  // for a user, unlike a direct call of its handler.
  void click(QQuickItem* target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
  }
  // Runs the event loop for 50 ms, so that the sheet can react to the model before it is checked.
  void settle() { QTest::qWait(50); }

  // Members are destroyed in reverse order: the window goes first, then the engine, and last the
  // model that the scene is bound to.
  TrainingAuthorizationSheetModel model;
  int continues = 0;
  int reviews = 0;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
};

TEST_F(AuthorizationSheetView, ShownWhilePendingAndDrivenByItsButtons) {
  EXPECT_FALSE(sheet()->property("visible").toBool());
  model.setPrompt(prompt(Outcome::unsafe));
  settle();
  ASSERT_TRUE(sheet()->property("visible").toBool());
  EXPECT_EQ(item("authorizationSheetTitle")->property("text").toString(), "This result may be unreliable");
  EXPECT_EQ(item("authorizationSheetSymbol")->property("color").value<QColor>(), TamrikTheme::instance()->systemRed());
  QQuickItem* box = item("authorizationSheetAcknowledgement");
  QQuickItem* proceed = item("authorizationSheetContinue");
  ASSERT_TRUE(box->isVisible());
  EXPECT_FALSE(proceed->isEnabled());
  EXPECT_EQ(proceed->property("text").toString(), "Train Anyway");
  EXPECT_EQ(proceed->property("symbol").toString(), "play.fill");
  EXPECT_EQ(item("authorizationSheetContent")->width(), 390 - 2 * 18);

  // A click on the disabled button must not reach the action; after the tick the same click must.
  click(proceed);
  EXPECT_EQ(continues, 0);
  click(box);
  EXPECT_TRUE(model.acknowledgesUnsafeResult());
  EXPECT_TRUE(proceed->isEnabled());
  click(proceed);
  EXPECT_EQ(continues, 1);
  click(item("authorizationSheetReview"));
  EXPECT_EQ(reviews, 1);
  // Unticking disables the button again, so the next prompt has to enable it by its outcome rather
  // than by a leftover tick.
  click(box);
  EXPECT_FALSE(proceed->isEnabled());

  model.setPrompt(prompt(Outcome::notRecommended));
  settle();
  EXPECT_FALSE(box->isVisible());
  EXPECT_TRUE(proceed->isEnabled());
  EXPECT_EQ(item("authorizationSheetSymbol")->property("color").value<QColor>(), TamrikTheme::instance()->systemOrange());
  // The message uses the secondary text colour of each scheme (white 0.58 dark, black 0.55 light).
  auto messageColor = [&] { return item("authorizationSheetMessage")->property("color").value<QColor>().rgba(); };
  EXPECT_EQ(messageColor(), theme::black(0.55).rgba());
  TamrikTheme::instance()->setDark(true);
  // No wait is needed: the binding follows the theme's change signal at once.
  EXPECT_EQ(messageColor(), theme::white(0.58).rgba());

  model.setPrompt(std::nullopt);
  settle();
  EXPECT_FALSE(sheet()->property("visible").toBool());
}

// Saves the partial, not-recommended and unsafe sheets in both schemes when asked to.
TEST_F(AuthorizationSheetView, Screenshots) {
  const char* folder = std::getenv("OT_SCREENSHOT_DIR");
  // The skip also returns from the test, so the null folder is not used below.
  if (!folder) GTEST_SKIP() << "OT_SCREENSHOT_DIR is not set";
  for (bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    // The first pair spells out its type so that the braced ones after it can take the same. Two
    // schemes and three outcomes give six images.
    for (auto [outcome, name] : {std::pair{Outcome::usablePartial, "partial"}, {Outcome::notRecommended, "not-recommended"},
                                 {Outcome::unsafe, "unsafe"}}) {
      model.setPrompt(prompt(outcome));
      settle();
      // One arg() call fills all three places in a single pass, so a percent sign in the folder's
      // name is not taken for a placeholder. The first file is
      // authorization-sheet-partial-light.png.
      const auto path = QString("%1/authorization-sheet-%2-%3.png").arg(folder, name, dark ? "dark" : "light");
      // save() does not create the folder; if it is missing, each image fails here with its path
      // and the loop goes on.
      EXPECT_TRUE(window->grabWindow().save(path)) << path.toStdString();
    }
  }
}

}  // namespace
}  // namespace ot
