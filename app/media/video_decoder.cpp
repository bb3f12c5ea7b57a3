#include "app/media/video_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/media/decode_memory_budget.h"
#include "app/media/media_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace ot {

namespace {

// The demuxers a video is opened with, by the first name of each ("mov" reads MP4, MOV, M4V
// and 3GP; "matroska" reads MKV and WebM; "mpegts" camcorders' MTS and M2TS). FFmpeg's other
// demuxers read pictures (GIF, APNG, ICO, every still format), playlists that name other files
// or streams, and formats no camera writes: none of those is a person's video.
constexpr std::array<std::string_view, 6> kVideoContainers = {"mov", "matroska", "avi", "mpegts", "mpeg", "asf"};
constexpr const char* kVideoContainerList = "mov,matroska,avi,mpegts,mpeg,asf";

// How much of the file is read to tell its format and its streams.
constexpr std::int64_t kProbeBytes = std::int64_t{5} << 20;
constexpr std::int64_t kAnalyzeMicroseconds = std::int64_t{5} * AV_TIME_BASE;
// Frames larger than this decode on one thread: a second thread would hold a second such frame.
constexpr std::uint64_t kTwoThreadFrameBytes = std::uint64_t{64} << 20;

std::string averrorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct DictionaryCloser {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

[[noreturn]] void refuse(const std::string& reason) { throw MediaError(reason); }

// FFmpeg's readers of single pictures (JPEG, PNG, WebP, TIFF, ... files as one-frame videos):
// "image2" and the "<format>_pipe" family. Photos are read by the picture decoders, which refuse
// a damaged one; FFmpeg's would show it with its missing part filled in.
bool isStillPictureReader(const AVInputFormat* reader) {
  const std::string_view name = reader->name;
  return name == "image2" || name.ends_with("_pipe");
}

bool isVideoContainer(const AVInputFormat* reader) {
  const std::string_view names = reader->name;
  const std::string_view first = names.substr(0, names.find(','));
  return std::ranges::find(kVideoContainers, first) != kVideoContainers.end();
}

// The file is named to FFmpeg through its file protocol, so no part of a path (a colon, a
// question mark) is ever taken for another protocol.
std::string fileUrl(const std::filesystem::path& path) { return "file:" + path.string(); }

AVDictionary* fileOnlyOptions() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  return options;
}

// Tells the file's format from its first bytes alone: only the demuxers' probes look at it,
// none of them parses it yet.
const AVInputFormat* probeContainer(const std::filesystem::path& path) {
  AVIOContext* io = nullptr;
  AVDictionary* options = fileOnlyOptions();
  int rc = avio_open2(&io, fileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) refuse("the file cannot be read (" + averrorText(rc) + ")");
  const AVInputFormat* format = nullptr;
  rc = av_probe_input_buffer2(io, &format, fileUrl(path).c_str(), nullptr, 0, kProbeBytes);
  avio_closep(&io);
  if (rc < 0 || format == nullptr) refuse("it is not a video (" + averrorText(rc) + ")");
  if (isStillPictureReader(format)) refuse("it is a still picture, not a video");
  if (!isVideoContainer(format))
    refuse(fmt::format("it is not a video in a format the application reads ({})",
                       format->long_name ? format->long_name : format->name));
  return format;
}

FormatPtr openContainer(const std::filesystem::path& path) {
  const AVInputFormat* container = probeContainer(path);
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) refuse("there is not enough memory to open it");
  // Belt and braces: FFmpeg itself refuses any other demuxer or protocol the file might lead to.
  raw->format_whitelist = av_strdup(kVideoContainerList);
  raw->probesize = kProbeBytes;
  raw->max_analyze_duration = kAnalyzeMicroseconds;
  AVDictionary* options = fileOnlyOptions();
  const int rc = avformat_open_input(&raw, fileUrl(path).c_str(), container, &options);
  av_dict_free(&options);
  if (rc < 0) refuse(averrorText(rc));
  return FormatPtr(raw);
}

