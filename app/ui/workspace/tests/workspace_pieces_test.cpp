// The workspace's pieces on screen with plain values: the bar in its three densities with its
// states, confirmation and export control, the output menu, the full-auto strip, the stage
// placeholders, the switching view and the confirmation dialog, with pointer and keys.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "app/ui/shell/theme/symbols.h"
#include "app/ui/shell/theme/tests/contrast.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/workspace/media_stage_layout.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

using ot::testing::clickItem;
using ot::testing::findItem;
using ot::testing::findItems;

// Makes the one application object on first use and hands it out again later. QGuiApplication
// keeps a reference to argc and uses argv for its whole life, so all of them are static, and the
// object is never deleted.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_workspace_pieces_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// Gives each test a QML engine and, after load, a window with the given body. Handlers in the body
// write to properties of the window, which count reads back, so a test can see a signal without a
// C++ receiver. Load must run before item, count or shot, since they use the window.
class WorkspacePieces : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    useTamrikTheme();
    useMediaStageViews();
    // The theme is one shared instance and some tests end in the light scheme, so each test has to
    // set dark again before it loads its scene.
    TamrikTheme::instance()->setDark(true);
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  // Puts the body into a window with the counters the handlers use. The body goes in with the last
  // arg call, so a percent sign followed by a digit inside it is not taken for a marker. The
  // method returns void because the ASSERT macros below leave it with a plain return.
  void load(const QString& body, int width = 1100, int height = 700) {
    const QString scene = QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace
ApplicationWindow {
    id: window
    width: %1; height: %2; visible: true
    color: WorkspaceLook.background
    property int selected: -1
    property int primaryRuns: 0
    property int toggles: 0
    property int exports: 0
    property int uploads: 0
    property int confirmations: 0
    property int cancellations: 0
    %3
}
)").arg(width).arg(height).arg(body);
    QQmlComponent component(engine.get());
    component.setData(scene.toUtf8(), QUrl());
    // The window takes over the created root object. The cast gives null both when creation fails
    // and when the root is no window, and the assertion below then prints the component's errors.
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // Clicks and screenshots need a window that is on screen, so loading ends only once it is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  QQuickItem* item(const char* name) { return findItem(window.get(), name); }
  // Reads an integer property of the root window. A misspelt name gives an invalid variant and so
  // 0, which looks the same as a counter that was not raised.
  int count(const char* name) { return window->property(name).toInt(); }
  void shot(const char* name) { ot::testing::screenshot(window.get(), QString::fromUtf8(name) + ".png"); }
  // Declared before the window so that it is destroyed after it: QML objects must not outlive
  // their engine.
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
};

// The states belong to milestones 0 to 3 in order. The tests below read 3 on the second as
// running, -1 on the third as waiting and 1 on the fourth as ready. The bar is 48 narrower than
// the window, so a window of 1100 gives it 1052.
constexpr char barScene[] = R"(
    WorkflowMilestoneBar {
        objectName: "bar"
        x: 24; y: 10
        width: window.width - 48
        states: [5, 3, -1, 1]
        selectedStep: 1
        primaryAction: ({ title: "Run Full Auto", systemImage: "forward.end.fill", isEnabled: true,
                          allowsDuringProcessing: false,
                          help: "Extract frames if needed, reconstruct the scene, then train the splat" })
        onSelectStep: (step) => window.selected = step
        onRunPrimaryAction: window.primaryRuns++
        onToggleExportMenu: window.toggles++
    }
)";

