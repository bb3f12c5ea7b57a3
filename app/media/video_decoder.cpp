#include "app/media/video_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/media/decode_memory_budget.h"
#include "app/media/decoder_threads.h"
#include "app/media/demux_gaps.h"
#include "app/media/media_error.h"
#include "app/media/video_clock_jumps.h"
#include "app/media/video_codec_of_stream.h"
#include "app/media/video_damage.h"
#include "app/media/video_frame_count.h"
#include "app/media/video_random_access.h"
#include "app/platform/host_info.h"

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
// Cameras write a video track, a few audio tracks, time code and metadata. Every stream costs
// its reader memory when the file is opened, decoded or not: more streams than this are a file
// made to exhaust its reader, not a camera's video.
constexpr unsigned kMostStreams = 64;
// Cameras and editors write edit lists of a few entries; the demuxer rebuilds a track's index
// for every entry, so a list of thousands costs minutes and gigabytes before the first frame.
constexpr std::uint32_t kMostEditListEntries = 1000;
// How many of the video's packets are read from its last keyframe on to find where its data
// ends (a few groups of pictures); a stream that goes on past that, where seeking to the end
// failed, is taken at its header's word rather than read through.
constexpr int kMostEndPackets = 5000;

// A decoder's failure to make a picture of a packet: the data's fault, which costs the packet's
// frames. A decoder that finds no memory for what a damaged packet claims (a picture size, a
// table of garbage) fails with ENOMEM though the reader has memory to spare: that is damage too.
// Anything else (a decoder that cannot go on) is the whole video's.
bool isDecodeError(int code) { return code != AVERROR(EINVAL) && code != AVERROR_EOF && code != AVERROR_EXIT; }
// This many packets in a row that give no picture are a stretch of bad data (zeroed, overwritten,
// another file's bytes), not a few damaged frames: decoding moves past it by seeking (see
// skipPastBadData) rather than read what may be an hour of it packet by packet.
constexpr int kMostBadPacketsInARow = 1000;
// A packet this small may be a placeholder that gives no picture by design: an MPEG-4 Part 2
// frame its encoder marked not coded (dropped to keep an AVI's frame rate) takes a few bytes.
constexpr int kMostPlaceholderBytes = 16;
// Frames held back until the frames decoded before them have come out (see decodeNext): a
// stream reorders a few; one whose times say it reorders more is not held back further.
constexpr std::size_t kMostHeldFrames = 16;
// How many packets a look past bad data decodes from a keyframe before taking the point for bad
// too: enough for an intra refresh's recovery to complete.
constexpr int kProbePackets = 300;
// A decoder holds back at most this many frames to put B-frames in order (H.264's most is 16,
// cameras' streams hold back one or two), and tells how many within this many frames decoded.
constexpr int kMostFramesHeldBack = 16;
constexpr int kFramesToLearnReordering = 30;
// What the demuxer may read for one packet of the video, or one seek, before the data is taken
// to end there: a transport stream's demuxer reads on through garbage looking for its next
// packet, and would read all of it (200 MB of another file's bytes took minutes). A camera's
// largest packet with everything interleaved with it is far smaller.
constexpr std::int64_t kMostBytesForAPacket = std::int64_t{16} << 20;
constexpr std::int64_t kMostBytesForASeek = std::int64_t{16} << 20;
// The file's last bytes first read for where its data ends, when its last group of pictures is
// too long to read through: a few groups of a camera's frames.
constexpr std::int64_t kFirstTailBytes = std::int64_t{1} << 20;
// The bytes between two video packets of one run of a file's data: the other streams' packets
// (an audio frame or two, subtitles) and the container's own structure (a cluster's header).
constexpr std::int64_t kMostBytesBetweenPackets = std::int64_t{1} << 20;
// How many times a demuxer that gives nothing (it found no packet as far as it looks at once) is
// asked again for one packet: each time it reads on, within what a packet may take to read.
constexpr int kMostReadsForAPacket = 4096;

// The errors FFmpeg's decoders have logged in this process. Some conceal what they could not
// decode (the H.264 decoder paints over a broken slice) and give the frame unmarked: the error
// they log as they do is the only word of it. A reader decodes one video at a time, so every
// decoder error it logs is that video's. Each packet goes into the decoder with its number as
// the context's `opaque`, which FFmpeg hands to the thread that decodes it: an error logged on a
// codec context names its packet (0: one that cannot be told).
class DecoderErrorLog {
 public:
  static DecoderErrorLog& shared() {
    static DecoderErrorLog log;
    return log;
  }
  // The packets named by errors logged since the last call; `any` is set when there were any.
  std::vector<std::uintptr_t> take(bool& any) {
    std::lock_guard lock(mutex_);
    any = any_;
    any_ = false;
    return std::exchange(packets_, {});
  }

 private:
  DecoderErrorLog() { av_log_set_callback(&DecoderErrorLog::heard); }

  // The error concealment of the decoders that have it (H.264, MPEG-4 Part 2, MPEG-2) says what
  // it painted over as information, not as an error. It is the only word of damage whose slice
  // ended early without an error: the frame's own mark of it (its decode-error flags) is set on
  // the decoding thread's copy of the picture and reaches the frame given out only when no other
  // thread copied the picture first, so it comes and goes with the decoder's threads.
  static bool tellsConcealment(const char* format) {
    return format != nullptr && std::string_view(format).starts_with("concealing ");
  }

  static void heard(void* context, int level, const char* format, va_list arguments) {
    if (context != nullptr && (level <= AV_LOG_ERROR || (level <= AV_LOG_INFO && tellsConcealment(format)))) {
      const AVClass* type = *static_cast<const AVClass* const*>(context);
      const AVClassCategory category =
          type == nullptr ? AV_CLASS_CATEGORY_NA : type->get_category ? type->get_category(context) : type->category;
      if (category == AV_CLASS_CATEGORY_DECODER) {
        const auto packet = type == avcodec_get_class()
                                ? reinterpret_cast<std::uintptr_t>(static_cast<const AVCodecContext*>(context)->opaque)
                                : 0;
        DecoderErrorLog& log = shared();
        std::lock_guard lock(log.mutex_);
        log.any_ = true;
        if (packet != 0 && log.packets_.size() < 4096) log.packets_.push_back(packet);
      }
    }
    av_log_default_callback(context, level, format, arguments);
  }

  std::mutex mutex_;
  bool any_ = false;
  std::vector<std::uintptr_t> packets_;
};

