#include "app/media/video/video_stream_clock.h"

#include "app/media/video/asf_data_packets.h"
#include "app/media/video/matroska_layout.h"
#include "app/media/video/video_container_open.h"

namespace ot {

void VideoStreamClock::readContainerClock() {
  AVStream* const stream = source.videoStream();
  if (source.containerName() == "asf") readAsfClock();
  if (!source.isMatroska()) return;
  // The demuxer makes a stream of each track in their order.
  int videosBefore = 0;
  for (int i = 0; i < source.videoStreamIndex(); ++i)
    if (source.container()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++videosBefore;
  const auto layout = readMatroskaLayout(source.filePath(), videosBefore);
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
  if (layout->segmentEndsAt) source.endDataAt(*layout->segmentEndsAt);
  source.setMatroskaTracksBeside(layout->otherTracks);
}

double VideoStreamClock::declaredLength() const {
  AVFormatContext* const format = source.container();
  // A transport stream states no length: its demuxer's guess from the file's size and bit rate
  // would make the bytes that cannot be read at its end seconds of video.
  if (source.containerName() == "mpegts" && format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
    return std::numeric_limits<double>::quiet_NaN();
  // Nor does a program stream: its demuxer's guess from the last times it finds would take those
  // of pieces of frames after its last pack.
  if (source.containerName() == "mpeg" && source.unreadableEnd()) return std::numeric_limits<double>::quiet_NaN();
  // An ASF file states how long it plays, its preroll with it; its demuxer states nothing of a
  // file cut short.
  if (source.asfPackets() && source.asfPackets()->layout().playMs > source.asfPackets()->layout().prerollMs)
    return static_cast<double>(source.asfPackets()->layout().playMs - source.asfPackets()->layout().prerollMs) / 1000;
  // A fragmented MP4 read fragment by fragment states the length of those read so far.
  if (source.readsListedFragments()) return std::numeric_limits<double>::quiet_NaN();
  // An AVI's demuxer that finds no index counts the frames it reads for the length; its headers
  // state how many frames the file holds, each of its stream's time.
  const double stated = statedVideoDuration(format, source.videoStream());
  if (source.containerName() == "avi" && source.videoStream()->nb_frames > 0) {
    const double counted = static_cast<double>(source.videoStream()->nb_frames) * av_q2d(source.videoStream()->time_base);
    if (!(stated >= counted)) return counted;
  }
  return stated;
}

}  // namespace ot