double containerDuration(const AVFormatContext* format, const AVStream* stream) {
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  }
  if (stream != nullptr && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// How long the video stream itself runs: its own duration where the file gives it (an audio
// track may run on past the last picture), the container's otherwise.
double videoStreamDuration(const AVFormatContext* format, const AVStream* stream) {
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  return containerDuration(format, stream);
}

int clockwiseRotation(const AVStream* stream) {
  const auto* matrix = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return 0;
  // The matrix holds the counter-clockwise angle; pictures are turned the other way to show.
  const double angle = -av_display_rotation_get(matrix);
  if (!std::isfinite(angle)) return 0;
  long quarter = std::lround(angle / 90.0) % 4;
  if (quarter < 0) quarter += 4;
  return static_cast<int>(quarter * 90);
}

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

PixelSize fitInside(PixelSize size, int maxWidth, int maxHeight) {
  if (size.width <= 0 || size.height <= 0) return {1, 1};
  const double scale = std::min({1.0, static_cast<double>(maxWidth) / size.width,
                                 static_cast<double>(maxHeight) / size.height});
  return {std::max(1, static_cast<int>(std::lround(size.width * scale))),
          std::max(1, static_cast<int>(std::lround(size.height * scale)))};
}

RasterImage rotateClockwise(const RasterImage& image, int degrees) {
  const int quarter = ((degrees / 90) % 4 + 4) % 4;
  if (quarter == 0) return image;
  const int w = image.width;
  const int h = image.height;
  RasterImage out;
  out.width = quarter == 2 ? w : h;
  out.height = quarter == 2 ? h : w;
  out.rgba.resize(image.rgba.size());
  const auto* in = reinterpret_cast<const std::uint32_t*>(image.rgba.data());
  auto* dst = reinterpret_cast<std::uint32_t*>(out.rgba.data());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int ox = x;
      int oy = y;
      if (quarter == 1) {
        ox = h - 1 - y;
        oy = x;
      } else if (quarter == 2) {
        ox = w - 1 - x;
        oy = h - 1 - y;
      } else {
        ox = y;
        oy = w - 1 - x;
      }
      dst[static_cast<std::size_t>(oy) * out.width + ox] = in[static_cast<std::size_t>(y) * w + x];
    }
  }
  return out;
}

