/*
 * Draws pictures that carry their own frame number, encodes them into a video with FFmpeg, and
 * then edits or damages the finished file in repeatable ways. Damage aimed at frames starts by
 * demuxing the file for each video packet's offset, size and time, and then changes bytes at those
 * places. Edits of container fields search the file's bytes for the box, chunk or element and
 * patch it, correcting enclosing sizes where the length changes. Seeded edits share one generator,
 * so a seed gives the same bytes on each run. decodeEveryFrame reads a file back and reports which
 * packets the decoder complained of; it does so through process-wide log state, so two calls must
 * not overlap.
 */
#include "app/media/tests/test_video.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/media/video/decoder_error_log.h"
#include "app/media/video/matroska_element_ids.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ot::testing {

namespace {

// The frame number is drawn as 10 blocks of 16 pixels, so the band is 160 pixels wide. Ten bits
// hold 0 to 1023: frame 1024 reads back as 0.
constexpr int kBandHeight = 24;
constexpr int kBlockWidth = 16;
constexpr int kBits = 10;

// A hash of the coordinates, so the same cell has the same grey in each run. The result lies
// between 40 and 215 (40 + 175), short of the pure black and white of the number band. The
// arithmetic is unsigned and wraps by design.
std::uint8_t noise(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<std::uint8_t>(40 + h % 176);
}

// The seed's next number, xorshift.
std::uint32_t nextSeeded(std::uint32_t& state) {
  // State 1 gives 270369 next. State 0 gives 0 for good, which is why the seeded bit flips put 1
  // in place of a zero seed.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// FFmpeg reports failure with negative codes. Zero and positive results pass, since some calls
// return a stream index or a byte count.
void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string("test video: ") + what + " failed");
}

// A file that cannot be opened gives an empty string rather than an error; the searches for
// headers then find nothing and throw.
std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The stream's state after the write also tells of an open that failed.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("test video: cannot write " + path.string());
}

// The bytes 00 00 01 2C give 300. The cast to unsigned char keeps a byte above 0x7F from being
// sign-extended into the higher bits, and at() throws when the four bytes run past the end.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// Writes the low `size` bytes of the value, highest first, and drops whatever lies above them: 300
// in 4 bytes is 00 00 01 2C.
std::string bigEndian(std::uint64_t value, int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int i = size - 1; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  return bytes;
}

// The order AVI headers use: 300 becomes 2C 01 00 00. The string keeps its length.
void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The first box of `type` among the boxes from `begin` to `end`: its offset, or npos.
std::size_t findBox(const std::string& bytes, std::size_t begin, std::size_t end, std::string_view type) {
  // Steps from one box to its next sibling by the size in its first four bytes, without going into
  // boxes. To search inside a box, the caller passes the range after its 8-byte header.
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::uint32_t size = bigEndian32(bytes, at);
    // A size counts the 8-byte header, so less than 8 is no plain size (0 and 1 have special
    // meanings in MP4). The search stops there; a step of 0 would loop for ever.
    if (size < 8) break;
    if (std::string_view(bytes).substr(at + 4, 4) == type) return at;
    at += size;
  }
  return std::string::npos;
}

// Grows the boxes at `parents` by `delta` bytes. The movie box is written after the frames'
// data, so what follows it holds no offsets that would move.
void growBoxes(std::string& bytes, std::initializer_list<std::size_t> parents, std::int64_t delta) {
  // A box's size counts all it contains, so the caller has to name each box around the change,
  // from moov inwards. Their headers lie before the changed bytes, so their offsets still hold
  // afterwards. A negative delta shrinks them.
  for (const std::size_t at : parents)
    bytes.replace(at, 4, bigEndian(static_cast<std::uint64_t>(bigEndian32(bytes, at) + delta), 4));
}

// Refuses a file whose index comes first: the sample tables hold absolute offsets of the frames'
// data, and a moov that changed length in front of mdat would make them all wrong.
std::size_t movieBox(const std::string& bytes) {
  const std::size_t moov = findBox(bytes, 0, bytes.size(), "moov");
  if (moov == std::string::npos || findBox(bytes, 0, moov, "mdat") == std::string::npos)
    throw std::runtime_error("test video: no movie box after the data");
  return moov;
}

}  // namespace

// The picture has three parts: the number band at the top left, a red patch of 48 by 24 pixels at
// the bottom left, and grey texture elsewhere. Red in one corner alone shows whether a picture was
// turned or mirrored.
RasterImage drawTestFrame(int width, int height, int index) {
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(image.byteCount());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      std::uint8_t r, g, b;
      // The band is tested first, so the number wins over the red patch in a picture low enough
      // for the two to meet.
      if (y < kBandHeight && x < kBits * kBlockWidth) {
        // The lowest bit is the leftmost block: index 5 (binary 101) makes blocks 0 and 2 white
        // and the others black.
        const bool bit = (index >> (x / kBlockWidth)) & 1;
        r = g = b = bit ? 255 : 0;
      } else if (y >= height - 24 && x < 48) {
        r = 255, g = 0, b = 0;
      } else {
        // Coarse 4-pixel texture cells that drift 2 pixels a frame.
        r = g = b = noise((x + 2 * index) / 4, y / 4);
      }
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return image;
}

// Samples one pixel in the middle of each block, at x = 8, 24 and so on to 152, and y = 12, away
// from edges that lossy coding blurs. The picture must be at least 153 by 13 pixels, which is not
// checked here. A flat picture has no number: it reads 0 for a grey up to 128 and 1023 above that.
int readFrameNumber(const RasterImage& image) {
  int number = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int x = bit * kBlockWidth + kBlockWidth / 2;
    const std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(kBandHeight / 2) * image.width + x) * 4;
    if ((p[0] + p[1] + p[2]) / 3 > 128) number |= 1 << bit;
  }
  return number;
}

// Two bytes differ by 255 at most, so 256 for unequal sizes exceeds any tolerance a caller can
// sensibly allow. Alpha is compared along with the colours, and 0 means the pictures are equal.
int largestDifference(const RasterImage& a, const RasterImage& b) {
  if (a.width != b.width || a.height != b.height) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) most = std::max(most, std::abs(a.rgba[i] - b.rgba[i]));
  return most;
}

// The limits are loose because coding and the change to YUV shift the colours; the texture's equal
// channels cannot meet them. The point must lie inside the picture.
bool isRedAt(const RasterImage& image, int x, int y) {
  const std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return p[0] > 180 && p[1] < 90 && p[2] < 90;
}