TEST_F(WorkspacePieces, BarChoosesItsDensityByWidth) {
  load(barScene);
  QQuickItem* bar = item("bar");
  struct Row {
    int windowWidth;
    int density;
    double actionWidth;
  };
  // The three window widths leave the bar 1052, 752 and 472, one for each density. The last column
  // is the width of the primary action, which shrinks to an icon's 46 in the narrowest form.
  for (const Row row : {Row{1100, 0, 168}, Row{800, 1, 144}, Row{520, 2, 46}}) {
    window->setWidth(row.windowWidth);
    // The density follows from a new layout after the resize, so the test waits for it before it
    // measures anything.
    OT_WAIT_FOR(bar->property("density").toInt() == row.density);
    QQuickItem* action = item("primaryAction");
    EXPECT_DOUBLE_EQ(action->width(), row.actionWidth) << row.windowWidth;
    // Every milestone keeps at least its density's width.
    const double minimum = row.density == 0 ? 142 : row.density == 1 ? 116 : 46;
    for (const char* name : {"milestone0", "milestone1", "milestone2", "milestone3"}) {
      EXPECT_GE(item(name)->width(), minimum) << name << " at " << row.windowWidth;
    }
    const bool titles = row.density != 2;
    EXPECT_EQ(item("milestoneTitle")->isVisible(), titles);
    shot(row.density == 0 ? "workspace-bar-regular-dark" : row.density == 1 ? "workspace-bar-compact-dark"
                                                                             : "workspace-bar-icononly-dark");
  }
}

// The opacity of a milestone's card (its fill and outline; its title is never faded).
double cardOpacity(QQuickItem* milestone) { return milestone->property("background").value<QQuickItem*>()->opacity(); }

// The contrast of a milestone's title with its card on screen: its strongest pixel against the
// card's fill beside it.
double titleContrastOnScreen(QQuickWindow* window, QQuickItem* milestone) {
  // The contrast is measured on the rendered picture, so opacity and blending count as the eye
  // sees them. Scene coordinates are used directly as pixel positions, which presumes a device
  // pixel ratio of 1.
  const QImage shot = window->grabWindow();
  auto* title = milestone->findChild<QQuickItem*>("milestoneTitle");
  // Rounds outward, so pixels partly covered by the title's edges are looked at too.
  const QRect area = title->mapRectToScene(QRectF(0, 0, title->width(), title->height())).toAlignedRect();
  // The fill is sampled two pixels left of the title and five above the milestone's lower edge, a
  // spot on the card away from the letters.
  const QColor fill = shot.pixelColor(area.left() - 2, milestone->mapToScene(QPointF(0, milestone->height() - 5)).toPoint().y());
  // Two equal colours have a ratio of 1, the lowest possible. Smoothed letter edges blend into the
  // card and would pull an average down, so the strongest pixel stands for the text colour.
  double strongest = 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      strongest = std::max(strongest, ot::testing::contrastRatio(shot.pixelColor(x, y), fill));
  return strongest;
}

TEST_F(WorkspacePieces, BarShowsStatesAndLocksWhileProcessing) {
  load(barScene);
  QQuickItem* bar = item("bar");
  QQuickItem* media = item("milestone0");
  QQuickItem* reconstruct = item("milestone1");
  QQuickItem* train = item("milestone2");
  QQuickItem* preview = item("milestone3");
  EXPECT_EQ(train->property("ToolTip.text").toString(), QString());  // attached: checked through the look
  EXPECT_EQ(train->property("look").toMap().value("tooltip").toString(), "Train: Waiting");
  EXPECT_DOUBLE_EQ(cardOpacity(train), 0.56);
  EXPECT_DOUBLE_EQ(cardOpacity(media), 1);
  EXPECT_EQ(reconstruct->property("look").toMap().value("mark").toString(), "running");
  EXPECT_EQ(preview->property("look").toMap().value("accessibleName").toString(), "Inspect, Ready");

  clickItem(window.get(), train);
  // The handler stores the step carried by the signal, so 2 shows that the train milestone
  // reported its own position.
  EXPECT_EQ(count("selected"), 2);
  clickItem(window.get(), item("primaryAction"));
  EXPECT_EQ(count("primaryRuns"), 1);

  bar->setProperty("isProcessing", true);
  QTest::qWait(20);
  // Locking fades the card to 0.44, while the running milestone below stays at 1 to show where the
  // work is.
  EXPECT_DOUBLE_EQ(cardOpacity(media), 0.44);
  EXPECT_DOUBLE_EQ(cardOpacity(reconstruct), 1);  // running keeps full opacity
  EXPECT_EQ(media->property("look").toMap().value("accessibleValue").toString(), "Unavailable while processing");
  EXPECT_FALSE(item("primaryAction")->isEnabled());
  // The earlier click left 2 here. With -1 set again, a click that got through the lock would show
  // as 0, the step of the media milestone.
  window->setProperty("selected", -1);
  clickItem(window.get(), media);
  EXPECT_EQ(count("selected"), -1);
  clickItem(window.get(), item("primaryAction"));
  // Still 1 from the click before the lock; the disabled action added nothing.
  EXPECT_EQ(count("primaryRuns"), 1);
  shot("workspace-bar-processing-dark");
  // Fault: the locked steps' titles faded with their cards, to about 4.3:1 in the dark scheme.
  // Every title reads at 4.5:1 on its card while work runs, in both schemes.
  for (const bool dark : {true, false}) {
    TamrikTheme::instance()->setDark(dark);
    // Gives the scene time to take the new colours before the window is grabbed; a grab too early
    // would measure the old scheme.
    QTest::qWait(50);
    for (QQuickItem* milestone : {media, reconstruct, train, preview})
      EXPECT_GE(titleContrastOnScreen(window.get(), milestone), 4.5)
          << (dark ? "dark " : "light ") << milestone->objectName().toStdString();
  }
  shot("workspace-bar-processing-light");
}