struct VideoDecoder::Impl {
  // What the decoder's frames and the last picture take, set aside at the first frame and kept
  // while the video is open: between requests the decoder still holds its frames. Declared first,
  // so it is given back after they are freed.
  std::optional<DecodeMemoryBudget::Reservation> frames;
  std::filesystem::path path;
  FormatPtr format;
  std::unique_ptr<AVCodecContext, CodecCloser> decoder;
  std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> previous{av_frame_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> current{av_frame_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> incoming{av_frame_alloc()};
  SwsContext* scaler = nullptr;  // owned; reused while the sizes stay the same
  AVStream* stream = nullptr;
  int streamIndex = -1;
  bool havePrevious = false;
  bool haveCurrent = false;
  bool drained = false;      // the decoder has given its last frame
  bool flushing = false;     // the demuxer is at its end; the decoder is being drained
  double duration = std::numeric_limits<double>::quiet_NaN();
  double videoDuration = std::numeric_limits<double>::quiet_NaN();
  double frameInterval = 0.1;  // seconds between frames, as the stream's rate says
  int rotation = 0;
  // What the decoder's frames in flight take while it decodes (the ones it decodes into and
  // holds for reordering, and the two this reader keeps), reserved while the video is open.
  std::uint64_t decodingBytes = 0;

  ~Impl() { sws_freeContext(scaler); }

  // The reasons are told in a person's words; the application names the file around them.
  [[noreturn]] static void fail(const std::string& what) { throw MediaError(what); }
  [[noreturn]] static void missing(const std::string& what) { throw VideoFrameMissingError(what); }

  static std::int64_t ptsOf(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  }

  double secondsOf(std::int64_t pts) const {
    const double base = stream->start_time != AV_NOPTS_VALUE ? static_cast<double>(stream->start_time) : 0.0;
    return (static_cast<double>(pts) - base) * av_q2d(stream->time_base);
  }

  void resetDecoding() {
    avcodec_flush_buffers(decoder.get());
    havePrevious = haveCurrent = drained = flushing = false;
    av_frame_unref(previous.get());
    av_frame_unref(current.get());
  }

  void seekTo(std::int64_t timestamp) {
    int rc = av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) rc = av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (rc < 0) {
      // Some files cannot seek at all; decoding again from the start still finds the frame.
      rc = avformat_seek_file(format.get(), streamIndex, std::numeric_limits<std::int64_t>::min(), 0, 0, 0);
      if (rc < 0) fail("seeking failed (" + averrorText(rc) + ")");
    }
    resetDecoding();
  }

  // Decodes the next frame in presentation order into `current`; false at the end.
  bool decodeNext(const CancellationToken& token) {
    if (drained) return false;
    for (;;) {
      int rc = avcodec_receive_frame(decoder.get(), incoming.get());
      if (rc == 0 && (incoming->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        // Decoded from a packet the file ends inside: part of the picture is concealment.
        av_frame_unref(incoming.get());
        continue;
      }
      if (rc == 0) {
        std::swap(previous, current);
        havePrevious = haveCurrent;
        av_frame_unref(current.get());
        av_frame_move_ref(current.get(), incoming.get());
        haveCurrent = true;
        return true;
      }
      if (rc == AVERROR_EOF) {
        drained = true;
        return false;
      }
      if (rc != AVERROR(EAGAIN)) fail(averrorText(rc));
      token.throwIfCancelled();
      if (flushing) {
        // EAGAIN after the flush packet would loop forever; treat it as the end.
        drained = true;
        return false;
      }
      rc = av_read_frame(format.get(), packet.get());
      if (rc == AVERROR_EOF || rc == AVERROR(EIO) || rc == AVERROR_INVALIDDATA) {
        // The end of the file's data, or data no demuxer can go on from (a file cut inside a
        // block): what is decoded so far is all there is.
        flushing = true;
        avcodec_send_packet(decoder.get(), nullptr);
        continue;
      }
      if (rc < 0) fail(averrorText(rc));
      if (packet->stream_index == streamIndex) {
        rc = avcodec_send_packet(decoder.get(), packet.get());
        // Damaged packets are skipped like a player does; the next keyframe recovers.
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
          av_packet_unref(packet.get());
          fail(averrorText(rc));
        }
      }
      av_packet_unref(packet.get());
    }
  }

  // True when decoding on from the current position reaches `target` without passing a
  // keyframe at or before it, which a seek would jump to instead.
  bool canDecodeForwardTo(std::int64_t target) const {
    if (!haveCurrent) return false;
    const std::int64_t from = havePrevious ? ptsOf(previous.get()) : ptsOf(current.get());
    if (from == AV_NOPTS_VALUE || from > target) return false;
    if (drained) return true;
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    return key == nullptr || key->timestamp <= ptsOf(current.get());
  }

  const AVFrame* nearestFrame(double seconds, const CancellationToken& token) {
    const double base = stream->start_time != AV_NOPTS_VALUE ? static_cast<double>(stream->start_time) : 0.0;
    const double ticks = base + seconds / av_q2d(stream->time_base);
    const auto target = static_cast<std::int64_t>(std::llround(std::clamp(ticks, -9.0e18, 9.0e18)));
    if (!canDecodeForwardTo(target)) seekTo(target);
    while (!(haveCurrent && ptsOf(current.get()) >= target)) {
      token.throwIfCancelled();
      if (!decodeNext(token)) break;
    }
    if (!haveCurrent) missing("no frame could be decoded");
    const std::int64_t currentPts = ptsOf(current.get());
    // The decoder ran dry before the time asked for. Past the video's last frame that is the
    // last frame; but when the index lists a packet after the last frame decoded, its data is
    // not in the file. An index entry's time is the packet's decode time, never later than
    // when it is shown, so it cannot make a frame that was decoded look missing.
    if (currentPts < target) {
      const AVIndexEntry* listed =
          avformat_index_get_entry_from_timestamp(stream, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
      if (listed != nullptr && listed->timestamp > currentPts)
        missing(fmt::format("the file's data ends before its frame at {:.2f} s", seconds));
      // A file whose index went with its end (a Matroska file's cues are written last) lists
      // nothing there; its stated length still tells that frames should follow. Two frames'
      // time of slack covers a last frame shown until the very end.
      const double lastShown = secondsOf(currentPts);
      if (std::isfinite(videoDuration) && seconds < videoDuration && seconds > lastShown + 2 * frameInterval)
        missing(fmt::format("the file's data ends at {:.2f} s, before its frame at {:.2f} s", lastShown, seconds));
    }
    if (havePrevious && currentPts >= target) {
      const std::int64_t previousPts = ptsOf(previous.get());
      if (target - previousPts <= currentPts - target) return previous.get();
    }
    return current.get();
  }

  RasterImage convert(const AVFrame* frame, int maxWidth, int maxHeight) {
    const bool quarterTurn = rotation == 90 || rotation == 270;
    const PixelSize upright = quarterTurn ? PixelSize{frame->height, frame->width}
                                          : PixelSize{frame->width, frame->height};
    const PixelSize fitted = fitInside(upright, maxWidth, maxHeight);
    const PixelSize scaled = quarterTurn ? PixelSize{fitted.height, fitted.width} : fitted;
    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                  static_cast<AVPixelFormat>(frame->format), scaled.width,
                                  scaled.height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr) fail("unsupported pixel format");
    // The scaler writes whole vectors: its destination lines are aligned and padded as FFmpeg's
    // own buffers are, never the picture's exact bytes (a 4 x 4 picture's last line would be
    // written past its end). The picture is copied out of it line by line.
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    if (av_image_alloc(planes, strides, scaled.width, scaled.height, AV_PIX_FMT_RGBA, 64) < 0)
      fail("there is not enough memory for the frame");
    struct Freed {
      std::uint8_t** plane;
      ~Freed() { av_freep(plane); }
    } freed{&planes[0]};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    RasterImage image{.width = scaled.width, .height = scaled.height};
    image.rgba.resize(image.byteCount());
    av_image_copy_plane(image.rgba.data(), scaled.width * 4, planes[0], strides[0], scaled.width * 4, scaled.height);
    return rotateClockwise(image, rotation);
  }

  void open(int maxThreads) {
    format = openContainer(path);
    const DecodeMemoryBudget& budget = DecodeMemoryBudget::shared();
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // What the container says of the picture size is checked before a frame is decoded to learn
    // more: at least three frames (the one decoded and the two kept) of one byte a pixel each.
    if (index >= 0 && pixelCount(format->streams[index]->codecpar) * 3 > budget.capacity())
      refuse(tooLargeReason(format->streams[index]->codecpar));
    // Reading the streams' parameters decodes a frame or so of each: on one thread, within the
    // size a frame may have, and reserved like any decode.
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
      rc = avformat_find_stream_info(format.get(), streamOptions.data());
    }
    for (auto*& options : streamOptions) av_dict_free(&options);
    if (rc < 0) refuse(averrorText(rc));

    const AVCodec* codec = nullptr;
    streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || codec == nullptr) refuse("it holds no video that can be decoded");
    stream = format->streams[streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->width <= 0 || parameters->height <= 0) refuse("its video has no picture size");
    const std::uint64_t frameBytes = decodedFrameBytes(parameters);
    const int threads = maxThreads == 0 ? 0 : frameBytes <= kTwoThreadFrameBytes ? std::min(maxThreads, 2) : 1;
    const std::uint64_t framesInFlight = static_cast<std::uint64_t>(threads > 0 ? threads : 1) + 2 +
                                         static_cast<std::uint64_t>(std::max(parameters->video_delay, 0));
    decodingBytes = framesInFlight * frameBytes;
    if (decodingBytes > budget.capacity()) refuse(tooLargeReason(parameters));

    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
      refuse("its video cannot be decoded");
    // One or two threads: several readers decode side by side, and every thread holds a frame.
    decoder->thread_count = threads;
    // A stream that grows its frames past the size they may have is cut off there.
    decoder->max_pixels = static_cast<std::int64_t>(
        std::max(pixelCount(parameters), budget.capacity() / (framesInFlight * 4)));
    decoder->pkt_timebase = stream->time_base;
    rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0) refuse("its video cannot be decoded (" + averrorText(rc) + ")");
    // Only the chosen stream is demuxed into packets that matter; the others are skipped cheaply.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    }
    duration = containerDuration(format.get(), stream);
    videoDuration = videoStreamDuration(format.get(), stream);
    const AVRational rate = av_guess_frame_rate(format.get(), stream, nullptr);
    if (rate.num > 0 && rate.den > 0) frameInterval = av_q2d(av_inv_q(rate));
    rotation = clockwiseRotation(stream);
  }
};