// The decoder's own word that a frame is damaged: marked corrupt, or decoded with errors
// (concealed, missing references, slices lost).
bool isMarked(const AVFrame* frame) {
  return (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0;
}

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

bool hasMp4Box(const std::filesystem::path& path, std::string_view type);

FormatPtr openContainer(const std::filesystem::path& path, AVIOInterruptCB interrupt) {
  const AVInputFormat* container = probeContainer(path);
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) refuse("there is not enough memory to open it");
  // Set before the file is opened: its reads take their copy of the callback then.
  raw->interrupt_callback = interrupt;
  // Belt and braces: FFmpeg itself refuses any other demuxer or protocol the file might lead to.
  raw->format_whitelist = av_strdup(kVideoContainerList);
  raw->probesize = kProbeBytes;
  raw->max_analyze_duration = kAnalyzeMicroseconds;
  AVDictionary* options = fileOnlyOptions();
  const int rc = avformat_open_input(&raw, fileUrl(path).c_str(), container, &options);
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

// An MP4 box: where its contents begin and end, and its type.
struct Mp4Box {
  std::int64_t contents = 0;
  std::int64_t end = 0;
  std::array<char, 4> type{};
};

// The box at `at`, inside a parent ending at `limit`; nothing past the parent's end or the data.
std::optional<Mp4Box> readMp4Box(AVIOContext* io, std::int64_t at, std::int64_t limit) {
  if (at + 8 > limit || avio_seek(io, at, SEEK_SET) < 0) return std::nullopt;
  std::uint64_t size = avio_rb32(io);
  Mp4Box box;
  if (avio_read(io, reinterpret_cast<unsigned char*>(box.type.data()), 4) != 4) return std::nullopt;
  std::int64_t header = 8;
  if (size == 1) {
    size = avio_rb64(io);
    header = 16;
  } else if (size == 0) {
    size = static_cast<std::uint64_t>(limit - at);  // to the end of the file
  }
  if (avio_feof(io) || size < static_cast<std::uint64_t>(header) || size > static_cast<std::uint64_t>(limit - at))
    return std::nullopt;
  box.contents = at + header;
  box.end = at + static_cast<std::int64_t>(size);
  return box;
}

// Calls `visit` for the boxes from `begin` to `end` (a bounded number of them).
template <typename Visit>
void forEachMp4Box(AVIOContext* io, std::int64_t begin, std::int64_t end, Visit&& visit) {
  constexpr int kMostBoxes = 10000;
  std::int64_t at = begin;
  for (int i = 0; i < kMostBoxes; ++i) {
    const auto box = readMp4Box(io, at, end);
    if (!box) return;
    visit(*box);
    at = box->end;
  }
}

bool isMp4Type(const Mp4Box& box, std::string_view type) {
  return std::string_view(box.type.data(), box.type.size()) == type;
}

// Whether the file holds a top-level box of `type`.
bool hasMp4Box(const std::filesystem::path& path, std::string_view type) {
  AVIOContext* io = nullptr;
  AVDictionary* options = fileOnlyOptions();
  const int rc = avio_open2(&io, fileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return false;
  // Each top-level box in turn, the one the file was cut inside too (its size runs past the end).
  bool found = false;
  const std::int64_t size = avio_size(io);
  std::int64_t at = 0;
  for (int i = 0; i < 10000 && !found && at + 8 <= size && avio_seek(io, at, SEEK_SET) >= 0; ++i) {
    std::int64_t boxSize = avio_rb32(io);
    std::array<char, 4> boxType{};
    if (avio_read(io, reinterpret_cast<unsigned char*>(boxType.data()), 4) != 4) break;
    found = std::string_view(boxType.data(), boxType.size()) == type;
    if (boxSize == 1) boxSize = static_cast<std::int64_t>(avio_rb64(io));
    if (boxSize < 8) break;
    at += boxSize;
  }
  avio_closep(&io);
  return found;
}

// The most entries an edit list of the file's tracks holds, read from the box headers alone
// before the demuxer builds anything from them.
std::uint32_t mostEditListEntries(const std::filesystem::path& path) {
  AVIOContext* io = nullptr;
  AVDictionary* options = fileOnlyOptions();
  const int rc = avio_open2(&io, fileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return 0;
  std::uint32_t most = 0;
  const std::int64_t size = avio_size(io);
  const auto within = [&](std::string_view type, const Mp4Box& parent, auto&& then) {
    forEachMp4Box(io, parent.contents, parent.end, [&](const Mp4Box& box) {
      if (isMp4Type(box, type)) then(box);
    });
  };
  within("moov", Mp4Box{0, size, {}}, [&](const Mp4Box& moov) {
    within("trak", moov, [&](const Mp4Box& trak) {
      within("edts", trak, [&](const Mp4Box& edts) {
        within("elst", edts, [&](const Mp4Box& elst) {
          if (avio_seek(io, elst.contents + 4, SEEK_SET) >= 0) most = std::max(most, avio_rb32(io));
        });
      });
    });
  });
  avio_closep(&io);
  return most;
}

// An EBML variable-length number: an element's ID (its marker bit kept) or its size (the marker
// taken off; all ones is an unknown size, given as -1).
std::optional<std::int64_t> readEbmlNumber(AVIOContext* io, bool isSize) {
  const int first = avio_r8(io);
  if (avio_feof(io) || first == 0) return std::nullopt;
  int length = 1;
  while ((first & (0x80 >> (length - 1))) == 0) ++length;
  std::int64_t value = isSize ? first & (0xFF >> length) : first;
  bool allOnes = value == (0xFF >> length);
  for (int i = 1; i < length; ++i) {
    const int next = avio_r8(io);
    allOnes = allOnes && next == 0xFF;
    value = value << 8 | next;
  }
  if (avio_feof(io)) return std::nullopt;
  return isSize && allOnes ? -1 : value;
}

// Whether the file ends before the end its outermost element declares: a copy or a download
// that stopped there. Told for the formats whose outermost elements declare their sizes.
bool endsBeforeItsDeclaredEnd(const std::filesystem::path& path, std::string_view container) {
  AVIOContext* io = nullptr;
  AVDictionary* options = fileOnlyOptions();
  const int rc = avio_open2(&io, fileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return false;
  const std::int64_t size = avio_size(io);
  bool cut = false;
  if (container.starts_with("mov")) {
    // Each top-level box in turn; one that runs past the file's end was cut.
    std::int64_t at = 0;
    for (int i = 0; i < 10000 && at + 8 <= size && avio_seek(io, at, SEEK_SET) >= 0; ++i) {
      std::int64_t boxSize = avio_rb32(io);
      avio_skip(io, 4);
      if (boxSize == 1) boxSize = static_cast<std::int64_t>(avio_rb64(io));
      if (boxSize == 0) break;
      if (boxSize < 8 || at + boxSize > size) {
        cut = boxSize >= 8;
        break;
      }
      at += boxSize;
    }
  } else if (container == "avi") {
    std::int64_t at = 0;
    for (int i = 0; i < 10000 && at + 8 <= size && avio_seek(io, at, SEEK_SET) >= 0; ++i) {
      avio_skip(io, 4);
      const std::int64_t chunkEnd = at + 8 + avio_rl32(io);
      if (chunkEnd > size) {
        cut = true;
        break;
      }
      at = chunkEnd + (chunkEnd & 1);
    }
  } else if (container.starts_with("matroska")) {
    // The EBML header, then the Segment that holds everything else.
    const auto headerId = readEbmlNumber(io, false);
    const auto headerSize = readEbmlNumber(io, true);
    if (headerId == 0x1A45DFA3 && headerSize && *headerSize >= 0 && avio_skip(io, *headerSize) >= 0) {
      const auto segmentId = readEbmlNumber(io, false);
      const auto segmentSize = readEbmlNumber(io, true);
      cut = segmentId == 0x18538067 && segmentSize && *segmentSize >= 0 && avio_tell(io) + *segmentSize > size;
    }
  }
  avio_closep(&io);
  return cut;
}

// How the display matrix says the stored picture is shown: turned clockwise by a quarter turn or
// more, then mirrored left to right when the matrix mirrors.
struct DisplayTurn {
  int clockwise = 0;
  bool mirrored = false;
};

DisplayTurn displayTurn(const AVStream* stream) {
  const auto* side = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (side == nullptr) return {};
  std::array<int32_t, 9> matrix{};
  std::copy_n(side, matrix.size(), matrix.begin());
  DisplayTurn turn;
  // A mirroring matrix turns the picture's handedness: its determinant is negative. Its angle is
  // that of the matrix without the mirror, which would otherwise read as a half turn.
  turn.mirrored = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3] < 0;
  if (turn.mirrored) av_display_matrix_flip(matrix.data(), 1, 0);
  // The matrix holds the counter-clockwise angle; pictures are turned the other way to show.
  const double quarters = -av_display_rotation_get(matrix.data()) / 90.0;
  if (!std::isfinite(quarters)) return turn;
  // The nearest quarter turn. No camera writes other angles; one right between two (45 degrees)
  // is shown as the smaller turn, so tiles, frames and playback all follow one rule.
  double nearest = std::round(quarters);
  if (std::abs(std::abs(quarters - std::trunc(quarters)) - 0.5) < 1e-6) nearest = std::trunc(quarters);
  long quarter = std::lround(nearest) % 4;
  if (quarter < 0) quarter += 4;
  turn.clockwise = static_cast<int>(quarter * 90);
  return turn;
}

void mirrorLeftToRight(RasterImage& image) {
  auto* pixels = reinterpret_cast<std::uint32_t*>(image.rgba.data());
  for (int y = 0; y < image.height; ++y) {
    auto* line = pixels + static_cast<std::size_t>(y) * image.width;
    std::reverse(line, line + image.width);
  }
}

// Writes the RGBA picture of `size` at `source` (lines `stride` bytes apart) into `out`, turned
// clockwise by `quarter` quarter turns. `out` keeps its memory when it has room enough.
void turnInto(const std::uint8_t* source, int stride, PixelSize size, int quarter, RasterImage& out) {
  const int w = size.width;
  const int h = size.height;
  out.width = quarter % 2 == 0 ? w : h;
  out.height = quarter % 2 == 0 ? h : w;
  out.rgba.resize(out.byteCount());
  if (quarter == 0) {
    av_image_copy_plane(out.rgba.data(), w * 4, source, stride, w * 4, h);
    return;
  }
  auto* dst = reinterpret_cast<std::uint32_t*>(out.rgba.data());
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(source + static_cast<std::ptrdiff_t>(y) * stride);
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
      dst[static_cast<std::size_t>(oy) * out.width + ox] = line[x];
    }
  }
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
  RasterImage out;
  turnInto(image.rgba.data(), image.width * 4, {image.width, image.height}, quarter, out);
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
  // The scaler's picture, kept while its size stays. The scaler writes whole vectors: the lines
  // are aligned and padded as FFmpeg's own buffers are, never a picture's exact bytes (a 4 x 4
  // picture's last line would be written past its end), and the picture is copied out of it.
  struct ScaledPicture {
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    PixelSize size;
    ~ScaledPicture() { av_freep(&planes[0]); }
  } scaled;
  // A picture handed out and given back (see recycle), whose memory takes the next frame.
  RasterImage spare;
  AVStream* stream = nullptr;
  int streamIndex = -1;
  bool havePrevious = false;
  bool haveCurrent = false;
  bool drained = false;       // the last frame has been decoded (see decodeNext)
  bool decoderEnded = false;  // the decoder has given its last frame, to `held`
  // Frames out of the decoder whose verdict waits for frames decoded before them (see decodeNext).
  std::deque<std::unique_ptr<AVFrame, FrameCloser>> held;
  // The decoder gives interlaced frames: a field may come in a packet of its own.
  bool interlaced = false;
  bool flushing = false;     // the demuxer is at its end; the decoder is being drained
  // After a seek, packets are passed over until a keyframe: a demuxer that seeks by time stamps
  // alone lands anywhere, and some decoders would make pictures of what comes before it.
  bool awaitingKeyframe = false;
  // How long the video runs: its stream's stated length, checked against where its data ends;
  // no longer than its data holds frames. A file cut short keeps the length it states aside.
  double length = std::numeric_limits<double>::quiet_NaN();
  std::optional<double> statedLength;
  // The video packets read at the data's end (see findDataEnd) and at its start (see
  // sampleStartPackets): what a frame takes there.
  std::int64_t endPackets = 0;
  std::int64_t endPacketBytes = 0;
  VideoPacketSample startPackets;
  // The keyframes the container's own index lists (see noteIndexedKeyframes).
  std::vector<double> indexedKeyframes;
  // Where the video's clock jumps over time without a frame (see findClockJumps).
  std::vector<VideoTimeSpan> clockJumps;
  double frameInterval = 0.1;  // seconds between frames, as the stream's rate says
  DisplayTurn turn;
  // What the decoder's frames in flight take while it decodes (the ones it decodes into and
  // holds for reordering, and the two this reader keeps), reserved while the video is open.
  std::uint64_t decodingBytes = 0;
  // The presentation time of the last frame handed to a player, whose next frame follows it.
  std::int64_t handedPts = AV_NOPTS_VALUE;
  // Where the decoder met damaged data, and which frames decoded now it judges.
  VideoDamageTracker damage;
  // Packets in a row that gave no picture (failed, or swallowed): a stretch of bad data.
  int badPacketsInARow = 0;
  // The number the last packet went into the decoder with (see DecoderErrorLog).
  std::int64_t fileBytes = 0;
  std::uint64_t packetNumber = 0;
  std::int64_t lastSentPts = AV_NOPTS_VALUE;
  // The first frame's time: where the video's timeline starts (see findOrigin).
  std::optional<std::int64_t> origin;
  // Bad data skipped over while no verdict was trusted (see skipPastBadData): a frame asked for
  // in there was not judged, since in-order decoding might have decoded it.
  std::optional<std::pair<std::int64_t, std::int64_t>> unjudgedSkip;
  // The first video packet passed over since decoding started over, waiting for a keyframe.
  std::optional<std::int64_t> passedOverFrom;
  // What the demuxer may read before its read fails (see kMostBytesForAPacket), as a count of the
  // file's bytes read; the largest video packet so far widens it.
  std::int64_t readLimit = std::numeric_limits<std::int64_t>::max();
  std::int64_t largestPacket = 0;
  // Where the demuxer passed over part of the file (see PacketGapWatch): the latest time shown
  // before packets were lost, until decoding goes on at a keyframe after them.
  PacketGapWatch gaps;
  std::optional<std::int64_t> lostAfter;
  // The keyframe decoding goes on at after such a stretch, held while the decoder gives the frames
  // it holds from before it; then the stretch from `passingOver`'s first time up to its second
  // is passed over.
  std::unique_ptr<AVPacket, PacketCloser> resumePacket{av_packet_alloc()};
  bool resumeHeld = false;
  // The last read stopped in the middle of the file (see goOnPastUnreadable).
  bool stoppedInside = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> passingOver;

  static int readLimitReached(void* opaque) {
    const auto* self = static_cast<const Impl*>(opaque);
    return self->format && self->format->pb && self->format->pb->bytes_read > self->readLimit ? 1 : 0;
  }
  void limitReading(std::int64_t bytes) {
    readLimit = format && format->pb ? format->pb->bytes_read + std::max(bytes, 4 * largestPacket)
                                     : std::numeric_limits<std::int64_t>::max();
  }

  // Errors the decoder logged (see DecoderErrorLog) mark their packets' frames damaged; one
  // whose packet cannot be told, any of those it holds.
  void noteLoggedErrors() {
    bool any = false;
    const std::vector<std::uintptr_t> packets = DecoderErrorLog::shared().take(any);
    if (!any) return;
    bool told = false;
    for (const std::uintptr_t number : packets) {
      if (number == 0 || number > packetNumber) continue;
      damage.noteDamagedPacket(number);
      told = true;
    }
    if (!told) damage.noteError();
  }

  ~Impl() { sws_freeContext(scaler); }

  // The reasons are told in a person's words; the application names the file around them.
  [[noreturn]] static void fail(const std::string& what) { throw MediaError(what); }
  [[noreturn]] static void missing(const std::string& what) { throw VideoFrameMissingError(what); }

  static std::int64_t ptsOf(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  }
  static std::int64_t ptsOf(const AVPacket* packet) { return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts; }

  double secondsOf(std::int64_t pts) const {
    return static_cast<double>(pts - startTicks()) * av_q2d(stream->time_base);
  }

  // Decoding starts over: at the stream's start (every frame judged from there), after a seek,
  // or past bad data skipped over.
  void resetDecoding(bool atStreamStart = false, bool afterBadData = false) {
    avcodec_flush_buffers(decoder.get());
    damage.restart(atStreamStart, afterBadData);
    havePrevious = haveCurrent = drained = flushing = decoderEnded = false;
    held.clear();
    passedOverFrom.reset();
    awaitingKeyframe = true;
    badPacketsInARow = 0;
    av_frame_unref(previous.get());
    av_frame_unref(current.get());
  }

  std::int64_t startTicks() const {
    if (origin) return *origin;
    return stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  }

  std::int64_t ticksOf(double seconds) const {
    const double ticks = static_cast<double>(startTicks()) + seconds / av_q2d(stream->time_base);
    return static_cast<std::int64_t>(std::llround(std::clamp(ticks, -9.0e18, 9.0e18)));
  }

  // The ticks from one frame to the next, at the stream's rate.
  std::int64_t frameTicks() const { return std::max<std::int64_t>(ticksOf(frameInterval) - startTicks(), 1); }

  std::int64_t secondTicks() const { return static_cast<std::int64_t>(std::max(1.0, 1.0 / av_q2d(stream->time_base))); }

  // Seeks to a frame at or before `target` from which the decoder can start, `back` ticks before
  // it or further. Some demuxers (an MPEG transport stream's) land by time stamps alone, past the
  // keyframe the frames at the target need: the seek then goes back further, until the first
  // frame decoded is not later than the target or the seek is at the start. Gives how far back
  // it went, and whether that is the stream's start.
  struct SeekOutcome {
    std::int64_t back = 0;
    bool fromStart = false;
  };
  SeekOutcome seekBefore(std::int64_t target, std::int64_t back, const CancellationToken& token) {
    const std::int64_t second = secondTicks();
    for (;; back = back == 0 ? second : back * 4) {
      const bool fromStart = target - back < startTicks() - second;
      seekTo(fromStart ? startTicks() - second : target - back, fromStart);
      if (decodeNext(token) && ptsOf(current.get()) <= target) return {back, fromStart};
      if (fromStart) return {back, true};
    }
  }

  // A seek of the demuxer's, within what a seek may read (`mostBytes`): true when it landed.
  bool seekStream(std::int64_t timestamp, int flags, std::int64_t mostBytes = kMostBytesForASeek) {
    limitReading(mostBytes);
    forgetReadPosition();
    return av_seek_frame(format.get(), streamIndex, timestamp, flags) >= 0;
  }
  bool readLimitWasReached() const { return readLimitReached(const_cast<Impl*>(this)) != 0; }

  // What reading the next packet may read. A Matroska demuxer that meets data it cannot read
  // looks for its next cluster by the cluster's mark, a cheap scan of the bytes, and gives up
  // for good once it has given up: it may scan on to the file's end, so that a stretch of zeros
  // or garbage longer than a packet's bound costs only itself, cues or none.
  std::int64_t mostBytesForAPacket() const { return isMatroska() ? std::max(kMostBytesForAPacket, fileBytes) : kMostBytesForAPacket; }
  bool isMatroska() const { return std::string_view(format->iformat->name).starts_with("matroska"); }

  // What a seek towards a frame asked for may read. A Matroska file without cues (a browser's
  // recording, a recorder's that crashed) has an index only of the clusters read so far: its
  // demuxer seeks past them by reading on cluster by cluster up to the time, demuxing without
  // decoding, which reads what decoding on from where a shorter seek stopped would read, in a
  // fraction of the time. It finds the clusters by their own marks, so it reads garbage cheaply.
  // Opening the video and looking past bad data seek within the usual bound: they would read the
  // whole file of a long video.
  std::int64_t mostBytesForASeekToAFrame() const { return isMatroska() ? std::max(kMostBytesForASeek, fileBytes) : kMostBytesForASeek; }

  // Back to the file's first byte: a demuxer without an index (a transport stream's) that
  // cannot find a time in its data still starts from there.
  int seekToFileStart() {
    limitReading(kMostBytesForASeek);
    forgetReadPosition();
    int rc = avformat_seek_file(format.get(), streamIndex, std::numeric_limits<std::int64_t>::min(), 0, 0, 0);
    if (rc < 0) rc = av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE);
    return rc;
  }

  void seekTo(std::int64_t timestamp, bool toStart = false) {
    bool landed = seekStream(timestamp, AVSEEK_FLAG_BACKWARD, mostBytesForASeekToAFrame());
    // A seek that read all it may found nothing in what it read: a looser one would read as much.
    if (!landed && !readLimitWasReached())
      landed = seekStream(timestamp, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY, mostBytesForASeekToAFrame());
    if (!landed) {
      // Some files cannot seek at all; decoding again from the start still finds the frame.
      const int rc = seekToFileStart();
      if (rc < 0) fail("seeking failed (" + averrorText(rc) + ")");
      toStart = true;
    }
    unjudgedSkip.reset();
    resetDecoding(toStart);
  }

  // Reads the next packet of the video stream, within what a packet may take to read; false at
  // the end of the file's data (or of what can be read of it as packets; `stoppedInside` tells
  // when that is in the middle of the file).
  bool readVideoPacket(bool awaitKeyframe) {
    stoppedInside = false;
    limitReading(mostBytesForAPacket());
    for (int retries = 0;;) {
      const int rc = av_read_frame(format.get(), packet.get());
      // A demuxer that looked for its next packet as far as it looks at once (a transport
      // stream's resyncing through garbage) looks on, within what the packet may take to read.
      if (rc == AVERROR(EAGAIN) && !readLimitWasReached() && ++retries < kMostReadsForAPacket) continue;
      // The end of the file's data, data no demuxer can go on from (a file cut inside a block),
      // or more bytes than any packet takes with no packet in them: the good data ends there,
      // unless more of the file follows.
      if (rc == AVERROR_EOF || rc == AVERROR(EIO) || rc == AVERROR_INVALIDDATA || rc == AVERROR_EXIT ||
          rc == AVERROR(EAGAIN)) {
        const std::int64_t at = avio_tell(format->pb);
        stoppedInside = rc != AVERROR_EOF && fileBytes > 0 && at >= 0 && at + kLeastVideoFrameBytes < fileBytes;
        return false;
      }
      if (rc < 0) fail(averrorText(rc));
      if (packet->stream_index == streamIndex && !(awaitKeyframe && (packet->flags & AV_PKT_FLAG_KEY) == 0)) {
        largestPacket = std::max<std::int64_t>(largestPacket, packet->size);
        return true;
      }
      if (packet->stream_index == streamIndex && !passedOverFrom) passedOverFrom = ptsOf(packet.get());
      // A packet of another stream, or one passed over: the next may take as much to read.
      if (packet->stream_index == streamIndex) limitReading(mostBytesForAPacket());
      av_packet_unref(packet.get());
    }
  }

  // The demuxer stopped reading in the middle of the file, and the decoder has given every frame
  // from before: goes on where the file's data can be read again after what the demuxer could not
  // read (zeroed bytes, another file's), what lies between being damaged. A demuxer that finds
  // its packets by their own marks (a program or transport stream's) reads on from the first of
  // them after it; one that needs its index to find them again (Matroska's, which gives up for
  // good once it has given up, AVI's) seeks by time past the stretch. False when nothing after
  // it decodes: the damage runs to the end.
  bool goOnPastUnreadable(const CancellationToken& token) {
    const std::string_view container = format->iformat->name;
    if (!(container == "mpegts" || container == "mpeg")) return skipPastBadData(token);
    if (!readOnPastUnreadable()) return skipPastBadData(token);
    // The decoder, drained, takes packets again; the packet after the stretch tells the stretch
    // (see goOnAfterLostPackets).
    avcodec_flush_buffers(decoder.get());
    flushing = drained = false;
    return true;
  }

  // Finds where packets of the video can be read again after the byte where the demuxer stopped,
  // within a bounded number of reads of what a packet may take each, and reads on from there.
  bool readOnPastUnreadable() {
    const std::int64_t stoppedAt = avio_tell(format->pb);
    if (fileBytes <= 0 || stoppedAt < 0 || stoppedAt + kLeastVideoFrameBytes >= fileBytes) return false;
    const auto firstPacketFrom = [this](std::int64_t at) -> std::optional<std::int64_t> {
      if (!seekToByte(at)) return std::nullopt;
      for (int reads = 0; reads < kMostReadsForAPacket; ++reads) {
        const int rc = av_read_frame(format.get(), packet.get());
        if (rc == AVERROR(EAGAIN) && !readLimitWasReached()) continue;
        if (rc < 0) return std::nullopt;
        const std::int64_t position = packet->pos;
        const bool video = packet->stream_index == streamIndex;
        av_packet_unref(packet.get());
        if (video && position >= at) return position;
      }
      return std::nullopt;
    };
    const auto resumeAt = findReadableDataAfter(stoppedAt, fileBytes, kMostBytesForAPacket, firstPacketFrom);
    return resumeAt && seekToByte(*resumeAt);
  }

  // Reads on from byte `at` of the file, within what a packet may take to read; the packets read
  // before stay the gap watch's to compare with.
  bool seekToByte(std::int64_t at) {
    limitReading(kMostBytesForAPacket);
    return av_seek_frame(format.get(), -1, at, AVSEEK_FLAG_BYTE) >= 0;
  }

  void forgetReadPosition() {
    stoppedInside = false;
    gaps.restart();
    lostAfter.reset();
    av_packet_unref(resumePacket.get());
    resumeHeld = false;
    passingOver.reset();
  }

  // Whether the video packet just read goes into the decoder now. After a stretch of the file
  // whose packets were lost (see PacketGapWatch), decoding goes on at the next keyframe, as after
  // bad data skipped over, and the frames after the last one before the stretch up to it are
  // damaged: the packets up to that keyframe are passed over, and the keyframe waits while the
  // decoder gives the frames it holds from before the stretch.
  bool goOnAfterLostPackets() {
    const int heldBack = std::max(stream->codecpar->video_delay, decoder->has_b_frames);
    if (const auto lost = gaps.follows(packet->pos, packet->size, ptsOf(packet.get()), frameTicks(), heldBack); lost && !lostAfter)
      lostAfter = lost;
    if (!lostAfter) return true;
    if ((packet->flags & AV_PKT_FLAG_KEY) == 0 || ptsOf(packet.get()) == AV_NOPTS_VALUE) return false;
    passingOver = std::pair(*lostAfter + 1, ptsOf(packet.get()));
    lostAfter.reset();
    av_packet_move_ref(resumePacket.get(), packet.get());
    resumeHeld = true;
    flushing = true;
    avcodec_send_packet(decoder.get(), nullptr);
    return false;
  }

  // Decoding goes on past data skipped over from `from` up to the keyframe at `to`: what was
  // skipped is damaged, and decoding starts over there.
  void passOver(std::int64_t from, std::int64_t to) {
    const bool trusted = damage.trusted();
    damage.noteSkipped(from, to);
    const auto skipped = trusted ? std::nullopt : std::optional(std::pair(from, to));
    resetDecoding(false, true);
    unjudgedSkip = skipped;
  }

  // Whether decoding can start at the first keyframe at or after `timestamp`: a frame comes out
  // whole within a few packets of it. Gives the keyframe's time. Touches nothing of what decoding
  // found so far; the caller starts decoding over.
  std::optional<std::int64_t> decodableKeyframeAt(std::int64_t timestamp, const CancellationToken& token) {
    if (!seekStream(timestamp, 0)) return std::nullopt;
    avcodec_flush_buffers(decoder.get());
    decoder->opaque = nullptr;
    bool any = false;
    DecoderErrorLog::shared().take(any);
    std::optional<std::int64_t> keyframe;
    for (int packets = 0; packets < kProbePackets; ++packets) {
      token.throwIfCancelled();
      if (!readVideoPacket(!keyframe)) return std::nullopt;
      if (!keyframe) keyframe = ptsOf(packet.get());
      const bool broken = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      if (broken || (sent < 0 && sent != AVERROR(EAGAIN))) return std::nullopt;
      for (;;) {
        const int rc = avcodec_receive_frame(decoder.get(), incoming.get());
        DecoderErrorLog::shared().take(any);
        if (any) return std::nullopt;
        if (rc == AVERROR(EAGAIN)) break;
        if (rc < 0) return std::nullopt;
        const bool whole = !isMarked(incoming.get()) && ptsOf(incoming.get()) >= *keyframe;
        av_frame_unref(incoming.get());
        if (whole) return keyframe;
      }
    }
    return std::nullopt;
  }

  // Moves past a stretch of bad data: finds the first point after it that decodes (looking
  // ahead twice as far each time, then narrowing down between the last bad point and the first
  // good one) and goes on decoding from there; the stretch is noted damaged. False when nothing
  // decodes after it: its damage runs to the end of the data.
  bool skipPastBadData(const CancellationToken& token) {
    const std::int64_t from = lastSentPts != AV_NOPTS_VALUE ? lastSentPts : startTicks();
    const std::int64_t second = secondTicks();
    const double until = std::isfinite(length) ? length + 1.0 : 1.0e9;
    const std::int64_t end = ticksOf(until);
    std::int64_t bad = from;
    std::optional<std::int64_t> goodAt;
    std::optional<std::int64_t> keyframe;
    for (std::int64_t step = second; !keyframe && from + step <= end + step / 2; step *= 2) {
      const std::int64_t at = std::min(from + step, end);
      keyframe = decodableKeyframeAt(at, token);
      if (keyframe) {
        goodAt = at;
      } else {
        bad = at;
      }
      if (at == end) break;
    }
    const std::int64_t frameTicks = std::max<std::int64_t>(ticksOf(frameInterval) - startTicks(), 1);
    for (int narrowing = 0; goodAt && *goodAt - bad > frameTicks && narrowing < 24; ++narrowing) {
      const std::int64_t middle = bad + (*goodAt - bad) / 2;
      if (const auto earlier = decodableKeyframeAt(middle, token)) {
        goodAt = middle;
        keyframe = earlier;
      } else {
        bad = middle;
      }
    }
    const bool trusted = damage.trusted();
    damage.noteSkipped(from, keyframe);
    if (!trusted) unjudgedSkip = std::pair(from, keyframe.value_or(std::numeric_limits<std::int64_t>::max()));
    if (!keyframe) {
      drained = true;
      return false;
    }
    if (!seekStream(*keyframe, 0)) {
      drained = true;
      return false;
    }
    const auto skipped = unjudgedSkip;
    resetDecoding(false, true);
    unjudgedSkip = skipped;
    return true;
  }

  // A frame that comes out of the decoder with no time at all (an AVI's last frame with B-frames,
  // drained with no packet to take its decode time from) is shown a frame after the one before
  // (the last one held, else the one on show): frames come out in the order they are shown.
  void timeUntimedFrame() {
    if (ptsOf(incoming.get()) != AV_NOPTS_VALUE) return;
    const AVFrame* before = !held.empty() ? held.back().get() : haveCurrent ? current.get() : nullptr;
    if (before == nullptr || ptsOf(before) == AV_NOPTS_VALUE) return;
    incoming->best_effort_timestamp = ptsOf(before) + frameTicks();
  }

  // The packets from `from` up to the keyframe at `to`, which decoding starts from, were passed
  // over. At the stream's start, and after a seek of a container that seeks by its index of
  // keyframes, they are frames the file holds that no decoder can start from (a keyframe zeroed or
  // overwritten, the pictures it leads lost): at the start they are damaged; after a seek they
  // were not judged, and a frame asked for there is decoded from further back, where in-order
  // decoding meets them. A transport stream's seek lands anywhere, before a keyframe as well.
  void notePassedOver(std::int64_t from, std::int64_t to) {
    if (from == AV_NOPTS_VALUE || to == AV_NOPTS_VALUE || from >= to) return;
    if (damage.trusted()) {
      damage.noteSkipped(from, to);
    } else if (!unjudgedSkip && (indexListsEveryFrame() || std::string_view(format->iformat->name).starts_with("matroska"))) {
      unjudgedSkip = std::pair(from, to);
    }
  }

  // Decodes the next frame in presentation order into `current`; false at the end.
  bool decodeNext(const CancellationToken& token) {
    if (drained) return false;
    for (;;) {
      // A frame is decoded once its verdict is known: the frames decoded before it that it may be
      // predicted from have come out (see VideoDamageTracker::awaitsEarlierPackets), or will not
      // (the decoder is at its end, or in a stretch of bad data).
      if (!held.empty() && (decoderEnded || badPacketsInARow > kMostBadPacketsInARow || held.size() > kMostHeldFrames ||
                            !damage.awaitsEarlierPackets(ptsOf(held.front().get())))) {
        std::swap(previous, current);
        havePrevious = haveCurrent;
        av_frame_unref(current.get());
        av_frame_move_ref(current.get(), held.front().get());
        held.pop_front();
        haveCurrent = true;
        return true;
      }
      if (decoderEnded) {
        // Every frame from before a stretch the demuxer could not read, or before lost packets,
        // is out: decoding goes on past it.
        if (stoppedInside) {
          stoppedInside = false;
          decoderEnded = false;
          if (goOnPastUnreadable(token)) continue;
          drained = true;
          return false;
        }
        if (passingOver) {
          const auto [from, to] = *passingOver;
          passingOver.reset();
          passOver(from, to);
          continue;
        }
        drained = true;
        return false;
      }
      int rc = avcodec_receive_frame(decoder.get(), incoming.get());
      noteLoggedErrors();
      if (rc == 0) {
        badPacketsInARow = 0;
        timeUntimedFrame();
        damage.noteFrame(ptsOf(incoming.get()));
        if (isMarked(incoming.get())) damage.noteDamagedFrame(ptsOf(incoming.get()));
        if (incoming->interlaced_frame != 0) interlaced = true;
        held.emplace_back(av_frame_alloc());
        if (!held.back()) fail("there is not enough memory for the frame");
        av_frame_move_ref(held.back().get(), incoming.get());
        continue;
      }
      if (rc == AVERROR_EOF) {
        decoderEnded = true;
        continue;
      }
      if (rc != AVERROR(EAGAIN)) {
        // A packet the decoder could not make a picture of costs its frames (and those decoded
        // from them, up to the next keyframe), never the rest of the file.
        if (!isDecodeError(rc)) fail(averrorText(rc));
        damage.noteError();
        ++badPacketsInARow;
        continue;
      }
      token.throwIfCancelled();
      if (flushing) {
        // EAGAIN after the flush packet would loop forever; treat it as the end.
        decoderEnded = true;
        continue;
      }
      if (badPacketsInARow > kMostBadPacketsInARow) {
        if (!skipPastBadData(token)) return false;
        continue;
      }
      if (resumeHeld) {
        av_packet_move_ref(packet.get(), resumePacket.get());
        resumeHeld = false;
      } else if (!readVideoPacket(awaitingKeyframe)) {
        // What is decoded so far is all there is.
        flushing = true;
        avcodec_send_packet(decoder.get(), nullptr);
        continue;
      }
      if (!goOnAfterLostPackets()) {
        av_packet_unref(packet.get());
        continue;
      }
      if (awaitingKeyframe && passedOverFrom) notePassedOver(*passedOverFrom, ptsOf(packet.get()));
      awaitingKeyframe = false;
      // A packet the file ends inside holds part of a picture at most: its frame is lost with
      // the rest of the data, no frame of the file. One the demuxer found broken elsewhere is
      // damaged.
      const bool broken = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
      if (broken && avio_feof(format->pb)) {
        av_packet_unref(packet.get());
        continue;
      }
      const bool keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      lastSentPts = ptsOf(packet.get());
      damage.notePacket(++packetNumber, lastSentPts, keyframe,
                        keyframe && startsDecodingWhole(stream->codecpar, packet.get()),
                        packet->pts != AV_NOPTS_VALUE && packet->size > kMostPlaceholderBytes);
      if (broken) damage.noteDamagedPacket(packetNumber);
      decoder->opaque = reinterpret_cast<void*>(static_cast<std::uintptr_t>(packetNumber));
      rc = avcodec_send_packet(decoder.get(), packet.get());
      noteLoggedErrors();
      ++badPacketsInARow;  // until a frame comes out
      // Damaged packets are skipped like a player does; the next keyframe recovers.
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        if (!isDecodeError(rc)) {
          av_packet_unref(packet.get());
          fail(averrorText(rc));
        }
        damage.noteDamagedPacket(packetNumber);
      }
      av_packet_unref(packet.get());
    }
  }

  // True when decoding on from the current position reaches `target` passing at most one
  // keyframe, which a seek would jump to instead. Decoding on through the rest of one group of
  // pictures costs no more than a seek and what it decodes again, and keeps decoding where it is
  // judged: a seek to a keyframe that is no clean start judges nothing before the next one.
  bool canDecodeForwardTo(std::int64_t target) const {
    if (!haveCurrent) return false;
    const std::int64_t from = havePrevious ? ptsOf(previous.get()) : ptsOf(current.get());
    if (from == AV_NOPTS_VALUE || from > target) return false;
    if (drained) return true;
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    if (key == nullptr || key->timestamp <= ptsOf(current.get())) return true;
    const AVIndexEntry* before = avformat_index_get_entry_from_timestamp(stream, key->timestamp - 1, AVSEEK_FLAG_BACKWARD);
    return before != nullptr && before->timestamp <= ptsOf(current.get());
  }

  // The frame nearest `seconds`. With `judged`, one that decoding judges (see VideoDamageTracker):
  // decoding that started where it judges nothing yet starts again further back, so a frame
  // reached by a seek gets the verdict that decoding in order gives it.
  const AVFrame* nearestFrame(double seconds, const CancellationToken& token, bool judged = false) {
    const std::int64_t target = ticksOf(seconds);
    bool decodeOn = canDecodeForwardTo(target);
    std::int64_t back = 0;
    for (;;) {
      bool fromStart = false;
      if (!decodeOn) {
        const SeekOutcome outcome = seekBefore(target, back, token);
        back = outcome.back;
        fromStart = outcome.fromStart;
      }
      while (!(haveCurrent && ptsOf(current.get()) >= target)) {
        token.throwIfCancelled();
        if (!decodeNext(token)) break;
      }
      const AVFrame* frame = haveCurrent ? pickNearest(target) : nullptr;
      const bool skippedUnjudged = unjudgedSkip && target >= unjudgedSkip->first && target < unjudgedSkip->second;
      const bool answered = frame != nullptr && (!judged || (damage.judges(ptsOf(frame)) && !skippedUnjudged));
      if (answered || fromStart) break;
      decodeOn = false;
      back = back == 0 ? secondTicks() : back * 4;
    }
    if (!haveCurrent) missing(kVideoWithoutFrameReason);
    const std::int64_t currentPts = ptsOf(current.get());
    // The decoder ran dry before the time asked for. Past the video's last frame that is the
    // last frame; but when the index lists a packet after the last frame decoded, its data is
    // not in the file. An index entry's time is the packet's decode time, never later than
    // when it is shown, so it cannot make a frame that was decoded look missing.
    if (currentPts < target) {
      // Bad data to the end of the file: what is asked for there is damaged, not cut off.
      if (judged && damage.holdsTime(target)) throw VideoFrameDamagedError(fmt::format("its frame at {:.2f} s is damaged", seconds));
      const AVIndexEntry* listed =
          avformat_index_get_entry_from_timestamp(stream, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
      const double lastShown = secondsOf(currentPts);
      if (listed != nullptr && listed->timestamp > currentPts)
        missing(fmt::format("the file's data ends at {:.2f} s, before its frame at {:.2f} s", lastShown, seconds));
      // A file whose index went with its end (a Matroska file's cues are written last) lists
      // nothing there; its stated length still tells that frames should follow. Two frames'
      // time of slack covers a last frame shown until the very end.
      const double runsTo = statedLength.value_or(length);
      if (std::isfinite(runsTo) && seconds < runsTo && seconds > lastShown + 2 * frameInterval)
        missing(fmt::format("the file's data ends at {:.2f} s, before its frame at {:.2f} s", lastShown, seconds));
    }
    return pickNearest(target);
  }

  // Whether the frame of the time `target` is one whose packet gave no picture, so that the frame
  // nearest it that did come out, shown at `handed`, stands for another time. A frame's other
  // field may come in a packet of its own: in an interlaced video a packet without a picture is
  // no lost frame.
  bool lostItsFrame(std::int64_t target, std::int64_t handed) const {
    if (interlaced) return false;
    const auto apart = std::max<std::int64_t>(std::llround(0.75 * frameInterval / av_q2d(stream->time_base)), 1);
    return damage.lostFrameNearer(target, handed, apart);
  }

  // Of the last two frames decoded, the one nearer `target` (the earlier on a tie).
  const AVFrame* pickNearest(std::int64_t target) const {
    const std::int64_t currentPts = ptsOf(current.get());
    if (havePrevious && currentPts >= target) {
      const std::int64_t previousPts = ptsOf(previous.get());
      if (target - previousPts <= currentPts - target) return previous.get();
    }
    return current.get();
  }

  // Whether the container's index lists every frame of the stream (an MP4's sample tables, an
  // AVI's index), not only keyframes (Matroska's cues) or what has been read so far.
  bool indexListsEveryFrame() const {
    const std::string_view name = format->iformat->name;
    return name.starts_with("mov") || name == "avi";
  }

  // Decodes on as nearestFrame(seconds) would, up to the first frame at or past the time, while
  // nothing asks to stop: the frame a caller stepping through the video evenly wants next. A
  // request for that time then finds it decoded; one for another time decodes on or seeks as it
  // would have. What goes wrong here is left for the request that meets it: decoding starts over.
  void decodeAhead(double seconds, const std::function<bool()>& stop) {
    const std::int64_t target = ticksOf(seconds);
    try {
      if (!canDecodeForwardTo(target)) {
        if (stop()) return;
        seekBefore(target, 0, {});
      }
      while (!(haveCurrent && ptsOf(current.get()) >= target) && !stop()) {
        if (!decodeNext({})) break;
      }
    } catch (const std::exception&) {
      resetDecoding();
    }
  }

  // Holds what decoding frames for this box takes, from the process's decode budget, until the
  // video is closed: the decoder's frames stay in memory between requests too.
  void holdDecoding(int maxWidth, int maxHeight, const CancellationToken& token) {
    const int box = std::max(maxWidth, maxHeight);
    const PixelSize fitted = fitInside({stream->codecpar->width, stream->codecpar->height}, box, box);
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

  RasterImage convert(const AVFrame* frame, int maxWidth, int maxHeight) {
    const bool quarterTurn = turn.clockwise == 90 || turn.clockwise == 270;
    const PixelSize upright = quarterTurn ? PixelSize{frame->height, frame->width}
                                          : PixelSize{frame->width, frame->height};
    const PixelSize fitted = fitInside(upright, maxWidth, maxHeight);
    const PixelSize size = quarterTurn ? PixelSize{fitted.height, fitted.width} : fitted;
    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                  static_cast<AVPixelFormat>(frame->format), size.width,
                                  size.height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr) fail("unsupported pixel format");
    if (scaled.size != size) {
      av_freep(&scaled.planes[0]);
      scaled.size = {};
      if (av_image_alloc(scaled.planes, scaled.strides, size.width, size.height, AV_PIX_FMT_RGBA, 64) < 0)
        fail("there is not enough memory for the frame");
      scaled.size = size;
    }
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, scaled.planes, scaled.strides);
    RasterImage image = std::exchange(spare, RasterImage{});
    turnInto(scaled.planes[0], scaled.strides[0], size, turn.clockwise / 90, image);
    if (turn.mirrored) mirrorLeftToRight(image);
    return image;
  }

  // Where the video's data ends: the end of its last frame, read from the packets after its
  // last keyframe (demuxed, not decoded), and whether the file breaks off there (cut inside a
  // block). NaN when no packet of it can be read there.
  struct DataEnd {
    double seconds = std::numeric_limits<double>::quiet_NaN();
    bool brokenOff = false;
  };
  DataEnd findDataEnd(double stated) {
    DataEnd end;
    const double towards = std::isfinite(stated) ? stated : 1.0e9;
    if (!seekStream(ticksOf(towards), AVSEEK_FLAG_BACKWARD) && seekToFileStart() < 0) return end;
    std::int64_t last = AV_NOPTS_VALUE;
    for (int packets = 0; packets < kMostEndPackets; av_packet_unref(packet.get())) {
      limitReading(mostBytesForAPacket());
      const int rc = av_read_frame(format.get(), packet.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) {
        end.brokenOff = true;
        break;
      }
      if (packet->stream_index != streamIndex) continue;
      ++packets;
      // A packet the data breaks off inside is no frame of it.
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        end.brokenOff = true;
        continue;
      }
      ++endPackets;
      endPacketBytes += packet->size;
      const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (at != AV_NOPTS_VALUE) last = std::max(last == AV_NOPTS_VALUE ? at : last, at + std::max<std::int64_t>(packet->duration, 0));
      if (packets == kMostEndPackets) last = AV_NOPTS_VALUE;  // too far from the end to tell
    }
    av_packet_unref(packet.get());
    if (last != AV_NOPTS_VALUE) end.seconds = secondsOf(last);
    resetDecoding();
    return end;
  }

  // Where the video's data ends when its last group of pictures is too long to read through, or
  // a seek to its end finds nothing: the latest end of a video packet in the file's last bytes,
  // read from a byte position (demuxed, not decoded), a wider tail each time, up to what a seek
  // may read. NaN when no packet of the video is there.
  double dataEndInTheFileTail() {
    double end = std::numeric_limits<double>::quiet_NaN();
    if (fileBytes <= 0) return end;
    for (std::int64_t tail = kFirstTailBytes;; tail *= 4) {
      const std::int64_t from = std::max<std::int64_t>(fileBytes - tail, 0);
      std::int64_t last = AV_NOPTS_VALUE;
      if (seekToByte(from)) {
        limitReading(tail + kMostBytesForAPacket);
        for (int retries = 0; retries < kMostReadsForAPacket; av_packet_unref(packet.get())) {
          const int rc = av_read_frame(format.get(), packet.get());
          if (rc == AVERROR(EAGAIN) && !readLimitWasReached()) {
            ++retries;
            continue;
          }
          if (rc < 0) break;
          if (packet->stream_index != streamIndex || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0) continue;
          const std::int64_t at = ptsOf(packet.get());
          if (at != AV_NOPTS_VALUE) last = std::max(last == AV_NOPTS_VALUE ? at : last, at + std::max<std::int64_t>(packet->duration, 0));
        }
        av_packet_unref(packet.get());
      }
      if (last != AV_NOPTS_VALUE) {
        end = secondsOf(last);
        break;
      }
      if (from == 0 || tail >= kMostBytesForASeek) break;
    }
    resetDecoding();
    return end;
  }

  // The keyframes a Matroska file's index lists: its cues, read by the first seek (finding the
  // data's end), with the keyframes the demuxer met reading clusters where it has none. Either
  // way a list that runs without a hole from where it was read; other demuxers index what a seek
  // happened to land on.
  void noteIndexedKeyframes() {
    if (!std::string_view(format->iformat->name).starts_with("matroska")) return;
    const int listed = avformat_index_get_entries_count(stream);
    for (int i = 0; i < listed; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      if (entry != nullptr && (entry->flags & AVINDEX_KEYFRAME) != 0) indexedKeyframes.push_back(secondsOf(entry->timestamp));
    }
  }

  // Where the video's clock jumps: from the times of every frame where the index lists them all;
  // where it lists keyframes only, from the packets between the keyframes much further apart than
  // usual, read (not decoded) from the keyframe before to the one after.
  void findClockJumps() {
    if (indexListsEveryFrame()) {
      std::vector<double> times;
      const int listed = avformat_index_get_entries_count(stream);
      times.reserve(static_cast<std::size_t>(std::max(listed, 0)));
      for (int i = 0; i < listed; ++i) {
        if (const AVIndexEntry* entry = avformat_index_get_entry(stream, i)) times.push_back(secondsOf(entry->timestamp));
      }
      clockJumps = clockJumpsBetween(std::move(times), frameInterval);
      return;
    }
    clockJumps = clockJumpsAmongKeyframes(indexedKeyframes, frameInterval,
                                          [this](double from, double to) { return packetTimesBetween(from, to); });
    resetDecoding();
  }

  // The times of the video's packets from the keyframe at `from` up to the one at `to`, read in
  // one run of the file's bytes; nothing when the run is broken (a packet damaged or cut, a read
  // that fails, bytes between two packets more than a packet's and its neighbours' take): only
  // whole data tells a jump in the clock from data lost in between.
  std::vector<double> packetTimesBetween(double from, double to) {
    std::vector<double> times;
    if (!seekStream(ticksOf(from), AVSEEK_FLAG_BACKWARD)) return times;
    std::int64_t runEnd = -1;
    bool whole = false;
    for (int packets = 0; packets < kMostEndPackets; av_packet_unref(packet.get())) {
      limitReading(kMostBytesForAPacket);
      if (av_read_frame(format.get(), packet.get()) < 0) break;
      if (packet->stream_index != streamIndex) continue;
      ++packets;
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) break;
      if (runEnd >= 0 && packet->pos >= 0 && packet->pos - runEnd > std::max<std::int64_t>(kMostBytesBetweenPackets, 4 * largestPacket))
        break;
      if (packet->pos >= 0) runEnd = packet->pos + packet->size;
      const std::int64_t at = ptsOf(packet.get());
      if (at == AV_NOPTS_VALUE) continue;
      const double seconds = secondsOf(at);
      if (seconds >= to - frameInterval / 2) {
        whole = true;
        break;
      }
      times.push_back(seconds);
    }
    av_packet_unref(packet.get());
    if (!whole) times.clear();
    return times;
  }

  // What the first group of pictures of the video's data takes (demuxed, not decoded), where its
  // index does not list every frame: with the last group (see findDataEnd), a bound on how many
  // frames it holds. A group at each end, so that a steady video's two samples weigh their
  // keyframes alike.
  void sampleStartPackets() {
    if (indexListsEveryFrame() || seekToFileStart() < 0) return;
    for (int packets = 0; packets < kMostEndPackets; av_packet_unref(packet.get())) {
      limitReading(kMostBytesForAPacket);
      if (av_read_frame(format.get(), packet.get()) < 0) break;
      if (packet->stream_index != streamIndex || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0) continue;
      if (packets++ > 0 && (packet->flags & AV_PKT_FLAG_KEY) != 0) break;
      ++startPackets.packets;
      startPackets.bytes += packet->size;
    }
    av_packet_unref(packet.get());
    resetDecoding();
  }

  // How many frames the decoder holds back for reordering, as it finds decoding on for a while
  // (what a frame-threaded decoder tells only after some frames; reading the stream's parameters
  // decodes its first packets, which after a damaged start tell nothing).
  int framesHeldBack() {
    for (int frames = 0; frames < kFramesToLearnReordering && decodeNext({}); ++frames) {
    }
    return std::clamp(std::max(stream->codecpar->video_delay, decoder->has_b_frames), 0, kMostFramesHeldBack);
  }

  // Where the video's timeline starts: its first frame is shown at 0. A container that stores no
  // presentation times (AVI) gives its frames the decoder's guess from their decode times, which
  // with B-frames runs as many frames late as the decoder holds back for reordering, from the
  // first frame on; the stream's start then is the first frame's guessed time, so that each frame
  // is timed as the same video in any other container times it. Only the stream's own first
  // frame tells that: the first frame decoded after a damaged start (the decoder passing over
  // what it could not decode) is shown later in the video, and taking its time for the start
  // moved every frame of the file earlier by the stretch. There the start is the stream's, moved
  // by the frames the decoder holds back.
  void findOrigin() {
    // Of the containers read, only AVI stores no presentation times; the others' first frame is
    // shown at the stream's start, and their opening decodes nothing more for it.
    if (std::string_view(format->iformat->name) != "avi") return;
    seekTo(startTicks() - secondTicks(), true);
    try {
      if (decodeNext({}) && current->pts == AV_NOPTS_VALUE && current->best_effort_timestamp != AV_NOPTS_VALUE) {
        const std::int64_t streamStart = startTicks();
        const std::int64_t frame = frameTicks();
        const std::int64_t guessed = current->best_effort_timestamp;
        // The stream's first frame: no later than the frames the decoder holds back (and one more
        // for one that holds one more than it says), decoded whole.
        const std::int64_t heldBack = std::max(stream->codecpar->video_delay, decoder->has_b_frames);
        const bool streamsFirst = guessed - streamStart <= (heldBack + 1) * frame && !damage.holdsTime(guessed) &&
                                  !isMarked(current.get());
        const std::int64_t late = streamsFirst ? guessed - streamStart : framesHeldBack() * frame;
        if (late > 0) origin = streamStart + late;
      }
    } catch (const MediaError&) {
      // A first frame that cannot be decoded leaves the stream's own start; requests tell why.
    }
    seekTo(startTicks() - secondTicks(), true);
  }

  // The video's length: what its stream states, unless the data shows that to be wrong. A header
  // may state more than there is (a made-up frame count, a movie length of years, the length of an
  // audio track that runs on): the video then ends with its last frame, and nothing past it is
  // missing. Only a file that breaks off, or whose index lists frames past its data, keeps its
  // stated length, so that the frames it lost are told as lost.
  double checkedLength(double stated) {
    // An MP4's edit list may play its track more than once (a clip looped): the demuxer lists
    // every repeat's frames in the index, which then runs past the track's own stated length.
    if (indexListsEveryFrame()) {
      const int listed = avformat_index_get_entries_count(stream);
      const AVIndexEntry* last = listed > 0 ? avformat_index_get_entry(stream, listed - 1) : nullptr;
      if (last != nullptr) {
        const double listedEnd = secondsOf(last->timestamp) + frameInterval;
        if (!std::isfinite(stated) || listedEnd > stated + 2 * frameInterval) stated = listedEnd;
      }
    }
    // Where the index lists frames the data does not hold, the data is read up to there: the
    // frames it does hold tell the time its last one ends.
    const double listedPastTheData = firstListedFramePastTheData();
    const DataEnd end = findDataEnd(std::isfinite(listedPastTheData) && !(stated < listedPastTheData) ? listedPastTheData : stated);
    double dataEnd = std::isfinite(end.seconds) ? end.seconds : listedPastTheData;
    // A stated length the data's last group could not confirm is no length: the file's last bytes
    // tell where its data ends.
    if (!std::isfinite(dataEnd)) dataEnd = dataEndInTheFileTail();
    if (!std::isfinite(dataEnd)) return stated;
    if (!std::isfinite(stated) || stated <= dataEnd + 2 * frameInterval) return std::isfinite(stated) ? stated : dataEnd;
    // The data ends before the stated length. A file cut short (its data breaks off, its outermost
    // element runs past its end, its index lists frames its data does not hold) lost the rest,
    // which is told by the length it states; any other header merely claims more than there is.
    const int listed = avformat_index_get_entries_count(stream);
    const AVIndexEntry* lastListed = listed > 0 ? avformat_index_get_entry(stream, listed - 1) : nullptr;
    if (end.brokenOff || std::isfinite(listedPastTheData) || endsBeforeItsDeclaredEnd(path, format->iformat->name) ||
        (lastListed != nullptr && secondsOf(lastListed->timestamp) > dataEnd))
      statedLength = stated;
    return dataEnd;
  }

  // Where an index that lists every frame lists the first one whose data is not in the file (cut
  // before or inside it): by its decode time, which no frame decoded before it is shown after.
  // NaN when the file holds every frame listed.
  double firstListedFramePastTheData() const {
    if (!indexListsEveryFrame() || fileBytes <= 0) return std::numeric_limits<double>::quiet_NaN();
    const int listed = avformat_index_get_entries_count(stream);
    for (int i = 0; i < listed; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      if (entry != nullptr && entry->pos + entry->size > fileBytes) return secondsOf(entry->timestamp);
    }
    return std::numeric_limits<double>::quiet_NaN();
  }

  void open(int videosDecoding) {
    DecoderErrorLog::shared();
    format = openContainer(path, AVIOInterruptCB{&Impl::readLimitReached, this});
    fileBytes = avio_size(format->pb);
    if (format->nb_streams > kMostStreams)
      refuse(fmt::format("it holds {} streams, more than any camera writes", format->nb_streams));
    if (std::string_view(format->iformat->name).starts_with("mov")) {
      if (const auto entries = mostEditListEntries(path); entries > kMostEditListEntries)
        refuse(fmt::format("its edit list has {} entries, more than any video needs", entries));
    }
    const DecodeMemoryBudget& budget = DecodeMemoryBudget::shared();
    // The video stream is chosen from the header where it tells the streams; the others are left
    // out before anything is decoded, so reading the streams' parameters decodes this one only.
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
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
      rc = avformat_find_stream_info(format.get(), streamOptions.data());
    }
    for (auto*& options : streamOptions) av_dict_free(&options);
    if (rc < 0) refuse(averrorText(rc));

    const AVCodec* codec = nullptr;
    streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, index, -1, &codec, 0);
    if (streamIndex < 0 || codec == nullptr) refuse("it holds no video that can be decoded");
    stream = format->streams[streamIndex];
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

    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
      refuse("its video cannot be decoded");
    decoder->thread_count = threads;
    // A stream that grows its frames past the size they may have is cut off there.
    decoder->max_pixels = static_cast<std::int64_t>(
        std::max(pixelCount(parameters), budget.capacity() / (framesInFlight * 4)));
    decoder->pkt_timebase = stream->time_base;
    rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0) refuse("its video cannot be decoded (" + averrorText(rc) + ")");
    // Frame threads hold a packet each; FFmpeg's own choice (0) is one per core, up to its most.
    damage.setPacketsInFlight((threads == 0 ? kMaxDecoderThreads : threads) + 1);
    bool any = false;
    DecoderErrorLog::shared().take(any);  // what an earlier video's decoder logged
    // Only the chosen stream is demuxed into packets that matter; the others are skipped cheaply.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational rate = av_guess_frame_rate(format.get(), stream, nullptr);
    if (rate.num > 0 && rate.den > 0) frameInterval = av_q2d(av_inv_q(rate));
    length = checkedLength(statedVideoDuration(format.get(), stream));
    noteIndexedKeyframes();
    findClockJumps();
    sampleStartPackets();
    findOrigin();
    turn = displayTurn(stream);
  }
};

