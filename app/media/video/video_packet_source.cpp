#include "app/media/video/video_packet_source.h"

#include <algorithm>
#include <string_view>

#include "app/media/media_error.h"
#include "app/media/video/asf_data_packets.h"
#include "app/media/video/avi_index_clock.h"
#include "app/media/video/video_timestamps.h"

namespace ot {

void VideoPacketSource::chooseVideoStream(int index) {
  streamIndex = index;
  stream = format->streams[streamIndex];
  if (fragmentsListed) listedFragments = mp4ListedFragments(path, stream->id);
}

bool VideoPacketSource::seekStream(std::int64_t timestamp, int flags, std::int64_t mostBytes) {
  limitReading(mostBytes);
  stoppedInside = false;
  lastAsfFrameMs = std::numeric_limits<std::int64_t>::min();
  // An ASF file's index starts at its first frame's time, 0; its demuxer seeks before that by
  // searching the file's bytes, which past damaged packets lands anywhere.
  if (asf) timestamp = std::max<std::int64_t>(timestamp, 0);
  // A fragmented MP4's demuxer sought to a time in a fragment whose header was overwritten lands
  // seconds before it, and reads on from there into the fragment after the lost one, as if the
  // ones between were lost too: a seek back to a time goes to the last fragment before it that it
  // can read, and reads on from there to the lost one, where it stops as it does reading in order.
  if ((flags & AVSEEK_FLAG_BACKWARD) != 0) {
    const auto after = std::ranges::upper_bound(listedFragments, timestamp, {}, &Mp4ListedFragment::time);
    auto readable = std::make_reverse_iterator(after);
    while (readable != listedFragments.rend() && !readable->headerReadable) ++readable;
    if (after != listedFragments.begin() && readable != std::make_reverse_iterator(after) && readable != listedFragments.rend())
      timestamp = readable->time;
  }
  // A fragmented MP4's demuxer that seeks into the last fragment listed, once it has read that
  // one's header, keeps the place it would have read its next fragment's header from, and goes
  // back there after the first frame: a seek into the fragment before it sets that place first.
  if (listedFragments.size() >= 2 && timestamp >= listedFragments.back().time)
    av_seek_frame(format.get(), streamIndex, listedFragments[listedFragments.size() - 2].time, flags);
  return av_seek_frame(format.get(), streamIndex, timestamp, flags) >= 0;
}

int VideoPacketSource::seekToFileStart() {
  limitReading(kMostBytesForASeek);
  stoppedInside = false;
  lastAsfFrameMs = std::numeric_limits<std::int64_t>::min();
  int rc = avformat_seek_file(format.get(), streamIndex, std::numeric_limits<std::int64_t>::min(), 0, 0, 0);
  if (rc < 0) rc = av_seek_frame(format.get(), -1, dataStart, AVSEEK_FLAG_BYTE);
  return rc;
}

void VideoPacketSource::readPackets(const std::function<bool(const AVPacket&)>& take) {
  for (int retries = 0; retries < kMostReadsForAPacket; av_packet_unref(packet.get())) {
    const int rc = av_read_frame(format.get(), packet.get());
    if (rc == AVERROR(EAGAIN) && !readLimitWasReached()) {
      ++retries;
      continue;
    }
    if (rc < 0 || !take(*packet)) break;
  }
  av_packet_unref(packet.get());
}

bool VideoPacketSource::takeByContainerClock() {
  if (packet->pos >= 0) lastPacketAt = packet->pos;
  if (std::string_view(format->iformat->name) == "avi") timeByAviIndex(stream, packet.get());
  // What a program stream's demuxer finds by start codes after its last pack is pieces of frames
  // at most (the last of a stretch overwritten), with times that would make the frames lost with
  // it seconds of video.
  if (std::string_view(format->iformat->name) == "mpeg" && unreadableEndBytes && lastPacketAt >= fileBytes - *unreadableEndBytes)
    return false;
  if (!asf) return true;
  // The demuxer times an ASF frame by its presentation time, the preroll taken off, in
  // milliseconds.
  const std::int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (at == AV_NOPTS_VALUE) {
    // The frame after the first one read past a seek comes untimed: its own payload times it.
    // The demuxer's parser gives it no place either: it is stored after the frame before it.
    const std::int64_t from = packet->pos >= 0 ? packet->pos : lastPacketAt;
    const auto ms = from >= 0 ? asf->timeOfWholeObject(from, packet->size, stream->id, lastAsfFrameMs) : std::nullopt;
    if (!ms) return false;
    packet->dts = av_rescale_q(*ms, AVRational{1, 1000}, stream->time_base);
    lastAsfFrameMs = *ms;
    return true;
  }
  const std::int64_t ms = av_rescale_q(at, stream->time_base, AVRational{1, 1000});
  if (!asf->holdsWholeObject(packet->pos, ms, packet->size, stream->id)) return false;
  lastAsfFrameMs = ms;
  return true;
}

}  // namespace ot
