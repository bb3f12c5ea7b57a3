#include "app/ui/media/reader_video_player.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <stop_token>

#include "app/common/cancellation.h"
#include "app/common/keyed_task.h"
#include "app/media/capture/media_stats.h"
#include "app/media/media_error.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/readers/video_reader.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/video_frame_view.h"

namespace ot {

namespace {

// Frames decoded ahead of the one on show: enough to ride out a reader's hiccup of a few frames'
// time, few enough that a seek throws little work away.
constexpr std::size_t kFramesAhead = 4;
// A frame is due this early: the timer's granularity.
constexpr double kDueSlack = 0.002;

}  // namespace

// No time a file or a reader gives (a frame due in a month, or in 1e300 seconds) may overflow the
// timer's int, which would have it fire at once, over and over.
int ReaderVideoPlayer::timerWait(double seconds) {
  const double longest = std::chrono::duration<double>(kLongestWait).count();
  if (!(seconds > 0)) return 0;
  return static_cast<int>(std::floor(std::min(seconds, longest) * 1000));
}

// What the worker and the main thread share, under `mutex`.
struct ReaderVideoPlayer::Shared {
  std::filesystem::path path;
  KeyedTask::Post post;  // to the main thread, dropped once the player is gone
  std::mutex mutex;
  std::condition_variable_any wake;
  std::optional<double> pendingSeek;  // the newest seek not yet decoded
  std::uint64_t seekGeneration = 0;
  std::deque<Frame> ahead;  // the frames after the one on show, for the newest seek
  bool ended = false;       // the reader has no frame after the last in `ahead`
  // The end of the last frame the file's data holds, once the reader's frames ended there.
  std::optional<double> dataEnd;
  // The file holds its container's data to the end it declares: frames that stop before the
  // stated length are damaged there, not missing.
  bool endBytesHeld = false;
  bool playing = false;     // a playing player keeps its reader
  double frameLength = 1.0 / 30;  // between the last two frames the reader handed, once it handed two
  int boxWidth = 640;       // the view's size in device pixels
  int boxHeight = 360;
};

ReaderVideoPlayer::ReaderVideoPlayer(std::filesystem::path path, QObject* videoOutput, VideoPlaybackEvents events)
    : events_(std::move(events)), context_(std::make_unique<QObject>()), shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->post = queuedOn(context_.get());
  shared_->pendingSeek = 0;  // opened paused on its first frame
  presenter_.setSingleShot(true);
  presenter_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&presenter_, &QTimer::timeout, context_.get(), [this] { present(); });
  setVideoOutput(videoOutput);
  worker_ = BackgroundThread([this, shared = shared_](std::stop_token stop) { work(this, shared, stop); });
}

ReaderVideoPlayer::~ReaderVideoPlayer() {
  // The worker's request in the reader is cancelled (the reader is ended) and the worker closes
  // the video on its own; what it would still tell this player is dropped with `context_`.
  worker_.requestStop();
  shared_->wake.notify_all();
}

void ReaderVideoPlayer::setVideoOutput(QObject* output) {
  if (output_) QObject::disconnect(output_, nullptr, context_.get(), nullptr);
  output_ = qobject_cast<VideoFrameView*>(output);
  if (!output_) return;
  QObject::connect(output_, &VideoFrameView::pixelBoxChanged, context_.get(), [this] { askForPixelBox(); });
  askForPixelBox();
}

void ReaderVideoPlayer::askForPixelBox() {
  if (!output_) return;
  const QSize box = output_->pixelBox();
  if (box.isEmpty()) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (box.width() == shared_->boxWidth && box.height() == shared_->boxHeight) return;
    shared_->boxWidth = box.width();
    shared_->boxHeight = box.height();
  }
  // The frame on show (or on its way) was fitted to the old size: a paused picture is fetched
  // again at the new one; playing, the next frames come at the new size.
  if (!playing_ && !refused_) seek(position());
}

