#include "app/media/video/video_decoder_impl.h"

#include "app/media/video/asf_data_packets.h"
#include "app/media/video/avi_index_clock.h"
#include "app/media/video/matroska_layout.h"
#include "app/media/video/program_stream_sync.h"
#include "app/media/video/transport_stream_sync.h"
#include "app/media/video/video_container_open.h"

namespace ot {

void VideoDecoder::Impl::readContainerClock() {
  if (std::string_view(format->iformat->name) == "asf") readAsfClock();
  if (!isMatroska()) return;
  // The demuxer makes a stream of each track in their order.
  int videosBefore = 0;
  for (int i = 0; i < streamIndex; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++videosBefore;
  const auto layout = readMatroskaLayout(path, videosBefore);
  if (!layout) return;
  // Without Cues the demuxer knows only the clusters it has read, and seeks past the others by
  // reading them: each one's first keyframe, read once here, is where a seek lands instead.
  for (const MatroskaCluster& cluster : layout->keyframeClusters)
    av_add_index_entry(stream, cluster.position, *cluster.firstKeyframe, 0, 0, AVINDEX_KEYFRAME);
  // The segment's timeline starts at 0, and each cluster states its own time on it: where the
  // first frames' data is lost, the first frame that decodes is not the start. The start is the
  // first cluster's time where its header survived, the segment's own start otherwise.
  if (layout->startIsUnreadable() && stream->start_time != AV_NOPTS_VALUE) {
    const ByteSpan lost = layout->unreadable.front();
    std::int64_t start = std::min<std::int64_t>(stream->start_time, 0);
    if (layout->firstCluster && layout->firstCluster->position < lost.from)
      start = std::min(stream->start_time, layout->firstCluster->timestamp);
    if (start < stream->start_time) {
      origin = start;
      // More than a frame lost: the first frame after the stretch is shown from its own time on.
      if (stream->start_time - start > frameTicks()) lostStartUntil = stream->start_time;
    }
  }
  endUnreadable = layout->endIsUnreadable();
  matroskaOtherTracks = layout->otherTracks;
}

void VideoDecoder::Impl::openPastAnUnreadableStart() {
  const TransportStreamEnds ends = findUnreadableTransportStreamEnds(path);
  if (ends.unreadableStart) {
    try {
      format = openContainer(path, AVIOInterruptCB{&Impl::readLimitReached, this}, ends.unreadableStart->to);
      dataStart = ends.unreadableStart->to;
      unreadableStartBytes = ends.unreadableStart->to - ends.unreadableStart->from;
    } catch (const MediaError&) {
      // Not a transport stream from there either: it is opened, or refused, as it is.
    }
  }
  if (!format) format = openContainer(path, AVIOInterruptCB{&Impl::readLimitReached, this});
  if (std::string_view(format->iformat->name) == "asf") readAsfPackets();
  // A transport stream zeroed from its first byte on: the probe, finding no packet where it looks
  // first, may take it for a program stream. Its own demuxer, which looks for its next packet as
  // far as a packet may take (see openContainer), reads on to its first packets itself; the bytes
  // before them are lost.
  if (const std::string_view name = format->iformat->name; !ends.beginsWithPackets && (name == "mpegts" || name == "mpeg")) {
    if (const auto first = firstTransportStreamRun(path, kContainerProbeBytes); first && *first > 0) {
      if (name == "mpeg") format = openContainer(path, AVIOInterruptCB{&Impl::readLimitReached, this}, 0);
      dataStart = *first;
      unreadableStartBytes = *first;
    }
  }
  const bool transportStream = std::string_view(format->iformat->name) == "mpegts";
  if (ends.unreadableEnd && transportStream)
    unreadableEndBytes = ends.unreadableEnd->to - ends.unreadableEnd->from;
  // A program stream's demuxer reads on through what holds no packs, to the next start code.
  if (std::string_view(format->iformat->name) == "mpeg") {
    const ProgramStreamEnds packs = findUnreadableProgramStreamEnds(path);
    if (packs.unreadableStart) unreadableStartBytes = packs.unreadableStart->to - packs.unreadableStart->from;
    if (packs.unreadableEnd) unreadableEndBytes = packs.unreadableEnd->to - packs.unreadableEnd->from;
  }
}

double VideoDecoder::Impl::declaredLength() const {
  // A transport stream states no length: its demuxer's guess from the file's size and bit rate
  // would make the bytes that cannot be read at its end seconds of video.
  if (std::string_view(format->iformat->name) == "mpegts" && format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
    return std::numeric_limits<double>::quiet_NaN();
  // Nor does a program stream: its demuxer's guess from the last times it finds would take those
  // of pieces of frames after its last pack.
  if (std::string_view(format->iformat->name) == "mpeg" && unreadableEndBytes) return std::numeric_limits<double>::quiet_NaN();
  // An ASF file states how long it plays, its preroll with it; its demuxer states nothing of a
  // file cut short.
  if (asf && asf->layout().playMs > asf->layout().prerollMs)
    return static_cast<double>(asf->layout().playMs - asf->layout().prerollMs) / 1000;
  return statedVideoDuration(format.get(), stream);
}

bool VideoDecoder::Impl::takeByContainerClock() {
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
  return at != AV_NOPTS_VALUE &&
         asf->holdsWholeObject(packet->pos, av_rescale_q(at, stream->time_base, AVRational{1, 1000}), packet->size, stream->id);
}

}  // namespace ot