TEST_F(WorkspacePieces, PrimaryConfirmationNeverRunsOnTheClick) {
  load(barScene);
  QQuickItem* bar = item("bar");
  // The flag for use during processing keeps the button enabled while the bar is locked. The three
  // confirmation entries make a click ask first, where the action in the scene above runs at once.
  QVariantMap stop{{"title", "Stop"},
                   {"systemImage", "stop.fill"},
                   {"isEnabled", true},
                   {"allowsDuringProcessing", true},
                   {"help", "Stop the automatic run"},
                   {"confirmationTitle", "Stop Full Auto?"},
                   {"confirmationActionTitle", "Stop Full Auto"},
                   {"confirmationMessage", "This stops the automatic run. Completed project outputs are kept."}};
  bar->setProperty("primaryAction", stop);
  bar->setProperty("isProcessing", true);
  QTest::qWait(20);
  ASSERT_TRUE(item("primaryAction")->isEnabled());
  clickItem(window.get(), item("primaryAction"));
  EXPECT_EQ(count("primaryRuns"), 0);
  OT_WAIT_FOR(bar->property("isConfirmingPrimaryAction").toBool());
  QQuickItem* title = item("dialogTitle");
  EXPECT_EQ(title->property("text").toString(), "Stop Full Auto?");
  EXPECT_EQ(item("dialogMessage")->property("text").toString(),
            "This stops the automatic run. Completed project outputs are kept.");
  EXPECT_EQ(item("dialogAction")->property("text").toString(), "Stop Full Auto");
  // Focus starts on "Cancel"; "Cancel" comes first and the destructive button at the trailing
  // end, as in every question of the window.
  OT_WAIT_FOR(item("dialogCancel")->hasActiveFocus());
  EXPECT_LT(item("dialogCancel")->mapToScene({0, 0}).x(), item("dialogAction")->mapToScene({0, 0}).x());
  shot("workspace-stop-full-auto-dark");
  clickItem(window.get(), item("dialogCancel"));
  OT_WAIT_FOR(!bar->property("isConfirmingPrimaryAction").toBool());
  EXPECT_EQ(count("primaryRuns"), 0);

  // Escape cancels too; then confirming runs the action exactly once.
  clickItem(window.get(), item("primaryAction"));
  // The button is tested for null before its focus is read, so the wait can also cover the time in
  // which the dialog does not yet exist.
  OT_WAIT_FOR(item("dialogCancel") && item("dialogCancel")->hasActiveFocus());
  QTest::keyClick(window.get(), Qt::Key_Escape);
  OT_WAIT_FOR(!bar->property("isConfirmingPrimaryAction").toBool());
  EXPECT_EQ(count("primaryRuns"), 0);
  // Focus returns to the bar's action after the dialog.
  OT_WAIT_FOR(item("primaryAction")->hasActiveFocus());
  clickItem(window.get(), item("primaryAction"));
  OT_WAIT_FOR(item("dialogAction")->isVisible());
  clickItem(window.get(), item("dialogAction"));
  OT_WAIT_FOR(!bar->property("isConfirmingPrimaryAction").toBool());
  // The dialog was opened three times: cancelled by click, cancelled by Escape and then confirmed,
  // so one run in total is right.
  EXPECT_EQ(count("primaryRuns"), 1);
}

