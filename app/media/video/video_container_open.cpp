#include "app/media/video/video_container_open.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "app/media/media_error.h"
#include "app/media/video/matroska_layout.h"
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/video_decoder_limits.h"

namespace ot {

namespace {

// The demuxers a video is opened with, by the first name of each ("mov" reads MP4, MOV, M4V
// and 3GP; "matroska" reads MKV and WebM; "mpegts" camcorders' MTS and M2TS). FFmpeg's other
// demuxers read pictures (GIF, APNG, ICO, every still format), playlists that name other files
// or streams, and formats no camera writes: none of those is a person's video.
constexpr std::array<std::string_view, 6> kVideoContainers = {"mov", "matroska", "avi", "mpegts", "mpeg", "asf"};
constexpr const char* kVideoContainerList = "mov,matroska,avi,mpegts,mpeg,asf";

constexpr std::int64_t kAnalyzeMicroseconds = std::int64_t{5} * AV_TIME_BASE;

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

// Tells the file's format from its first bytes alone: only the demuxers' probes look at it,
// none of them parses it yet.
const AVInputFormat* probeContainer(const std::filesystem::path& path) {
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) refuse("the file cannot be read (" + averrorText(rc) + ")");
  const AVInputFormat* format = nullptr;
  rc = av_probe_input_buffer2(io, &format, ffmpegFileUrl(path).c_str(), nullptr, 0, kContainerProbeBytes);
  avio_closep(&io);
  if (rc < 0 || format == nullptr) refuse("it is not a video (" + averrorText(rc) + ")");
  if (isStillPictureReader(format)) refuse("it is a still picture, not a video");
  if (!isVideoContainer(format))
    refuse(fmt::format("it is not a video in a format the application reads ({})",
                       format->long_name ? format->long_name : format->name));
  return format;
}

// Opens the file's reader as FFmpeg's own opening does (its protocols limited to the context's
// list), then hands it to the context's `opaque` callback.
int openReaderThenHandOver(AVFormatContext* context, AVIOContext** reader, const char* url, int flags, AVDictionary** options) {
  if (context->protocol_whitelist != nullptr) av_dict_set(options, "protocol_whitelist", context->protocol_whitelist, 0);
  const int rc = avio_open2(reader, url, flags, &context->interrupt_callback, options);
  if (rc >= 0) (*static_cast<const std::function<void(AVIOContext*)>*>(context->opaque))(*reader);
  return rc;
}

}  // namespace

std::string ffmpegFileUrl(const std::filesystem::path& path) { return "file:" + path.string(); }

AVDictionary* ffmpegFileOnlyOptions() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  return options;
}

FormatPtr openContainer(const std::filesystem::path& path, AVIOInterruptCB interrupt,
                        std::optional<std::int64_t> transportStreamFrom,
                        const std::function<void(AVIOContext*)>& onReaderOpened) {
  // Packets found by their own sync bytes past a start that holds none are a transport stream's:
  // no probe of the bytes before them could tell.
  const AVInputFormat* container = transportStreamFrom ? av_find_input_format("mpegts") : probeContainer(path);
  if (container == nullptr) refuse("it is not a video in a format the application reads");
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) refuse("there is not enough memory to open it");
  // Set before the file is opened: its reads take their copy of the callback then.
  raw->interrupt_callback = interrupt;
  // Belt and braces: FFmpeg itself refuses any other demuxer or protocol the file might lead to.
  raw->format_whitelist = av_strdup(kVideoContainerList);
  raw->probesize = kContainerProbeBytes;
  raw->max_analyze_duration = kAnalyzeMicroseconds;
  raw->skip_initial_bytes = transportStreamFrom.value_or(0);
  if (onReaderOpened) {
    raw->opaque = const_cast<std::function<void(AVIOContext*)>*>(&onReaderOpened);
    raw->io_open = &openReaderThenHandOver;
  }
  // A Matroska file whose Cues lead into its clusters' middles is read as one without Cues: the
  // demuxer would seek by them, land inside a cluster and read on from the next one.
  if (std::string_view(container->name).starts_with("matroska") && matroskaCuesMissTheirClusters(path))
    raw->flags |= AVFMT_FLAG_IGNIDX;
  AVDictionary* options = ffmpegFileOnlyOptions();
  // A transport stream's demuxer looks for its next packet through bytes that hold none (zeroed,
  // from the file's first byte on too) as far as this, as far as a packet may take to read.
  if (std::string_view(container->name) == "mpegts")
    av_dict_set(&options, "resync_size", std::to_string(kMostBytesForAPacket).c_str(), 0);
  // A fragmented MP4's demuxer reads every fragment's header as it opens it, and stops for good
  // at one it cannot read. From the list of fragments at the file's end (its random access box,
  // where there is one) it reads each as it reaches it, and goes on at the next one listed.
  if (std::string_view(container->name).starts_with("mov")) av_dict_set(&options, "use_mfra_for", "pts", 0);
  const int rc = avformat_open_input(&raw, ffmpegFileUrl(path).c_str(), container, &options);
  av_dict_free(&options);
  // An MP4 written with its index last and cut before it holds frames no reader can find: where
  // each one is and how long is written in the index alone.
  if (rc < 0 && std::string_view(container->name).starts_with("mov") && hasMp4Box(path, "mdat") &&
      !hasMp4Box(path, "moov"))
    refuse("the file was cut short before its index was written, so no frame of it can be found");
  if (rc < 0) refuse(averrorText(rc));
  return FormatPtr(raw);
}

// How long the video stream itself says it runs: its own duration where the file gives it (an
// audio track may run on past the last picture), the container's otherwise; NaN when neither
// says.
double statedVideoDuration(const AVFormatContext* format, const AVStream* stream) {
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace ot
