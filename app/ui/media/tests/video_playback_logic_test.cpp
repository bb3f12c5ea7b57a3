/*
 * Checks the playback code without reading any video: first the functions that turn seconds into
 * text, a timer wait or a seek position, then the controller driving a player that only records
 * its commands. The fixture's factory hands out that player and keeps callbacks from each opening,
 * so a test can report a duration or a refusal at any moment, even after another video has opened.
 * Ticks are applied by direct calls, and one log shared by successive players shows the order of
 * the commands.
 */
#include <gtest/gtest.h>

#include "app/ui/media/tests/app_instance.h"

#include <limits>
#include <vector>

#include "app/ui/media/reader_video_player.h"
#include "app/ui/media/video_playback_controller.h"

namespace ot {
namespace {

// Rounding comes before the split into minutes: 59.5 becomes 60 and reads 1:00, not 0:60. The cap
// of 1e15 seconds is 16666666666666 whole minutes and 40 seconds.
TEST(VideoPlayback, TimeTexts) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{125.5, "2:06"}, {59.5, "1:00"}, {0.4, "0:00"}, {75 * 60 + 3, "75:03"}, {-1, "0:00"},
               {std::numeric_limits<double>::infinity(), "0:00"}, {std::nan(""), "0:00"}, {0, "0:00"},
               // A length no video has, as a reader may state it, shows as the longest one.
               {1e300, "16666666666666:40"}, {1e15, "16666666666666:40"}};
  for (const auto& c : cases) EXPECT_EQ(formatPlaybackTime(c.seconds), c.text) << c.seconds;
}

