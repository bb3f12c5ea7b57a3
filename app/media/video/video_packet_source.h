#pragma once
// The video stream's packets as its container holds them: the container opened (past a transport
// stream's start that holds no packets, an ASF file's packets read by their own layout), what a
// read may take before it fails (see kMostBytesForAPacket) and where the file's data ends, the
// demuxer sought by time and by byte, and the next packet of the video read as the container's
// own structure times it, reading on past bytes that cannot be read. It knows nothing of decoding:
// what a seek or a stretch that cannot be read means to the frames is the decoder's to say.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/media/video/avio_data_end.h"
#include "app/media/video/ffmpeg_handles.h"
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/mp4_boxes_passed_over.h"
#include "app/media/video/video_decoder_limits.h"

namespace ot {

class AsfDataPackets;

class VideoPacketSource {
 public:
  VideoPacketSource() = default;
  // The demuxer's read callback holds the source's address.
  VideoPacketSource(const VideoPacketSource&) = delete;
  VideoPacketSource& operator=(const VideoPacketSource&) = delete;

  // Opens the file's container, its reads bounded as below. Throws MediaError with the reason
  // when it is no video this reader opens (an ASF file whose packets cannot be told from damage).
  void open(const std::filesystem::path& path);
  // The stream whose packets are the video's (readVideoPacket).
  void chooseVideoStream(int index);

  const std::filesystem::path& filePath() const { return path; }
  AVFormatContext* container() const { return format.get(); }
  std::string_view containerName() const { return format->iformat->name; }
  AVStream* videoStream() const { return stream; }
  int videoStreamIndex() const { return streamIndex; }
  // The packet the last read read into; the reader takes it from there.
  AVPacket* packetRead() const { return packet.get(); }
  std::int64_t fileSize() const { return fileBytes; }
  // The file's bytes up to the zeros it is padded with.
  std::int64_t dataSize() const { return dataBytes; }
  // Where a transport stream's packets begin after a start that holds none.
  std::int64_t dataStartsAt() const { return dataStart; }
  // How many bytes at the file's start and its end hold no packet: no clock says how long the
  // video they held ran.
  std::optional<std::int64_t> unreadableStart() const { return unreadableStartBytes; }
  std::optional<std::int64_t> unreadableEnd() const { return unreadableEndBytes; }
  // An ASF file's data packets, read by their own layout; none for other containers.
  AsfDataPackets* asfPackets() const { return asf.get(); }
  std::int64_t largestPacketBytes() const { return largestPacket; }
  bool isMatroska() const { return std::string_view(format->iformat->name).starts_with("matroska"); }
  // A Matroska file's tracks beside the video's, as its own Tracks list them (the demuxer numbers
  // its streams otherwise): blocks of no other track between the video's are lost ones.
  void setMatroskaTracksBeside(std::vector<std::int64_t> tracks) { matroskaTracksBeside_ = std::move(tracks); }
  std::span<const std::int64_t> matroskaTracksBeside() const { return matroskaTracksBeside_; }
  // Whether the container's index lists every frame of the stream (an MP4's sample tables, an
  // AVI's index), not only keyframes (Matroska's cues) or what has been read so far.
  bool indexListsEveryFrame() const {
    const std::string_view name = format->iformat->name;
    return (name.starts_with("mov") && !fragmentsListed) || name == "avi";
  }
  // Whether the file is a fragmented MP4 whose random access box lists its fragments: the demuxer
  // reads each fragment's header as it reaches it, and goes on at the next one listed after a
  // fragment it could not read, without a sign (see mp4FragmentsAdjoin).
  bool readsListedFragments() const { return fragmentsListed; }
  // Whether the demuxer passes over fragments it could not read without a sign: listed ones (see
  // readsListedFragments), or stretches of bytes that are no box, which it is shown as free space
  // (see Mp4PassedOverStretches).
  bool passesOverLostFragments() const { return fragmentsListed || passedOver.any(); }

  // The file's data ends at `byte` (a Matroska segment that declares no size ends there): reads
  // that look on for more stop a little after it, as they do at the zeros a file is padded with.
  void endDataAt(std::int64_t byte);

  // What the demuxer may read from now on before its read fails, at least four times the largest
  // video packet so far.
  void limitReading(std::int64_t bytes) {
    readLimit = format && format->pb ? format->pb->bytes_read + std::max(bytes, 4 * largestPacket)
                                     : std::numeric_limits<std::int64_t>::max();
  }
  bool readLimitWasReached() const { return readLimitReached(const_cast<VideoPacketSource*>(this)) != 0; }

  // What reading the next packet may read. A Matroska demuxer that meets data it cannot read
  // looks for its next cluster by the cluster's mark, a cheap scan of the bytes, and gives up
  // for good once it has given up: it may scan on to the file's end (to the data's, see
  // readEnd), so that a stretch of zeros or garbage longer than a packet's bound costs only
  // itself, cues or none.
  std::int64_t mostBytesForAPacket() const { return isMatroska() ? std::max(kMostBytesForAPacket, fileBytes) : kMostBytesForAPacket; }