void ReaderVideoPlayer::work(ReaderVideoPlayer* self, const std::shared_ptr<Shared>& owned, const std::stop_token& stop) {
  Shared& shared = *owned;
  const CancellationToken token(stop);
  // Calls on the main thread, which run only while the player is there (`self` with them).
  const auto toMain = [&shared](std::function<void()> call) { shared.post(std::move(call)); };
  const auto asFrame = [](TimedFrame timed) {
    return Frame{imageOf(std::make_shared<const RasterImage>(std::move(timed.image))), timed.seconds};
  };
  // Opened while the video is played, sought or decoded ahead; closed when paused long enough.
  std::unique_ptr<VideoReader> reader;
  bool toldDuration = false;
  std::optional<double> lastHanded;  // the time of the last frame the reader handed over
  std::optional<double> lastOfData;  // the time of the data's last frame, once it is known
  bool reopened = false;             // opened again after a pause, no frame handed since
  const auto hand = [&](const Frame& frame) {
    // A gap of more than a second is a still stretch or a jump of the time stamps, no frame's length.
    if (lastHanded && frame.seconds > *lastHanded && frame.seconds - *lastHanded <= 1.0)
      shared.frameLength = frame.seconds - *lastHanded;
    lastHanded = frame.seconds;
  };
  const auto superseded = [&](std::uint64_t generation) {
    std::lock_guard lock(shared.mutex);
    return generation != shared.seekGeneration;
  };
  // The last frame the data holds before `missing`, a time at which it holds none (a file cut
  // short there, a stretch it lost): halves the gap between a time that holds one and one that
  // does not, to half a frame, and leaves the reader on that frame, so that its next frames
  // follow it. Nothing when the data holds no frame at all, or when a newer seek comes meanwhile.
  const auto lastFrameBefore = [&](double missing, std::uint64_t generation, int width, int height) {
    std::optional<Frame> found;
    double holds = 0;
    bool onFound = false;  // the reader's last answer was `found`
    const auto tryAt = [&](double seconds) {
      try {
        found = asFrame(reader->frameShownAt(seconds, width, height, token));
        holds = seconds;
        return onFound = true;
      } catch (const VideoFrameMissingError&) {
        return onFound = false;
      }
    };
    if (missing <= 0 || !tryAt(0)) return std::optional<Frame>();
    while (missing - holds > shared.frameLength / 2) {
      if (superseded(generation)) return std::optional<Frame>();
      const double middle = (holds + missing) / 2;
      if (!tryAt(middle)) missing = middle;
    }
    if (!onFound && !tryAt(holds)) return std::optional<Frame>();
    return found;
  };
  try {
    std::unique_lock lock(shared.mutex);
    const auto asked = [&] { return shared.pendingSeek || (!shared.ended && shared.ahead.size() < kFramesAhead); };
    for (;;) {
      if (stop.stop_requested()) return;
      // Only a playing video takes its share of the cores from a video opened beside it.
      if (reader) reader->setDecoding(shared.playing);
      if (!asked()) {
        if (reader && !shared.playing) {
          // Paused with nothing to decode: the reader goes back to the pool unless play or a
          // seek comes first.
          shared.wake.wait_for(lock, stop, kReaderReleaseAfter, [&] { return asked() || shared.playing; });
          if (stop.stop_requested()) return;
          if (asked() || shared.playing) continue;
          lock.unlock();
          reader.reset();
          lock.lock();
          continue;
        }
        shared.wake.wait(lock, stop, [&] { return asked() || (reader && !shared.playing); });
        continue;
      }
      const std::uint64_t generation = shared.seekGeneration;
      const int width = shared.boxWidth;
      const int height = shared.boxHeight;
      std::optional<double> seconds = std::exchange(shared.pendingSeek, std::nullopt);
      if (seconds) {
        shared.ahead.clear();
        shared.ended = false;
      }
      lock.unlock();
      if (!reader) {
        reader = std::make_unique<VideoReader>(shared.path, token);
        if (!std::exchange(toldDuration, true)) {
          const bool held = reader->fileTail().declaredDataHeld;
          {
            std::lock_guard guard(shared.mutex);
            shared.endBytesHeld = held;
          }
          // The length is what the data holds; a file cut short also says what it was meant to run to.
          double duration = reader->durationSeconds();
          std::optional<double> stated = reader->statedDurationSeconds();
          // A length past any recording is told only as far as the frames bear it out: the
          // frame shown at its end is the data's last, and the rest of it is missing.
          if (duration > kLongestToldVideoSeconds) {
            if (const auto last = reader->lastFrameSeconds(token); last && !lastFrameBearsOut(*last, duration)) {
              lastOfData = *last;
              stated = duration;
              duration = *last + shared.frameLength;
            }
            // The reader was brought to the end: the video is shown from its start.
            if (!seconds) seconds = 0.0;
          }
          toMain([self, duration, stated, held] {
            self->duration_ = std::isfinite(duration) && duration > 0 ? duration : 0;
            if (self->events_.duration) self->events_.duration(self->duration_);
            if (stated && std::isfinite(*stated) && *stated > self->duration_ && self->duration_ > 0 &&
                self->events_.dataEnds) {
              self->knowsDataEnd_ = true;
              self->events_.dataEnds(self->duration_, *stated, held);
            }
          });
        }
        // Opened again after a pause: the next frame follows the last one handed over.
        if (!seconds && lastHanded) {
          reopened = true;
          try {
            reader->frameShownAt(*lastHanded, width, height, token);
          } catch (const VideoFrameMissingError&) {
          }
        }
      }
      if (seconds) {
        // Past the data's last frame there is nothing but that frame.
        const double at = lastOfData ? std::min(*seconds, *lastOfData) : *seconds;
        std::optional<Frame> shown;
        try {
          shown = asFrame(reader->frameShownAt(at, width, height, token));
        } catch (const VideoFrameMissingError& missing) {
          // The file's data holds no frame there: the last one before it is shown, and the
          // frames after it follow as the reader finds them (none past the data's end). With
          // none at all, the file has nothing to play.
          shown = lastFrameBefore(at, generation, width, height);
          if (!shown && !lastHanded && !superseded(generation)) throw MediaError(missing.what());
        }
        lock.lock();
        if (generation != shared.seekGeneration) continue;  // a newer seek follows
        if (!shown) {
          shared.ended = true;
          continue;
        }
        lastHanded = shown->seconds;
        toMain([self, frame = std::move(*shown), generation] { self->seekShown(frame, generation); });
        continue;
      }
      std::optional<Frame> next;
      bool ended = false;
      const int replacedBefore = reader->readersReplaced();
      try {
        if (auto timed = reader->nextFrame(width, height, token)) next = asFrame(std::move(*timed));
        else ended = true;
      } catch (const VideoFrameMissingError&) {
        ended = true;  // the data breaks off: what came before is all there is to play
      }
      if (next) next->resumes = std::exchange(reopened, false) || reader->readersReplaced() != replacedBefore;
      lock.lock();
      if (next) hand(*next);
      if (generation != shared.seekGeneration) continue;  // a seek came meanwhile
      if (next) shared.ahead.push_back(std::move(*next));
      shared.ended = ended;
      // The frames end here: where the data ends, whatever length the file states.
      if (ended && lastHanded && !shared.dataEnd) {
        lastOfData = lastHanded;
        shared.dataEnd = *lastHanded + shared.frameLength;
        toMain([self, end = *shared.dataEnd, frameLength = shared.frameLength, held = shared.endBytesHeld] {
          self->learnDataEnd(end, frameLength, held);
        });
      }
      toMain([self] {
        if (self->playing_) self->present();
      });
    }
  } catch (const CancellationError&) {
  } catch (const std::exception& error) {
    // Refused by the reader (not a video, too large, damaged), or no reader could be had. The
    // inspector names the file above the view: its name is enough here, not its whole path.
    QString reason = QString::fromStdString(error.what());
    reason.replace(QString::fromStdString(shared.path.string()), QString::fromStdString(shared.path.filename().string()));
    toMain([self, reason] { self->refuse(reason); });
  }
}

