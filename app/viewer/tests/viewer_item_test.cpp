// The viewer item in a real window (X11, OpenGL 4.5 core on Mesa): frames against the CPU
// reference, the input mapping on a fake clock, picking, overlays and the status views.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTest>
#include <QWheelEvent>

#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/shell/theme/tests/contrast.h"
#include "app/viewer/overlays.h"
#include "app/viewer/preview_model.h"
#include "app/viewer/reference_renderer.h"
#include "app/viewer/splat_view_item.h"
#include "app/viewer/tests/quick_fixture.h"
#include "app/viewer/tests/splat_scenes.h"
#include "app/viewer/viewer_math.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

// Qt windows and QML engines need the application object first, so the fixture and the tests
// without it call this before making either.
QGuiApplication& application() { return testing::viewerQuickApplication(); }

// Pictures are kept for people to look at: the results of mkpath and save decide no test.
void saveScreenshot(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariable("OT_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  image.save(folder + "/" + name);
}

// Fixture with a 320 by 240 window, one viewer item that fills it, and a clock moved by hand. The
// item's time stands still unless code here adds to it, so speeds, animations and stalls come out
// the same however slow the machine is. Waiting with qWait runs the event loop but leaves this
// clock alone.
class ViewerItemTest : public ::testing::Test {
 protected:
  // In seconds. The item reads it through the lambda set in SetUp. It is declared before the
  // window, so it is destroyed after the window and the item in it.
  double now = 1000;
  std::unique_ptr<QQuickWindow> window;
  GaussianSplatViewItem* item = nullptr;

  void SetUp() override {
    application();
    window = std::make_unique<QQuickWindow>();
    window->resize(320, 240);
    // The window's content item is the parent and deletes the item along with the window, so this
    // pointer owns nothing.
    item = new GaussianSplatViewItem(window->contentItem());
    item->setSize({320, 240});
    item->setClock([this] { return now; });
    window->show();
    // An unexposed window may not render, and the tests need real frames.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  // The cloud is taken by value and moved into shared ownership. A test that needs its cloud
  // afterwards passes a copy, as the reference comparison does.
  void load(GaussianSplatCloud cloud, std::optional<GaussianSplatSceneContext> context = std::nullopt) {
    item->setCloud(std::make_shared<GaussianSplatCloud>(std::move(cloud)), std::move(context));
  }
  // Without update() the scene graph could reuse the item's last drawing. The grab renders before
  // it returns, and the conversion fixes the byte order as red, green, blue, alpha, which lets
  // callers index the scan lines directly.
  QImage frame() {
    item->update();
    return window->grabWindow().convertToFormat(QImage::Format_RGBA8888);
  }
  // Goes straight to the item and returns after its handler has run, so a check can follow at
  // once. The window's own choice of which item gets the event is bypassed.
  void send(QEvent* event) { QCoreApplication::sendEvent(item, event); }
  // As in Qt, `button` is the one that caused the event and `buttons` those held after it: a move
  // has no causing button, a release no longer lists its own.
  void mouse(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers modifiers = {}) {
    QMouseEvent event(type, p, item->mapToScene(p), item->mapToGlobal(p), button, buttons, modifiers);
    send(&event);
  }
  // Press, one move and release, 0.02 s apart on the fake clock, so the handlers see time pass
  // between the events. The whole distance is covered by the single move.
  void drag(QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
    mouse(QEvent::MouseButtonPress, from, button, button, modifiers);
    now += 0.02;
    mouse(QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
    now += 0.02;
    mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
  }
  // Always at the middle of the item. A precise device fills `pixel`; a notched wheel leaves it
  // empty and sends 120 in `angle` for a notch.
  void wheel(QPoint pixel, QPoint angle, Qt::KeyboardModifiers modifiers = {}, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWheelEvent event({160, 120}, item->mapToGlobal(QPointF(160, 120)), pixel, angle, Qt::NoButton, modifiers, phase, false);
    send(&event);
  }
  // Events start out accepted, so false means that the item explicitly ignored the key and left it
  // to its parents.
  bool key(QEvent::Type type, int code, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent event(type, code, modifiers, text);
    send(&event);
    return event.isAccepted();
  }
  // Frames until the camera settles (fake clock advancing one 60 Hz frame each).
  int runFrames(int limit = 400) {
    // The limit, about 6.7 s of fake time, ends the loop if the camera does not settle. Callers
    // then check isDrawingContinuously() themselves, since the limit alone fails nothing.
    int frames = 0;
    while (item->isDrawingContinuously() && frames < limit) {
      now += 1.0 / 60;
      frame();
      ++frames;
    }
    return frames;
  }
};

TEST_F(ViewerItemTest, FramesMatchTheReferenceRenderer) {
  // The seeds differ too, 311 and 3011, so the larger scene does not begin with the splats of the
  // smaller one.
  for (const int count : {300, 3000}) {
    auto cloud = testing::seededScene(count, 3, 11 + unsigned(count));
    // seededScene gives its clouds one fixed path; this sets the two apart.
    cloud.sourceURL = "/scenes/" + std::to_string(count) + "/seeded.ply";
    load(cloud);
    item->setControlMode(GaussianSplatControlMode::fly);  // no focus marker over the splats
    const QImage image = frame();
    saveScreenshot(image, QString("viewer_scene_%1.png").arg(count));
    // Taken from the item's camera after the frame, so the reference draws from the same view
    // without repeating how the camera was placed.
    const Uniforms uniforms = item->camera().makeUniforms(320, 240);
    const auto reference = SplatReferenceRenderer::render(cloud, uniforms, item->camera().cameraBasis().forward, 320, 240);
    int maxDifference = 0;
    double sum = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        for (int c = 0; c < 3; ++c) {
          // The image is read by scan line because Qt may pad its rows, while the reference is one
          // tightly packed array. Alpha is left out of the comparison.
          const int d = std::abs(int(image.constScanLine(y)[x * 4 + c]) -
                                 int(reference.pixels[(std::size_t(y) * 320 + std::size_t(x)) * 4 + std::size_t(c)]));
          maxDifference = std::max(maxDifference, d);
          sum += d;
        }
    std::cout << count << " splats from the item: max " << maxDifference << "/255, mean " << sum / (320.0 * 240 * 3) << "/255\n";
    // The two limits catch different faults. Being off by 1 in every channel passes the first but
    // has a mean of 1 and fails the second; one pixel off by 50 hardly moves the mean but fails
    // the first.
    EXPECT_LE(maxDifference, 4);
    EXPECT_LE(sum / (320.0 * 240 * 3), 0.1);
  }
}

TEST_F(ViewerItemTest, OverlaysAndFocusMarkerDrawWhereTheyBelong) {
  auto cloud = testing::seededScene(2000, 0, 5);
  cloud.sourceURL = "/scenes/overlays.ply";
  cloud.sceneAlignment.upAxis = Float3{0, 1, 0};
  // The ground disc of seededScene lies at y = -1, so the grid is drawn in its plane.
  cloud.sceneAlignment.groundPlaneHeight = -1.0f;
  GaussianSplatSceneContext context;
  for (int i = 0; i < 12; ++i) {
    const float a = 6.2831853f * float(i) / 12;
    GaussianSplatRegisteredCamera c;
    c.imageName = "img" + std::to_string(i) + ".jpg";
    c.position = {2.2f * std::cos(a), 0.2f, 2.2f * std::sin(a)};
    // The twelve cameras stand 30 degrees apart on a ring around the origin and look inward.
    c.forward = normalized(-c.position, {0, 0, 1});
    c.up = {0, 1, 0};
    c.right = normalizedCross(c.forward, c.up, {1, 0, 0});
    context.cameras.push_back(c);
  }
  context.sceneAlignment = cloud.sceneAlignment;
  load(cloud, context);
  // A fixed view from above and to one side, so that the probed points below fall inside the
  // picture.
  item->camera().lookAt({3.2f, 2.4f, 4.2f}, {0, -0.3f, 0}, {0, 1, 0});
  item->camera().stopAutoPlaybackOrientation();
  item->setShowsGroundGrid(true);
  item->setShowsCameraOverlay(true);
  item->setShowsTransformAxes(true);
  const QImage image = frame();
  saveScreenshot(image, "viewer_overlays.png");
  const Uniforms u = item->camera().makeUniforms(320, 240);
  // Divides by w to get -1 to 1 and maps that to pixels, with y turned over because image rows run
  // downwards: the middle, (0, 0), becomes pixel (160, 120). It does no clipping, so the point
  // must lie in front of the camera.
  auto pixelOf = [&](Float3 p) {
    const Float4 c = u.viewProjectionMatrix * Float4{p.x, p.y, p.z, 1};
    return QPoint(int((c.x / c.w + 1) / 2 * 320), int((1 - (c.y / c.w + 1) / 2) * 240));
  };
  // One matching pixel in a 3 by 3 block is enough. This absorbs the truncation in pixelOf and the
  // soft edges of thin lines.
  auto near = [&](QPoint p, auto test) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const QColor c = image.pixelColor(p.x() + dx, p.y() + dy);
        if (test(c)) return true;
      }
    return false;
  };
  // The far corner of the grid is blue-ish; the tip of the red x axis is red; the focus ring sits
  // at the orbit target, 14 pixels out.
  const float extent = 10 * groundGridSpacing(cloud.bounds.halfDiagonal());
  // The point lies on the grid's edge at z = -extent, half way from the middle of that edge to its
  // corner.
  EXPECT_TRUE(near(pixelOf(Float3{-extent * 0.5f, -1, -extent}), [](QColor c) { return c.blue() > c.red() + 10; }));
  const float L = 0.28f * cloud.bounds.halfDiagonal();
  // Probing at 97 percent of the axis length keeps the block on the line and not past its end.
  EXPECT_TRUE(near(pixelOf({L * 0.97f, 0, 0}), [](QColor c) { return c.red() > 150 && c.red() > c.green() + 60; }));
  const QPoint target = pixelOf(item->camera().target());
  EXPECT_TRUE(near(target + QPoint(14, 0), [](QColor c) { return c.blue() > 150; }));
  // Switched off, the grid corner is the cloud or black again.
  item->setShowsGroundGrid(false);
  item->setShowsCameraOverlay(false);
  item->setShowsTransformAxes(false);
  // Fly mode takes the focus marker away as well, which the three switches above do not cover.
  item->setControlMode(GaussianSplatControlMode::fly);
  const QImage plain = frame();
  saveScreenshot(plain, "viewer_plain.png");
  // A single differing pixel satisfies this; it shows that the switches have an effect, not that
  // each overlay has gone.
  EXPECT_NE(plain, image);
}

TEST_F(ViewerItemTest, DoubleClickFocusesOnTheSplatUnderThePointer) {
  GaussianSplatCloud cloud;
  cloud.sourceURL = "/scenes/focus.ply";
  // A single splat away from the origin on both x and y, so the final target can be checked on two
  // axes.
  cloud.splats = {testing::splatAt({0.6f, 0.3f, 0}, 0.15f, {1, 0, 0}, 0.95f)};
  cloud.splatCount = 1;
  cloud.bounds = {{-1, -1, -1}, {1, 1, 1}};
  load(cloud);
  frame();
  const Uniforms u = item->camera().makeUniforms(320, 240);
  const Float4 c = u.viewProjectionMatrix * Float4{0.6f, 0.3f, 0, 1};
  // The mapping of pixelOf in the overlay test, kept in fractions because mouse positions need not
  // be whole pixels.
  const QPointF onSplat((c.x / c.w + 1) / 2 * 320, (1 - (c.y / c.w + 1) / 2) * 240);
  // Empty space: neither focus nor drag.
  mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
  // The release that would end a double click is not sent, so a drag started by this event would
  // still be running at the check below.
  mouse(QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(item->isDraggingCamera());
  frame();
  // Runs the event loop so that a pick result has the chance to arrive. Without the wait, the
  // check could pass merely because it came too early.
  QTest::qWait(20);
  EXPECT_FALSE(item->isFocusAnimationActive());
  // On the splat: the pick arrives one frame later, then the target moves onto it in 0.32 s.
  const Float3 eye = item->camera().eye();
  mouse(QEvent::MouseButtonDblClick, onSplat, Qt::LeftButton, Qt::LeftButton);
  frame();
  QTest::qWait(20);
  ASSERT_TRUE(item->isFocusAnimationActive());
  // Half of the 0.32 s. The next step of 0.17 brings the total to 0.33, just past the end, so the
  // two checks bracket the duration.
  now += 0.16;
  frame();
  EXPECT_TRUE(item->isFocusAnimationActive());
  now += 0.17;
  frame();
  EXPECT_FALSE(item->isFocusAnimationActive());
  EXPECT_NEAR(item->camera().target().x, 0.6f, 1e-4);
  EXPECT_NEAR(item->camera().target().y, 0.3f, 1e-4);
  // Focusing turns the camera towards the splat without moving the eye.
  EXPECT_NEAR(length(item->camera().eye() - eye), 0, 1e-4);
}

TEST_F(ViewerItemTest, InputMapping) {
  load(testing::seededScene(50, 0, 3));
  GaussianSplatRenderer& camera = item->camera();
  // Right and middle drags pan in every mode, Alt-left too: the eye's distance stays.
  for (const auto& [button, modifiers] : {std::pair{Qt::RightButton, Qt::KeyboardModifiers{}},
                                          std::pair{Qt::MiddleButton, Qt::KeyboardModifiers{}},
                                          std::pair{Qt::LeftButton, Qt::KeyboardModifiers{Qt::AltModifier}}}) {
    const float yaw = camera.orbitYaw();
    const Float3 target = camera.target();
    // The pointer moves 50 pixels sideways, which in an orbit drag would change the yaw, so an
    // exactly equal yaw tells a pan from an orbit.
    drag({100, 100}, {150, 100}, button, modifiers);
    EXPECT_EQ(camera.orbitYaw(), yaw);
    EXPECT_GT(length(camera.target() - target), 0);
  }
  drag({100, 100}, {200, 100});
  // The value is absolute, not a difference, so it also depends on the pans above having left the
  // yaw alone. It comes to -0.008 for each of the 100 pixels.
  EXPECT_NEAR(camera.orbitYaw(), -0.8f, 1e-5);
  runFrames();
  EXPECT_FALSE(item->isDrawingContinuously());  // the inertia settled and the item paused

  // A mouse wheel with Shift still zooms (no precise deltas); a precise scroll with Shift pans.
  camera.stopVelocities();
  // The empty pixel delta is what marks this as a notched wheel.
  wheel({}, {0, 120}, Qt::ShiftModifier);
  EXPECT_NEAR(camera.zoomLogVelocity(), -0.038f, 1e-6);
  // Clears the zoom speed left by the notch, so the next check sees the effect of its own event
  // alone.
  camera.stopVelocities();
  const Float3 before = camera.target();
  wheel({0, 30}, {0, 30}, Qt::ShiftModifier);
  EXPECT_EQ(camera.zoomLogVelocity(), 0);
  EXPECT_GT(length(camera.target() - before), 0);
  // A delta of 500 counts as 80.
  camera.stopVelocities();
  wheel({0, 500}, {0, 500});
  // 80 times -0.038: a pixel of precise scroll weighs as much as the notch of 120 above. Without
  // the cap it would be -19.
  EXPECT_NEAR(camera.zoomLogVelocity(), -3.04f, 1e-5);
  // Orbit: momentum keeps zooming. Fly: momentum is ignored.
  camera.stopVelocities();
  wheel({0, 10}, {0, 10}, {}, Qt::ScrollMomentum);
  EXPECT_NE(camera.zoomLogVelocity(), 0);
  item->setControlMode(GaussianSplatControlMode::fly);
  const Float3 flyEye = camera.eye();
  wheel({0, 10}, {0, 10}, {}, Qt::ScrollMomentum);
  EXPECT_EQ(camera.eye(), flyEye);

  // "w" in orbit mode goes up the chain; in fly mode it flies, Shift x4, Alt x0.25.
  item->setControlMode(GaussianSplatControlMode::orbit);
  EXPECT_FALSE(key(QEvent::KeyPress, Qt::Key_W, "w"));
  item->setControlMode(GaussianSplatControlMode::fly);
  // Shift makes the text an upper-case "W", which must still select the forward command.
  EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_W, "W", Qt::ShiftModifier));
  EXPECT_EQ(item->flyMovementSpeedMultiplier(), 4.0f);
  EXPECT_TRUE(item->pressedFlyCommands().contains(GaussianSplatFlyCommand::forward));
  // Modifier-key events carry the state before them, as X11 sends them; Qt reports the state after.
  key(QEvent::KeyRelease, Qt::Key_Shift, "", Qt::ShiftModifier);
  // The release event still lists Shift, yet the speed is back to normal, so the key itself has to
  // be taken into account. The Alt press that follows is the opposite case: its event lists no
  // modifier, but the speed must already drop.
  EXPECT_EQ(item->flyMovementSpeedMultiplier(), 1.0f);
  key(QEvent::KeyPress, Qt::Key_Alt, "", Qt::NoModifier);
  EXPECT_EQ(item->flyMovementSpeedMultiplier(), 0.25f);
  // Up goes down before W comes up, so one movement key stays held throughout and the flight goes
  // on.
  EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_Up, ""));
  EXPECT_TRUE(key(QEvent::KeyRelease, Qt::Key_W, "w"));
  EXPECT_TRUE(item->isDrawingContinuously());
  // A long stall moves the camera by at most 0.05 s of motion.
  const Float3 start = camera.eye();
  // A frame that used the full 3 s would carry the camera up to sixty times as far as the limit
  // allows.
  now += 3;
  frame();
  // Read after the frame, so it is the speed which that frame ended with. The small term in the
  // check allows for float rounding.
  const float speed = length(camera.movementVelocity());
  EXPECT_LE(length(camera.eye() - start), speed * 0.05f + 1e-5f);
  // With the last movement key up, the remaining speed must die away before runFrames reaches its
  // limit.
  key(QEvent::KeyRelease, Qt::Key_Up, "");
  runFrames();
  EXPECT_FALSE(item->isDrawingContinuously());
}

