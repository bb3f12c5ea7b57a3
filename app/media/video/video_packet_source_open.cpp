// Opening the video's container: past a transport stream's start that holds no packets, where
// its data ends told from the zeros it is padded with, an ASF file's packets read by their own
// layout.
#include "app/media/video/video_packet_source.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "app/media/media_error.h"
#include "app/media/video/asf_data_packets.h"
#include "app/media/video/asf_packets_end.h"
#include "app/media/video/container_declared_end.h"
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/program_stream_sync.h"
#include "app/media/video/transport_stream_sync.h"
#include "app/media/video/video_container_open.h"
#include "app/media/video/zero_padded_end.h"

namespace ot {

namespace {

// The packets read at each of a few places of the data to tell that the header lays them out.
constexpr std::int64_t kPacketsSampled = 64;

}  // namespace

void VideoPacketSource::open(const std::filesystem::path& path) {
  this->path = path;
  const std::int64_t paddedFrom = zeroPaddingFrom(path);
  openPastAnUnreadableStart();
  fileBytes = avio_size(format->pb);
  dataBytes = std::min(fileBytes, paddedFrom);
  // Nor are the bytes after the container's own end (another file's, where a copy ran on): a
  // Matroska file's Segment declares where it ends, a transport or program stream's packets end.
  const std::string_view container = format->iformat->name;
  fragmentsListed = container.starts_with("mov") && hasMp4FragmentRandomAccess(path);
  // The demuxer would read on into the next file's Segment as more of this one's (its clusters'
  // times from 0 again, in the index too): its reads end where this file's Segment does.
  const auto segmentEnd = isMatroska() ? matroskaSegmentEnd(path) : std::nullopt;
  if (segmentEnd && *segmentEnd < dataBytes) {
    dataBytes = *segmentEnd;
    formatDataEnd.bound(format->pb, dataBytes, true);
  }
  if ((container == "mpegts" || container == "mpeg") && unreadableEndBytes) dataBytes = std::min(dataBytes, fileBytes - *unreadableEndBytes);
  // An ASF file's demuxer searches the packets after its last one that parses for a time at each
  // seek there: its reads end after that one. (Where they all parse, it reads on to the index
  // after them when it first seeks.)
  if (asf) {
    const std::int64_t packetsEnd = asfParsedPacketsEnd(*asf);
    if (packetsEnd < asf->layout().packetAt(asf->packetsHeld())) {
      dataBytes = std::min(dataBytes, packetsEnd);
      formatDataEnd.bound(format->pb, dataBytes, true);
    }
  }
  endDataAt(dataBytes);
  if (container == "mpegts" && dataBytes < fileBytes) formatDataEnd.bound(format->pb, dataBytes);
}

void VideoPacketSource::endDataAt(std::int64_t byte) {
  dataBytes = std::min(dataBytes, byte);
  // A megabyte past the data: what a buffer reads ahead there, the data's last element whole. A
  // transport stream's packets end where its last one does, and its demuxer reads what follows
  // over and over for packets (4 MB of reads for a megabyte of another file's bytes): a few
  // buffers past its data.
  const std::string_view container = format->iformat->name;
  const bool scansForItsNextElement = isMatroska() || container == "mpegts" || container == "mpeg";
  const std::int64_t readAhead = container == "mpegts" ? std::int64_t{64} << 10 : std::int64_t{1} << 20;
  if (scansForItsNextElement && dataBytes < fileBytes - readAhead) readEnd = dataBytes + readAhead;
}

void VideoPacketSource::openPastAnUnreadableStart() {
  const TransportStreamEnds ends = findUnreadableTransportStreamEnds(path);
  if (ends.unreadableStart) {
    try {
      format = openContainer(path, AVIOInterruptCB{&VideoPacketSource::readLimitReached, this}, ends.unreadableStart->to);
      dataStart = ends.unreadableStart->to;
      unreadableStartBytes = ends.unreadableStart->to - ends.unreadableStart->from;
    } catch (const MediaError&) {
      // Not a transport stream from there either: it is opened, or refused, as it is.
    }
  }
  if (!format) format = openContainer(path, AVIOInterruptCB{&VideoPacketSource::readLimitReached, this});
  // A fragmented MP4 without a list of its fragments whose fragment header was overwritten: its
  // demuxer, opened again, passes over the stretch as free space to the fragments after it.
  if (std::string_view(format->iformat->name).starts_with("mov") && !hasMp4FragmentRandomAccess(path)) {
    if (auto stretches = unreadableMp4Fragments(path); !stretches.empty()) {
      format.reset();
      format = openContainer(path, AVIOInterruptCB{&VideoPacketSource::readLimitReached, this}, std::nullopt,
                             [&](AVIOContext* reader) { passedOver.bind(reader, std::move(stretches)); });
    }
  }
  if (std::string_view(format->iformat->name) == "asf") readAsfPackets();
  // A transport stream zeroed from its first byte on: the probe, finding no packet where it looks
  // first, may take it for a program stream. Its own demuxer, which looks for its next packet as
  // far as a packet may take (see openContainer), reads on to its first packets itself; the bytes
  // before them are lost.
  if (const std::string_view name = format->iformat->name; !ends.beginsWithPackets && (name == "mpegts" || name == "mpeg")) {
    if (const auto first = firstTransportStreamRun(path, kContainerProbeBytes); first && *first > 0) {
      if (name == "mpeg") format = openContainer(path, AVIOInterruptCB{&VideoPacketSource::readLimitReached, this}, 0);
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

void VideoPacketSource::readAsfPackets() {
  auto read = readAsfLayout(path);
  if (const auto* reason = std::get_if<std::string>(&read)) throw MediaError(*reason);
  AsfLayout layout = std::get<AsfLayout>(std::move(read));
  // A header's extension may declare more streams (the demuxer reads it): packets carry theirs.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (std::ranges::find(layout.streams, format->streams[i]->id) == layout.streams.end())
      layout.streams.push_back(format->streams[i]->id);
  asf = std::make_shared<AsfDataPackets>(path, std::move(layout));
  // Where the header lays its packets out, two in a row parse at the data's start, middle or end
  // (the first one may parse where the header states the wrong size); where none do, they are
  // none this reader can tell from damage.
  const std::int64_t held = asf->packetsHeld();
  bool laidOut = false;
  for (const std::int64_t from : {std::int64_t{0}, held / 2, held - kPacketsSampled})
    for (std::int64_t n = std::max<std::int64_t>(from, 0); n + 1 < from + kPacketsSampled && n + 1 < held && !laidOut; ++n)
      laidOut = asf->packet(n) && asf->packet(n + 1);
  if (!laidOut)
    throw MediaError("its ASF data packets cannot be read where its header lays them out, so a damaged stretch in it could not be told");
  // The demuxer takes the first packet it reads for how every packet begins: from one made of
  // other bytes it takes the file for one whose packets carry no mark to find them by, and after
  // damage never finds its place again. It reads first from the first packet that parses.
  const std::int64_t most = std::min(asf->packetsHeld(), kMostBytesForASeek / asf->layout().packetBytes);
  for (std::int64_t n = 0; n < most; ++n) {
    if (!asf->packet(n)) continue;
    if (n > 0) av_seek_frame(format.get(), -1, asf->layout().packetAt(n), AVSEEK_FLAG_BYTE);
    break;
  }
}

}  // namespace ot
