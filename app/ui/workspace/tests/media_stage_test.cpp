// The media step: its layout arithmetic and the add-media panel on screen.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/workspace/media_stage_layout.h"

namespace ot {
namespace {

TEST(MediaStageLayout, WideAndNarrowStages) {
  struct Row {
    double width, height;
    MediaStageLayout layout;
  };
  // Layout values follow the field order: isWide, browser width and height, inspector width and
  // height. The rows cover both sides of the breakpoint and the limits. At width 840, 31 % is
  // 260.4 and rises to 300; 1000 gives 310 unclamped; 2000 is cut to 420, leaving 2000 - 420 - 16
  // = 1564. In the narrow rows, height 600 gives 252, raised to 260, and 1000 gives 420, cut to
  // 360.
  const Row rows[] = {
      {840, 600, {true, 524, 600, 300, 600}},
      {839, 600, {false, 839, 324, 839, 260}},
      {1000, 600, {true, 674, 600, 310, 600}},
      {2000, 600, {true, 1564, 600, 420, 600}},
      {600, 500, {false, 600, 260, 600, 260}},
      {600, 1000, {false, 600, 624, 600, 360}},
      {300, 100, {false, 300, 260, 300, 260}},
  };
  for (const Row& row : rows) {
    const MediaStageLayout layout = mediaStageLayout(row.width, row.height);
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    EXPECT_EQ(layout.isWide, row.layout.isWide);
    // A tolerance, because products such as 0.31 * width need not be exact in binary.
    EXPECT_NEAR(layout.browserWidth, row.layout.browserWidth, 1e-9);
    EXPECT_NEAR(layout.browserHeight, row.layout.browserHeight, 1e-9);
    EXPECT_NEAR(layout.inspectorWidth, row.layout.inspectorWidth, 1e-9);
    EXPECT_NEAR(layout.inspectorHeight, row.layout.inspectorHeight, 1e-9);
  }
}

// QGuiApplication keeps referring to argc and argv, so they are static. A process may hold one
// application, so it is made on the first call, shared after that and never deleted.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_media_stage_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// The window starts at 840, the smallest wide width, so one pixel less switches the arrangement.
constexpr char scene[] = R"(
import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace
Window {
    width: 840; height: 600; visible: true
    color: TamrikTheme.windowBackground
    property int photos: 0
    MediaStageView {
        objectName: "stage"
        anchors.fill: parent
        anchors.margins: 0
        hasMedia: false
        inspector: Rectangle { color: TamrikTheme.panelFill; border.color: TamrikTheme.hairline; radius: 8 }
        onAddPhotos: photos++
    }
}
)";

class MediaStageView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before any window, and both QML modules must be linked in before
    // the scene that imports them is loaded.
    application();
    useTamrikTheme();
    useMediaStageViews();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    component.setData(scene, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    // A scene that fails to load, or whose root is no window, gives null here. A fatal failure in
    // SetUp keeps the test body from running, so the body uses window unchecked.
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  // Searches the whole object tree by objectName and gives null when nothing matches.
  QQuickItem* item(const char* name) { return window->findChild<QQuickItem*>(name); }
  void saveScreenshot(const char* name) {
    // Screenshots are saved when the variable names a folder; otherwise this does nothing. The
    // folder must exist already, since saving an image does not create it.
    if (const char* folder = std::getenv("OT_SCREENSHOT_DIR")) {
      window->grabWindow().save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
  }
  // Members are destroyed in reverse order, so the window goes before the engine its QML objects
  // depend on. Keep this order.
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
};

TEST_F(MediaStageView, AnEmptyProjectShowsTheAddMediaPanel) {
  QQuickItem* panel = item("addMediaPanel");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->isVisible());
  struct Card {
    const char* name;
    const char* title;
    const char* subtitle;
  };
  for (const Card& card : {Card{"photosOption", "Photos", "Choose individual photos."},
                           Card{"folderOption", "Folder", "Photos, or a COLMAP folder."},
                           Card{"videoOption", "Video", "Choose one video file."}}) {
    QQuickItem* option = item(card.name);
    ASSERT_TRUE(option) << card.name;
    auto* title = option->findChild<QQuickItem*>("cardTitle");
    auto* subtitle = option->findChild<QQuickItem*>("cardSubtitle");
    ASSERT_TRUE(title && subtitle);
    EXPECT_EQ(title->property("text").toString(), card.title);
    EXPECT_EQ(subtitle->property("text").toString(), card.subtitle);
    EXPECT_GE(option->height(), 132 + 36);
    EXPECT_DOUBLE_EQ(option->opacity(), 1.0);
  }
  // Three cards in one row.
  EXPECT_EQ(item("photosOption")->y(), item("videoOption")->y());
  EXPECT_LT(item("photosOption")->x(), item("folderOption")->x());

  // 840 wide: the inspector beside the browser; 839: below it.
  QQuickItem* inspector = item("mediaInspector");
  // The inspector ends at the right edge: browser 524 plus spacing 16 is also 540.
  EXPECT_DOUBLE_EQ(inspector->x(), 840 - 300);
  EXPECT_DOUBLE_EQ(inspector->y(), 0);
  // The theme instance is shared, so dark mode outlasts this window until it is set back below.
  // The expectations in between are non-fatal, so a failed one does not skip that.
  TamrikTheme::instance()->setDark(true);
  // Runs the event loop, so that work queued by the theme change can finish before the window is
  // grabbed.
  QTest::qWait(20);
  saveScreenshot("media-stage-dark-840");
  window->setWidth(839);
  QTest::qWait(20);
  EXPECT_DOUBLE_EQ(inspector->x(), 0);
  // In a height of 600 the inspector takes 260, which leaves the browser 600 - 260 - 16 = 324
  // above it.
  EXPECT_DOUBLE_EQ(inspector->y(), 324 + 16);
  EXPECT_DOUBLE_EQ(item("mediaBrowser")->width(), 839);

  // Another project's activity: the options dim to 44 % and take no clicks.
  item("stage")->setProperty("addEnabled", false);
  // Read without a wait: the bindings are expected to follow the property at once, so an animated
  // fade would fail here.
  EXPECT_DOUBLE_EQ(item("photosOption")->opacity(), 0.44);
  EXPECT_FALSE(item("photosOption")->isEnabled());
  TamrikTheme::instance()->setDark(false);
  window->setWidth(1000);
  QTest::qWait(20);
  saveScreenshot("media-stage-light-busy-1000");
}

}  // namespace
}  // namespace ot
