// Tooltips of the application's main window at 1280 x 720 under a real X server: the sign-in
// view's and the sidebar's, where the pointer rests. Screenshots light and dark in
// build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/tool_tip_probe.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_tool_tip_window_tests"); }

class ToolTipWindow : public ::testing::TestWithParam<bool> {
 protected:
  explicit ToolTipWindow() : f((application(), GetParam())) {}
  ~ToolTipWindow() override { f.model.reset(); }

  void open() {
    window = testing::openMainWindow(engine, f, 1280);
    ASSERT_NE(window, nullptr);
    window->resize(1280, 720);
    QTest::qWait(300);
  }
  MainWindowFixture f;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
};

// Fault: Qt Quick's own tooltip sat 3 points above its control, on the text there (the sign-in
// text over "Sign In", the brand's name over "New"), in its light colours in the dark scheme too.
// The window's tooltips hang from the lower edge of their control in the theme's colours and
// cover no text of the window at 1280 x 720, signed out and signed in.
TEST_P(ToolTipWindow, ToolTipsCoverNoTextOfTheWindow) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::vector<const char*> targets = GetParam()
      ? std::vector<const char*>{"sidebarNew", "sidebarOpen", "sidebarCloud", "sidebarHeader"}
      : std::vector<const char*>{"signInButton"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    QObject* tip = testing::toolTipShownOver(window, testing::findItem(window, target));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(testing::textsCoveredBy(window, tip).join(" | ").toStdString(), "");
    // The theme's tooltip draws its shadow, then its fill in the panel colour.
    auto* background = tip->property("background").value<QQuickItem*>();
    QQuickItem* fill = background ? background->childItems().value(1) : nullptr;
    ASSERT_NE(fill, nullptr) << "not the theme's tooltip";
    EXPECT_EQ(fill->property("color").value<QColor>(), TamrikTheme::instance()->panelFill());
    QTest::qWait(300);  // its fade
    testing::shootWithToolTip(window, QString("tool-tip-") + target);
  }
}

INSTANTIATE_TEST_SUITE_P(SignedInAndOut, ToolTipWindow, ::testing::Values(false, true));

class ToolTipOfAChangedControl : public ToolTipWindow {};

// Fault: a tooltip stayed drawn after its control changed under the resting pointer: "Sign in
// with Kelvrane" over the status line while the button read "Cancel Sign In". A tooltip goes when
// what it says changes, and the control's new one shows once the pointer comes to it again.
TEST_P(ToolTipOfAChangedControl, GoesWhenItsTextChangesAndTheNewOneShowsOnTheNextVisit) {
  ASSERT_NO_FATAL_FAILURE(open());
  QQuickItem* button = testing::findItem(window, "signInButton");
  QObject* tip = testing::toolTipShownOver(window, button);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->property("text").toString(), "Sign in with Kelvrane");
  QTest::mouseClick(window, Qt::LeftButton, {}, testing::centreOf(button));
  OT_WAIT_FOR(button->property("text").toString() == "Cancel Sign In");
  EXPECT_TRUE(ot::testing::waitFor([&] { return testing::shownToolTips(window).isEmpty(); }))
      << testing::shownToolTipTexts(window).join(" | ").toStdString();
  // The pointer rests on the button past the tooltip's delay: nothing comes back meanwhile.
  QTest::qWait(1200);
  EXPECT_EQ(testing::shownToolTipTexts(window).join(" | ").toStdString(), "");
  testing::screenshot(window, QString("tool-tip-after-sign-in-click-%1.png").arg(TamrikTheme::instance()->dark() ? "dark" : "light"));
  tip = testing::toolTipShownOver(window, button);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->property("text").toString(), "Cancel browser sign in");
  QTest::mouseClick(window, Qt::LeftButton, {}, testing::centreOf(button));
  OT_WAIT_FOR(button->property("text").toString() == "Sign In");
}

INSTANTIATE_TEST_SUITE_P(SignedOut, ToolTipOfAChangedControl, ::testing::Values(false));

}  // namespace
}  // namespace ot