VideoDecoder::VideoDecoder(const std::filesystem::path& path, int maxThreads) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->open(std::max(maxThreads, 0));
}

VideoDecoder::~VideoDecoder() = default;

double VideoDecoder::durationSeconds() const { return impl_->duration; }

PixelSize VideoDecoder::storedSize() const { return {impl_->stream->codecpar->width, impl_->stream->codecpar->height}; }

int VideoDecoder::rotationDegrees() const { return impl_->rotation; }

RasterImage VideoDecoder::frameAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  maxWidth = std::max(maxWidth, 1);
  maxHeight = std::max(maxHeight, 1);
  const PixelSize fitted = fitInside(storedSize(), std::max(maxWidth, maxHeight), std::max(maxWidth, maxHeight));
  // The picture handed back is made twice (scaled, then turned) beside the decoder's frames.
  const std::uint64_t pictureBytes = static_cast<std::uint64_t>(fitted.width) * fitted.height * 4 * 3;
  const std::uint64_t needed = impl_->decodingBytes + pictureBytes;
  if (!impl_->frames || impl_->frames->bytes() < needed) {
    // A larger box than before: the reservation grows by giving back the smaller one first,
    // since waiting while holding some of the budget could wait for ever on another such wait.
    impl_->frames.reset();
    impl_->frames.emplace(DecodeMemoryBudget::shared().reserve(needed, token));
  }
  const AVFrame* frame = impl_->nearestFrame(seconds, token);
  return impl_->convert(frame, maxWidth, maxHeight);
}

}  // namespace ot
