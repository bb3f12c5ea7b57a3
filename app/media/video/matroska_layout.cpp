#include "app/media/video/matroska_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "app/media/video/ebml_reader.h"
#include "app/media/video/matroska_element_ids.h"
#include "app/media/video/video_container_open.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace ot {

namespace {

using namespace matroska;

constexpr int kScanChunk = 64 * 1024;

bool isTopLevel(std::int64_t id) {
  return id == kClusterId || id == kCuesId || id == kTagsId || id == kVoidId || id == kCrc32Id ||
         std::ranges::find(kOtherTopLevelIds, id) != kOtherTopLevelIds.end();
}

bool isClusterChild(std::int64_t id) {
  return id == kTimestampId || id == kSimpleBlockId || id == kBlockGroupId || id == kVoidId || id == kCrc32Id ||
         std::ranges::find(kOtherClusterChildIds, id) != kOtherClusterChildIds.end();
}

struct Element {
  std::int64_t id = 0;
  std::int64_t contents = 0;
  std::int64_t end = -1;  // -1: of unknown size
};

class LayoutReader {
 public:
  LayoutReader(AVIOContext* io, int videoTrack) : io_(io), videoOrdinal_(videoTrack), fileEnd_(avio_size(io)) {}

  std::optional<MatroskaLayout> read() {
    const auto header = elementAt(0, fileEnd_);
    if (!header || header->id != kEbmlHeaderId || header->end < 0) return std::nullopt;
    const auto segment = elementAt(header->end, fileEnd_);
    if (!segment || segment->id != kSegmentId) return std::nullopt;
    const std::int64_t end = segment->end < 0 ? fileEnd_ : std::min(segment->end, fileEnd_);
    std::int64_t at = segment->contents;
    while (at < end) {
      const auto element = elementAt(at, end);
      if (!element || !isTopLevel(element->id) || (element->end < 0 && element->id != kClusterId)) {
        at = passUnreadable(at, end);
        continue;
      }
      if (element->id == kClusterId) {
        at = readCluster(at, *element, end);
        continue;
      }
      if (element->id == kCuesId) layout_.hasCues = true;
      if (element->id == kTracksId) readTracks(*element);
      at = element->end;
    }
    readLastClusterWhole(end);
    return std::move(layout_);
  }

 private:
  // The element whose ID begins at `at`, inside a parent ending at `limit` (its end clamped to
  // the parent's: a file cut short ends its last element early). Nothing where no element is.
  std::optional<Element> elementAt(std::int64_t at, std::int64_t limit) {
    if (at < 0 || at + 2 > limit || avio_seek(io_, at, SEEK_SET) < 0) return std::nullopt;
    const auto id = readEbmlNumber(io_, false);
    if (!id || *id > 0xFFFFFFFF) return std::nullopt;
    const auto size = readEbmlNumber(io_, true);
    if (!size) return std::nullopt;
    Element element{*id, avio_tell(io_), -1};
    if (*size >= 0) element.end = std::min(element.contents + *size, limit);
    if (element.contents > limit) return std::nullopt;
    return element;
  }

  // The number of the video track asked for, from the Tracks' entries.
  void readTracks(const Element& tracks) {
    int videos = 0;
    for (std::int64_t at = tracks.contents; at < tracks.end;) {
      const auto entry = elementAt(at, tracks.end);
      if (!entry || entry->end < 0) return;
      if (entry->id == kTrackEntryId) {
        std::optional<std::uint64_t> number;
        std::uint64_t type = 0;
        for (std::int64_t child = entry->contents; child < entry->end;) {
          const auto field = elementAt(child, entry->end);
          if (!field || field->end < 0) break;
          const int bytes = static_cast<int>(field->end - field->contents);
          if ((field->id == kTrackNumberId || field->id == kTrackTypeId) && avio_seek(io_, field->contents, SEEK_SET) >= 0) {
            const std::uint64_t value = readUnsigned(bytes);
            if (field->id == kTrackNumberId) number = value;
            if (field->id == kTrackTypeId) type = value;
          }
          child = field->end;
        }
        if (type == 1 && number && videos++ == videoOrdinal_) videoTrack_ = *number;
      }
      at = entry->end;
    }
  }

  std::uint64_t readUnsigned(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes && i < 8; ++i) value = value << 8 | static_cast<std::uint64_t>(avio_r8(io_));
    return value;
  }