// The order of the steps matters: the encoders are opened before their parameters are copied to
// the streams, all streams exist before the header is written, and every packet is in before the
// trailer. A step that fails throws, which may leave a partly written file at `path`.
void writeTestVideo(const std::filesystem::path& path, const TestVideoSpec& spec) {
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics would flood the test logs
  AVFormatContext* raw = nullptr;
  check(avformat_alloc_output_context2(&raw, nullptr, spec.container.c_str(), path.c_str()), "output context");
  // The file is opened long after the context is made, so on an early failure there is no `pb` to
  // close yet.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(raw, [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  });
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.codec.c_str());
  if (!codec) throw std::runtime_error("test video: no encoder " + spec.codec);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> encoder(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  encoder->width = spec.width;
  encoder->height = spec.height;
  // One tick is one frame, so the time stamps given to the encoder are plain frame counts.
  encoder->time_base = AVRational{1, spec.fps};
  encoder->framerate = AVRational{spec.fps, 1};
  // Each encoder in its own pixel format: JPEG's full-range YUV, PNG's RGB.
  const AVPixelFormat pixelFormat = spec.codec == "mjpeg" ? AV_PIX_FMT_YUVJ420P
                                    : spec.codec == "png" ? AV_PIX_FMT_RGB24
                                                          : AV_PIX_FMT_YUV420P;
  encoder->pix_fmt = pixelFormat;
  encoder->gop_size = spec.gopSize;
  // libx264 takes its quality from crf and its finer settings from x264Params; maxBFrames and the
  // fixed quantiser below go to the other encoders.
  if (spec.codec == "libx264") {
    av_opt_set(encoder->priv_data, "preset", "superfast", 0);
    av_opt_set(encoder->priv_data, "crf", "20", 0);
    if (!spec.x264Params.empty()) av_opt_set(encoder->priv_data, "x264-params", spec.x264Params.c_str(), 0);
  } else {
    // x265 reports every encode on the error output.
    if (spec.codec == "libx265") {
      // The spec's parameters are joined on with a colon: "keyint=30" is passed as
      // "log-level=error:keyint=30".
      const std::string params = spec.x265Params.empty() ? "log-level=error" : "log-level=error:" + spec.x265Params;
      av_opt_set(encoder->priv_data, "x265-params", params.c_str(), 0);
    }
    encoder->max_b_frames = spec.maxBFrames;
    // Asks for a constant quantiser of 2 instead of a bit rate, so the pictures stay close to what
    // was drawn. global_quality is in lambda units, hence the factor.
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * 2;
  }
  // Containers such as MP4 and Matroska keep the codec's headers once, outside the packets. The
  // encoder has to know this before it is opened.
  if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* encoderOptions = nullptr;
  if (!spec.encoderOptions.empty()) check(av_dict_parse_string(&encoderOptions, spec.encoderOptions.c_str(), "=", ":", 0), "encoder options");
  const int opened = avcodec_open2(encoder.get(), codec, &encoderOptions);
  // Freed before the result is checked, because check throws and the dictionary has no owner that
  // would free it.
  av_dict_free(&encoderOptions);
  check(opened, "open encoder");
  std::vector<AVStream*> videoStreams;
  // A count of 0 or less still gives one track. All tracks describe the same encoder, and each
  // gets a copy of the same packets.
  for (int track = 0; track < std::max(spec.videoTrackCount, 1); ++track) {
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "parameters");
    stream->time_base = encoder->time_base;
    if (spec.displayRotationClockwise != 0 || spec.mirrored) {
      auto* matrix = reinterpret_cast<int32_t*>(
          av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
      // FFmpeg's setter takes the angle with the opposite sign of its getter; phones store a
      // portrait video as getter -90, which players turn a quarter clockwise.
      av_display_rotation_set(matrix, spec.displayRotationClockwise);
      // Pairs with the reversal of each picture's rows further down: without a rotation the two
      // cancel out, and a player that heeds the matrix shows the picture as it was drawn.
      if (spec.mirrored) av_display_matrix_flip(matrix, 1, 0);
    }
    videoStreams.push_back(stream);
  }
  AVStream* stream = videoStreams.front();
  // The start in frames: 2.5 s at 30 fps is 75, and -0.5 s is -15.
  const std::int64_t firstPts = std::llround(spec.startSeconds * spec.fps);
  // A made-up file's time stamps stay as they are written, below zero too.
  if (firstPts < 0) output->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  using CodecContext = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
  // Stays null without audio, and that is what the encoding of sound after the pictures tests for.
  CodecContext audio(nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); });
  AVStream* audioStream = nullptr;
  if (spec.withAudio) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) throw std::runtime_error("test video: no AAC encoder");
    audioStream = avformat_new_stream(output.get(), nullptr);
    audio.reset(avcodec_alloc_context3(aac));
    audio->sample_rate = 48000;
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = 96000;
    audio->time_base = AVRational{1, 48000};
    if (output->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(audio.get(), aac, nullptr), "open audio encoder");
    check(avcodec_parameters_from_context(audioStream->codecpar, audio.get()), "audio parameters");
    audioStream->time_base = audio->time_base;
  }
  check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  AVDictionary* options = nullptr;
  // With faststart the index ends up before the frames' data, and the functions here that change
  // the length of an MP4's movie box refuse such a file. A movflags entry in muxerOptions replaces
  // this one.
  if (spec.indexFirst) av_dict_set(&options, "movflags", "faststart", 0);
  if (!spec.muxerOptions.empty()) check(av_dict_parse_string(&options, spec.muxerOptions.c_str(), "=", ":", 0), "muxer options");
  // The muxer may choose other time bases for the streams here, which is why packets are rescaled
  // to the stream's time base when they are written and not before.
  const int header = avformat_write_header(output.get(), &options);
  av_dict_free(&options);
  check(header, "header");

  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->format = pixelFormat;
  frame->width = spec.width;
  frame->height = spec.height;
  check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  SwsContext* sws = sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGBA, spec.width, spec.height,
                                   pixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
  std::uint8_t* source[4] = {};
  int sourceStride[4] = {};
  check(av_image_alloc(source, sourceStride, spec.width, spec.height, AV_PIX_FMT_RGBA, 64), "source buffer");
  // av_image_alloc makes one block for all planes, so freeing the first pointer frees everything.
  // Being an object, it also runs when a later check throws.
  struct SourceFreed {
    std::uint8_t** plane;
    ~SourceFreed() { av_freep(plane); }
  } sourceFreed{&source[0]};
  // Takes out every packet that is ready. EAGAIN means the encoder wants another frame, and EOF
  // that it is empty after the flush; neither is a failure.
  auto drain = [&](bool flushing) {
    for (;;) {
      const int rc = avcodec_receive_packet(encoder.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "encode");
      // One frame, in the encoder's ticks, so it has to be set before the times are rescaled.
      if (packet->duration == 0) packet->duration = 1;
      // Frame 10 at 25 fps, for example, becomes 400 in a stream that counts milliseconds. All
      // tracks were set up alike, so the first one's time base serves for each.
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      for (AVStream* track : videoStreams) {
        // The interleaving writer takes over the reference it is given and leaves the packet
        // blank, so each track needs a clone. The coded data itself is shared, not copied.
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> copy(av_packet_clone(packet.get()),
                                                             [](AVPacket* p) { av_packet_free(&p); });
        copy->stream_index = track->index;
        check(av_interleaved_write_frame(output.get(), copy.get()), "write packet");
      }
      av_packet_unref(packet.get());
    }
    (void)flushing;
  };
  for (int i = 0; i < spec.frameCount; ++i) {
    // A solidGrey below 0 means no grey at all; the cast then gives a meaningless value, but it is
    // used only when `flat` is true, which requires 0 or more.
    const auto grey = static_cast<std::uint8_t>(spec.solidGrey);
    // With greyFrom 10, greyTo 20 and numberedFromFrame 15, frames 10 to 14 are grey and the
    // others numbered. A negative numberedFromFrame sets no such limit.
    const bool flat = spec.solidGrey >= 0 && (spec.numberedFromFrame < 0 || i < spec.numberedFromFrame) &&
                      i >= spec.greyFrom && i < spec.greyTo;
    RasterImage picture = flat ? RasterImage::filled(spec.width, spec.height, grey, grey, grey)
                                              : drawTestFrame(spec.width, spec.height, i);
    if (spec.mirrored) {
      // Reversed as whole 32-bit pixels: reversing single bytes would also swap the channels
      // within each pixel.
      auto* pixels = reinterpret_cast<std::uint32_t*>(picture.rgba.data());
      for (int y = 0; y < spec.height; ++y) std::reverse(pixels + y * spec.width, pixels + (y + 1) * spec.width);
    }
    // The encoder may still hold the buffer of a frame sent earlier. This makes a fresh one in
    // that case; otherwise drawing the next picture would change one not yet encoded.
    check(av_frame_make_writable(frame.get()), "writable frame");
    // The scaler reads whole vectors: its source lines are padded as FFmpeg's own buffers are.
    av_image_copy_plane(source[0], sourceStride[0], picture.rgba.data(), spec.width * 4, spec.width * 4, spec.height);
    sws_scale(sws, source, sourceStride, 0, spec.height, frame->data, frame->linesize);
    // From jumpAtFrame on, the times move by jumpSeconds while the drawn numbers run on: at 30 fps
    // with a jump of 2 s at frame 10, frame 10 gets firstPts + 70.
    frame->pts = firstPts + i + (spec.jumpAtFrame >= 0 && i >= spec.jumpAtFrame ? std::llround(spec.jumpSeconds * spec.fps) : 0);
    check(avcodec_send_frame(encoder.get(), frame.get()), "send frame");
    drain(false);
  }
  // A null frame ends the input. Encoders that reorder or look ahead still hold pictures here, and
  // without the flush the last ones would be missing.
  check(avcodec_send_frame(encoder.get(), nullptr), "flush");
  drain(true);
  sws_freeContext(sws);
  if (audio) {
    auto drainAudio = [&] {
      for (;;) {
        const int rc = avcodec_receive_packet(audio.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        check(rc, "encode audio");
        av_packet_rescale_ts(packet.get(), audio->time_base, audioStream->time_base);
        packet->stream_index = audioStream->index;
        check(av_interleaved_write_frame(output.get(), packet.get()), "write audio packet");
      }
    };
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> samples(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    samples->format = audio->sample_fmt;
    // The encoder sets its frame size when it is opened, and each frame sent has exactly that many
    // samples.
    samples->nb_samples = audio->frame_size;
    samples->sample_rate = audio->sample_rate;
    check(av_channel_layout_copy(&samples->ch_layout, &audio->ch_layout), "channel layout");
    check(av_frame_get_buffer(samples.get(), 0), "audio buffer");
    // The sound starts at the same second as the pictures, but counted in samples: 0.5 s is 24000.
    const std::int64_t first = std::llround(spec.startSeconds * audio->sample_rate);
    const std::int64_t total =
        static_cast<std::int64_t>(spec.frameCount) * audio->sample_rate / spec.fps +
        std::llround(spec.audioExtraSeconds * audio->sample_rate);
    // The sound is rounded up to whole frames. With 30 pictures at 30 fps the total is 48000
    // samples, which at 1024 a frame takes 47 frames, or 48128 samples.
    for (std::int64_t start = 0; start < total; start += audio->frame_size) {
      check(av_frame_make_writable(samples.get()), "writable audio frame");
      for (int c = 0; c < audio->ch_layout.nb_channels; ++c) {
        auto* data = reinterpret_cast<float*>(samples->data[c]);
        for (int i = 0; i < audio->frame_size; ++i) {
          // A 440 Hz tone at a fifth of full scale. Its phase comes from the sample's place in the
          // whole track, so the tone runs on without a break from frame to frame.
          data[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(start + i) / audio->sample_rate));
        }
      }
      samples->pts = first + start;
      check(avcodec_send_frame(audio.get(), samples.get()), "send audio frame");
      drainAudio();
    }
    check(avcodec_send_frame(audio.get(), nullptr), "flush audio");
    drainAudio();
  }
  // Writes out what the muxer still holds, and for MP4 the index. The file itself is closed by the
  // deleter of `output` on return.
  check(av_write_trailer(output.get()), "trailer");
}