VideoDecoder::VideoDecoder(const std::filesystem::path& path, int videosDecoding) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->open(std::max(videosDecoding, 0));
}

VideoDecoder::~VideoDecoder() = default;

double VideoDecoder::durationSeconds() const { return impl_->length; }

std::optional<double> VideoDecoder::statedDurationSeconds() const { return impl_->statedLength; }

std::optional<std::int64_t> VideoDecoder::frameCount() const {
  const Impl& d = *impl_;
  const int listed = avformat_index_get_entries_count(d.stream);
  const VideoFrameCountFacts facts{.lengthSeconds = d.length,
                                   .frameIntervalSeconds = d.frameInterval,
                                   .listedFrames = d.indexListsEveryFrame() ? std::max(listed, 0) : 0,
                                   .fileBytes = d.fileBytes,
                                   .start = d.startPackets,
                                   .end = {d.endPackets, d.endPacketBytes},
                                   .clockJumpSeconds = totalSeconds(d.clockJumps)};
  if (!videoFrameCountKnown(facts)) return std::nullopt;
  return videoFramesHeld(facts);
}

std::vector<VideoTimeSpan> VideoDecoder::clockJumps() const { return impl_->clockJumps; }

PixelSize VideoDecoder::storedSize() const { return {impl_->stream->codecpar->width, impl_->stream->codecpar->height}; }

