/*
 * Answers the requests made of a reader process about one open video, turning each into calls on
 * the decoder and handing the pixels over through shared regions. The open video lasts from one
 * request to the next, along with the recent frame times and a frame whose handover failed. Evenly
 * spaced frame requests give a guess at the next time, which decodeAhead spends between requests.
 * Decoder errors and failed allocations become answers instead of leaving answer as exceptions.
 */
#include "app/media/readers/video_reader_service.h"

#include <cmath>
#include <utility>
#include <new>

extern "C" {
#include <libavutil/log.h>
}

#include "app/media/pictures/picture_decoders.h"
#include "app/media/readers/handed_file.h"
#include "app/media/video/video_decoder.h"

namespace ot {

namespace protocol = picture_reader;

VideoRequests::VideoRequests(PixelRegions& regions) : handover_(regions) {
  // FFmpeg's warnings about a damaged file would fill the reader's error output, which is kept
  // to tell why a reader could not start.
  av_log_set_level(AV_LOG_ERROR);
}

VideoRequests::~VideoRequests() = default;

// Everything remembered belongs to the open video, so it goes with it: a kept frame or an expected
// time must not reach the next video.
void VideoRequests::close() {
  lastFrameSeconds_.reset();
  lastStep_.reset();
  expectedNext_.reset();
  unhanded_.reset();
  open_.reset();
}

void VideoRequests::decodeAhead(const std::function<bool()>& requestWaiting) {
  // The exchange uses the expected time up, so a second call without a new frame request decodes
  // nothing.
  if (open_ && expectedNext_) open_->decodeAhead(*std::exchange(expectedNext_, std::nullopt), requestWaiting);
}

void VideoRequests::noteFrameTime(double seconds) {
  // Two steps within a microsecond are one: an extraction spaces its times evenly, as doubles.
  const std::optional<double> step =
      lastFrameSeconds_ ? std::optional(seconds - *lastFrameSeconds_) : std::nullopt;
  // Two equal forward steps are needed: requests at 1.0, 1.5 and 2.0 s make 2.5 s the expected
  // next. A repeated or backward time predicts nothing.
  if (step && *step > 0 && lastStep_ && std::abs(*step - *lastStep_) < 1e-6) expectedNext_ = seconds + *step;
  lastStep_ = step;
  lastFrameSeconds_ = seconds;
}

protocol::Answer VideoRequests::answer(const protocol::Request& request, int handedFile) {
  using Kind = protocol::Request::Kind;
  // Any other request breaks the run of times, so three more frame requests are needed before a
  // new time is predicted.
  if (request.kind != Kind::videoFrame) {
    lastFrameSeconds_.reset();
    lastStep_.reset();
  }
  try {
    switch (request.kind) {
      case Kind::videoOpen: {
        // The earlier video goes before the new file is checked, so a refused open leaves no video
        // open.
        close();
        if (auto refused = notAPictureFile(request.file)) return *refused;
        if (auto refused = notTheHandedFile(request.file, handedFile)) return *refused;
        open_ = std::make_unique<VideoDecoder>(request.file, request.videosDecoding);
        const double duration = open_->durationSeconds();
        const PixelSize size = open_->storedSize();
        // An unknown length is NaN in the decoder and an empty optional in the answer.
        return protocol::VideoOpened{std::isfinite(duration) ? std::optional<double>(duration) : std::nullopt,
                                     size.width, size.height, open_->rotationDegrees(), open_->frameCount(),
                                     open_->statedDurationSeconds(), open_->codec(), open_->clockJumps(),
                                     open_->unreadableStartBytes(), open_->unreadableEndBytes()};
      }
      case Kind::videoFrame: {
        if (!open_) return PictureReadFailure{"no video is open"};
        unhanded_.reset();
        RasterImage frame = open_->frameAt(request.seconds, request.maxWidth, request.maxHeight);
        const protocol::Answer handed = handover_.handOver(frame);
        // Recycling gives the picture's memory away, so it must follow the handover that reads it.
        open_->recycle(std::move(frame));
        // The time asked for is noted, not the frame's own, as the even spacing lies in the
        // requests. A decode that throws never gets here.
        noteFrameTime(request.seconds);
        return handed;
      }
      case Kind::videoSeek:
      case Kind::videoNext: {
        if (!open_) return PictureReadFailure{"no video is open"};
        // A seek's frame is found again by its time; a next frame is decoded once, so one whose
        // handover failed is kept for the retry.
        std::optional<TimedFrame> frame = std::exchange(unhanded_, std::nullopt);
        if (request.kind == Kind::videoSeek || !frame)
          frame = request.kind == Kind::videoSeek
                      ? std::optional(open_->frameShownAt(request.seconds, request.maxWidth, request.maxHeight))
                      : open_->nextFrame(request.maxWidth, request.maxHeight);
        if (!frame) return protocol::VideoEnded{};
        const protocol::Answer handed = handover_.handOver(frame->image);
        if (const auto* pixels = std::get_if<protocol::PixelsWritten>(&handed)) {
          open_->recycle(std::move(frame->image));
          return protocol::FrameWritten{*pixels, frame->seconds};
        }
        if (request.kind == Kind::videoNext) unhanded_ = std::move(frame);
        return handed;
      }
      case Kind::videoClose:
        close();
        return protocol::VideoClosed{};
      case Kind::header:
      case Kind::pixels: break;
    }
    return PictureReadFailure{"the request could not be read"};
  } catch (const VideoFrameMissingError& missing) {
    // A damaged frame is a kind of missing one, told apart by the flag. This handler must stand
    // before the MediaError one, which would catch both and lose the difference.
    return protocol::FrameMissing{missing.what(), dynamic_cast<const VideoFrameDamagedError*>(&missing) != nullptr};
  } catch (const MediaError& error) {
    // Only a failed open drops the video; after a failed frame it stays open, as its other frames
    // may still read.
    if (request.kind == Kind::videoOpen) close();
    return PictureReadFailure{error.what()};
  } catch (const std::bad_alloc&) {
    // Short of memory, the video is let go whatever was asked, and frame requests are refused
    // until it is opened again.
    close();
    return PictureReadFailure{"it is too large to read"};
  }
}

}  // namespace ot