namespace {

// Where the coded data of each video packet is in the file, in decode order, with the time it is
// shown at.
struct PacketPlace {
  // Offset from the start of the file, as the demuxer reports it.
  std::int64_t position = 0;
  int size = 0;
  double seconds = 0;
};

// Reads packets without decoding them. An entry's index is the frame number that the cutting and
// bit-flipping functions take, so with B-frames it differs from the number drawn in the picture.
std::vector<PacketPlace> videoPacketPlaces(const std::filesystem::path& path) {
  std::vector<PacketPlace> places;
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open video");
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(raw, [](AVFormatContext* c) {
    avformat_close_input(&c);
  });
  // A program stream names its streams only in its packets.
  check(avformat_find_stream_info(input.get(), nullptr), "stream info");
  // Of several video tracks one is chosen, and the packets of the others are not listed.
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  check(video, "video stream");
  const AVStream* stream = input->streams[video];
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  // The unref stands in the loop's step so that it also runs for the packets skipped with
  // continue.
  for (; av_read_frame(input.get(), packet.get()) >= 0; av_packet_unref(packet.get())) {
    // A negative position means the demuxer does not know where the packet came from, so there
    // would be nothing to overwrite.
    if (packet->stream_index != video || packet->pos < 0) continue;
    // Some containers, AVI among them, may give no presentation time; the decode time stands in
    // for it.
    const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    places.push_back({packet->pos, packet->size, static_cast<double>(at) * av_q2d(stream->time_base)});
  }
  return places;
}

}  // namespace

