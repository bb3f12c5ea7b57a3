#pragma once
// The inspector's video player: a muted player opened paused on its first frame, a play/pause
// toggle that never restarts a video from its end, a slider that seeks frame-exactly while it is
// dragged and resumes playback at the release when it was playing, and the elapsed/total label.
// The logic works on a small player interface, so it is tested without decoding; the real
// player is fed by the video's reader (ReaderVideoPlayer). A video the reader refuses shows the
// reader's reason in place of a player.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ot {

// "m:ss" with no hour field; "0:00" for a time that is not finite or not positive. A time past
// any a video can have (a reader's 1e300) shows as the longest one.
std::string formatPlaybackTime(double seconds);
// What the person is told of a file whose frames end at `dataSeconds`, before the length it
// states: the rest is missing from a file that ends before its container's data does, and
// damaged in one that holds those bytes (`bytesHeld`: overwritten where they lie).
std::string lostStretchText(double dataSeconds, double statedSeconds, bool bytesHeld);
// The seek target: within 0 ... duration (a duration of 0 or less counts as 0).
double clampedSeekTime(double seconds, double duration);

// What the controller needs of a player.
class VideoPlaybackPlayer {
 public:
  virtual ~VideoPlaybackPlayer() = default;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(double seconds) = 0;
  virtual double position() const = 0;
  virtual bool isPlaying() const = 0;
  // The player stopped at the end of the video (play would start it again from the beginning).
  virtual bool isAtEnd() const = 0;
  // Shows the frames in this output from now on (a VideoFrameView; none shows nothing).
  virtual void setVideoOutput(QObject* /*output*/) {}
};

// What a player tells its controller, on the controller's thread.
struct VideoPlaybackEvents {
  // The video's duration once known (0 when it cannot be read).
  std::function<void(double seconds)> duration;
  // The video cannot be played, and why (names the file and its cause).
  std::function<void(const QString& reason)> refused;
  // The file's frames end at `dataSeconds`, before the length it states: the duration told is
  // theirs from then on. `bytesHeld`: the file holds the bytes after them, which read as no frame.
  std::function<void(double dataSeconds, double statedSeconds, bool bytesHeld)> dataEnds;
};

class VideoPlaybackController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)
  Q_PROPERTY(double currentTime READ currentTime NOTIFY timeChanged)
  Q_PROPERTY(double duration READ duration NOTIFY timeChanged)
  Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY timeChanged)
  Q_PROPERTY(QString timeText READ timeText NOTIFY timeChanged)
  Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged)
  Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY playingChanged)
  // Why the video cannot be played; empty while it can.
  Q_PROPERTY(QString refusal READ refusal NOTIFY refusalChanged)
  // What of the video its file's data does not hold, or holds damaged, once the player found
  // out; empty for a video whose frames all play.
  Q_PROPERTY(QString lostStretch READ lostStretch NOTIFY lostStretchChanged)

 public:
  // Makes the player of a file, showing its frames in `videoOutput` (a VideoFrameView).
  using PlayerFactory = std::function<std::unique_ptr<VideoPlaybackPlayer>(
      const QString& path, QObject* videoOutput, VideoPlaybackEvents events)>;

  explicit VideoPlaybackController(QObject* parent = nullptr);
  ~VideoPlaybackController() override;

  // Replaces the reader-fed player (tests of the logic).
  void setPlayerFactory(PlayerFactory factory) { factory_ = std::move(factory); }

  QString source() const { return source_; }
  void setSource(const QString& path);
  QObject* videoOutput() const { return videoOutput_; }
  void setVideoOutput(QObject* output);
  double currentTime() const { return currentTime_; }
  double duration() const { return duration_; }
  double sliderMaximum() const { return std::max(duration_, 0.1); }
  QString timeText() const;
  bool isPlaying() const { return isPlaying_; }
  bool isScrubbing() const { return isScrubbing_; }
  QString refusal() const { return refusal_; }
  QString lostStretch() const { return lostStretch_; }
  VideoPlaybackPlayer* player() const { return player_.get(); }

  Q_INVOKABLE void togglePlayback();
  // The slider's drag beginning and end, and each value it produces.
  Q_INVOKABLE void scrubEditingChanged(bool editing);
  Q_INVOKABLE void setSliderValue(double seconds);
  // Releases the video (the view went away).
  Q_INVOKABLE void stopPlayback();
  // One tick of the periodic time observer (every 100 ms while a video is open).
  void applyTimeTick();

 signals:
  void sourceChanged();
  void videoOutputChanged();
  void timeChanged();
  void playingChanged();
  void refusalChanged();
  void lostStretchChanged();

 private:
  void open();
  // A player is open and its video was not refused.
  bool canPlay() const;
  void seekPlayer(double seconds);
  void setTime(double seconds);
  void setPlaying(bool playing);
  void setRefusal(const QString& reason);
  void setLostStretch(const QString& text);

  PlayerFactory factory_;
  QString source_;
  QPointer<QObject> videoOutput_;
  std::unique_ptr<VideoPlaybackPlayer> player_;
  std::uint64_t generation_ = 0;
  double currentTime_ = 0;
  double duration_ = 0;
  bool isPlaying_ = false;
  bool isScrubbing_ = false;
  bool shouldResumeAfterScrub_ = false;
  QString refusal_;
  QString lostStretch_;
  QTimer ticks_;
};

}  // namespace ot
