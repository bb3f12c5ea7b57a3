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
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_tool_tip_window_tests"); }

void collectToolTips(QQuickItem* item, QList<QQuickItem*>& tips) {
  if (!item->isVisible() || item->opacity() <= 0) return;
  // A tooltip is drawn by its popup's item, whose QObject parent is the ToolTip itself.
  if (QObject* popup = item->parent(); popup && popup->inherits("QQuickToolTip") && item->objectName() != "x") {
    bool known = false;
    for (QQuickItem* tip : tips) known = known || tip->parent() == popup;
    if (!known && item->parentItem() && !item->parentItem()->parent()->inherits("QQuickToolTip")) tips << item;
  }
  for (QQuickItem* child : item->childItems()) collectToolTips(child, tips);
}

// The drawn items of the tooltips on screen.
QList<QQuickItem*> shownToolTips(QQuickWindow* window) {
  QList<QQuickItem*> tips;
  collectToolTips(window->contentItem(), tips);
  return tips;
}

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
  // The tooltip item shown once the pointer rests on `target`, or null.
  QQuickItem* toolTipOver(QQuickItem* target) {
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 4));
    QTest::qWait(100);
    QTest::mouseMove(window, testing::centreOf(target));
    QQuickItem* shown = nullptr;
    (void)QTest::qWaitFor([&] { return (shown = shownToolTips(window).value(0)) != nullptr; }, 3000);
    QTest::qWait(300);  // its fade
    return shown;
  }
  void shoot(const QString& name) {
    for (bool dark : {false, true}) {
      TamrikTheme::instance()->setDark(dark);
      testing::screenshot(window, name + (dark ? "-dark.png" : "-light.png"));
    }
    TamrikTheme::instance()->setDark(false);
  }

  MainWindowFixture f;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
};

TEST_P(ToolTipWindow, Look) {
  ASSERT_NO_FATAL_FAILURE(open());
  const char* target = GetParam() ? "sidebarNew" : "signInButton";
  QQuickItem* tip = toolTipOver(testing::findItem(window, target));
  ASSERT_NE(tip, nullptr);
  shoot(QString("tool-tip-") + target);
}

INSTANTIATE_TEST_SUITE_P(SignedInAndOut, ToolTipWindow, ::testing::Values(false, true));

}  // namespace
}  // namespace ot