// Cuts at the packet's offset, so everything stored after it goes too: later frames, interleaved
// sound, and an index written at the end.
void cutTestVideoBeforeFrame(const std::filesystem::path& path, int frame) {
  const std::vector<PacketPlace> places = videoPacketPlaces(path);
  if (frame < 0 || static_cast<std::size_t>(frame) >= places.size())
    throw std::runtime_error("test video: no frame " + std::to_string(frame) + " to cut before");
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(places[static_cast<std::size_t>(frame)].position));
}

// Replaces a version 0 mvhd by a version 1 box, whose 64-bit duration can hold values that 32 bits
// cannot. The tracks' own durations stay as they were.
void setMp4MovieDuration(const std::filesystem::path& path, double seconds) {
  std::string bytes = readBytes(path);
  const std::size_t moov = movieBox(bytes);
  // The search starts 8 bytes in, after the header of moov, and ends where moov does.
  const std::size_t mvhd = findBox(bytes, moov + 8, moov + bigEndian32(bytes, moov), "mvhd");
  if (mvhd == std::string::npos || bytes.at(mvhd + 8) != 0) throw std::runtime_error("test video: no mvhd");
  // Version 1 holds 64-bit times: creation, modification, time scale (32 bits), duration.
  const std::uint32_t oldSize = bigEndian32(bytes, mvhd);
  // In version 0, the flags start at byte 9 of the box and the fields after the duration at byte
  // 28; both are carried over. Creation and modification times become 0. The time scale is set to
  // 1000, so 12.5 s is stored as 12500.
  std::string body = std::string(1, '\1') + bytes.substr(mvhd + 9, 3) + bigEndian(0, 8) + bigEndian(0, 8) +
                     bigEndian(1000, 4) + bigEndian(static_cast<std::uint64_t>(std::llround(seconds * 1000)), 8) +
                     bytes.substr(mvhd + 28, oldSize - 28);
  const std::string box = bigEndian(body.size() + 8, 4) + "mvhd" + body;
  bytes.replace(mvhd, oldSize, box);
  // Three fields go from 4 to 8 bytes, so the box and moov around it grow by 12.
  growBoxes(bytes, {moov}, static_cast<std::int64_t>(box.size()) - oldSize);
  writeBytes(path, bytes);
}

// Works on the file's first track. The old edit list is taken out before the new one goes in, and
// the sizes of moov and trak are corrected after each step.
void addMp4EditList(const std::filesystem::path& path, int entries) {
  std::string bytes = readBytes(path);
  const std::size_t moov = movieBox(bytes);
  const std::size_t trak = findBox(bytes, moov + 8, moov + bigEndian32(bytes, moov), "trak");
  if (trak == std::string::npos) throw std::runtime_error("test video: no track");
  const std::size_t tkhd = findBox(bytes, trak + 8, trak + bigEndian32(bytes, trak), "tkhd");
  if (tkhd == std::string::npos) throw std::runtime_error("test video: the track has no header");
  // The writer's own edit list (one entry) goes.
  if (const std::size_t old = findBox(bytes, trak + 8, trak + bigEndian32(bytes, trak), "edts"); old != std::string::npos) {
    const std::uint32_t size = bigEndian32(bytes, old);
    // Offsets after this point move. The tkhd offset found above still holds because that box
    // comes before edts in the track.
    bytes.erase(old, size);
    growBoxes(bytes, {moov, trak}, -static_cast<std::int64_t>(size));
  }
  // Four bytes of version and flags, all 0, then the number of entries.
  std::string list = bigEndian(0, 4) + bigEndian(static_cast<std::uint64_t>(entries), 4);
  // Each entry plays the whole track again.
  const std::size_t mvhd = findBox(bytes, moov + 8, moov + bigEndian32(bytes, moov), "mvhd");
  // Byte 24 is the duration in a version 0 mvhd. setMp4MovieDuration writes version 1, where it
  // lies elsewhere, so a file that needs both edits must get the edit list first.
  const std::uint32_t movieTicks = bigEndian32(bytes, mvhd + 24);
  // Each entry has 12 bytes: the length in movie ticks, the start in the media, 0, and the speed
  // as a 16.16 fixed-point number, where 1 << 16 is normal speed.
  for (int i = 0; i < entries; ++i) list += bigEndian(movieTicks, 4) + bigEndian(0, 4) + bigEndian(1 << 16, 4);
  // Built from the inside out, since each size counts its contents: 3 entries make a list of 44
  // bytes, an elst of 52 and an edts of 60.
  const std::string elst = bigEndian(list.size() + 8, 4) + "elst" + list;
  const std::string edts = bigEndian(elst.size() + 8, 4) + "edts" + elst;
  bytes.insert(tkhd + bigEndian32(bytes, tkhd), edts);
  growBoxes(bytes, {moov, trak}, static_cast<std::int64_t>(edts.size()));
  writeBytes(path, bytes);
}