  // What a seek towards a frame asked for may read. A Matroska file without cues (a browser's
  // recording, a recorder's that crashed) has an index only of the clusters read so far: its
  // demuxer seeks past them by reading on cluster by cluster up to the time, demuxing without
  // decoding, which reads what decoding on from where a shorter seek stopped would read, in a
  // fraction of the time. It finds the clusters by their own marks, so it reads garbage cheaply.
  // Opening the video and looking past bad data seek within the usual bound: they would read the
  // whole file of a long video.
  std::int64_t mostBytesForASeekToAFrame() const { return isMatroska() ? std::max(kMostBytesForASeek, fileBytes) : kMostBytesForASeek; }

  // A seek of the demuxer's, within what a seek may read (`mostBytes`): true when it landed.
  bool seekStream(std::int64_t timestamp, int flags, std::int64_t mostBytes = kMostBytesForASeek);

  // Back to the file's first byte: a demuxer without an index (a transport stream's) that
  // cannot find a time in its data still starts from there.
  int seekToFileStart();

  // Reads on from byte `at` of the file, within what a packet may take to read.
  bool seekToByte(std::int64_t at);

  // Reads packets on from where the demuxer is, within the read limit set, handing each to `take`
  // until it says it has what it wants or the reads end. A demuxer that asks to be asked again
  // (a transport stream's, between parts of a packet) is, a bounded number of times.
  void readPackets(const std::function<bool(const AVPacket&)>& take);

  // Reads the next packet of the video stream, within what a packet may take to read; false at
  // the end of the file's data (or of what can be read of it as packets; takeStoppedInside tells
  // when that is in the middle of the file). With `awaitKeyframe`, packets up to the next
  // keyframe are passed over, and `passedOverFrom` takes the first one's time where it has none.
  bool readVideoPacket(bool awaitKeyframe, std::optional<std::int64_t>& passedOverFrom);

  // Whether the last read of the video's packets stopped in the middle of the file's data; the
  // next read asks again.
  bool takeStoppedInside() { return std::exchange(stoppedInside, false); }

  // Finds where packets of the video can be read again after the byte where the demuxer stopped,
  // within a bounded number of reads of what a packet may take each, and reads on from there.
  bool readOnPastUnreadable();

  // Gives the video packet just read the time the container's own clock gives it where its
  // demuxer made one up (an AVI's, which counts the chunks it read). False where the container's
  // own structure shows the demuxer made it of bytes that hold no packet (an ASF file's): it is
  // no frame of the file.
  bool takeByContainerClock();

 private:
  static int readLimitReached(void* opaque) {
    const auto* self = static_cast<const VideoPacketSource*>(opaque);
    return self->format && self->format->pb &&
                   (self->format->pb->bytes_read > self->readLimit || self->format->pb->pos > self->readEnd)
               ? 1
               : 0;
  }

  // Opens the container; a transport stream whose start holds no packets, at its next whole run
  // of them.
  void openPastAnUnreadableStart();
  // An ASF file's packets read by their own layout, as it is opened. Refuses a file whose packets
  // could not be told apart from damage.
  void readAsfPackets();

  std::filesystem::path path;
  FormatPtr format;
  // The size a transport stream's demuxer is told, and where a Matroska demuxer's reads end:
  // where the data ends (see AvioDataEnd). Declared
  // after `format`, so that it is given back before the container closes its reader.
  AvioDataEnd formatDataEnd;
  // A fragmented MP4's stretches of bytes that are no box, shown to its demuxer as free space
  // (see unreadableMp4Fragments). Given back before the container closes its reader too.
  Mp4PassedOverStretches passedOver;
  std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
  AVStream* stream = nullptr;
  int streamIndex = -1;
  std::int64_t fileBytes = 0;
  // The file's bytes up to the zeros it is padded with (see zeroPaddingFrom): where its data ends
  // for every read that looks on for more. The demuxers that look for their next element through
  // bytes they cannot read (Matroska's to the file's end, see mostBytesForAPacket; a transport
  // stream's as far as a packet may take, each time it is asked) would read gigabytes of a
  // preallocated download's zeros: they stop a little after the data, at `readEnd`.
  std::int64_t dataBytes = 0;
  std::int64_t readEnd = std::numeric_limits<std::int64_t>::max();
  // What the demuxer may read before its read fails (see kMostBytesForAPacket), as a count of the
  // file's bytes read; the largest video packet so far widens it.
  std::int64_t readLimit = std::numeric_limits<std::int64_t>::max();
  std::int64_t largestPacket = 0;
  // Where the last video packet read is stored (the demuxer's packet it began in, for frames its
  // parser cut out of one).
  std::int64_t lastPacketAt = -1;
  // The last read stopped in the middle of the file (see readVideoPacket).
  bool stoppedInside = false;
  // Where a transport stream's packets begin after a start that holds none (see
  // findUnreadableTransportStreamEnds), and how many bytes at its start and its end hold none.
  std::int64_t dataStart = 0;
  std::optional<std::int64_t> unreadableStartBytes;
  std::optional<std::int64_t> unreadableEndBytes;
  // An ASF file's data packets, read by their own layout (see readAsfPackets).
  std::shared_ptr<AsfDataPackets> asf;
  // The time of the last frame of the video taken from it (see takeByContainerClock).
  std::int64_t lastAsfFrameMs = std::numeric_limits<std::int64_t>::min();
  std::vector<std::int64_t> matroskaTracksBeside_;
  bool fragmentsListed = false;
  // The video's listed fragments (see seekStream and readVideoPacket).
  std::vector<Mp4ListedFragment> listedFragments;
};

}  // namespace ot