TEST_F(ViewerItemTest, InspectionLocksPointerInputButNotFlyKeys) {
  load(testing::seededScene(50, 0, 3));
  GaussianSplatRegisteredCamera camera;
  camera.imageName = "img1.jpg";
  camera.position = {0, 0, 3};
  camera.forward = {0, 0, -1};
  camera.up = {0, 1, 0};
  camera.right = {-1, 0, 0};
  item->setInspectionCamera(camera);
  ASSERT_TRUE(item->isInspectionLocked());
  // Comparing revisions also catches a movement that ends where it began, which comparing
  // positions would miss.
  const auto revision = item->camera().cameraRevision();
  drag({10, 10}, {200, 100});
  wheel({0, 40}, {0, 40});
  EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_0, "0"));  // swallowed, no reset
  EXPECT_EQ(item->camera().cameraRevision(), revision);
  item->setControlMode(GaussianSplatControlMode::fly);
  // The same lock is still on: fly keys get through where the drag, the wheel and the reset key
  // did not.
  EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_D, "d"));
  now += 0.02;
  frame();
  EXPECT_GT(item->camera().cameraRevision(), revision);
  // The tour cannot start while a registered camera is looked through: the owner is told once.
  QSignalSpy stopped(item, &GaussianSplatViewItem::autoPlaybackStopped);
  item->setAutoPlaybackActive(true);
  EXPECT_FALSE(item->isAutoPlaybackActive());
  // Lets a queued signal arrive, and gives an unwanted second one time to show up in the count.
  QTest::qWait(20);
  EXPECT_EQ(stopped.count(), 1);
}