// Overwrites the two counts and leaves the frames and any index alone, so the headers can claim
// more or fewer frames than the file has.
void setAviFrameCount(const std::filesystem::path& path, std::uint32_t frames) {
  std::string bytes = readBytes(path);
  const std::size_t avih = bytes.find("avih");
  std::size_t strh = bytes.find("strh");
  while (strh != std::string::npos && bytes.compare(strh + 8, 4, "vids") != 0) strh = bytes.find("strh", strh + 4);
  if (avih == std::string::npos || strh == std::string::npos) throw std::runtime_error("test video: no AVI headers");
  // The first 8 bytes skipped are the chunk's name and size; the field's offset within the chunk's
  // data follows.
  putLittleEndian32(bytes, avih + 8 + 16, frames);  // dwTotalFrames
  putLittleEndian32(bytes, strh + 8 + 32, frames);  // the stream's dwLength
  writeBytes(path, bytes);
}

// The value is stored as given, in ticks of the segment's time stamp scale and not in seconds.
void setMatroskaDuration(const std::filesystem::path& path, double value) {
  std::string bytes = readBytes(path);
  // Duration (0x4489) as an 8-byte float.
  const std::size_t at = bytes.find(std::string("\x44\x89\x88", 3));
  if (at == std::string::npos) throw std::runtime_error("test video: no Matroska Duration");
  std::uint64_t bits = 0;
  // Takes the double's bits as an integer, so bigEndian can write them highest byte first whatever
  // the machine's own order: 1.0 becomes 3F F0 and six zero bytes.
  std::memcpy(&bits, &value, sizeof bits);
  bytes.replace(at + 3, 8, bigEndian(bits, 8));
  writeBytes(path, bytes);
}

namespace {

// A Matroska element's ID as it is written.
std::string idBytes(std::int64_t id) {
  // A Matroska ID carries its own length marker in its top bits, so its value alone tells how many
  // bytes it takes: 0xF1 takes one, 0x4489 two.
  const int size = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  return bigEndian(static_cast<std::uint64_t>(id), size);
}

}  // namespace

// Puts an element of the same length, which readers skip, over the Cues. Nothing moves, so the
// segment's size and the positions stored elsewhere stay right.
void removeMatroskaCues(const std::filesystem::path& path) {
  std::string bytes = readBytes(path);
  // The Cues element at the top level of the segment, after the clusters; its size is written in
  // 8 bytes (0x01 and 7 more) or fewer.
  const std::size_t at = bytes.rfind(idBytes(matroska::kCuesId));
  if (at == std::string::npos || at + 5 > bytes.size()) throw std::runtime_error("test video: no Matroska Cues");
  const auto first = static_cast<unsigned char>(bytes[at + 4]);
  // The number of leading zero bits plus one is the length of the size field: 0x84 gives 1, 0x42
  // gives 2 and 0x01 gives 8.
  int length = 1;
  while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) ++length;
  // Takes off the marker bit and keeps the rest as the top of the value: 0x42 0x10 is (0x02 << 8)
  // + 0x10 = 528.
  std::uint64_t size = first & (0xFF >> length);
  for (int i = 1; i < length; ++i) size = size << 8 | static_cast<unsigned char>(bytes.at(at + 4 + static_cast<std::size_t>(i)));
  const std::size_t total = 4 + static_cast<std::size_t>(length) + static_cast<std::size_t>(size);
  if (at + total > bytes.size()) throw std::runtime_error("test video: the Cues run past the file's end");
  // A Void element of the same total size, its size written in 8 bytes.
  if (total < 9) throw std::runtime_error("test video: the Cues are too small to replace");
  // The Void's own header takes 9 bytes: one of ID, the 0x01 and seven of size. Cues of 100 bytes
  // thus become a header and 91 zero bytes.
  std::string filler = idBytes(matroska::kVoidId) + '\x01' + bigEndian(total - 9, 7) + std::string(total - 9, '\0');
  bytes.replace(at, total, filler);
  writeBytes(path, bytes);
}

void setMatroskaSegmentSizeUnknown(const std::filesystem::path& path) {
  std::string bytes = readBytes(path);
  // The Segment with its size in 8 bytes (0x01 and 7 more), as the muxer writes it.
  const std::size_t at = bytes.find(idBytes(matroska::kSegmentId) + '\x01');
  if (at == std::string::npos) throw std::runtime_error("test video: no Matroska Segment with an 8-byte size");
  // Matroska writes "unknown" as a size with all value bits set. The ID's 4 bytes and the 0x01
  // that gives the field's length stay, so the file keeps its length.
  bytes.replace(at + 5, 7, std::string(7, '\xFF'));
  writeBytes(path, bytes);
}

// Finds the entries by their byte pattern rather than by parsing the Cues, and checks the bytes
// around each 0xF1, since that value may also occur inside other data.
void shiftMatroskaCueClusterPositions(const std::filesystem::path& path, std::int64_t delta) {
  std::string bytes = readBytes(path);
  const std::size_t cues = bytes.rfind(idBytes(matroska::kCuesId));
  if (cues == std::string::npos) throw std::runtime_error("test video: no Matroska Cues");
  // Each CueClusterPosition (0xF1) with its size in one byte (0x80 | length) and its value.
  int moved = 0;
  for (std::size_t at = bytes.find('\xF1', cues); at != std::string::npos && at + 2 < bytes.size(); at = bytes.find('\xF1', at + 1)) {
    const auto sizeByte = static_cast<unsigned char>(bytes[at + 1]);
    // Accepts a one-byte size of 1 to 8, that is 0x81 to 0x88.
    if ((sizeByte & 0xF0) != 0x80 || (sizeByte & 0x0F) == 0 || (sizeByte & 0x0F) > 8) continue;
    // A position follows a CueTrackPositions' track number (0xF7, one byte of size, one of value).
    if (at < 3 || static_cast<unsigned char>(bytes[at - 3]) != 0xF7) continue;
    const int length = sizeByte & 0x0F;
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + 2 + static_cast<std::size_t>(i)));
    // A negative delta works through unsigned wrap-around: 500 and -100 give 400. A result below
    // zero wraps to a huge number, which the next check refuses in a field shorter than 8 bytes.
    const std::uint64_t shifted = value + static_cast<std::uint64_t>(delta);
    // The value must fit its old width, since a longer one would change the sizes of the elements
    // around it: 0xFFF0 + 0x20 needs a third byte. Fields of 8 bytes skip the test because a shift
    // by 64 bits is undefined.
    if (length < 8 && shifted >> (8 * length) != 0) throw std::runtime_error("test video: a moved cue does not fit");
    bytes.replace(at + 2, static_cast<std::size_t>(length), bigEndian(shifted, length));
    ++moved;
  }
  if (moved == 0) throw std::runtime_error("test video: no cue positions");
  writeBytes(path, bytes);
}

