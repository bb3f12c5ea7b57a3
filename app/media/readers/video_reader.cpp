#include "app/media/readers/video_reader.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "app/media/pictures/picture_decoders.h"
#include "app/media/readers/picture_reader_pool.h"

namespace ot {

namespace protocol = picture_reader;

namespace {

// No video runs this long (three years); a reader that states more lost its way or lies, and
// a time past it would overflow the clocks that use it.
constexpr double kLongestVideoSeconds = 1e8;

// A frame's time may be a rounding before the video's start, and its last frame's start a little
// past the length that a container rounds.
constexpr double kFrameTimeRoundingSeconds = 1e-3;
constexpr double kFrameTimeSlackSeconds = 1.0;

// A last frame this far before the length's end still bears it out: it is shown for its own
// length, and a clip may hold its last picture a while.
constexpr double kLastFrameSlackSeconds = 2.0;
constexpr double kLastFrameSlackShare = 0.02;
// The box a frame is fitted to when only its time is wanted.
constexpr int kTimeOnlyBoxSide = 64;

// A reader that ended on the video says nothing of its own; the words are a video's.
std::string reasonOf(const PictureReadFailure& failure) {
  return failure.reason == std::string_view(kUnreadablePictureReason) ? "it is damaged or not a video" : failure.reason;
}

// What the reader says of the video, checked before anything uses it: a length must be one a
// video can run, a frame count at least one frame.
std::optional<std::string> refuseStatements(protocol::VideoOpened& said) {
  const auto tooLong = [](double seconds) { return std::isfinite(seconds) && seconds > kLongestVideoSeconds; };
  for (const auto& length : {said.durationSeconds, said.statedDurationSeconds}) {
    if (length && tooLong(*length))
      return fmt::format("its reader stated a length of {:.4g} s, longer than any video runs", *length);
  }
  if (said.durationSeconds && !(std::isfinite(*said.durationSeconds) && *said.durationSeconds > 0))
    said.durationSeconds.reset();
  if (said.frameCount && *said.frameCount < 1) said.frameCount.reset();
  // A jump is a stretch of the video's own length; one outside it is no fact of this video.
  const double end = std::max(said.durationSeconds.value_or(0), said.statedDurationSeconds.value_or(0));
  std::erase_if(said.clockJumps, [end](const VideoTimeSpan& jump) { return jump.startSeconds < 0 || jump.endSeconds > end; });
  return std::nullopt;
}

// The reader's answer to opening the video, or why it refuses it.
std::expected<protocol::VideoOpened, std::string> openVideo(PictureReaderPool::Lease& lease,
                                                             const std::filesystem::path& path,
                                                             const CancellationToken& token) {
  const auto answer = lease.ask({.kind = protocol::Request::Kind::videoOpen, .file = path}, token);
  if (!answer) return std::unexpected(reasonOf(answer.error()));
  if (const auto* opened = std::get_if<protocol::VideoOpened>(&*answer)) {
    protocol::VideoOpened checked = *opened;
    if (auto refused = refuseStatements(checked)) return std::unexpected(std::move(*refused));
    return checked;
  }
  if (const auto* failure = std::get_if<PictureReadFailure>(&*answer)) return std::unexpected(reasonOf(*failure));
  return std::unexpected(std::string("it is damaged or not a video"));
}

}  // namespace

struct VideoReader::Impl {
  std::filesystem::path path;
  std::unique_ptr<PictureReaderPool::Lease> lease;
  protocol::VideoOpened opened;

  [[noreturn]] void fail(const std::string& reason) const {
    throw VideoFrameUnreadableError(fmt::format("The video \"{}\" could not be decoded: {}.", path.string(), reason),
                                    reason);
  }

  // A count of the file's bytes as the reader states it: no more than the file holds.
  std::optional<std::int64_t> withinTheFile(std::optional<std::int64_t> bytes) const {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!bytes || error || *bytes <= 0 || static_cast<std::uintmax_t>(*bytes) > size) return std::nullopt;
    return bytes;
  }

  // A frame's time as the reader states it, checked against the video's length: a time before
  // its start or past its end is no frame of it.
  double checkedFrameTime(double seconds) const {
    double end = opened.durationSeconds.value_or(kLongestVideoSeconds);
    if (opened.statedDurationSeconds && std::isfinite(*opened.statedDurationSeconds))
      end = std::max(end, *opened.statedDurationSeconds);
    if (!std::isfinite(seconds) || seconds < -kFrameTimeRoundingSeconds || seconds > end + kFrameTimeSlackSeconds)
      fail(fmt::format("its reader stated a frame at {:.4g} s, outside the video's {:.1f} s", seconds, end));
    return std::max(seconds, 0.0);
  }

  // A frame's answer: its pixels, or what stood in their way thrown.
  RasterImage pixelsOf(const std::expected<protocol::Answer, PictureReadFailure>& answer) {
    if (!answer) fail(reasonOf(answer.error()));
    const protocol::PixelsWritten* written = std::get_if<protocol::PixelsWritten>(&*answer);
    if (const auto* timed = std::get_if<protocol::FrameWritten>(&*answer)) written = &timed->pixels;
    if (written != nullptr) {
      auto pixels = lease->takePixels(*written);
      if (!pixels) fail(pixels.error().reason);
      return std::move(*pixels);
    }
    if (const auto* missing = std::get_if<protocol::FrameMissing>(&*answer)) {
      const std::string reason = fmt::format("The video \"{}\" could not be decoded: {}.", path.string(), missing->reason);
      if (missing->damaged) throw VideoFrameDamagedError(reason);
      throw VideoFrameMissingError(reason);
    }
    if (const auto* failure = std::get_if<PictureReadFailure>(&*answer)) fail(reasonOf(*failure));
    fail("its reader gave no frame");
  }