TEST_F(ViewerItemTest, TourAdvancesAtMostOneTwentiethPerFrameAndStopsOnInput) {
  GaussianSplatSceneContext context;
  for (int i = 0; i < 8; ++i) {
    // Eight cameras 45 degrees apart, looking inward at the origin.
    const float a = 6.2831853f * float(i) / 8;
    GaussianSplatRegisteredCamera c;
    c.imageName = "img" + std::to_string(i) + ".jpg";
    c.position = {2 * std::cos(a), 0, 2 * std::sin(a)};
    c.forward = normalized(-c.position, {0, 0, 1});
    c.up = {0, 1, 0};
    c.right = normalizedCross(c.forward, c.up, {1, 0, 0});
    context.cameras.push_back(c);
  }
  load(testing::seededScene(200, 0, 9), context);
  // The tour follows a path made from the registered cameras, so without one the rest of the test
  // would prove nothing.
  ASSERT_TRUE(item->camera().autoCameraPath());
  QSignalSpy stopped(item, &GaussianSplatViewItem::autoPlaybackStopped);
  item->setAutoPlaybackActive(true);
  ASSERT_TRUE(item->isAutoPlaybackActive());
  now += 3;  // a stall
  frame();
  // The 3 s stall counts as 0.05 s, so the tour resumes where it was instead of jumping ahead.
  EXPECT_NEAR(item->camera().autoPlaybackElapsed(), 0.05, 1e-9);
  saveScreenshot(frame(), "viewer_tour.png");
  // A key press is enough to end the tour, and because the viewer ended it by itself the owner
  // gets the signal.
  key(QEvent::KeyPress, Qt::Key_X, "x");
  EXPECT_FALSE(item->isAutoPlaybackActive());
  QTest::qWait(20);
  EXPECT_EQ(stopped.count(), 1);
  // The owner switching it off is not reported.
  item->setAutoPlaybackActive(true);
  item->setAutoPlaybackActive(false);
  QTest::qWait(20);
  // The spy counts from its creation, so 1 still stands for the key press above and a report of
  // the owner's own switch would make it 2.
  EXPECT_EQ(stopped.count(), 1);
}