int VideoDecoder::rotationDegrees() const { return impl_->turn.clockwise; }

VideoCodec VideoDecoder::codec() const { return videoCodecOf(impl_->stream->codecpar->codec_id); }

RasterImage VideoDecoder::frameAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  maxWidth = std::max(maxWidth, 1);
  maxHeight = std::max(maxHeight, 1);
  const std::int64_t target = impl_->ticksOf(seconds);
  const auto damaged = [seconds] {
    return VideoFrameDamagedError(fmt::format("its frame at {:.2f} s is damaged", seconds));
  };
  // A stretch found damaged stays damaged: no decoding there again finds a frame of the video.
  if (impl_->damage.foundDamagedAt(target)) throw damaged();
  impl_->holdDecoding(maxWidth, maxHeight, token);
  const AVFrame* frame = impl_->nearestFrame(seconds, token, true);
  // A time whose frame the decoder made nothing of is damaged too: the frame nearest it that
  // did come out stands for another time.
  if (isMarked(frame) || impl_->damage.holdsTime(Impl::ptsOf(frame)) || impl_->damage.holdsTime(target) ||
      impl_->lostItsFrame(target, Impl::ptsOf(frame)))
    throw damaged();
  return impl_->convert(frame, maxWidth, maxHeight);
}

TimedFrame VideoDecoder::frameShownAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) {
  if (!std::isfinite(seconds)) seconds = 0;
  maxWidth = std::max(maxWidth, 1);
  maxHeight = std::max(maxHeight, 1);
  impl_->holdDecoding(maxWidth, maxHeight, token);
  Impl& d = *impl_;
  d.nearestFrame(seconds, token);
  // A player shows a frame from its time until the next one's: the frame shown at `seconds` is
  // the last that starts by then (half a tick of slack for the time's rounding), or the first
  // when the time comes before it. Decoding stopped at the first frame at or past the time, so
  // that one or the frame before it is the one.
  const double slack = av_q2d(d.stream->time_base) / 2;
  const bool currentStarted = d.secondsOf(Impl::ptsOf(d.current.get())) <= seconds + slack;
  const AVFrame* shown = currentStarted || !d.havePrevious ? d.current.get() : d.previous.get();
  d.handedPts = Impl::ptsOf(shown);
  return {d.convert(shown, maxWidth, maxHeight), d.secondsOf(d.handedPts)};
}

