/*
 * Builds a small QML window of themed controls and checks their sizes, hover, click area and
 * colours by sending mouse events and reading properties back. The fixture makes a fresh engine
 * and window for each test, while the application and the theme instance are shared between tests.
 * Controls are found by the objectName the scene gives them, and clicks are seen through the
 * counter on the window.
 */
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "cmake/test_main/qt_wait.h"
#include <memory>

#include "app/ui/shell/theme/tamrik_theme.h"

namespace ot {
namespace {

// QGuiApplication keeps references to argc and argv, so both are static and outlive the call.
// Later calls return the same object, which is never deleted.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_theme_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// Only the primary button raises clicks, so the count tells whether a click landed on it.
constexpr char scene[] = R"(
import QtQuick
import OrvaleTamrik.Theme
Window {
    width: 400; height: 300; visible: true
    property int clicks: 0
    Column {
        x: 20; y: 20; spacing: 10
        TamrikPrimaryButton { objectName: "primary"; text: "Continue"; onClicked: clicks++ }
        TamrikSecondaryButton { objectName: "secondary"; text: "Later"; isFilled: true }
        TamrikSecondaryButton { objectName: "disabled"; text: "Off"; enabled: false }
        Row {
            spacing: 8
            TamrikBetaBadge { objectName: "badge" }
            TamrikLogoMark { objectName: "logo"; size: 28 }
            TamrikSymbol { objectName: "symbol"; name: "photo" }
        }
        TamrikPanel { objectName: "panel"; padding: 24; Item { implicitWidth: 100; implicitHeight: 40 } }
    }
}
)";

class ThemeViews : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    useTamrikTheme();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    component.setData(scene, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    // The cast gives null when the QML fails to load or its root is not a window; the failed
    // assertion then keeps the test body from running.
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  QQuickItem* item(const char* name) { return window->findChild<QQuickItem*>(name); }
  // Finds the hover layer among the direct children by its having an isProminent property at all:
  // isValid() is true even when the value is false. Null when no child has one.
  QQuickItem* hoverOf(QQuickItem* control) {
    for (QQuickItem* child : control->childItems()) {
      if (child->property("isProminent").isValid()) return child;
    }
    return nullptr;
  }
  std::unique_ptr<QQmlEngine> engine;
  // Declared after the engine so that it is destroyed first: QML objects must not outlive their
  // engine.
  std::unique_ptr<QQuickWindow> window;
};

TEST_F(ThemeViews, ButtonsAre42HighAndTheirLabelPlus16OnEachSide) {
  for (const char* name : {"primary", "secondary"}) {
    QQuickItem* button = item(name);
    ASSERT_TRUE(button);
    SCOPED_TRACE(name);
    EXPECT_EQ(button->height(), 42);
    // The label's width depends on the font, so the expected width starts from the button's own
    // measure: a label 60 wide gives 60 + 2 * 16 = 92.
    EXPECT_NEAR(button->width(), button->property("implicitContentWidth").toReal() + 32, 0.5);
  }
  EXPECT_DOUBLE_EQ(item("disabled")->opacity(), 0.42);
  EXPECT_EQ(item("badge")->height(), 17);
  EXPECT_EQ(item("logo")->width(), 28);
  EXPECT_FALSE(item("symbol")->property("text").toString().isEmpty());
  // Content plus padding on both sides: 100 + 2 * 24 = 148 wide, 40 + 2 * 24 = 88 high.
  EXPECT_EQ(item("panel")->width(), 148);
  EXPECT_EQ(item("panel")->height(), 88);
}

TEST_F(ThemeViews, HoverShowsOnEnabledControlsOnlyAndClicksGoThrough) {
  QQuickItem* primary = item("primary");
  QQuickItem* disabled = item("disabled");
  QQuickItem* primaryHover = hoverOf(primary);
  QQuickItem* disabledHover = hoverOf(disabled);
  ASSERT_TRUE(primaryHover && disabledHover);

  const QPoint inside = primary->mapToScene(QPointF(primary->width() / 2, primary->height() / 2)).toPoint();
  QTest::mouseMove(window.get(), inside);
  OT_WAIT_FOR(primaryHover->property("active").toBool());
  EXPECT_EQ(primaryHover->property("borderColor").value<QColor>().isValid(), true);
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, inside);
  EXPECT_EQ(window->property("clicks").toInt(), 1);

  const QPoint onDisabled = disabled->mapToScene(QPointF(10, 10)).toPoint();
  QTest::mouseMove(window.get(), onDisabled);
  // Waiting for the primary button to lose its hover shows the move has arrived, so the check
  // below does not pass merely by looking too early.
  OT_WAIT_FOR(!primaryHover->property("active").toBool());
  EXPECT_FALSE(disabledHover->property("active").toBool());
}

// The rounded-off corners of a button are not the button: a click there misses it, one just
// inside the curve hits it.
TEST_F(ThemeViews, ClicksInTheCutCornersMissTheButton) {
  QQuickItem* primary = item("primary");
  const auto clickAt = [&](QPointF local) {
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, primary->mapToScene(local).toPoint());
    return window->property("clicks").toInt();
  };
  const int before = window->property("clicks").toInt();
  EXPECT_EQ(clickAt({1, 1}), before);
  EXPECT_EQ(clickAt({primary->width() - 2, primary->height() - 2}), before);
  // The count adds up over the calls, so the two hits expect before + 1, then before + 2.
  EXPECT_EQ(clickAt({4, primary->height() / 2}), before + 1);
  EXPECT_EQ(clickAt({primary->width() / 2, 1}), before + 2);
}

TEST_F(ThemeViews, SchemeChangeRecoloursTheViews) {
  TamrikTheme::instance()->setDark(false);
  QQuickItem* primary = item("primary");
  QQuickItem* background = qvariant_cast<QQuickItem*>(primary->property("background"));
  ASSERT_TRUE(background);
  EXPECT_EQ(background->property("color").value<QColor>(), QColor(Qt::black));
  TamrikTheme::instance()->setDark(true);
  // Read without waiting: the binding has to update within setDark itself.
  EXPECT_EQ(background->property("color").value<QColor>(), QColor(Qt::white));
  // Leaves the shared theme light for whichever test runs next.
  TamrikTheme::instance()->setDark(false);
}

}  // namespace
}  // namespace ot