// The new clusters go at the end of the Segment, after the Cues if it has them, and its size grows
// to include them. It has to end with the file, or the appended bytes would not be inside it.
void appendEmptyMatroskaClusters(const std::filesystem::path& path, std::int64_t count) {
  std::string bytes = readBytes(path);
  // The Segment with its size in 8 bytes (0x01 and 7 more), as the muxer writes it, running to
  // the file's end.
  const std::size_t at = bytes.find(idBytes(matroska::kSegmentId) + '\x01');
  if (at == std::string::npos) throw std::runtime_error("test video: no Matroska Segment with an 8-byte size");
  std::uint64_t size = 0;
  for (std::size_t i = 5; i < 12; ++i) size = size << 8 | static_cast<unsigned char>(bytes.at(at + i));
  // The Segment's header is 12 bytes: 4 of ID and 8 of size. A Segment of unknown size fails this
  // test as well.
  if (at + 12 + size != bytes.size()) throw std::runtime_error("test video: the Segment does not end the file");
  // A cluster of 3 bytes: its Timestamp of one byte, 0.
  const std::string cluster = idBytes(matroska::kClusterId) + '\x83' + idBytes(matroska::kTimestampId) + std::string("\x81\x00", 2);
  bytes.replace(at + 5, 7, bigEndian(size + static_cast<std::uint64_t>(count) * cluster.size(), 7));
  bytes.reserve(bytes.size() + static_cast<std::size_t>(count) * cluster.size());
  for (std::int64_t i = 0; i < count; ++i) bytes += cluster;
  writeBytes(path, bytes);
}

namespace {

// Writes over the whole data of every video packet shown from `fromSeconds` up to `toSeconds`
// with the bytes `next` gives.
template <typename Next>
void overwritePackets(const std::filesystem::path& path, double fromSeconds, double toSeconds, Next&& next) {
  // Opened for reading and writing, so the file is changed in place and not emptied.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  bool any = false;
  std::string bytes;
  // The list of packets is complete before the first write, so the damage cannot affect where
  // later frames are found.
  for (const PacketPlace& place : videoPacketPlaces(path)) {
    // The range includes its start and leaves out its end: 1 s to 2 s at 25 fps takes frames 25 to
    // 49. The small tolerance absorbs rounding in times computed from the time base.
    if (place.seconds < fromSeconds - 1e-9 || place.seconds >= toSeconds - 1e-9) continue;
    bytes.resize(static_cast<std::size_t>(place.size));
    for (char& c : bytes) c = static_cast<char>(next());
    file.seekp(place.position);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    any = true;
  }
  if (!any) throw std::runtime_error("test video: no frames to overwrite there");
  if (!file) throw std::runtime_error("test video: cannot write " + path.string());
}

}  // namespace

// Zeroes just the video packets' data; the container's structure and the sound between them stay
// readable.
void zeroTestVideo(const std::filesystem::path& path, double fromSeconds, double toSeconds) {
  overwritePackets(path, fromSeconds, toSeconds, [] { return 0; });
}

namespace {

// The next of a seeded run of random bytes.
int randomByte(std::uint32_t& state) { return static_cast<int>(nextSeeded(state) & 0xFF); }

// Writes over every byte of the file from where the first video frame shown at `fromSeconds` or
// later is stored to the end of the last one shown before `toSeconds` with the bytes `next` gives.
template <typename Next>
void overwriteBytes(const std::filesystem::path& path, double fromSeconds, double toSeconds, Next&& next) {
  // Display order differs from storage order, so the stretch runs from the lowest start to the
  // highest end. Packets at 1000 (200 bytes) and 1500 (100 bytes) give 1000 to 1600, with the 300
  // bytes between them included.
  std::int64_t begin = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = -1;
  for (const PacketPlace& place : videoPacketPlaces(path)) {
    if (place.seconds < fromSeconds - 1e-9 || place.seconds >= toSeconds - 1e-9) continue;
    begin = std::min(begin, place.position);
    end = std::max(end, place.position + place.size);
  }
  if (end < 0) throw std::runtime_error("test video: no frames to overwrite there");
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes(static_cast<std::size_t>(end - begin), '\0');
  for (char& c : bytes) c = static_cast<char>(next());
  file.seekp(begin);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("test video: cannot write " + path.string());
}

}  // namespace

// Unlike zeroTestVideo, this also wipes what lies between the frames, such as sound and the
// container's own headers.
void zeroTestVideoBytes(const std::filesystem::path& path, double fromSeconds, double toSeconds) {
  overwriteBytes(path, fromSeconds, toSeconds, [] { return 0; });
}

// The state is captured by reference, so the random run continues from byte to byte instead of
// starting again at the seed.
void randomizeTestVideoBytes(const std::filesystem::path& path, double fromSeconds, double toSeconds, std::uint32_t seed) {
  std::uint32_t state = seed;
  overwriteBytes(path, fromSeconds, toSeconds, [&state] { return randomByte(state); });
}

// The random counterpart of zeroTestVideo: noise goes into the video packets and nowhere else.
void garbleTestVideo(const std::filesystem::path& path, double fromSeconds, double toSeconds, std::uint32_t seed) {
  std::uint32_t state = seed;
  overwritePackets(path, fromSeconds, toSeconds, [&state] { return randomByte(state); });
}

namespace {

// Flips bits in the coded data of each of the video frames `frames` (numbers in decode order):
// `choose(frame, size)` gives the byte's offset in the frame's data of `size` bytes, and the
// bits' mask.
template <typename Choose>
void flipBitsInFrames(const std::filesystem::path& path, const std::vector<int>& frames, Choose&& choose) {
  // Both callers choose the same bit for the same frame and size, so a frame listed twice is
  // flipped back to what it was.
  const std::vector<PacketPlace> places = videoPacketPlaces(path);
  std::string bytes = readBytes(path);
  for (const int frame : frames) {
    if (frame < 0 || static_cast<std::size_t>(frame) >= places.size())
      throw std::runtime_error("test video: no frame " + std::to_string(frame) + " to change");
    const PacketPlace& place = places[static_cast<std::size_t>(frame)];
    const auto [offset, mask] = choose(frame, place.size);
    bytes.at(static_cast<std::size_t>(place.position + offset)) ^= static_cast<char>(mask);
  }
  writeBytes(path, bytes);
}

}  // namespace

