/*
 * Drives one player for the current source and holds the state the view shows: time, duration,
 * playing, refusal and lost stretch. Commands go down to the player, while its position and
 * playing state come back through a regular tick and its other news through callbacks tied to the
 * opening that made them. Opening stops the old player and resets the state before the new one is
 * made. While the slider is dragged, ticks are ignored so that the thumb decides the time.
 */
#include "app/ui/media/video_playback_controller.h"

#include <cmath>

#include "app/ui/media/reader_video_player.h"

namespace ot {

namespace {
// Longer than any video (some 30 million years), short enough to be a whole number of seconds.
constexpr double kLongestTimeShown = 1e15;

// "9.9 s", with one decimal (Qt's numbers ignore the locale).
std::string secondsText(double seconds) { return QString::number(seconds, 'f', 1).toStdString() + " s"; }
}  // namespace

std::string formatPlaybackTime(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return "0:00";
  // The cap must come before the cast, since converting a double too large for long long is
  // undefined.
  const auto whole = static_cast<long long>(std::round(std::min(seconds, kLongestTimeShown)));
  const long long minutes = whole / 60;
  const long long rest = whole % 60;
  return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

std::string lostStretchText(double dataSeconds, double statedSeconds, bool bytesHeld) {
  if (bytesHeld)
    return "The video's frames from " + secondsText(dataSeconds) + " to its end at " + secondsText(statedSeconds) +
           " are damaged: they cannot be shown.";
  return "The file's data ends at " + secondsText(dataSeconds) + " of the " + secondsText(statedSeconds) +
         " it states: the video from " + secondsText(dataSeconds) + " to " + secondsText(statedSeconds) +
         " is missing.";
}

// Without a usable duration the range shrinks to zero. Infinite or NaN seconds go to the start,
// not the end; std::clamp would let a NaN through.
double clampedSeekTime(double seconds, double duration) {
  const double upper = std::isfinite(duration) && duration > 0 ? duration : 0;
  if (!std::isfinite(seconds)) return 0;
  return std::clamp(seconds, 0.0, upper);
}

VideoPlaybackController::VideoPlaybackController(QObject* parent) : QObject(parent) {
  factory_ = [](const QString& path, QObject* output, VideoPlaybackEvents events) {
    return std::make_unique<ReaderVideoPlayer>(path.toStdString(), output, std::move(events));
  };
  ticks_.setInterval(100);
  connect(&ticks_, &QTimer::timeout, this, &VideoPlaybackController::applyTimeTick);
}

VideoPlaybackController::~VideoPlaybackController() { stopPlayback(); }

void VideoPlaybackController::setSource(const QString& path) {
  if (path == source_) return;
  source_ = path;
  emit sourceChanged();
  open();
}

void VideoPlaybackController::setVideoOutput(QObject* output) {
  if (output == videoOutput_) return;
  videoOutput_ = output;
  if (player_) player_->setVideoOutput(output);
  emit videoOutputChanged();
}

void VideoPlaybackController::open() {
  stopPlayback();
  player_.reset();
  // Callbacks compare the number they captured with the newest one, so a late report from an
  // earlier opening changes nothing.
  const std::uint64_t generation = ++generation_;
  setTime(0);
  setPlaying(false);
  setRefusal({});
  setLostStretch({});
  if (source_.isEmpty()) {
    duration_ = 0;
    emit timeChanged();
    return;
  }
  // The previous video's duration stays shown until this one's is known; only the newest
  // opening may apply it.
  const QPointer<QObject> guard(this);
  VideoPlaybackEvents events;
  events.duration = [this, generation, guard](double seconds) {
    // The guard is tested first: generation_ may be read only while the controller still exists.
    if (!guard || generation != generation_) return;
    const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    if (value == duration_) return;
    duration_ = value;
    emit timeChanged();
  };
  // The player is paused but kept; once the refusal is set, canPlay is false and later commands
  // and ticks do nothing.
  events.refused = [this, generation, guard](const QString& reason) {
    if (!guard || generation != generation_) return;
    stopPlayback();
    duration_ = 0;
    setTime(0);
    emit timeChanged();
    setRefusal(reason);
  };
  events.dataEnds = [this, generation, guard](double dataSeconds, double statedSeconds, bool bytesHeld) {
    if (!guard || generation != generation_) return;
    setLostStretch(QString::fromStdString(lostStretchText(dataSeconds, statedSeconds, bytesHeld)));
  };
  player_ = factory_(source_, videoOutput_, std::move(events));
  ticks_.start();
}

void VideoPlaybackController::stopPlayback() {
  if (player_) player_->pause();
  ticks_.stop();
  // A scrub counts as playing here because isPlaying_ is already false during one, yet views must
  // hear that it ended.
  const bool wasPlaying = isPlaying_ || isScrubbing_;
  isPlaying_ = false;
  isScrubbing_ = false;
  shouldResumeAfterScrub_ = false;
  if (wasPlaying) emit playingChanged();
}

void VideoPlaybackController::applyTimeTick() {
  if (!canPlay() || isScrubbing_) return;
  setTime(std::max(0.0, player_->position()));
  // Also how a player that stops by itself at its end turns the controller's playing state off.
  setPlaying(player_->isPlaying());
}

bool VideoPlaybackController::canPlay() const { return player_ && refusal_.isEmpty(); }

void VideoPlaybackController::togglePlayback() {
  if (!canPlay()) return;
  if (isPlaying_) {
    player_->pause();
    setPlaying(false);
    return;
  }
  // At the end, play would start the video again from the beginning: it stays at its end.
  if (player_->isAtEnd()) return;
  player_->play();
  setPlaying(true);
}

void VideoPlaybackController::scrubEditingChanged(bool editing) {
  if (!canPlay()) return;
  if (editing) {
    // A repeated start must not get further: isPlaying_ is false by now, and the wish to resume
    // would be overwritten.
    if (isScrubbing_) return;
    shouldResumeAfterScrub_ = isPlaying_;
    player_->pause();
    // Set directly rather than through setPlaying, so that listeners are told once, after both
    // fields have changed.
    isPlaying_ = false;
    isScrubbing_ = true;
    emit playingChanged();
    return;
  }
  if (!isScrubbing_) return;
  isScrubbing_ = false;
  // The seek precedes play, so playback resumes from the released position.
  seekPlayer(currentTime_);
  if (shouldResumeAfterScrub_) {
    player_->play();
    isPlaying_ = true;
  }
  shouldResumeAfterScrub_ = false;
  emit playingChanged();
}

void VideoPlaybackController::setSliderValue(double seconds) {
  setTime(seconds);
  // The picture follows the thumb while it is dragged; a click-free change (arrow keys) seeks too.
  seekPlayer(currentTime_);
}

void VideoPlaybackController::seekPlayer(double seconds) {
  if (canPlay()) player_->seek(clampedSeekTime(seconds, duration_));
}

void VideoPlaybackController::setTime(double seconds) {
  // A NaN never equals itself, so if stored it would pass the next check and signal a change on
  // every call.
  const double value = std::isfinite(seconds) ? seconds : 0;
  if (value == currentTime_) return;
  currentTime_ = value;
  emit timeChanged();
}

void VideoPlaybackController::setPlaying(bool playing) {
  if (playing == isPlaying_) return;
  isPlaying_ = playing;
  emit playingChanged();
}

void VideoPlaybackController::setRefusal(const QString& reason) {
  if (reason == refusal_) return;
  refusal_ = reason;
  emit refusalChanged();
}

void VideoPlaybackController::setLostStretch(const QString& text) {
  if (text == lostStretch_) return;
  lostStretch_ = text;
  emit lostStretchChanged();
}

QString VideoPlaybackController::timeText() const {
  return QString::fromStdString(formatPlaybackTime(currentTime_) + " / " + formatPlaybackTime(duration_));
}

}  // namespace ot
