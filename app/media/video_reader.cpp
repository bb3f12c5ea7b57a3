#include "app/media/video_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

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

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// FFmpeg's readers of single pictures (JPEG, PNG, WebP, TIFF, ... files as one-frame videos):
// "image2" and the "<format>_pipe" family. Photos are read by the picture decoders, which refuse
// a damaged one; FFmpeg's would show it with its missing part filled in.
bool isStillPictureReader(const AVInputFormat* reader) {
  const std::string_view name = reader->name;
  return name == "image2" || name.ends_with("_pipe");
}

FormatPtr openFormat(const std::filesystem::path& path, std::string* error) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *error = averrorText(rc);
    return nullptr;
  }
  FormatPtr format(raw);
  if (isStillPictureReader(format->iformat)) {
    *error = "it is a still picture, not a video";
    return nullptr;
  }
  rc = avformat_find_stream_info(format.get(), nullptr);
  if (rc < 0) {
    *error = averrorText(rc);
    return nullptr;
  }
  return format;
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

std::optional<VideoProbe> probeVideo(const std::filesystem::path& path) {
  std::string error;
  auto format = openFormat(path, &error);
  if (!format) return std::nullopt;
  VideoProbe probe;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* stream = index >= 0 ? format->streams[index] : nullptr;
  probe.durationSeconds = containerDuration(format.get(), stream);
  if (stream != nullptr && stream->codecpar->width > 0 && stream->codecpar->height > 0) {
    probe.storedSize = PixelSize{stream->codecpar->width, stream->codecpar->height};
  }
  return probe;
}

struct VideoReader::Impl {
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
  int rotation = 0;

  ~Impl() { sws_freeContext(scaler); }

  [[noreturn]] void fail(const std::string& what) const {
    throw MediaError(fmt::format("The video \"{}\" could not be decoded: {}.", path.string(), what));
  }

  [[noreturn]] void missing(const std::string& what) const {
    throw VideoFrameMissingError(fmt::format("The video \"{}\" could not be decoded: {}.", path.string(), what));
  }

  static std::int64_t ptsOf(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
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
      if (rc == AVERROR_EOF || rc == AVERROR(EIO)) {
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
    RasterImage image{.width = scaled.width, .height = scaled.height};
    image.rgba.resize(image.byteCount());
    uint8_t* planes[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {scaled.width * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    return rotateClockwise(image, rotation);
  }
};

VideoReader::VideoReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  std::string error;
  impl_->format = openFormat(path, &error);
  if (!impl_->format) {
    throw MediaError(fmt::format("The video \"{}\" could not be opened: {}.", path.string(), error));
  }
  const AVCodec* codec = nullptr;
  impl_->streamIndex = av_find_best_stream(impl_->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (impl_->streamIndex < 0 || codec == nullptr) {
    throw MediaError(fmt::format("The file \"{}\" holds no video that can be decoded.", path.string()));
  }
  impl_->stream = impl_->format->streams[impl_->streamIndex];
  impl_->decoder.reset(avcodec_alloc_context3(codec));
  if (!impl_->decoder ||
      avcodec_parameters_to_context(impl_->decoder.get(), impl_->stream->codecpar) < 0) {
    throw MediaError(fmt::format("The video \"{}\" could not be decoded.", path.string()));
  }
  impl_->decoder->thread_count = 0;  // as many as the machine has
  impl_->decoder->pkt_timebase = impl_->stream->time_base;
  const int rc = avcodec_open2(impl_->decoder.get(), codec, nullptr);
  if (rc < 0) {
    throw MediaError(fmt::format("The video \"{}\" could not be decoded: {}.", path.string(), averrorText(rc)));
  }
  // Only the chosen stream is demuxed into packets that matter; the others are skipped cheaply.
  for (unsigned i = 0; i < impl_->format->nb_streams; ++i) {
    if (static_cast<int>(i) != impl_->streamIndex) impl_->format->streams[i]->discard = AVDISCARD_ALL;
  }
  impl_->duration = containerDuration(impl_->format.get(), impl_->stream);
  impl_->rotation = clockwiseRotation(impl_->stream);
}

VideoReader::~VideoReader() = default;

double VideoReader::durationSeconds() const { return impl_->duration; }

PixelSize VideoReader::storedSize() const {
  return {impl_->stream->codecpar->width, impl_->stream->codecpar->height};
}

int VideoReader::rotationDegrees() const { return impl_->rotation; }

RasterImage VideoReader::frameAt(double seconds, int maxWidth, int maxHeight,
                                 const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  const AVFrame* frame = impl_->nearestFrame(seconds, token);
  return impl_->convert(frame, std::max(maxWidth, 1), std::max(maxHeight, 1));
}

}  // namespace ot
