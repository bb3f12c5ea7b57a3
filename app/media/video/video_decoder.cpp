#include "app/media/video/video_decoder_impl.h"

#include <fmt/format.h>

#include "app/media/video/decoder_error_log.h"
#include "app/media/video/decoder_threads.h"
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/video_clock_jumps.h"
#include "app/media/video/video_codec_of_stream.h"
#include "app/media/video/video_shown_frame.h"
#include "app/platform/host_info.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace ot {

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw MediaError(reason); }

std::uint64_t pixelCount(const AVCodecParameters* parameters) {
  return static_cast<std::uint64_t>(std::max(parameters->width, 0)) *
         static_cast<std::uint64_t>(std::max(parameters->height, 0));
}

// What one decoded picture of the stream takes: by its pixel format where the file tells it,
// otherwise as RGBA, the most a camera's format takes.
std::uint64_t decodedFrameBytes(const AVCodecParameters* parameters) {
  const auto format = static_cast<AVPixelFormat>(parameters->format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (format == AV_PIX_FMT_NONE || descriptor == nullptr) return pixelCount(parameters) * 4;
  const auto bits = static_cast<std::uint64_t>(av_get_padded_bits_per_pixel(descriptor));
  return std::max<std::uint64_t>(pixelCount(parameters) * bits / 8, 1);
}

std::string tooLargeReason(const AVCodecParameters* parameters) {
  return fmt::format("its frames are too large to decode ({} x {} pixels)", parameters->width, parameters->height);
}

}  // namespace

void VideoDecoder::Impl::holdDecoding(int maxWidth, int maxHeight, const CancellationToken& token) {
  const int box = std::max(maxWidth, maxHeight);
  const AVCodecParameters* parameters = source.videoStream()->codecpar;
  const PixelSize fitted = fitInside({parameters->width, parameters->height}, box, box);
  // Beside the decoder's frames: the scaler's picture, the one handed back made of it, and a
  // reader's copy of that as it hands it over.
  const std::uint64_t pictureBytes = static_cast<std::uint64_t>(fitted.width) * fitted.height * 4 * 3;
  const std::uint64_t needed = decodingBytes + pictureBytes;
  if (frames && frames->bytes() >= needed) return;
  // A larger box than before: the reservation grows by giving back the smaller one first,
  // since waiting while holding some of the budget could wait for ever on another such wait.
  frames.reset();
  frames.emplace(DecodeMemoryBudget::shared().reserve(needed, token));
}