void flipBitInTestVideoFrames(const std::filesystem::path& path, const std::vector<int>& frames) {
  // One bit of the byte in the middle: offset 500 in a frame of 1001 bytes. A second call with the
  // same frames restores the file.
  flipBitsInFrames(path, frames, [](int, int size) { return std::pair(size / 2, 0x10); });
}

// Picks `count` different frames, sorted, and returns them so the test knows what was damaged.
// Frame 0 is left out, so there must be more packets than `count`; with fewer, the search for
// unused numbers would not end.
std::vector<int> flipSeededBitsInTestVideo(const std::filesystem::path& path, int count, std::uint32_t seed) {
  const std::size_t packets = videoPacketPlaces(path).size();
  if (count < 0 || static_cast<std::size_t>(count) >= packets)
    throw std::runtime_error("test video: fewer than " + std::to_string(count + 1) + " frames to change");
  std::uint32_t state = seed == 0 ? 1 : seed;
  std::vector<int> frames;
  while (frames.size() < static_cast<std::size_t>(count)) {
    // With 10 packets this gives 1 to 9.
    const int frame = 1 + static_cast<int>(nextSeeded(state) % (packets - 1));
    if (std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
  }
  std::sort(frames.begin(), frames.end());
  flipSeededBitsInTestVideoFrames(path, frames, seed);
  return frames;
}

void flipSeededBitsInTestVideoFrames(const std::filesystem::path& path, const std::vector<int>& frames, std::uint32_t seed) {
  flipBitsInFrames(path, frames, [seed](int frame, int size) {
    // Each frame gets a state of its own from the seed and its number, so its flipped bit does not
    // depend on which other frames are listed.
    std::uint32_t state = (seed == 0 ? 1 : seed) ^ (static_cast<std::uint32_t>(frame) * 2654435761u);
    if (state == 0) state = 1;
    const auto half = static_cast<std::uint32_t>(std::max(size / 2, 1));
    // The offset falls in the middle half of the data: for 1000 bytes, from 250 to 749. The start
    // of the frame, where its headers are, is spared.
    const int offset = size / 4 + static_cast<int>(nextSeeded(state) % half);
    return std::pair(offset, 1 << (nextSeeded(state) % 8));
  });
}

namespace {

// The packets a decoder logged errors for while decodeEveryFrame runs: each goes in with its
// number (from 1) as the context's `opaque`, which the decoder's threads carry. What is logged
// there is the damage the test made, kept out of the test's log.
std::vector<int>* toldByLog = nullptr;

// Stands in for FFmpeg's log output and prints nothing. It notes the current packet for errors,
// and for the messages about concealed damage, which come at the lower info level.
void hearDecoder(void* context, int level, const char* format, va_list) {
  const bool concealed = format != nullptr && std::string_view(format).starts_with("concealing ");
  if (toldByLog != nullptr && context != nullptr && (level <= AV_LOG_ERROR || (level <= AV_LOG_INFO && concealed))) {
    // An FFmpeg logging context starts with a pointer to its class. Only if that is the codec
    // class may the context be read as an AVCodecContext; demuxers and scalers log here too.
    const AVClass* type = *static_cast<const AVClass* const*>(context);
    if (type == avcodec_get_class()) {
      const auto packet = reinterpret_cast<std::uintptr_t>(static_cast<const AVCodecContext*>(context)->opaque);
      // 0 means no packet has been sent yet. Numbers go in counted from 1 and are noted counted
      // from 0.
      if (packet != 0) toldByLog->push_back(static_cast<int>(packet) - 1);
    }
  }
}

}  // namespace

// Gives the raw planes of each frame at its display number, with gaps left empty, and the
// decode-order numbers of the packets reported as damaged.
DecodedFrames decodeEveryFrame(const std::filesystem::path& path, int fps) {
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open video");
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(raw, [](AVFormatContext* c) {
    avformat_close_input(&c);
  });
  check(avformat_find_stream_info(input.get(), nullptr), "stream info");
  const AVCodec* codec = nullptr;
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  check(video, "video stream");
  const AVStream* stream = input->streams[video];
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder parameters");
  // With a single thread, a message belongs to the packet just sent, and the list behind toldByLog
  // needs no lock.
  decoder->thread_count = 1;
  decoder->pkt_timebase = stream->time_base;
  decoder->err_recognition |= strictErrorChecks(codec->id);
  check(avcodec_open2(decoder.get(), codec, nullptr), "open decoder");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  DecodedFrames decoded;
  std::vector<std::optional<std::string>>& frames = decoded.frames;
  std::vector<int> told;
  // The pointer is set before the callback is installed and cleared after it is removed, so the
  // callback cannot meet a list that is gone. The restoring object does this on a throw as well.
  toldByLog = &told;
  av_log_set_callback(hearDecoder);
  struct LogRestored {
    ~LogRestored() {
      av_log_set_callback(av_log_default_callback);
      toldByLog = nullptr;
    }
  } logRestored;
  std::optional<std::int64_t> first;
  long number = -1;
  const auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      // The number stored with the packet comes back on the frame made from it, even after
      // reordering, so the damage is put down to the right packet.
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0)
        told.push_back(static_cast<int>(frame->reordered_opaque) - 1);
      // A frame given no time (an AVI's last, flushed out) follows the one before.
      const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      if (pts == AV_NOPTS_VALUE) {
        ++number;
      } else {
        if (!first) first = pts;
        // Counted from the first frame received, so a start other than 0 makes no difference. At
        // 30 fps with millisecond ticks, 67 ms gives 2.01 and so frame 2.
        number = std::lround(static_cast<double>(pts - *first) * av_q2d(stream->time_base) * fps);
      }
      // Frames timed before the first are dropped. The upper limit keeps a damaged time stamp from
      // asking for a huge list.
      if (number >= 0 && number < 1 << 20) {
        if (static_cast<std::size_t>(number) >= frames.size()) frames.resize(static_cast<std::size_t>(number) + 1);
        // A second frame with the same number replaces the first.
        std::string& planes = frames[static_cast<std::size_t>(number)].emplace();
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
          const int shift = plane == 1 || plane == 2 ? layout->log2_chroma_h : 0;
          // Rounded up, as chroma planes are for odd sizes: 135 lines at half height make 68 rows.
          const int rows = (frame->height + (1 << shift) - 1) >> shift;
          // The bytes of picture in a row, without the padding that linesize includes, whose
          // content could make equal frames compare unequal.
          const int width = av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), frame->width, plane);
          for (int row = 0; row < rows; ++row)
            planes.append(reinterpret_cast<const char*>(frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane]),
                          static_cast<std::size_t>(width));
        }
      }
      av_frame_unref(frame.get());
    }
  };
  int sent = 0;
  for (; av_read_frame(input.get(), packet.get()) >= 0; av_packet_unref(packet.get())) {
    if (packet->stream_index != video) continue;
    ++sent;
    // Both must be set before the packet is sent: `opaque` is what the log callback reads, and
    // reordered_opaque travels with the frame.
    decoder->opaque = reinterpret_cast<void*>(static_cast<std::uintptr_t>(sent));
    decoder->reordered_opaque = sent;
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0) told.push_back(sent - 1);
    receive();
  }
  // Flushes the frames still held back. `opaque` keeps the last packet's number, so messages
  // during the flush count for that packet.
  avcodec_send_packet(decoder.get(), nullptr);
  receive();
  // One packet can be noted by the log, by the frame's flags and by a failed send; each is
  // reported once.
  std::sort(told.begin(), told.end());
  told.erase(std::unique(told.begin(), told.end()), told.end());
  for (const int packet : told)
    if (packet >= 0) decoded.toldDamaged.push_back(packet);
  return decoded;
}