TEST_F(WorkspacePieces, ExportControlAndMenuRows) {
  // The menu stands in the scene from the start, beside the bar and not opened by it. Bar and
  // panel can therefore be tested apart, and the window's counters show which row was chosen.
  load(QString(barScene) + R"(
    SplatOutputMenuPanel {
        objectName: "menu"
        x: window.width - width - 24; y: 76
        width: 316
        onExportToFile: window.exports++
        onUploadToTamrik: window.uploads++
    }
  )");
  QQuickItem* bar = item("bar");
  // On step 3 with this flag the export control takes the place of the primary action, at the same
  // width of 168.
  bar->setProperty("showsExportControl", true);
  bar->setProperty("selectedStep", 3);
  QTest::qWait(20);
  QQuickItem* control = item("exportControl");
  ASSERT_TRUE(control->isVisible());
  EXPECT_FALSE(item("primaryAction")->isVisible());
  EXPECT_DOUBLE_EQ(control->width(), 168);
  clickItem(window.get(), control);
  // The bar only reports the click. Its menu state is set from outside, as the next line does, and
  // the chevron follows that property.
  EXPECT_EQ(count("toggles"), 1);
  bar->setProperty("isExportMenuPresented", true);
  // The chevron turns over in an animation, which a busy machine can hold back any fixed time.
  OT_WAIT_FOR(item("exportChevron")->rotation() == 180);

  clickItem(window.get(), item("exportToFileRow"));
  EXPECT_EQ(count("exports"), 1);
  EXPECT_EQ(count("uploads"), 0);
  clickItem(window.get(), item("uploadToTamrikRow"));
  EXPECT_EQ(count("uploads"), 1);
  // The panel does not close itself.
  EXPECT_TRUE(item("menu")->isVisible());
  // The hovered row (the pointer rests on upload) shows the accent look, the other one not.
  EXPECT_TRUE(item("uploadToTamrikRow")->property("isHovering").toBool());
  EXPECT_FALSE(item("exportToFileRow")->property("isHovering").toBool());
  // The pointer rests on the upload row, so the first chevron found is expected in its quiet look
  // at 0.45.
  EXPECT_NEAR(findItems(window.get(), "menuRowChevron").value(0)->opacity(), 0.45, 1e-6);
  shot("workspace-output-menu-dark");
  TamrikTheme::instance()->setDark(false);
  shot("workspace-output-menu-light");

  // While processing the control is disabled and a click changes nothing.
  bar->setProperty("isProcessing", true);
  // Lets the changed property reach the bindings before the control's state is read.
  QTest::qWait(20);
  EXPECT_FALSE(control->isEnabled());
  clickItem(window.get(), control);
  EXPECT_EQ(count("toggles"), 1);
  // iconOnly still reports the control by name and state.
  bar->setProperty("isProcessing", false);
  window->setWidth(520);
  OT_WAIT_FOR(bar->property("density").toInt() == 2);
  QQuickItem* narrow = item("exportControl");
  EXPECT_DOUBLE_EQ(narrow->width(), 46);
}