void VideoDecoder::Impl::open(const std::filesystem::path& path, int videosDecoding) {
  DecoderErrorLog::shared();
  source.open(path);
  AVFormatContext* const format = source.container();
  if (format->nb_streams > kMostStreams)
    refuse(fmt::format("it holds {} streams, more than any camera writes", format->nb_streams));
  if (source.containerName().starts_with("mov")) {
    if (const auto entries = mostEditListEntries(source.filePath()); entries > kMostEditListEntries)
      refuse(fmt::format("its edit list has {} entries, more than any video needs", entries));
  }
  const DecodeMemoryBudget& budget = DecodeMemoryBudget::shared();
  // The video stream is chosen from the header where it tells the streams; the others are left
  // out before anything is decoded, so reading the streams' parameters decodes this one only.
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index >= 0) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  }
  // What the container says of the picture size is checked before a frame is decoded to learn
  // more: at least three frames (the one decoded and the two kept) of one byte a pixel each.
  if (index >= 0 && pixelCount(format->streams[index]->codecpar) * 3 > budget.capacity())
    refuse(tooLargeReason(format->streams[index]->codecpar));
  // Reading the stream's parameters decodes a frame or so: on one thread, within the size a
  // frame may have, and reserved like any decode.
  const auto maxPixels = std::to_string(budget.capacity() / 12);
  std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
  for (auto*& options : streamOptions) {
    av_dict_set(&options, "threads", "1", 0);
    av_dict_set(&options, "max_pixels", maxPixels.c_str(), 0);
  }
  int rc = 0;
  {
    const std::uint64_t probing =
        index >= 0 ? std::max<std::uint64_t>(pixelCount(format->streams[index]->codecpar) * 4 * 3, 1) : 1;
    const auto reservation = DecodeMemoryBudget::shared().reserve(std::min(probing, budget.capacity()));
    rc = avformat_find_stream_info(format, streamOptions.data());
  }
  for (auto*& options : streamOptions) av_dict_free(&options);
  if (rc < 0) refuse(averrorText(rc));

  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, index, -1, &codec, 0);
  if (streamIndex < 0 || codec == nullptr) refuse("it holds no video that can be decoded");
  source.chooseVideoStream(streamIndex);
  AVStream* const stream = source.videoStream();
  const AVCodecParameters* parameters = stream->codecpar;
  if (parameters->width <= 0 || parameters->height <= 0) refuse("its video has no picture size");
  const std::uint64_t frameBytes = decodedFrameBytes(parameters);
  // Beside the threads' own frames: the frame handed out, the one kept for the next request,
  // those the stream reorders, and as many held back until their verdict is known.
  const int framesBesideThreads = 2 + 2 * std::max(parameters->video_delay, 0);
  const int cores = SystemHostInfo().activeProcessorCount();
  const int threads = videosDecoding == 0 ? 0
                                          : decoderThreadCount(budget.capacity(), frameBytes, framesBesideThreads,
                                                               videosDecoding, cores);
  const std::uint64_t framesInFlight =
      framesHeldByDecoderThreads(threads) + static_cast<std::uint64_t>(framesBesideThreads);
  decodingBytes = framesInFlight * frameBytes;
  if (decodingBytes > budget.capacity()) refuse(tooLargeReason(parameters));

  std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
    refuse("its video cannot be decoded");
  decoder->thread_count = threads;
  // A stream that grows its frames past the size they may have is cut off there.
  decoder->max_pixels = static_cast<std::int64_t>(
      std::max(pixelCount(parameters), budget.capacity() / (framesInFlight * 4)));
  decoder->pkt_timebase = stream->time_base;
  decoder->err_recognition |= strictErrorChecks(codec->id);
  rc = avcodec_open2(decoder.get(), codec, nullptr);
  if (rc < 0) refuse("its video cannot be decoded (" + averrorText(rc) + ")");
  loop.useDecoder(std::move(decoder));
  // Frame threads hold a packet each; FFmpeg's own choice (0) is one per core, up to its most.
  VideoDamageTracker& damage = verdict.tracker();
  damage.setPacketsInFlight((threads == 0 ? kMaxDecoderThreads : threads) + 1);
  bool any = false;
  DecoderErrorLog::shared().take(any);  // what an earlier video's decoder logged
  // Only the chosen stream is demuxed into packets that matter; the others are skipped cheaply.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
  }
  clock.read();
  damage.setFrameTicks(clock.frameTicks());
  damage.setTimedByFrames(source.containerName() == "avi");
  // Reading the clock moved the demuxer: decoding starts at the stream's start.
  loop.resetDecoding();
  findOrigin();
  turn = displayTurn(stream);
}

VideoDecoder::VideoDecoder(const std::filesystem::path& path, int videosDecoding) : impl_(std::make_unique<Impl>()) {
  impl_->open(path, std::max(videosDecoding, 0));
}

VideoDecoder::~VideoDecoder() = default;

double VideoDecoder::durationSeconds() const { return impl_->clock.lengthSeconds(); }

std::optional<double> VideoDecoder::statedDurationSeconds() const { return impl_->clock.statedLengthSeconds(); }

std::optional<std::int64_t> VideoDecoder::frameCount() const { return impl_->clock.framesHeld(); }

std::vector<VideoTimeSpan> VideoDecoder::clockJumps() const { return impl_->clock.jumps(); }
std::optional<std::int64_t> VideoDecoder::unreadableStartBytes() const { return impl_->source.unreadableStart(); }

std::optional<std::int64_t> VideoDecoder::unreadableEndBytes() const { return impl_->source.unreadableEnd(); }

PixelSize VideoDecoder::storedSize() const { return {impl_->source.videoStream()->codecpar->width, impl_->source.videoStream()->codecpar->height}; }

int VideoDecoder::rotationDegrees() const { return impl_->turn.clockwise; }

VideoCodec VideoDecoder::codec() const { return videoCodecOf(impl_->source.videoStream()->codecpar->codec_id); }