// Whatever time a frame is due at, the player's timer waits a bounded, whole number of
// milliseconds, never a negative or overflowed one.
TEST(VideoPlayback, TheTimersWaitIsBoundedWhateverTheFramesTime) {
  // Fractions of a millisecond are cut off, so 0.9999 gives 999, and waits stop at one second.
  // Thirty days would be 2592000000 milliseconds, more than a 32-bit int holds.
  const struct {
    double seconds;
    int milliseconds;
  } cases[] = {{0.0333, 33}, {0.9999, 999}, {1.0, 1000}, {30.0 * 24 * 3600, 1000}, {1e300, 1000},
               {std::numeric_limits<double>::infinity(), 1000}, {0, 0}, {-5, 0}, {-1e300, 0}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(ReaderVideoPlayer::timerWait(c.seconds), c.milliseconds) << c.seconds;
}

TEST(VideoPlayback, SeekClamps) {
  EXPECT_EQ(clampedSeekTime(-2, 10), 0);
  EXPECT_EQ(clampedSeekTime(12, 10), 10);
  EXPECT_EQ(clampedSeekTime(4.5, 10), 4.5);
  EXPECT_EQ(clampedSeekTime(4.5, 0), 0) << "no duration yet: every seek goes to the start";
  EXPECT_EQ(clampedSeekTime(4.5, -1), 0);
}

// A player that records what it is told.
struct FakePlayer : VideoPlaybackPlayer {
  // Points at the fixture's log and must be set before the first command, as each command writes
  // through it.
  std::vector<std::string>* log;
  double at = 0;
  bool playing = false;
  bool atEnd = false;
  void play() override {
    log->push_back("play");
    playing = true;
  }
  void pause() override {
    log->push_back("pause");
    playing = false;
  }
  void seek(double seconds) override {
    // Whole milliseconds keep the expected strings exact: 4.25 is logged as "seek 4250".
    log->push_back("seek " + std::to_string(static_cast<int>(seconds * 1000)));
    at = seconds;
  }
  double position() const override { return at; }
  bool isPlaying() const override { return playing; }
  bool isAtEnd() const override { return atEnd; }
};

struct Playback : ::testing::Test {
  void SetUp() override {
    testing::coreApplication();
    controller.setPlayerFactory([this](const QString& path, QObject*, VideoPlaybackEvents events) {
      log.push_back("open " + path.toStdString());
      // Kept in order of opening, so index 0 stays the first video's callback after a second one
      // opens.
      durations.push_back(std::move(events.duration));
      refusals.push_back(std::move(events.refused));
      auto player = std::make_unique<FakePlayer>();
      player->log = &log;
      return player;
    });
  }
  // The cast holds because the fixture's factory makes nothing but FakePlayer. A source must be
  // open, and the reference ends with the next setSource.
  FakePlayer& player() { return *static_cast<FakePlayer*>(controller.player()); }
  std::vector<std::string> log;
  std::vector<std::function<void(double)>> durations;
  std::vector<std::function<void(const QString&)>> refusals;
  // Declared last so that it is destroyed first: its destructor pauses the player, which still
  // writes to the log.
  VideoPlaybackController controller;
};

TEST_F(Playback, ScrubWhilePlayingResumesAtTheRelease) {
  controller.setSource("/v/a.mp4");
  durations.back()(10);
  controller.togglePlayback();
  EXPECT_TRUE(controller.isPlaying());
  log.clear();
  controller.scrubEditingChanged(true);
  EXPECT_FALSE(controller.isPlaying());
  EXPECT_TRUE(controller.isScrubbing());
  controller.setSliderValue(3.5);
  player().at = 9;  // a tick while dragging does not move the slider
  controller.applyTimeTick();
  EXPECT_EQ(controller.currentTime(), 3.5);
  controller.setSliderValue(12);  // beyond the end: the seek is clamped
  controller.setSliderValue(4.25);
  controller.scrubEditingChanged(false);
  EXPECT_TRUE(controller.isPlaying());
  // 12 is cut to the duration of 10. The second "seek 4250" is the release, which seeks to the
  // current time once more before playing.
  EXPECT_EQ(log, (std::vector<std::string>{"pause", "seek 3500", "seek 10000", "seek 4250", "seek 4250", "play"}));
}

TEST_F(Playback, ScrubWhilePausedStaysPaused) {
  controller.setSource("/v/a.mp4");
  durations.back()(10);
  log.clear();
  controller.scrubEditingChanged(true);
  controller.setSliderValue(2);
  controller.scrubEditingChanged(false);
  EXPECT_FALSE(controller.isPlaying());
  // The pause is sent even to a player that is already paused, but no play follows the release.
  EXPECT_EQ(log, (std::vector<std::string>{"pause", "seek 2000", "seek 2000"}));
}

TEST_F(Playback, PlayAtTheEndStaysAtTheEnd) {
  controller.setSource("/v/a.mp4");
  durations.back()(10);
  player().at = 10;
  player().atEnd = true;
  // Brings the player's position into the controller, so the text below reads 0:10.
  controller.applyTimeTick();
  log.clear();
  controller.togglePlayback();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(controller.isPlaying());
  EXPECT_EQ(controller.timeText(), "0:10 / 0:10");
}

TEST_F(Playback, OnlyTheNewestOpeningAppliesItsDuration) {
  controller.setSource("/v/a.mp4");
  controller.togglePlayback();
  controller.setSource("/v/b.mp4");
  EXPECT_FALSE(controller.isPlaying()) << "a new video opens paused";
  EXPECT_EQ(controller.currentTime(), 0);
  durations[0](99);  // the first video's late duration
  EXPECT_EQ(controller.duration(), 0);
  durations[1](7.6);
  EXPECT_EQ(controller.timeText(), "0:00 / 0:08");
  durations[1](std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(controller.duration(), 0);
  EXPECT_EQ(controller.sliderMaximum(), 0.1);
  // The one pause goes to the first player as the second video opens; the first opening had no
  // player to pause.
  EXPECT_EQ(log, (std::vector<std::string>{"open /v/a.mp4", "play", "pause", "open /v/b.mp4"}));
}

// A video the reader refuses shows the reason in place of a player; the next one is played again.
TEST_F(Playback, ARefusedVideoShowsItsReasonUntilTheNextOpens) {
  controller.setSource("/v/a.mp4");
  durations.back()(10);
  controller.togglePlayback();
  refusals.back()("The video \"/v/a.mp4\" could not be opened: it is not a video.");
  EXPECT_EQ(controller.refusal(), "The video \"/v/a.mp4\" could not be opened: it is not a video.");
  EXPECT_FALSE(controller.isPlaying());
  EXPECT_EQ(controller.timeText(), "0:00 / 0:00");
  controller.setSource("/v/b.mp4");
  EXPECT_TRUE(controller.refusal().isEmpty());
  refusals[0]("late");  // the first video's player says nothing any more
  EXPECT_TRUE(controller.refusal().isEmpty());
}

}  // namespace
}  // namespace ot