void ReaderVideoPlayer::setPlaying(bool playing) {
  playing_ = playing;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->playing = playing;
  }
  shared_->wake.notify_all();
}

void ReaderVideoPlayer::refuse(const QString& reason) {
  presenter_.stop();
  setPlaying(false);
  refused_ = true;
  if (output_) output_->setFrame({});
  if (events_.refused) events_.refused(reason);
}

void ReaderVideoPlayer::show(const Frame& frame) {
  shownSeconds_ = frame.seconds;
  if (output_) output_->setFrame(frame.image);
}

void ReaderVideoPlayer::seekShown(const Frame& frame, std::uint64_t generation) {
  if (generation != generation_) return;  // a newer seek follows
  show(frame);
  if (playing_) present();
}

double ReaderVideoPlayer::clock() const { return anchor_ + static_cast<double>(wall_.nsecsElapsed()) / 1e9; }

double ReaderVideoPlayer::position() const {
  if (!playing_) return pausedAt_;
  const double now = clock();
  return duration_ > 0 ? std::min(now, duration_) : now;
}

void ReaderVideoPlayer::play() {
  if (playing_ || atEnd_ || refused_) return;
  anchor_ = pausedAt_;
  wall_.start();
  setPlaying(true);
  present();
}

void ReaderVideoPlayer::pause() {
  if (!playing_) return;
  pausedAt_ = position();
  setPlaying(false);
  presenter_.stop();
}

