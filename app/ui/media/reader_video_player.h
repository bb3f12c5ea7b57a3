#pragma once
// The playback view's player, fed by the video's reader: a worker thread keeps the video open in
// a picture reader (VideoReader) and asks it for the frame shown at a seek's time and then for
// the frames after it in turn, at the view's size in device pixels, a few ahead of the one shown.
// The main thread shows each at its presentation time on the playback clock, so decoding runs
// forward without seeking while the video plays. Nothing of the file is decoded in this process.
//
// The playback clock is wall time from the last play or seek: a frame whose time is over (the
// next one is due, or it came from the reader later than its own length) is passed over, counted
// as dropped, never shown late, so a busy main thread or a slow decoder costs frames, never time.
// The last frame of the video is shown however late it comes, even when the reader tells that
// it was the last only after it came. At the end it stays and the
// position is the video's length. The length is what the file's data holds: where its frames end
// before the length the file states (a file cut short, or its last bytes overwritten), playback
// ends on its last frame there, the length becomes the frames' and the player tells how much is
// missing or damaged; a seek past the data
// shows its last frame. A video none of whose frames decodes is refused. No time a reader or a
// file gives is trusted by a timer: a frame due days ahead (a timestamp jump) is waited for in
// waits of at most kLongestWait, and a frame due after the video's length ends it. Muted: the
// reader decodes no sound.
//
// The main thread never waits for the reader: requests, the video's opening and its close run on
// the worker, and a player that goes away leaves its worker to close the video on its own. A
// player that stands paused for kReaderReleaseAfter gives its reader back to the pool, with what
// the reader set aside for the video, and opens the video again when asked to play or seek; the
// frame on show stays meanwhile, and play goes on from it however long the reopening takes.
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/common/background_thread.h"
#include "app/ui/media/video_playback_controller.h"

namespace ot {

class VideoFrameView;

class ReaderVideoPlayer final : public VideoPlaybackPlayer {
 public:
  // How long a paused player keeps its reader: long enough that pausing and playing on again
  // does not open the video anew, short enough that a paused video does not keep one of the
  // pool's few readers from tiles and extractions.
  static constexpr std::chrono::milliseconds kReaderReleaseAfter{3000};
  // The longest the player's timer waits before it reads the clock again.
  static constexpr std::chrono::milliseconds kLongestWait{1000};
  // The timer's wait for a time `seconds` ahead, in its whole milliseconds: none for a time that
  // is over or not a number, and never more than kLongestWait.
  static int timerWait(double seconds);

  // Opens the video on its worker at once and shows its first frame, paused. `events` are told
  // on the calling (main) thread.
  ReaderVideoPlayer(std::filesystem::path path, QObject* videoOutput, VideoPlaybackEvents events);
  // Waits for nothing: the worker's request is cancelled and the worker closes the video.
  ~ReaderVideoPlayer() override;
  ReaderVideoPlayer(const ReaderVideoPlayer&) = delete;
  ReaderVideoPlayer& operator=(const ReaderVideoPlayer&) = delete;

  void play() override;
  void pause() override;
  void seek(double seconds) override;
  double position() const override;
  bool isPlaying() const override { return playing_; }
  bool isAtEnd() const override { return atEnd_; }
  void setVideoOutput(QObject* output) override;

  // The presentation time of the frame on show; none before the first.
  std::optional<double> shownFrameTime() const { return shownSeconds_; }
  // Frames shown while playing, and frames passed over because they were late.
  std::int64_t framesShown() const { return framesShown_; }
  std::int64_t framesDropped() const { return framesDropped_; }

 private:
  struct Frame {
    QImage image;
    double seconds = 0;
    // The reader ended before handing it and a fresh one took the video up, or the video was
    // opened again after its reader was given back: the time that took is no time of the
    // video's, so playback goes on from this frame instead of the clock.
    bool resumes = false;
  };
  struct Shared;
  // The worker's body: it keeps `shared` alive itself and reaches `self` only through calls
  // posted to the main thread, which run only while the player is there.
  static void work(ReaderVideoPlayer* self, const std::shared_ptr<Shared>& shared, const std::stop_token& stop);
  void setPlaying(bool playing);
  void show(const Frame& frame);
  void present();
  void seekShown(const Frame& frame, std::uint64_t generation);
  void refuse(const QString& reason);
  void reachEnd();
  void learnDataEnd(double seconds, double frameLength, bool bytesHeld);
  double clock() const;
  void askForPixelBox();

  VideoPlaybackEvents events_;
  QPointer<VideoFrameView> output_;
  std::unique_ptr<QObject> context_;  // the main thread's calls from the worker are queued on it
  std::shared_ptr<Shared> shared_;
  QTimer presenter_;
  QElapsedTimer wall_;
  double anchor_ = 0;                   // the clock's time when wall_ started
  double pausedAt_ = 0;                 // the position while paused
  double duration_ = 0;                 // 0 while unknown
  bool knowsDataEnd_ = false;           // the length is the data's, as the reader's frames ended
  std::optional<double> shownSeconds_;  // of the frame on show
  // The newest frame passed over for coming late while no newer one was there: the video's
  // last, should the reader's frames end after it.
  std::optional<Frame> passedOver_;
  std::uint64_t generation_ = 0;        // of the newest seek
  bool playing_ = false;
  bool atEnd_ = false;
  bool refused_ = false;
  std::int64_t framesShown_ = 0;
  std::int64_t framesDropped_ = 0;
  BackgroundThread worker_;  // last: it is told to stop before the rest goes
};

}  // namespace ot
