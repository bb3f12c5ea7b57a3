// What opening a video reads of its clock beyond its stated length: where its clock jumps over
// time without a frame, and where its data ends when its last group of pictures is too long to
// read through.
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/sampled_clock_jumps.h"
#include "app/media/video/transport_stream_sync.h"
#include "app/media/video/video_clock_jumps.h"
#include "app/media/video/video_stream_clock.h"

#include "app/media/video/video_timestamps.h"

namespace ot {

namespace {

// The file's last bytes first read for where its data ends: a few groups of a camera's frames.
constexpr std::int64_t kFirstTailBytes = std::int64_t{1} << 20;
// The bytes between two video packets of one run of a file's data: the other streams' packets
// (an audio frame or two, subtitles) and the container's own structure (a cluster's header).
constexpr std::int64_t kMostBytesBetweenPackets = std::int64_t{1} << 20;

// A transport stream's 33-bit time as stored, as its demuxer gives it: a time more than a minute
// before the stream's start is one after its clock ran out and started again from 0.
std::int64_t unwrappedTransportStreamPts(std::int64_t pts, std::int64_t streamStart, AVRational timeBase) {
  constexpr std::int64_t kClockEnd = std::int64_t{1} << 33;
  return pts < streamStart - av_rescale(60, timeBase.den, timeBase.num) ? pts + kClockEnd : pts;
}

}  // namespace

double VideoStreamClock::dataEndInTheFileTail() {
  double end = std::numeric_limits<double>::quiet_NaN();
  if (source.dataSize() <= 0) return end;
  for (std::int64_t tail = kFirstTailBytes;; tail *= 4) {
    const std::int64_t from = std::max<std::int64_t>(source.dataSize() - tail, 0);
    std::int64_t last = AV_NOPTS_VALUE;
    if (source.seekToByte(from)) {
      source.limitReading(tail + kMostBytesForAPacket);
      source.readPackets([&](const AVPacket& read) {
        const std::int64_t at = ptsOf(&read);
        if (read.stream_index == source.videoStreamIndex() && (read.flags & AV_PKT_FLAG_CORRUPT) == 0 && at != AV_NOPTS_VALUE &&
            source.takeByContainerClock())
          last = std::max(last == AV_NOPTS_VALUE ? at : last, at + std::max<std::int64_t>(read.duration, 0));
        return true;
      });
    }
    if (last != AV_NOPTS_VALUE) {
      end = secondsOf(last);
      break;
    }
    if (from == 0 || tail >= kMostBytesForASeek) break;
  }
  return end;
}

void VideoStreamClock::findClockJumps() {
  AVStream* const stream = source.videoStream();
  // A transport or program stream lists nothing: its packets' times are read at places spread
  // over it.
  if (const std::string_view container = source.containerName(); container == "mpegts" || container == "mpeg") {
    // A transport stream's places are read by its packets' own headers, which cost a frame's
    // bytes at most (see TransportStreamStamps).
    std::optional<TransportStreamStamps> stamps;
    if (container == "mpegts") stamps.emplace(source.filePath(), stream->id);
    const auto firstPacketFrom = [&](std::int64_t byte) -> std::optional<SampledPacket> {
      if (!stamps) return firstVideoPacketFrom(byte);
      const auto stamp = stamps->firstFrom(byte, kMostBytesBetweenPackets);
      if (!stamp) return std::nullopt;
      const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
      return SampledPacket{stamp->byte, 0, secondsOf(unwrappedTransportStreamPts(stamp->pts, start, stream->time_base))};
    };
    const StreamClockReads reads{
        .firstPacketFrom = firstPacketFrom,
        .packetsBetween = [this](std::int64_t from, std::int64_t to) { return videoPacketsBetween(from, to); }};
    clockJumps = clockJumpsBySampling(source.dataStartsAt(), source.fileSize() - source.unreadableEnd().value_or(0), length, frameInterval, reads);
    return;
  }
  if (source.indexListsEveryFrame()) {
    std::vector<double> times;
    const int listed = avformat_index_get_entries_count(stream);
    times.reserve(static_cast<std::size_t>(std::max(listed, 0)));
    for (int i = 0; i < listed; ++i) {
      if (const AVIndexEntry* entry = avformat_index_get_entry(stream, i)) times.push_back(secondsOf(entry->timestamp));
    }
    clockJumps = clockJumpsBetween(std::move(times), frameInterval);
    // A fragmented MP4's demuxer lists no frame of a fragment it passed over: where the bytes
    // between the frames on either side are no whole boxes, the frames there are lost, not a
    // jump of the clock (the decoding names them).
    if (source.passesOverLostFragments())
      std::erase_if(clockJumps, [&](const VideoTimeSpan& jump) {
        const AVIndexEntry* before = avformat_index_get_entry_from_timestamp(stream, ticksOf(jump.startSeconds), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        const AVIndexEntry* after = avformat_index_get_entry_from_timestamp(stream, ticksOf(jump.endSeconds), AVSEEK_FLAG_ANY);
        return before != nullptr && after != nullptr && !mp4FragmentsAdjoin(source.filePath(), before->pos, after->pos);
      });
    return;
  }
  clockJumps = clockJumpsAmongKeyframes(indexedKeyframes, frameInterval,
                                        [this](double from, double to) { return packetsOfKeyframeGap(from, to); });
}

std::optional<SampledPacket> VideoStreamClock::firstVideoPacketFrom(std::int64_t byte) {
  std::optional<SampledPacket> found;
  if (!source.seekToByte(byte)) return found;
  source.limitReading(kMostBytesBetweenPackets);
  source.readPackets([&](const AVPacket& read) {
    const std::int64_t at = ptsOf(&read);
    if (read.stream_index != source.videoStreamIndex() || at == AV_NOPTS_VALUE || read.pos < byte) return true;
    found = SampledPacket{read.pos, read.size, secondsOf(at), (read.flags & AV_PKT_FLAG_CORRUPT) != 0};
    return false;
  });
  return found;
}

std::vector<SampledPacket> VideoStreamClock::videoPacketsBetween(std::int64_t from, std::int64_t to) {
  std::vector<SampledPacket> run;
  if (!source.seekToByte(from)) return run;
  source.limitReading(to - from + kMostBytesBetweenPackets);
  source.readPackets([&](const AVPacket& read) {
    if (read.stream_index != source.videoStreamIndex() || read.pos < from) return true;
    if (read.pos > to) return false;
    const bool damaged = (read.flags & AV_PKT_FLAG_CORRUPT) != 0;
    if (const std::int64_t at = ptsOf(&read); at != AV_NOPTS_VALUE) run.push_back({read.pos, read.size, secondsOf(at), damaged});
    return !damaged;
  });
  return run;
}

std::vector<SampledPacket> VideoStreamClock::packetsOfKeyframeGap(double from, double to) {
  AVPacket* const packet = source.packetRead();
  std::vector<SampledPacket> run;
  if (!source.seekStream(ticksOf(from), AVSEEK_FLAG_BACKWARD)) return run;
  std::int64_t runEnd = -1;
  bool whole = false;
  for (int packets = 0; packets < kMostEndPackets; av_packet_unref(packet)) {
    source.limitReading(kMostBytesForAPacket);
    if (av_read_frame(source.container(), packet) < 0) break;
    if (packet->stream_index != source.videoStreamIndex()) continue;
    ++packets;
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) break;
    if (runEnd >= 0 && packet->pos >= 0 &&
        packet->pos - runEnd > std::max<std::int64_t>(kMostBytesBetweenPackets, 4 * source.largestPacketBytes()))
      break;
    if (packet->pos >= 0) runEnd = packet->pos + packet->size;
    const std::int64_t at = ptsOf(packet);
    if (at == AV_NOPTS_VALUE) continue;
    const double seconds = secondsOf(at);
    run.push_back({packet->pos, packet->size, seconds, false});
    if (seconds >= to - frameInterval / 2) {
      whole = true;
      break;
    }
  }
  av_packet_unref(packet);
  if (!whole) run.clear();
  return run;
}

}  // namespace ot