RasterImage VideoDecoder::frameAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  maxWidth = std::max(maxWidth, 1);
  maxHeight = std::max(maxHeight, 1);
  const std::int64_t target = impl_->clock.ticksOf(seconds);
  const auto damaged = [seconds] {
    return VideoFrameDamagedError(fmt::format("its frame at {:.2f} s is damaged", seconds));
  };
  // A stretch found damaged stays damaged: no decoding there again finds a frame of the video.
  if (impl_->verdict.tracker().foundDamagedAt(target)) throw damaged();
  if (const auto lost = impl_->clock.lostStartEnd(); lost && target < *lost) throw damaged();
  impl_->holdDecoding(maxWidth, maxHeight, token);
  // Decodes up to the time: the frames on either side of it are the decoding loop's.
  impl_->seeker.nearestFrame(seconds, token, true);
  const VideoDamageTracker& damage = impl_->verdict.tracker();
  const VideoDecodeLoop& loop = impl_->loop;
  const VideoStreamClock& clock = impl_->clock;
  // Every frame handed for a time leaves here: the frame the stream shows then (see
  // video_shown_frame.h), or the time lies in a stretch that is named lost.
  const bool currentAfter = ptsOf(loop.currentFrame()) >= target;
  const bool anyBefore = !currentAfter || loop.hasPrevious();
  const AVFrame* const beforeFrame = !anyBefore ? nullptr : currentAfter ? loop.previousFrame() : loop.currentFrame();
  const std::vector<VideoTimeSpan>& jumps = clock.jumps();
  const ShownFrame shown = whichFrameIsShown(
      {.target = target,
       .before = beforeFrame ? std::optional(ptsOf(beforeFrame)) : std::nullopt,
       .after = currentAfter ? std::optional(ptsOf(loop.currentFrame())) : std::nullopt,
       .startTicks = clock.startTicks(),
       .frameTicks = clock.frameTicks(),
       .leastJumpTicks = jumps.size() < kMostClockJumps
                             ? clock.ticksOf(leastClockJump(clock.frameSeconds())) - clock.startTicks()
                             : 0,
       .lossBegins = [&damage](std::int64_t after, std::int64_t upTo) { return damage.lossBeginsBetween(after, upTo); },
       .clockJumpsBetween =
           [&](std::int64_t from, std::int64_t to) {
             const double a = clock.secondsOf(from);
             const double b = clock.secondsOf(to);
             return std::ranges::any_of(jumps, [&](const VideoTimeSpan& jump) {
               return jump.endSeconds > a && jump.startSeconds < b;
             });
           }});
  if (shown == ShownFrame::lost) throw damaged();
  const AVFrame* const frame = shown == ShownFrame::after ? loop.currentFrame() : beforeFrame;
  // A time whose frame the decoder made nothing of is damaged too: the frame nearest it that
  // did come out stands for another time.
  if (isMarked(frame) || damage.holdsTime(ptsOf(frame)) || damage.holdsTime(target) ||
      impl_->seeker.lostItsFrame(target, ptsOf(frame)))
    throw damaged();
  return impl_->convert(frame, maxWidth, maxHeight);
}

TimedFrame VideoDecoder::frameShownAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  maxWidth = std::max(maxWidth, 1);
  maxHeight = std::max(maxHeight, 1);
  impl_->holdDecoding(maxWidth, maxHeight, token);
  Impl& d = *impl_;
  // A player shows a frame from its time until the next one's: the frame shown at `seconds` is
  // the last that starts by then, or the first when the time comes before it. A frame whose
  // tick rounds its time may start half a tick before it; one that starts on its tick (an AVI's
  // ticks are its frames) does not, and the next frame half a tick or more after the time is
  // not shown yet. Decoding stops at the first frame at or past the last tick by then, so that
  // one or the frame before it is the one.
  const double slack = d.clock.framesStartOnTicks() ? 0 : av_q2d(d.source.videoStream()->time_base) / 2;
  const std::int64_t by = d.clock.ticksBy(seconds + slack);
  d.seeker.nearestFrame(d.clock.secondsOf(by), token);
  const bool currentStarted = ptsOf(d.loop.currentFrame()) <= by;
  const AVFrame* shown = currentStarted || !d.loop.hasPrevious() ? d.loop.currentFrame() : d.loop.previousFrame();
  d.handedPts = ptsOf(shown);
  return {d.convert(shown, maxWidth, maxHeight), d.clock.secondsOf(d.handedPts)};
}

void VideoDecoder::recycle(RasterImage picture) { impl_->pictures.recycle(std::move(picture)); }

std::uint64_t VideoDecoder::packetsDecoded() const { return impl_->loop.packetsSent(); }

void VideoDecoder::decodeAhead(double seconds, const std::function<bool()>& stop) {
  if (std::isfinite(seconds)) impl_->seeker.decodeAhead(seconds, stop);
}

std::optional<TimedFrame> VideoDecoder::nextFrame(int maxWidth, int maxHeight, const CancellationToken& token) {
  maxWidth = std::max(maxWidth, 1);
  maxHeight = std::max(maxHeight, 1);
  impl_->holdDecoding(maxWidth, maxHeight, token);
  Impl& d = *impl_;
  // The frame after the last one handed may be decoded already (the seek stopped on it).
  const auto follows = [&d] {
    return d.loop.hasCurrent() && (d.handedPts == AV_NOPTS_VALUE || ptsOf(d.loop.currentFrame()) > d.handedPts);
  };
  while (!follows()) {
    token.throwIfCancelled();
    if (!d.loop.decodeNext(token)) return std::nullopt;
  }
  d.handedPts = ptsOf(d.loop.currentFrame());
  return TimedFrame{d.convert(d.loop.currentFrame(), maxWidth, maxHeight), d.clock.secondsOf(d.handedPts)};
}

}  // namespace ot