void VideoDecoder::recycle(RasterImage picture) { impl_->spare = std::move(picture); }

std::uint64_t VideoDecoder::packetsDecoded() const { return impl_->packetNumber; }

void VideoDecoder::decodeAhead(double seconds, const std::function<bool()>& stop) {
  if (std::isfinite(seconds)) impl_->decodeAhead(seconds, stop);
}

std::optional<TimedFrame> VideoDecoder::nextFrame(int maxWidth, int maxHeight, const CancellationToken& token) {
  maxWidth = std::max(maxWidth, 1);
  maxHeight = std::max(maxHeight, 1);
  impl_->holdDecoding(maxWidth, maxHeight, token);
  Impl& d = *impl_;
  // The frame after the last one handed may be decoded already (the seek stopped on it).
  const auto follows = [&d] {
    return d.haveCurrent && (d.handedPts == AV_NOPTS_VALUE || Impl::ptsOf(d.current.get()) > d.handedPts);
  };
  while (!follows()) {
    token.throwIfCancelled();
    if (!d.decodeNext(token)) return std::nullopt;
  }
  d.handedPts = Impl::ptsOf(d.current.get());
  return TimedFrame{d.convert(d.current.get(), maxWidth, maxHeight), d.secondsOf(d.handedPts)};
}

}  // namespace ot
