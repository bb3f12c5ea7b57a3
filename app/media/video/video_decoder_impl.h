#pragma once
// The video decoder's state and steps, shared by the files that hold them: opening and the
// public requests (video_decoder.cpp), the decoding loop and its frames awaiting their verdict
// (video_decode_loop.cpp), reading packets and going on past data that cannot be read
// (video_demux_resync.cpp), seeking to a frame (video_decoder_seeking.cpp), and finding where the
// stream's data starts and ends (video_stream_extent.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/cancellation.h"
#include "app/media/readers/decode_memory_budget.h"
#include "app/media/video/demux_gaps.h"
#include "app/media/video/ffmpeg_handles.h"
#include "app/media/media_error.h"
#include "app/media/video/picture_turning.h"
#include "app/media/video/video_clock_jumps.h"
#include "app/media/video/video_damage.h"
#include "app/media/video/video_decoder.h"
#include "app/media/video/video_decoder_limits.h"
#include "app/media/video/video_frame_count.h"
#include "app/media/video/video_frame_pictures.h"
#include "app/media/video/video_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ot {

class AsfDataPackets;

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
  // The pictures handed out, made of the decoded frames.
  VideoFramePictures pictures;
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
  std::int64_t fileBytes = 0;
  // The file's bytes up to the zeros it is padded with (see zeroPaddingFrom): where its data ends
  // for every read that looks on for more. The demuxers that look for their next element through
  // bytes they cannot read (Matroska's to the file's end, see mostBytesForAPacket; a transport
  // stream's as far as a packet may take, each time it is asked) would read gigabytes of a
  // preallocated download's zeros: they stop a little after the data, at `readEnd`.
  std::int64_t dataBytes = 0;
  std::int64_t readEnd = std::numeric_limits<std::int64_t>::max();
  // The number the last packet went into the decoder with (see DecoderErrorLog).
  std::uint64_t packetNumber = 0;
  std::int64_t lastSentPts = AV_NOPTS_VALUE;
  // The first frame's time: where the video's timeline starts (see findOrigin), or where the
  // container's own clock starts it (see readContainerClock).
  std::optional<std::int64_t> origin;
  // The video's first frames are lost up to this time: their data cannot be read, and the first
  // frame that decodes is shown from here on.
  std::optional<std::int64_t> lostStartUntil;
  // The file's bytes after its last frame that can be read cannot be read either: its end is lost.
  bool endUnreadable = false;
  // Where a transport stream's packets begin after a start that holds none (see
  // findUnreadableTransportStreamEnds), and how many bytes at its start and its end hold none:
  // no clock says how long the video they held ran.
  std::int64_t dataStart = 0;
  std::optional<std::int64_t> unreadableStartBytes;
  std::optional<std::int64_t> unreadableEndBytes;
  // An ASF file's data packets, read by their own layout (see readAsfClock).
  std::shared_ptr<AsfDataPackets> asf;
  // Where the last video packet read is stored (the demuxer's packet it began in, for frames its
  // parser cut out of one).
  std::int64_t lastPacketAt = -1;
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
  // A Matroska file's tracks beside the video's, whose blocks lie between the video's.
  std::vector<std::int64_t> matroskaOtherTracks;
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
    return self->format && self->format->pb &&
                   (self->format->pb->bytes_read > self->readLimit || self->format->pb->pos > self->readEnd)
               ? 1
               : 0;
  }
  void limitReading(std::int64_t bytes) {
    readLimit = format && format->pb ? format->pb->bytes_read + std::max(bytes, 4 * largestPacket)
                                     : std::numeric_limits<std::int64_t>::max();
  }

  // Errors the decoder logged (see DecoderErrorLog) mark their packets' frames damaged; one
  // whose packet cannot be told, any of those it holds.
  void noteLoggedErrors();
  // Whether the decoder holds several packets at once as it decodes (frame threads, or a
  // library's own threads): a failure it tells may be any of theirs.
  bool decodesSeveralPacketsAtOnce() const;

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
  void resetDecoding(bool atStreamStart = false, bool afterBadData = false);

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
  SeekOutcome seekBefore(std::int64_t target, std::int64_t back, const CancellationToken& token);

  // A seek of the demuxer's, within what a seek may read (`mostBytes`): true when it landed.
  bool seekStream(std::int64_t timestamp, int flags, std::int64_t mostBytes = kMostBytesForASeek);
  bool readLimitWasReached() const { return readLimitReached(const_cast<Impl*>(this)) != 0; }

  // What reading the next packet may read. A Matroska demuxer that meets data it cannot read
  // looks for its next cluster by the cluster's mark, a cheap scan of the bytes, and gives up
  // for good once it has given up: it may scan on to the file's end (to the data's, see
  // readEnd), so that a stretch of zeros or garbage longer than a packet's bound costs only
  // itself, cues or none.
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
  int seekToFileStart();

  void seekTo(std::int64_t timestamp, bool toStart = false);

  // Reads the next packet of the video stream, within what a packet may take to read; false at
  // the end of the file's data (or of what can be read of it as packets; `stoppedInside` tells
  // when that is in the middle of the file).
  bool readVideoPacket(bool awaitKeyframe);

  // The demuxer stopped reading in the middle of the file, and the decoder has given every frame
  // from before: goes on where the file's data can be read again after what the demuxer could not
  // read (zeroed bytes, another file's), what lies between being damaged. A demuxer that finds
  // its packets by their own marks (a program or transport stream's) reads on from the first of
  // them after it; one that needs its index to find them again (Matroska's, which gives up for
  // good once it has given up, AVI's) seeks by time past the stretch. False when nothing after
  // it decodes: the damage runs to the end.
  bool goOnPastUnreadable(const CancellationToken& token);

  // Finds where packets of the video can be read again after the byte where the demuxer stopped,
  // within a bounded number of reads of what a packet may take each, and reads on from there.
  bool readOnPastUnreadable();

  // Reads on from byte `at` of the file, within what a packet may take to read; the packets read
  // before stay the gap watch's to compare with.
  bool seekToByte(std::int64_t at);

  void forgetReadPosition();

  // Whether the video packet just read goes into the decoder now. After a stretch of the file
  // whose packets were lost (see PacketGapWatch), decoding goes on at the next keyframe, as after
  // bad data skipped over, and the frames after the last one before the stretch up to it are
  // damaged: the packets up to that keyframe are passed over, and the keyframe waits while the
  // decoder gives the frames it holds from before the stretch.
  bool goOnAfterLostPackets();

  // Decoding goes on past data skipped over from `from` up to the keyframe at `to`: what was
  // skipped is damaged, and decoding starts over there.
  void passOver(std::int64_t from, std::int64_t to);

  // The packet just read is a clean random-access point (see startsDecodingWhole). After a
  // stretch of damage the decoder's references are the damage's: a CRA picture decoded on from
  // them gives its leading pictures, and counts the pictures after it, from garbage, so that
  // frames a decoder started there gives whole come out wrong. Decoding starts over there instead,
  // as after a seek to it: the frames the decoder holds come out first, then it is flushed and
  // the packet goes in again. False (nothing done) when no stretch is open.
  bool startOverAtCleanPoint();
  // Whether the packet just read is a leading picture of the clean point decoding started at
  // (`startsHere`: the packet is that point): decoded after it and shown before it, it is
  // predicted from pictures the decoder never had, so it goes into the decoder not at all,
  // rather than tell of damage that is no frame's of the file. Its time is judged where decoding
  // reaches it from further back.
  bool isLeadingPictureOfCleanStart(bool startsHere);
  std::optional<std::int64_t> leadingBefore;  // the clean point's time, while its leading pictures come

  // Whether decoding can start at the first keyframe at or after `timestamp`: a frame comes out
  // whole within a few packets of it. Gives the keyframe's time. Touches nothing of what decoding
  // found so far; the caller starts decoding over.
  std::optional<std::int64_t> decodableKeyframeAt(std::int64_t timestamp, const CancellationToken& token);

  // Moves past a stretch of bad data: finds the first point after it that decodes (looking
  // ahead twice as far each time, then narrowing down between the last bad point and the first
  // good one) and goes on decoding from there; the stretch is noted damaged. False when nothing
  // decodes after it: its damage runs to the end of the data.
  bool skipPastBadData(const CancellationToken& token);

  // A frame that comes out of the decoder with no time at all (an AVI's last frame with B-frames,
  // drained with no packet to take its decode time from) is shown a frame after the one before
  // (the last one held, else the one on show): frames come out in the order they are shown. With
  // none before it (decoding started over at that last keyframe), a frame after the last packet
  // sent.
  void timeUntimedFrame();

  // The packets from `from` up to the keyframe at `to`, which decoding starts from, were passed
  // over. At the stream's start, and after a seek of a container that seeks by its index of
  // keyframes, they are frames the file holds that no decoder can start from (a keyframe zeroed or
  // overwritten, the pictures it leads lost): at the start they are damaged; after a seek they
  // were not judged, and a frame asked for there is decoded from further back, where in-order
  // decoding meets them. A transport stream's seek lands anywhere, before a keyframe as well.
  void notePassedOver(std::int64_t from, std::int64_t to);

  // Decodes the next frame in presentation order into `current`; false at the end.
  bool decodeNext(const CancellationToken& token);

  // True when decoding on from the current position reaches `target` passing at most one
  // keyframe, which a seek would jump to instead. Decoding on through the rest of one group of
  // pictures costs no more than a seek and what it decodes again, and keeps decoding where it is
  // judged: a seek to a keyframe that is no clean start judges nothing before the next one.
  bool canDecodeForwardTo(std::int64_t target) const;

  // The frame nearest `seconds`. With `judged`, one that decoding judges (see VideoDamageTracker):
  // decoding that started where it judges nothing yet starts again further back, so a frame
  // reached by a seek gets the verdict that decoding in order gives it.
  const AVFrame* nearestFrame(double seconds, const CancellationToken& token, bool judged = false);

  // Whether the frame of the time `target` is one whose packet gave no picture, so that the frame
  // nearest it that did come out, shown at `handed`, stands for another time. A frame's other
  // field may come in a packet of its own: in an interlaced video a packet without a picture is
  // no lost frame.
  bool lostItsFrame(std::int64_t target, std::int64_t handed) const;

  // Of the last two frames decoded, the one nearer `target` (the earlier on a tie).
  const AVFrame* pickNearest(std::int64_t target) const;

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
  void decodeAhead(double seconds, const std::function<bool()>& stop);

  // Holds what decoding frames for this box takes, from the process's decode budget, until the
  // video is closed: the decoder's frames stay in memory between requests too.
  void holdDecoding(int maxWidth, int maxHeight, const CancellationToken& token);

  RasterImage convert(const AVFrame* frame, int maxWidth, int maxHeight) {
    return pictures.convert(frame, turn, maxWidth, maxHeight);
  }

  // Where the video's data ends: the end of its last frame, read from the packets after its
  // last keyframe (demuxed, not decoded), and whether the file breaks off there (cut inside a
  // block). NaN when no packet of it can be read there.
  struct DataEnd {
    double seconds = std::numeric_limits<double>::quiet_NaN();
    bool brokenOff = false;
  };
  DataEnd findDataEnd(double stated);

  // The keyframes a Matroska file's index lists: its cues, read by the first seek (finding the
  // data's end), with the keyframes the demuxer met reading clusters where it has none. Either
  // way a list that runs without a hole from where it was read; other demuxers index what a seek
  // happened to land on.
  void noteIndexedKeyframes();

  // Where the video's data ends when its last group of pictures is too long to read through, or
  // a seek to its end finds nothing: the latest end of a video packet in the file's last bytes,
  // read from a byte position (demuxed, not decoded), a wider tail each time, up to what a seek
  // may read. NaN when no packet of the video is there.
  double dataEndInTheFileTail();

  // Where the video's clock jumps: from the times of every frame where the index lists them all;
  // where it lists keyframes only, from the packets between the keyframes much further apart than
  // usual, read (not decoded) from the keyframe before to the one after; where it has none, from
  // the packets' times read at places over its bytes (see clockJumpsBySampling).
  void findClockJumps();

  // The video's packets from the keyframe at `from` up to the one at `to`, that one included,
  // read in one run of the file's bytes; nothing when the run is broken (a packet damaged or cut,
  // a read that fails, bytes between two packets more than a packet's neighbours take): only
  // whole data tells a jump in the clock from data lost in between.
  std::vector<SampledPacket> packetsOfKeyframeGap(double from, double to);

  // Reads packets on from where the demuxer is, within the read limit set, handing each to `take`
  // until it says it has what it wants or the reads end. A demuxer that asks to be asked again
  // (a transport stream's, between parts of a packet) is, a bounded number of times.
  void readPackets(const std::function<bool(const AVPacket&)>& take);

  // Where the video's data has no index at all (a transport or program stream's), what sampling
  // its clock reads (see StreamClockReads): the first video packet at or after a byte, and the
  // run of them between two bytes.
  std::optional<SampledPacket> firstVideoPacketFrom(std::int64_t byte);
  std::vector<SampledPacket> videoPacketsBetween(std::int64_t from, std::int64_t to);

  // What the first group of pictures of the video's data takes (demuxed, not decoded), where its
  // index does not list every frame: with the last group (see findDataEnd), a bound on how many
  // frames it holds. A group at each end, so that a steady video's two samples weigh their
  // keyframes alike.
  void sampleStartPackets();

  // How many frames the decoder holds back for reordering, as it finds decoding on for a while
  // (what a frame-threaded decoder tells only after some frames; reading the stream's parameters
  // decodes its first packets, which after a damaged start tell nothing).
  int framesHeldBack();

  // Where the video's timeline starts: its first frame is shown at 0. A container that stores no
  // presentation times (AVI) gives its frames the decoder's guess from their decode times, which
  // with B-frames runs as many frames late as the decoder holds back for reordering, from the
  // first frame on; the stream's start then is the first frame's guessed time, so that each frame
  // is timed as the same video in any other container times it. Only the stream's own first
  // frame tells that: the first frame decoded after a damaged start (the decoder passing over
  // what it could not decode) is shown later in the video, and taking its time for the start
  // moved every frame of the file earlier by the stretch. There the start is the stream's, moved
  // by the frames the decoder holds back.
  void findOrigin();

  // What the container's own structure says of the video's clock, beside what its demuxer reads:
  // a Matroska file's clusters, each with its own time (an index of them where it has no Cues),
  // and where its bytes cannot be read.
  void readContainerClock();
  // Opens the container; a transport stream whose start holds no packets, at its next whole run
  // of them.
  void openPastAnUnreadableStart();
  // The length the container states for the video stream; none where it merely guesses one.
  double declaredLength() const;
  // An ASF file's packets read by their own layout, as it is opened. Refuses a file whose packets
  // could not be told apart from damage.
  void readAsfPackets();
  // Its clock and where its data cannot be read: a start lost is timed from the file's own start,
  // a packet the demuxer made of bytes that hold none is no frame.
  void readAsfClock();
  // Gives the video packet just read the time the container's own clock gives it where its
  // demuxer made one up (an AVI's, which counts the chunks it read). False where the container's
  // own structure shows the demuxer made it of bytes that hold no packet (an ASF file's): it is
  // no frame of the file.
  bool takeByContainerClock();

  // The video's length: what its stream states, unless the data shows that to be wrong. A header
  // may state more than there is (a made-up frame count, a movie length of years, the length of an
  // audio track that runs on): the video then ends with its last frame, and nothing past it is
  // missing. Only a file that breaks off, or whose index lists frames past its data, keeps its
  // stated length, so that the frames it lost are told as lost.
  double checkedLength(double stated);

  // Where an index that lists every frame lists the first one whose data is not in the file (cut
  // before or inside it): by its decode time, which no frame decoded before it is shown after.
  // NaN when the file holds every frame listed.
  double firstListedFramePastTheData() const;

  void open(int videosDecoding);
};

}  // namespace ot