TEST_F(ViewerItemTest, PreviewControllerAppliesPendingTransforms) {
  load(testing::seededScene(50, 0, 3));
  GaussianSplatSceneTransformPreviewController controller;
  controller.show(GaussianSplatSceneTransform{{0, 45, 0}, {}});
  // Nothing has reached the viewer yet: the controller holds the transform until connectViewer,
  // which applies it at once.
  EXPECT_EQ(item->camera().sceneTransform(), GaussianSplatSceneTransform{});
  controller.connectViewer(item);
  EXPECT_EQ(item->camera().sceneTransform().rotationDegrees, (Float3{0, 45, 0}));
  controller.show(GaussianSplatSceneTransform{{400, 0, 0}, {}});
  // The viewer receives the limited angle, 180 for 400.
  EXPECT_EQ(item->camera().sceneTransform().rotationDegrees, (Float3{180, 0, 0}));
  // Deleting the item takes it out of its parent, so the window does not delete it again. The
  // controller is not told, and the next show must cope with the viewer being gone. The pointer is
  // cleared because the fixture still holds it.
  delete item;
  item = nullptr;
  controller.show(GaussianSplatSceneTransform{{1, 0, 0}, {}});  // the viewer has gone: ignored
  // The transform is still recorded although no viewer could take it.
  EXPECT_EQ(controller.pendingTransform()->rotationDegrees, (Float3{1, 0, 0}));
}