// Chooses the frame by display time, not by its place in decode order, and changes the first one
// within a microsecond. The same call again undoes the change.
void flipBitsInTestVideoFrameShownAt(const std::filesystem::path& path, double seconds, int offset, std::uint8_t mask) {
  std::string bytes = readBytes(path);
  for (const PacketPlace& place : videoPacketPlaces(path)) {
    if (std::abs(place.seconds - seconds) > 1e-6) continue;
    if (offset < 0 || offset >= place.size) throw std::runtime_error("test video: the frame's data is shorter");
    bytes.at(static_cast<std::size_t>(place.position + offset)) ^= static_cast<char>(mask);
    writeBytes(path, bytes);
    return;
  }
  throw std::runtime_error("test video: no frame shown at " + std::to_string(seconds) + " s");
}

// Counts the top-level moof boxes from 1. The noise starts at the box's own size and type, so a
// reader may no longer recognise it, and a count longer than the box runs on into what follows.
void overwriteMp4FragmentHeader(const std::filesystem::path& path, int fragment, std::size_t count, std::uint32_t seed) {
  std::string bytes = readBytes(path);
  int seen = 0;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const std::uint32_t size = bigEndian32(bytes, at);
    if (size < 8) break;
    if (std::string_view(bytes).substr(at + 4, 4) == "moof" && ++seen == fragment) {
      std::uint32_t state = seed;
      for (std::size_t i = 0; i < count && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(randomByte(state));
      writeBytes(path, bytes);
      return;
    }
    at += size;
  }
  throw std::runtime_error("test video: no fragment " + std::to_string(fragment));
}

void appendRandomBytes(const std::filesystem::path& path, std::uint64_t count, std::uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  std::string block(1 << 20, '\0');
  std::uint32_t state = seed;
  for (std::uint64_t written = 0; written < count;) {
    for (char& c : block) c = static_cast<char>(randomByte(state));
    // The last block may be written in part: 1.5 MiB goes out as 1 MiB and then half of the next
    // block.
    const std::uint64_t now = std::min<std::uint64_t>(block.size(), count - written);
    out.write(block.data(), static_cast<std::streamsize>(now));
    written += now;
  }
  if (!out) throw std::runtime_error("test video: cannot append to " + path.string());
}

// Changes the middle half of each frame's data, 250 to 749 of 1000 bytes. The noise depends on the
// byte's index and the packet's position, so the same file gets the same damage without a seed.
void damageTestVideo(const std::filesystem::path& path, double fromSeconds, double toSeconds) {
  std::vector<PacketPlace> stretches;
  for (const PacketPlace& place : videoPacketPlaces(path))
    if (place.seconds >= fromSeconds - 1e-9 && place.seconds < toSeconds - 1e-9) stretches.push_back(place);
  if (stretches.empty()) throw std::runtime_error("test video: no frames to damage there");
  std::string bytes = readBytes(path);
  for (const auto& [position, size, seconds] : stretches) {
    // The packet's first bytes (its headers) stay; a stretch of its coded picture becomes noise.
    for (int i = size / 4; i < size * 3 / 4; ++i)
      bytes.at(static_cast<std::size_t>(position + i)) = static_cast<char>(noise(i, static_cast<int>(position)));
  }
  writeBytes(path, bytes);
}

namespace {

// Overwrites `bytes` bytes of the file with `next()`'s from where the first video frame shown at
// `fromSeconds` or later is stored, up to the file's end at most.
template <typename Next>
void overwriteBytesFrom(const std::filesystem::path& path, double fromSeconds, std::int64_t bytes, Next&& next) {
  std::int64_t begin = std::numeric_limits<std::int64_t>::max();
  for (const PacketPlace& place : videoPacketPlaces(path))
    if (place.seconds >= fromSeconds - 1e-9) begin = std::min(begin, place.position);
  if (begin == std::numeric_limits<std::int64_t>::max()) throw std::runtime_error("test video: no frames to overwrite there");
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  // Limited to what is left of the file, so it does not grow: 5000 bytes asked for at offset 9000
  // of 10000 become 1000. A negative number writes nothing.
  std::string written(static_cast<std::size_t>(std::clamp<std::int64_t>(bytes, 0, size - begin)), '\0');
  for (char& c : written) c = static_cast<char>(next());
  file.seekp(begin);
  file.write(written.data(), static_cast<std::streamsize>(written.size()));
  if (!file) throw std::runtime_error("test video: cannot write " + path.string());
}

}  // namespace

// The stretch is given in bytes, so it takes in whatever is stored there, sound and container
// structure included, even an index at the end.
void zeroTestVideoBytesFrom(const std::filesystem::path& path, double fromSeconds, std::int64_t bytes) {
  overwriteBytesFrom(path, fromSeconds, bytes, [] { return 0; });
}

void randomizeTestVideoBytesFrom(const std::filesystem::path& path, double fromSeconds, std::int64_t bytes,
                                 std::uint32_t seed) {
  std::uint32_t state = seed;
  overwriteBytesFrom(path, fromSeconds, bytes, [&state] { return randomByte(state); });
}

}  // namespace ot::testing
