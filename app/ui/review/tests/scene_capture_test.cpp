#include <gtest/gtest.h>

#include "app/ui/review/scene_capture.h"

namespace ot {
namespace {
using K = SceneViewportKeyCommand;

struct Recorder {
  double now = 100;
  SceneInteractionCapture capture{[this] { return now; }};
  std::vector<std::string> calls;
  std::vector<QPointF> translations;
  std::vector<std::optional<std::int64_t>> hovers;
  std::vector<std::int64_t> selections;
  std::vector<std::tuple<std::set<K>, double, double>> movements;
  int resets = 0;
  int tickingChanges = 0;
  bool ticking = false;

  Recorder() {
    auto& c = capture.callbacks;
    c.onPrimaryDragChanged = [this](QPointF t) { calls.push_back("primary"), translations.push_back(t); };
    c.onSecondaryDragChanged = [this](QPointF t) { calls.push_back("secondary"), translations.push_back(t); };
    c.onPanDragChanged = [this](QPointF t) { calls.push_back("pan"), translations.push_back(t); };
    c.onDragEnded = [this] { calls.push_back("ended"); };
    c.onHoverCameraID = [this](std::optional<std::int64_t> id) { hovers.push_back(id); };
    c.onSelectCameraID = [this](std::int64_t id) { selections.push_back(id); };
    c.onKeyCommand = [this](K command, double step) {
      if (command == K::reset && step == 1.0) ++resets;
    };
    c.onKeyMovement = [this](const std::set<K>& keys, double dt, double m) { movements.emplace_back(keys, dt, m); };
    capture.setTicking = [this](bool on) {
      ticking = on;
      ++tickingChanges;
    };
  }
};

TEST(SceneCapture, DragRoutingFollowsButtonAndAltPerEvent) {
  Recorder r;
  r.capture.press(SceneButton::primary, {100, 100});
  r.capture.drag({110, 90}, false, false);  // up and to the right
  r.capture.drag({120, 80}, true, false);   // Alt pressed mid-drag
  r.capture.drag({130, 70}, false, false);  // and released again
  r.capture.release(SceneButton::primary);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"primary", "pan", "primary", "ended"}));
  EXPECT_EQ(r.translations, (std::vector<QPointF>{{10, -10}, {20, -20}, {30, -30}}));

  r.calls.clear();
  r.capture.press(SceneButton::secondary, {0, 0});
  r.capture.drag({5, 5}, false, true);
  r.capture.drag({6, 6}, true, true);
  r.capture.release(SceneButton::secondary);
  r.capture.press(SceneButton::other, {0, 0});
  r.capture.drag({1, 1}, false, true);
  r.capture.release(SceneButton::other);
  // After a secondary release a primary drag is primary again.
  r.capture.press(SceneButton::primary, {0, 0});
  r.capture.drag({1, 1}, false, false);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"secondary", "pan", "ended", "secondary", "ended", "primary"}));
}

TEST(SceneCapture, HitTestingHoverAndSelection) {
  Recorder r;
  r.capture.cameraTargets = {{1, {100, 100}, 14}, {2, {105, 100}, 14}, {3, {300, 300}, 18}};
  // Overlapping targets: the earlier one wins; a point exactly at the radius hits.
  EXPECT_EQ(r.capture.hitTest({103, 100}), 1);
  EXPECT_EQ(r.capture.hitTest({318, 300}), 3);
  EXPECT_EQ(r.capture.hitTest({318.01, 300}), std::nullopt);

  r.capture.hoverMove({101, 101});
  r.capture.hoverMove({102, 101});  // same camera: no call
  r.capture.hoverMove({50, 50});
  r.capture.hoverMove({51, 50});    // still none: no call
  r.capture.hoverLeave();           // reported even with nothing hovered
  EXPECT_EQ(r.hovers, (std::vector<std::optional<std::int64_t>>{1, std::nullopt, std::nullopt}));

  // A press on a marker selects; the drag that follows starts at its first move.
  r.capture.press(SceneButton::primary, {300, 300});
  EXPECT_EQ(r.selections, std::vector<std::int64_t>{3});
  r.capture.drag({310, 300}, false, false);
  r.capture.drag({315, 305}, false, false);
  EXPECT_EQ(r.translations, (std::vector<QPointF>{{0, 0}, {5, 5}}));
  // New targets do not change the hover until the pointer moves.
  r.capture.cameraTargets = {};
  EXPECT_EQ(r.capture.hoveredCameraID(), 3);
}