// The parameter is true for the dark scheme and false for the light one.
class StatusViews : public ::testing::TestWithParam<bool> {};

TEST_P(StatusViews, Screenshots) {
  application();
  const bool dark = GetParam();
  useTamrikTheme();
  QQmlApplicationEngine engine;
  // The QML modules are looked up under this resource path. It has to be added before setData,
  // which resolves the imports.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  // DARK is a placeholder replaced by true or false before the QML is compiled. The replacement is
  // case-sensitive, so the property name `dark` is untouched.
  component.setData(QByteArray(R"(
    import QtQuick
    import OrvaleTamrik.Viewer
    import OrvaleTamrik.Theme
    Window {
      width: 960; height: 400; visible: true
      color: TamrikTheme.windowBackground
      Component.onCompleted: TamrikTheme.dark = DARK
      Column {
        anchors.fill: parent
        Row {
          GaussianSplatLoadingView { width: 320; height: 200; fileName: "checkpoint-30000.ply" }
          GaussianSplatWaitingForCheckpointView { width: 320; height: 200 }
          GaussianSplatFailureView { width: 320; height: 200; message: "Vrenna PLY export ended before all splats were readable." }
        }
        Rectangle {
          width: 960; height: 200; color: "#30404a"
          GaussianSplatFailureBadge { anchors.centerIn: parent; message: "Vrenna PLY export ended before all splats were readable. A second sentence makes it three lines long at least." }
        }
      }
    })").replace("DARK", dark ? "true" : "false"),
                    QUrl("qrc:/status.qml"));
  // The caller owns what create() returns, and it is null if the QML has an error. Declared after
  // the engine, the object is destroyed before it.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Gives the views time to lay out and draw their content before the grab.
  QTest::qWait(200);
  const QImage shot = window->grabWindow();
  saveScreenshot(shot, dark ? "viewer_status_dark.png" : "viewer_status_light.png");
  // Each status view is black with white text somewhere in its middle.
  for (const QPoint centre : {QPoint(160, 100), QPoint(480, 100), QPoint(800, 100)}) {
    // The three views stand side by side, 320 wide, so their middles are at x = 160, 480 and 800.
    // Row 5, near the upper edge, is clear of text and shows the bare background.
    EXPECT_EQ(shot.pixelColor(centre.x(), centre.y() - 95), QColor(Qt::black));
    bool bright = false;
    // Searches 160 by 80 pixels around the middle and stops at the first bright one. Lightness
    // above 200 is asked for instead of pure white, since smoothed letters may have few fully
    // white pixels.
    for (int y = -40; y < 40 && !bright; ++y)
      for (int dx = -80; dx < 80 && !bright; ++dx) bright = shot.pixelColor(centre + QPoint(dx, y)).lightness() > 200;
    EXPECT_TRUE(bright) << centre.x() << "," << centre.y();
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, StatusViews, ::testing::Values(false, true));

// The preview view takes the camera to look through, the reset token and the live scene
// transform as its own inputs; its callers never reach into the inner viewer.
TEST(ViewerInputs, PreviewViewTakesInspectionCameraResetTokenAndSceneTransform) {
  application();
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(QByteArray(R"(
    import QtQuick
    import OrvaleTamrik.Viewer
    GaussianSplatPreviewView { width: 320; height: 200; resetToken: "first" }
  )"),
                    QUrl("qrc:/inputs.qml"));
  std::unique_ptr<QObject> root(component.create());
  // A null root means that the QML did not compile or could not be created; the message then
  // carries the reason.
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* viewer = root->property("viewer").value<GaussianSplatViewItem*>();
  auto* model = root->property("model").value<GaussianSplatPreviewModel*>();
  // A property that is missing or of another type gives a null pointer, so this also checks that
  // both are exposed under these names.
  ASSERT_TRUE(viewer && model);
  EXPECT_EQ(viewer->resetToken(), "first");
  GaussianSplatRegisteredCamera camera;
  camera.imageName = "frame-1.jpg";
  camera.position = {0, 0, -3};
  camera.right = {1, 0, 0};
  camera.up = {0, -1, 0};
  camera.forward = {0, 0, 1};
  // The principal point is the middle of the 320 by 240 image, so the view is not shifted to one
  // side.
  camera.intrinsics = GaussianSplatCameraIntrinsics{.width = 320, .height = 240, .fx = 300, .fy = 300, .cx = 160, .cy = 120};
  // setProperty returns false when the QML type does not declare the property, so the assertion
  // also notices a renamed input.
  ASSERT_TRUE(root->setProperty("inspectionCamera", QVariant::fromValue(camera)));
  EXPECT_TRUE(viewer->isInspectionLocked());
  // An empty QVariant stands for no camera and must release the lock again.
  ASSERT_TRUE(root->setProperty("inspectionCamera", QVariant()));
  EXPECT_FALSE(viewer->isInspectionLocked());
  ASSERT_TRUE(root->setProperty("resetToken", "second"));
  EXPECT_EQ(viewer->resetToken(), "second");
  const GaussianSplatSceneTransform turned{{0, 45, 0}, {1, 0, 0}};
  ASSERT_TRUE(root->setProperty("sceneTransform", QVariant::fromValue(turned)));
  // The getter hands out a QVariant, so it can also say that no transform is set, which the last
  // check needs.
  EXPECT_EQ(model->sceneTransformValue().value<GaussianSplatSceneTransform>(), turned);
  ASSERT_TRUE(root->setProperty("sceneTransform", QVariant()));
  EXPECT_FALSE(model->sceneTransformValue().isValid());
}

// Names and messages come from files and tools: a file called "<b>scan</b>.ply" or a message
// holding an <img> tag must show as written and load nothing.
TEST(ViewerTexts, NamesAndMessagesWithMarkupShowAsWritten) {
  application();
  useTamrikTheme();
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(QByteArray(R"(
    import QtQuick
    import OrvaleTamrik.Viewer
    Window {
      width: 960; height: 420; visible: true
      Column {
        GaussianSplatLoadingView { width: 320; height: 200; fileName: "<b>scan</b>.ply" }
        GaussianSplatFailureView { width: 320; height: 200; message: "<b>scan</b>.ply <img src=\"file:///x.png\">" }
        GaussianSplatFailureBadge { message: "<b>scan</b>.ply could not be read." }
        SplatExportStatusBadge { message: "Exported <b>scan</b>.ply" }
      }
    })"),
                    QUrl("qrc:/markup.qml"));
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  int shown = 0;
  // The search goes through all levels below the window, so it finds the labels wherever the views
  // keep them.
  for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
    // inherits also matches types derived from Text. The filter looks for the raw tags, as the
    // text property returns the string as assigned, whatever the format.
    if (!item->inherits("QQuickText") || !item->property("text").toString().contains("<b>scan</b>")) continue;
    ++shown;
    // 0 is plain text. With the automatic format, the tags would be read as markup and the img
    // source would be loaded.
    EXPECT_EQ(item->property("textFormat").toInt(), 0) << item->property("text").toString().toStdString();
  }
  // One label at least for each of the four views. Without this count the loop would pass if it
  // found no label at all.
  EXPECT_GE(shown, 4);
}