  TimedFrame timedFrameOf(const std::expected<protocol::Answer, PictureReadFailure>& answer) {
    const auto* timed = answer ? std::get_if<protocol::FrameWritten>(&*answer) : nullptr;
    RasterImage image = pixelsOf(answer);
    if (timed == nullptr) fail("its reader gave no frame");
    return {std::move(image), checkedFrameTime(timed->seconds)};
  }
};

VideoReader::VideoReader(const std::filesystem::path& path, const CancellationToken& token)
    : VideoReader(PictureReaderPool::shared(), path, token) {}

VideoReader::VideoReader(PictureReaderPool& pool, const std::filesystem::path& path, const CancellationToken& token)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->lease = pool.lease(token);
  auto opened = openVideo(*impl_->lease, path, token);
  if (!opened) throw MediaError(fmt::format("The video \"{}\" could not be opened: {}.", path.string(), opened.error()));
  impl_->opened = std::move(*opened);
}

VideoReader::~VideoReader() = default;

double VideoReader::durationSeconds() const {
  return impl_->opened.durationSeconds.value_or(std::numeric_limits<double>::quiet_NaN());
}

std::optional<double> VideoReader::statedDurationSeconds() const {
  // A reader's word: only a finite length past the data's own counts.
  const auto stated = impl_->opened.statedDurationSeconds;
  if (!stated || !std::isfinite(*stated) || !(*stated > durationSeconds())) return std::nullopt;
  return stated;
}

std::optional<std::int64_t> VideoReader::frameCount() const { return impl_->opened.frameCount; }

std::vector<VideoTimeSpan> VideoReader::clockJumps() const { return impl_->opened.clockJumps; }
std::optional<std::int64_t> VideoReader::unreadableStartBytes() const { return impl_->withinTheFile(impl_->opened.unreadableStartBytes); }

std::optional<std::int64_t> VideoReader::unreadableEndBytes() const { return impl_->withinTheFile(impl_->opened.unreadableEndBytes); }

VideoFileTail VideoReader::fileTail() const {
  return {impl_->opened.declaredDataHeld, impl_->withinTheFile(impl_->opened.foreignEndBytes).value_or(0)};
}

PixelSize VideoReader::storedSize() const { return {impl_->opened.width, impl_->opened.height}; }

int VideoReader::rotationDegrees() const { return impl_->opened.rotationDegrees; }

RasterImage VideoReader::frameAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  const auto answer = impl_->lease->ask({.kind = protocol::Request::Kind::videoFrame,
                                         .seconds = seconds,
                                         .maxWidth = std::max(maxWidth, 1),
                                         .maxHeight = std::max(maxHeight, 1)},
                                        token);
  return impl_->pixelsOf(answer);
}

TimedFrame VideoReader::frameShownAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  return impl_->timedFrameOf(impl_->lease->ask({.kind = protocol::Request::Kind::videoSeek,
                                                .seconds = seconds,
                                                .maxWidth = std::max(maxWidth, 1),
                                                .maxHeight = std::max(maxHeight, 1)},
                                               token));
}

std::optional<TimedFrame> VideoReader::nextFrame(int maxWidth, int maxHeight, const CancellationToken& token) {
  const auto answer = impl_->lease->ask(
      {.kind = protocol::Request::Kind::videoNext, .maxWidth = std::max(maxWidth, 1), .maxHeight = std::max(maxHeight, 1)},
      token);
  if (answer && std::holds_alternative<protocol::VideoEnded>(*answer)) return std::nullopt;
  return impl_->timedFrameOf(answer);
}

bool lastFrameBearsOut(double lastFrameSeconds, double seconds) {
  return lastFrameSeconds >= seconds - std::max(kLastFrameSlackSeconds, kLastFrameSlackShare * seconds);
}

std::optional<double> VideoReader::lastFrameSeconds(const CancellationToken& token) {
  const double end = durationSeconds();
  if (!std::isfinite(end)) return std::nullopt;
  try {
    // Only its time is wanted: a small picture.
    return frameShownAt(end, kTimeOnlyBoxSide, kTimeOnlyBoxSide, token).seconds;
  } catch (const MediaError&) {
    return std::nullopt;  // missing, damaged or unreadable there: the frames tell nothing of the end
  }
}

void VideoReader::setDecoding(bool decoding) { impl_->lease->countAsDecoding(decoding); }

int VideoReader::readersReplaced() const { return impl_->lease->readersReplaced(); }

std::expected<VideoProbe, std::string> probeVideo(const std::filesystem::path& path, const CancellationToken& token) {
  const auto lease = PictureReaderPool::shared().lease(token);
  const auto opened = openVideo(*lease, path, token);
  if (!opened) return std::unexpected(opened.error());
  return VideoProbe{opened->durationSeconds.value_or(std::numeric_limits<double>::quiet_NaN()),
                    PixelSize{opened->width, opened->height}, opened->codec};
}

}  // namespace ot