TEST_F(WorkspacePieces, StripPlaceholderAndSwitchingView) {
  load(R"(
    Column {
        x: 24; y: 10; width: window.width - 48; spacing: 10
        FullAutoProgressStrip { objectName: "strip"; width: parent.width; detail: "Solving cameras and scene structure"; progress: 0.125 }
        StagePlaceholderView { objectName: "placeholder"; width: parent.width; height: 360; step: 3; title: "No splat yet"; detail: "Finish training first." }
        ProjectWorkspaceSwitchingView { objectName: "switching"; width: parent.width; height: 160; projectName: "Garden" }
    }
  )");
  QQuickItem* strip = item("strip");
  // 0.125 is 12.5 percent, and the half rounds up to 13, while the fill below keeps the exact
  // fraction.
  EXPECT_EQ(item("fullAutoPercent")->property("text").toString(), "13%");
  EXPECT_EQ(item("fullAutoDetail")->property("text").toString(), "Solving cameras and scene structure");
  EXPECT_NEAR(item("fullAutoFill")->width(), item("fullAutoTrack")->width() * 0.125, 0.01);
  struct Row {
    double progress;
    const char* percent;
    double fill;
  };
  // Text and fill are expected apart because only the text rounds: 0.995 reads 100% with the fill
  // still at 0.995. Values beyond the ends are held at 0 and 1, so 1.7 gives a full bar, and a
  // value that is no number counts as 0.
  for (const Row row : {Row{0.005, "1%", 0.005}, Row{0.004, "0%", 0.004}, Row{0.995, "100%", 0.995},
                        Row{1.7, "100%", 1}, Row{-0.2, "0%", 0}, Row{std::nan(""), "0%", 0}}) {
    strip->setProperty("progress", row.progress);
    EXPECT_EQ(item("fullAutoPercent")->property("text").toString(), row.percent) << row.progress;
    EXPECT_NEAR(item("fullAutoFill")->width(), item("fullAutoTrack")->width() * row.fill, 0.01) << row.progress;
  }
  strip->setProperty("progress", 0.4);
  // A long detail is cut on one line and never pushes the percentage out.
  strip->setProperty("detail", QString(200, QChar('x')));
  QTest::qWait(20);
  QQuickItem* percent = item("fullAutoPercent");
  // Maps the right edge of the percentage into the strip's coordinates. It must not pass the
  // strip's width even with a detail of 200 letters beside it.
  EXPECT_LE(percent->mapToItem(strip, QPointF(percent->width(), 0)).x(), strip->width());

  EXPECT_EQ(item("placeholderTitle")->property("text").toString(), "No splat yet");
  EXPECT_EQ(item("placeholderDetail")->property("text").toString(), "Finish training first.");
  EXPECT_EQ(item("placeholderSymbol")->property("text").toString(), theme::symbolGlyph("viewfinder"));
  EXPECT_LE(item("placeholderTitle")->width(), 420);
  EXPECT_EQ(item("switchingText")->property("text").toString(), "Loading Garden");
  shot("workspace-strip-placeholder-dark");
  TamrikTheme::instance()->setDark(false);
  shot("workspace-strip-placeholder-light");
}

TEST_F(WorkspacePieces, ConfirmationDialogWithoutAHeldItemOffersOnlyCancel) {
  // The window owns the visible state: the dialog reports that it was dismissed, and the handler
  // sets asking to false. Separate counters for confirming and cancelling show which way it was
  // closed.
  load(R"(
    property bool asking: true
    WorkspaceConfirmationDialog {
        objectName: "dialog"
        shown: window.asking
        title: "Remove Media?"
        actionTitle: "Remove Media"
        showsAction: false
        message: "Remove this media item from the project? Original files stay where they are."
        onConfirmed: window.confirmations++
        onCancelled: window.cancellations++
        onDismissed: window.asking = false
    }
  )");
  OT_WAIT_FOR(item("dialogCancel") && item("dialogCancel")->isVisible());
  // The action button exists in the scene but is hidden, so it is fetched from the list of all
  // matches and its visibility is read.
  EXPECT_FALSE(findItems(window.get(), "dialogAction").value(0)->isVisible());
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), "Remove Media?");
  OT_WAIT_FOR(item("dialogCancel")->hasActiveFocus());
  // Return on the focused "Cancel" cancels.
  QTest::keyClick(window.get(), Qt::Key_Return);
  // Waits for the dismissal before reading the counters, so the result of the key press has
  // arrived by then.
  OT_WAIT_FOR(!window->property("asking").toBool());
  EXPECT_EQ(count("cancellations"), 1);
  EXPECT_EQ(count("confirmations"), 0);
}

}  // namespace
}  // namespace ot