  // A block's header: its track and its time relative to its cluster's.
  struct BlockHeader {
    std::uint64_t track = 0;
    std::int64_t relative = 0;
    int flags = 0;
  };
  std::optional<BlockHeader> blockHeaderAt(std::int64_t contents) {
    if (avio_seek(io_, contents, SEEK_SET) < 0) return std::nullopt;
    const auto track = readEbmlNumber(io_, true);
    if (!track || *track < 0) return std::nullopt;
    const auto relative = static_cast<std::int16_t>(readUnsigned(2));
    const int flags = avio_r8(io_);
    if (avio_feof(io_)) return std::nullopt;
    return BlockHeader{static_cast<std::uint64_t>(*track), relative, flags};
  }

  void noteBlock(std::int64_t at, std::int64_t end) {
    if (!layout_.firstBlockAt) layout_.firstBlockAt = at;
    layout_.lastBlockEnd = std::max(layout_.lastBlockEnd.value_or(end), end);
  }

  // Reads the cluster at `at` child by child, each block's header only; gives where reading goes
  // on after it. The first cluster is read whole, where a lost start shows; of the others, as much
  // as tells their first keyframe (the last is read whole once it is known to be the last).
  std::int64_t readCluster(std::int64_t at, const Element& cluster, std::int64_t segmentEnd) {
    const auto [entry, damagedAt] = walkCluster(at, cluster, segmentEnd, layout_.clusters.empty());
    layout_.clusters.push_back(entry);
    return damagedAt ? passUnreadable(*damagedAt, segmentEnd) : entry.end;
  }

  // The last cluster, read whole: where a lost end shows.
  void readLastClusterWhole(std::int64_t segmentEnd) {
    if (layout_.clusters.empty()) return;
    const std::int64_t at = layout_.clusters.back().position;
    const auto cluster = elementAt(at, segmentEnd);
    if (!cluster) return;
    const auto damagedAt = walkCluster(at, *cluster, segmentEnd, true).second;
    const bool noted = std::ranges::any_of(layout_.unreadable, [&](const ByteSpan& span) {
      return damagedAt && span.from <= *damagedAt && *damagedAt < span.to;
    });
    if (damagedAt && !noted) {
      // What the stretch runs up to: the next element found after it, or the segment's end.
      ByteSpan lost{*damagedAt, nextElementAfter(*damagedAt, segmentEnd).value_or(segmentEnd)};
      const auto later = std::ranges::find_if(layout_.unreadable, [&](const ByteSpan& span) { return span.from > lost.from; });
      layout_.unreadable.insert(later, lost);
    }
  }

  std::pair<MatroskaCluster, std::optional<std::int64_t>> walkCluster(std::int64_t at, const Element& cluster,
                                                                      std::int64_t segmentEnd, bool whole) {
    MatroskaCluster entry{at, cluster.end, 0, std::nullopt};
    const std::int64_t limit = cluster.end < 0 ? segmentEnd : cluster.end;
    std::int64_t child = cluster.contents;
    std::optional<std::int64_t> damagedAt;
    while (child < limit) {
      // Past the first keyframe, a cluster whose size is known is passed over whole.
      if (!whole && entry.firstKeyframe && cluster.end >= 0) {
        child = limit;
        break;
      }
      const auto element = elementAt(child, limit);
      // A cluster of unknown size (a live recording's) ends where the next top-level element begins.
      if (cluster.end < 0 && element && element->id != kVoidId && element->id != kCrc32Id && isTopLevel(element->id))
        break;
      if (!element || !isClusterChild(element->id) || element->end < 0) {
        damagedAt = child;
        break;
      }
      if (element->id == kTimestampId) {
        if (avio_seek(io_, element->contents, SEEK_SET) >= 0)
          entry.timestamp = static_cast<std::int64_t>(readUnsigned(static_cast<int>(element->end - element->contents)));
      } else if (element->id == kSimpleBlockId) {
        const auto block = blockHeaderAt(element->contents);
        if (!block) {
          damagedAt = child;
          break;
        }
        noteBlock(child, element->end);
        if (block->track == videoTrack_ && (block->flags & 0x80) != 0 && !entry.firstKeyframe)
          entry.firstKeyframe = entry.timestamp + block->relative;
      } else if (element->id == kBlockGroupId) {
        if (!readBlockGroup(*element, entry)) {
          damagedAt = child;
          break;
        }
        noteBlock(child, element->end);
      }
      child = element->end;
    }
    entry.end = damagedAt.value_or(std::min(child, limit));
    return {entry, damagedAt};
  }