TEST(SceneCapture, HeldKeysTickWithMeasuredClampedStepsAndStopOnFocusLoss) {
  Recorder r;
  EXPECT_FALSE(r.capture.keyPress(Qt::Key_X, "x", false, false));
  EXPECT_TRUE(r.capture.keyPress(Qt::Key_W, "W", false, false));  // caps lock: still forward at 1
  EXPECT_TRUE(r.ticking);
  ASSERT_EQ(r.movements.size(), 1u);  // one tick at once
  EXPECT_EQ(std::get<1>(r.movements[0]), 0);
  r.now += 0.016;
  r.capture.tick();
  EXPECT_NEAR(std::get<1>(r.movements.back()), 0.016, 1e-9);
  // Shift changes the speed from the next tick without restarting the ticks.
  r.capture.shiftChanged(true);
  r.capture.keyPress(Qt::Key_Right, "", true, false);
  r.now += 0.2;  // a stalled main thread
  r.capture.tick();
  EXPECT_EQ(std::get<0>(r.movements.back()), (std::set<K>{K::forward, K::right}));
  EXPECT_EQ(std::get<1>(r.movements.back()), 0.05);
  EXPECT_EQ(std::get<2>(r.movements.back()), 3);
  EXPECT_EQ(r.tickingChanges, 1);
  // Auto-repeat comes as release and press pairs: the key stays held.
  r.capture.keyRelease(Qt::Key_W, "w", true);
  r.capture.keyPress(Qt::Key_W, "w", true, true);
  EXPECT_EQ(r.capture.pressedKeys(), (std::set<K>{K::forward, K::right}));
  // "0" resets on every press, repeats included, and never enters the held set.
  r.capture.keyPress(Qt::Key_0, "0", false, false);
  r.capture.keyPress(Qt::Key_0, "0", false, true);
  EXPECT_EQ(r.resets, 2);
  EXPECT_FALSE(r.capture.keyRelease(Qt::Key_0, "0", false));
  // Losing the focus (or the window's activation) lets go of every key and stops the ticks.
  const std::size_t before = r.movements.size();
  r.capture.releaseAllKeys();
  EXPECT_FALSE(r.ticking);
  EXPECT_TRUE(r.capture.pressedKeys().empty());
  r.now += 0.016;
  r.capture.tick();
  EXPECT_EQ(r.movements.size(), before);
}

TEST(SceneCapture, KeyMapping) {
  struct Case {
    int key;
    const char* text;
    std::optional<K> command;
  };
  const Case cases[] = {{Qt::Key_Up, "", K::forward}, {Qt::Key_Down, "", K::back},  {Qt::Key_Left, "", K::left},
                        {Qt::Key_Right, "", K::right}, {Qt::Key_W, "W", K::forward}, {Qt::Key_S, "s", K::back},
                        {Qt::Key_A, "a", K::left},    {Qt::Key_D, "D", K::right},   {Qt::Key_E, "e", K::up},
                        {Qt::Key_Q, "q", K::down},    {Qt::Key_0, "0", K::reset},   {Qt::Key_X, "x", std::nullopt},
                        {Qt::Key_W, "\x17", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(SceneInteractionCapture::commandFor(c.key, c.text), c.command) << c.text;
}

}  // namespace
}  // namespace ot