void ReaderVideoPlayer::seek(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::max(seconds, 0.0);
  pausedAt_ = seconds;
  anchor_ = seconds;
  wall_.start();
  atEnd_ = false;
  passedOver_.reset();
  {
    std::lock_guard lock(shared_->mutex);
    generation_ = ++shared_->seekGeneration;
    shared_->pendingSeek = seconds;
    shared_->ahead.clear();
    shared_->ended = false;
  }
  shared_->wake.notify_all();
  presenter_.stop();  // nothing is due until the seek's frame is on show
}

// Shows the newest frame that is due on the playback clock and sets the timer for the next.
void ReaderVideoPlayer::present() {
  if (!playing_) return;
  std::optional<Frame> due;
  std::optional<double> nextDue;
  std::optional<double> dataEnd;
  bool endBytesHeld = false;
  double frameLength = 0;
  bool ended = false;
  double now = clock();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->pendingSeek) return;  // the seek's frame comes first
    // The first frame a replaced reader handed: the clock takes up again from it, as from a
    // play there (the frames before it were shown or passed over in their time).
    if (!shared_->ahead.empty() && std::exchange(shared_->ahead.front().resumes, false) &&
        shared_->ahead.front().seconds < now) {
      anchor_ = shared_->ahead.front().seconds;
      wall_.start();
      now = clock();
    }
    // Of the frames that are due, the newest is shown and the ones before it are passed over;
    // one the clock takes up again from waits for the next call, which starts there.
    while (!shared_->ahead.empty() && shared_->ahead.front().seconds <= now + kDueSlack) {
      if (due && shared_->ahead.front().resumes) break;
      if (due) ++framesDropped_;
      due = std::move(shared_->ahead.front());
      shared_->ahead.pop_front();
    }
    ended = shared_->ended && shared_->ahead.empty();
    dataEnd = shared_->dataEnd;
    endBytesHeld = shared_->endBytesHeld;
    frameLength = shared_->frameLength;
    // A frame due after the video's length is none of it (a timestamp that jumps, a reader's
    // lie): the video ends with its length.
    if (!ended && duration_ > 0 && now >= duration_ && !shared_->ahead.empty() &&
        shared_->ahead.front().seconds > duration_)
      ended = true;
    // One that came from the reader after its own length was over is passed over too (the clock
    // runs on), unless it is the video's last.
    // It is kept aside, though: the reader may tell only afterwards that it was the last, and
    // the video then ends on it rather than on the older frame still on show.
    if (due && shared_->ahead.empty() && !ended && due->seconds + shared_->frameLength < now - kDueSlack) {
      ++framesDropped_;
      passedOver_ = std::move(*due);
      due.reset();
    }
    if (!shared_->ahead.empty() && !ended) nextDue = shared_->ahead.front().seconds - now;
  }
  shared_->wake.notify_all();
  if (dataEnd) learnDataEnd(*dataEnd, frameLength, endBytesHeld);
  if (due) {
    passedOver_.reset();
    show(*due);
    ++framesShown_;
  }
  // The frames ended on one that came too late for its time: it is the video's last, shown
  // however late it is.
  if (ended && !due && passedOver_) {
    if (passedOver_->seconds > shownSeconds_.value_or(-1)) {
      --framesDropped_;
      ++framesShown_;
      show(*passedOver_);
    }
    passedOver_.reset();
  }
  if (nextDue) {
    presenter_.start(timerWait(*nextDue));
    return;
  }
  if (!ended) return;  // the worker calls again when its next frame is there
  // After the last frame: the end, once the clock reaches the video's length.
  const double end = std::max(duration_, shownSeconds_.value_or(0));
  const double left = end - clock();
  if (left > kDueSlack) {
    presenter_.start(timerWait(left));
    return;
  }
  reachEnd();
}

// The reader's frames ended at `seconds`. A file whose last frame is shown up to its stated end
// (give or take two frames) keeps its length; one whose frames end before it (cut short, or its
// last bytes overwritten: `bytesHeld`) has the length its frames hold, and the player tells what
// is missing or damaged.
void ReaderVideoPlayer::learnDataEnd(double seconds, double frameLength, bool bytesHeld) {
  if (std::exchange(knowsDataEnd_, true)) return;
  const double stated = duration_;
  if (stated > 0 && seconds >= stated - 2 * frameLength) return;
  duration_ = seconds;
  pausedAt_ = std::min(pausedAt_, seconds);  // a seek past the data shows its last frame
  if (events_.duration) events_.duration(seconds);
  if (stated > 0 && events_.dataEnds) events_.dataEnds(seconds, stated, bytesHeld);
}

void ReaderVideoPlayer::reachEnd() {
  pausedAt_ = std::max(duration_, shownSeconds_.value_or(0));
  setPlaying(false);
  atEnd_ = true;
  presenter_.stop();
}

}  // namespace ot
