#include "app/ui/media/video_playback_controller.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace ot {

std::string formatPlaybackTime(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return "0:00";
  const auto whole = static_cast<long long>(std::round(seconds));
  const long long minutes = whole / 60;
  const long long rest = whole % 60;
  return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

double clampedSeekTime(double seconds, double duration) {
  const double upper = std::isfinite(duration) && duration > 0 ? duration : 0;
  if (!std::isfinite(seconds)) return 0;
  return std::clamp(seconds, 0.0, upper);
}

void preferGStreamerMediaBackend() {
  // Qt 6.4's FFmpeg backend shows stale pictures after seeks near the end and ignores a video's
  // rotation; the GStreamer backend seeks frame-exactly and shows portrait clips upright. The
  // variable is read when the first player is made, before any other thread reads it.
  static std::once_flag once;
  std::call_once(once, [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
  });
}

namespace {

class QtVideoPlaybackPlayer : public VideoPlaybackPlayer {
 public:
  QtVideoPlaybackPlayer(const QString& path, QObject* videoOutput, std::function<void(double)> onDuration) {
    audio_.setMuted(true);
    player_.setAudioOutput(&audio_);
    player_.setVideoOutput(videoOutput);
    QObject::connect(&player_, &QMediaPlayer::durationChanged, &player_,
                     [onDuration](qint64 ms) { onDuration(ms > 0 ? static_cast<double>(ms) / 1000.0 : 0.0); });
    QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                     [this, onDuration](QMediaPlayer::MediaStatus status) {
                       // Paused once loaded, so the first frame shows without playing.
                       if (status == QMediaPlayer::LoadedMedia && player_.playbackState() == QMediaPlayer::StoppedState) {
                         player_.pause();
                       }
                       if (status == QMediaPlayer::InvalidMedia) onDuration(0);
                     });
    QObject::connect(&player_, &QMediaPlayer::errorOccurred, &player_,
                     [onDuration](QMediaPlayer::Error, const QString&) { onDuration(0); });
    player_.setSource(QUrl::fromLocalFile(path));
  }

  void play() override { player_.play(); }
  void pause() override { player_.pause(); }
  void seek(double seconds) override { player_.setPosition(static_cast<qint64>(std::llround(seconds * 1000.0))); }
  double position() const override { return static_cast<double>(player_.position()) / 1000.0; }
  bool isPlaying() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
  bool isAtEnd() const override { return player_.mediaStatus() == QMediaPlayer::EndOfMedia; }
  QMediaPlayer* mediaPlayer() const override { return const_cast<QMediaPlayer*>(&player_); }

 private:
  QMediaPlayer player_;
  QAudioOutput audio_;
};

}  // namespace

VideoPlaybackController::VideoPlaybackController(QObject* parent) : QObject(parent) {
  preferGStreamerMediaBackend();
  factory_ = [](const QString& path, QObject* output, std::function<void(double)> onDuration) {
    return std::make_unique<QtVideoPlaybackPlayer>(path, output, std::move(onDuration));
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
  if (QMediaPlayer* player = mediaPlayer()) player->setVideoOutput(output);
  emit videoOutputChanged();
}

void VideoPlaybackController::open() {
  stopPlayback();
  player_.reset();
  const std::uint64_t generation = ++generation_;
  setTime(0);
  setPlaying(false);
  if (source_.isEmpty()) {
    duration_ = 0;
    emit timeChanged();
    return;
  }
  // The previous video's duration stays shown until this one's is known; only the newest
  // opening may apply it.
  player_ = factory_(source_, videoOutput_, [this, generation, guard = QPointer<QObject>(this)](double seconds) {
    if (!guard || generation != generation_) return;
    const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    if (value == duration_) return;
    duration_ = value;
    emit timeChanged();
  });
  ticks_.start();
}

void VideoPlaybackController::stopPlayback() {
  if (player_) player_->pause();
  ticks_.stop();
  const bool wasPlaying = isPlaying_ || isScrubbing_;
  isPlaying_ = false;
  isScrubbing_ = false;
  shouldResumeAfterScrub_ = false;
  if (wasPlaying) emit playingChanged();
}

void VideoPlaybackController::applyTimeTick() {
  if (!player_ || isScrubbing_) return;
  setTime(std::max(0.0, player_->position()));
  setPlaying(player_->isPlaying());
}

void VideoPlaybackController::togglePlayback() {
  if (!player_) return;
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
  if (!player_) return;
  if (editing) {
    if (isScrubbing_) return;
    shouldResumeAfterScrub_ = isPlaying_;
    player_->pause();
    isPlaying_ = false;
    isScrubbing_ = true;
    emit playingChanged();
    return;
  }
  if (!isScrubbing_) return;
  isScrubbing_ = false;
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
  if (player_) player_->seek(clampedSeekTime(seconds, duration_));
}

void VideoPlaybackController::setTime(double seconds) {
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

QString VideoPlaybackController::timeText() const {
  return QString::fromStdString(formatPlaybackTime(currentTime_) + " / " + formatPlaybackTime(duration_));
}

}  // namespace ot