  // A block group's Block, a keyframe when no ReferenceBlock says what it is predicted from.
  bool readBlockGroup(const Element& group, MatroskaCluster& entry) {
    std::optional<BlockHeader> block;
    bool referenced = false;
    for (std::int64_t child = group.contents; child < group.end;) {
      const auto element = elementAt(child, group.end);
      if (!element || element->end < 0) return false;
      if (element->id == kBlockId) {
        block = blockHeaderAt(element->contents);
        if (!block) return false;
      } else if (element->id == kReferenceBlockId) {
        referenced = true;
      }
      child = element->end;
    }
    if (!block) return false;
    if (block->track == videoTrack_ && !referenced && !entry.firstKeyframe)
      entry.firstKeyframe = entry.timestamp + block->relative;
    return true;
  }

  // Whether a cluster, the Cues or the Tags begin at `at`: the ID, a size within the segment and
  // the first child such an element begins with.
  bool elementStartsAt(std::int64_t at, std::int64_t segmentEnd) {
    const auto element = elementAt(at, segmentEnd);
    if (!element || (element->end < 0 && element->id != kClusterId)) return false;
    const std::int64_t limit = element->end < 0 ? segmentEnd : element->end;
    const auto first = elementAt(element->contents, limit);
    if (!first) return false;
    if (element->id == kClusterId) return first->id == kTimestampId || first->id == kCrc32Id;
    if (element->id == kCuesId) return first->id == 0xBB;  // CuePoint
    return first->id == 0x7373;                            // Tag
  }

  // Bytes from `from` on can be read as no element: looks for the next cluster (or the Cues or
  // Tags after the last one) by its ID, and notes what lies between as unreadable. Gives where
  // reading goes on, the segment's end when nothing follows.
  std::int64_t passUnreadable(std::int64_t from, std::int64_t segmentEnd) {
    const std::int64_t resumeAt = nextElementAfter(from, segmentEnd).value_or(segmentEnd);
    if (!layout_.unreadable.empty() && layout_.unreadable.back().to == from) {
      layout_.unreadable.back().to = resumeAt;
    } else {
      layout_.unreadable.push_back({from, resumeAt});
    }
    return resumeAt;
  }

  std::optional<std::int64_t> nextElementAfter(std::int64_t from, std::int64_t segmentEnd) {
    static constexpr std::array<std::array<unsigned char, 4>, 3> kMarks = {
        {{0x1F, 0x43, 0xB6, 0x75}, {0x1C, 0x53, 0xBB, 0x6B}, {0x12, 0x54, 0xC3, 0x67}}};
    std::vector<unsigned char> chunk(kScanChunk);
    for (std::int64_t at = from + 1; at + 4 <= segmentEnd;) {
      if (avio_seek(io_, at, SEEK_SET) < 0) return std::nullopt;
      const int got = avio_read(io_, chunk.data(), static_cast<int>(std::min<std::int64_t>(kScanChunk, segmentEnd - at)));
      if (got < 4) return std::nullopt;
      for (int i = 0; i + 4 <= got; ++i) {
        if (chunk[static_cast<std::size_t>(i)] != 0x1F && chunk[static_cast<std::size_t>(i)] != 0x1C &&
            chunk[static_cast<std::size_t>(i)] != 0x12)
          continue;
        for (const auto& mark : kMarks) {
          if (std::memcmp(chunk.data() + i, mark.data(), mark.size()) != 0) continue;
          const std::int64_t candidate = at + i;
          if (elementStartsAt(candidate, segmentEnd)) return candidate;
        }
      }
      at += got - 3;
    }
    return std::nullopt;
  }

  AVIOContext* io_;
  int videoOrdinal_;
  std::optional<std::uint64_t> videoTrack_;
  std::int64_t fileEnd_;
  MatroskaLayout layout_;
};

}  // namespace

bool MatroskaLayout::startIsUnreadable() const {
  return !unreadable.empty() && (!firstBlockAt || unreadable.front().from < *firstBlockAt);
}

bool MatroskaLayout::endIsUnreadable() const {
  return !unreadable.empty() && (!lastBlockEnd || unreadable.back().from >= *lastBlockEnd);
}

std::optional<MatroskaLayout> readMatroskaLayout(const std::filesystem::path& path, int videoTrack) {
  AVIOContext* io = nullptr;
  AVDictionary* options = ffmpegFileOnlyOptions();
  const int rc = avio_open2(&io, ffmpegFileUrl(path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return std::nullopt;
  auto layout = LayoutReader(io, videoTrack).read();
  avio_closep(&io);
  return layout;
}

}  // namespace ot