// Fault: a failed export's badge was drawn in the system red on a fill of 62 % black, about 4:1
// over a grey scene and less over a bright one. Over a white scene and a black one, in both
// schemes, its words read at 4.5:1 or more on the badge as drawn, and stay red.
TEST(ViewerTexts, TheFailureBadgeReadsOverAnyScene) {
  application();
  useTamrikTheme();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Set before the QML is created, so the badges are built and drawn in the scheme under test.
    TamrikTheme::instance()->setDark(dark);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(QByteArray(R"(
      import QtQuick
      import OrvaleTamrik.Viewer
      Window {
        width: 520; height: 160; visible: true
        Rectangle { width: 520; height: 80; color: "white"
          SplatExportStatusBadge { objectName: "onWhite"; x: 10; y: 10; isError: true
            message: "The export couldn\u2019t be saved in the folder \u201cDrive\u201d because the volume is read only." } }
        Rectangle { y: 80; width: 520; height: 80; color: "black"
          SplatExportStatusBadge { objectName: "onBlack"; x: 10; y: 10; isError: true
            message: "The export couldn\u2019t be saved in the folder \u201cDrive\u201d because the volume is read only." } }
      })"),
                      QUrl("qrc:/badge.qml"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(100);
    const QImage shot = testing::screenshot(window, QString("viewer_failure_badge_%1.png").arg(dark ? "dark" : "light"));
    // The same badge over both extremes: a see-through fill takes on some of the scene behind it,
    // so its contrast can differ between the two.
    for (const char* name : {"onWhite", "onBlack"}) {
      SCOPED_TRACE(name);
      QQuickItem* badge = root->findChild<QQuickItem*>(name);
      ASSERT_NE(badge, nullptr);
      // The label is found by object name inside its own badge, since both badges contain one with
      // this name.
      QQuickItem* label = badge->findChild<QQuickItem*>("statusBadgeMessage");
      ASSERT_NE(label, nullptr);
      // The badge's fill beside its first line, where no letter is drawn.
      const QColor fill = shot.pixelColor(badge->mapToScene(QPointF(10, 3)).toPoint());
      // The label's box in window coordinates, rounded outwards to whole pixels. They serve
      // directly as image positions, which needs a device pixel ratio of 1.
      const QRect area = label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect();
      // 1 is the lowest contrast there is, that of a colour with itself. If no letters were drawn
      // it would stay at 1 and the check would fail.
      double strongest = 1;
      QColor ink = fill;
      // Smoothed letter edges are mixtures of ink and fill, so the pixel with the highest contrast
      // comes closest to the real ink colour.
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          if (const double ratio = testing::contrastRatio(shot.pixelColor(x, y), fill); ratio > strongest) {
            strongest = ratio;
            ink = shot.pixelColor(x, y);
          }
      EXPECT_GE(strongest, 4.5) << ink.name().toStdString() << " on " << fill.name().toStdString();
      // Hue runs in a circle with red at 0, so the distance is taken both ways round: 350 is 10
      // away from red and passes, 40 does not.
      EXPECT_LT(std::min(ink.hue(), 360 - ink.hue()), 12) << ink.name().toStdString() << " is no red";
    }
  }
  // The theme is one shared instance that outlives this test, so it is set back to light for
  // whatever runs next in the process.
  TamrikTheme::instance()->setDark(false);
}

}  // namespace
}  // namespace ot
