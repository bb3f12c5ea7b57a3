#include "app/media/video/matroska_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "app/media/video/ebml_reader.h"
#include "app/media/video/matroska_element_ids.h"
#include "app/media/video/zero_padded_end.h"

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

// The IDs a scan for the next element after bytes that cannot be read looks for, as they are
// written: a cluster, or the Cues or Tags after the last one.
constexpr std::array<std::int64_t, 3> kResumingIds = {kClusterId, kCuesId, kTagsId};

struct Element {
  std::int64_t id = 0;
  std::int64_t contents = 0;
  std::int64_t end = -1;  // -1: of unknown size
  bool cut = false;       // it declares more than its parent (or the file) holds
};

class LayoutReader {
 public:
  LayoutReader(const std::filesystem::path& path, int videoTrack)
      : file_(path), videoOrdinal_(videoTrack), paddingFrom_(zeroPaddingFrom(path)) {}

  std::optional<MatroskaLayout> read() {
    if (!file_.isOpen()) return std::nullopt;
    const auto header = elementAt(0, file_.size());
    if (!header || header->id != kEbmlHeaderId || header->end < 0) return std::nullopt;
    const auto segment = elementAt(header->end, file_.size());
    if (!segment || segment->id != kSegmentId) return std::nullopt;
    sizeUnknown_ = segment->end < 0;
    // A Segment of unknown size ends where another file begins after it, if one does.
    const std::int64_t end = sizeUnknown_ ? matroskaUnknownSizeSegmentEnd(file_, segment->contents).value_or(file_.size())
                                          : std::min(segment->end, file_.size());
    segmentData_ = segment->contents;
    lastIndexedCluster_ = lastClusterOfTheSeekHeadsCues(end);
    std::int64_t at = segment->contents;
    std::optional<std::int64_t> lastCluster;
    while (at < end) {
      const auto element = elementAt(at, end);
      if (!element || !isTopLevel(element->id) || (element->end < 0 && element->id != kClusterId)) {
        at = passUnreadable(at, end);
        continue;
      }
      if (element->id == kClusterId) {
        lastCluster = at;
        at = readCluster(at, *element, end);
        // The clusters between the first blocks read and the last cluster the Cues list are the
        // demuxer's to read: its index finds them.
        if (lastIndexedCluster_ && layout_.firstBlockAt && *lastIndexedCluster_ > at) at = *lastIndexedCluster_;
        continue;
      }
      // Cues ahead of the clusters, which no SeekHead names: the demuxer reads them as it opens.
      if (element->id == kCuesId && !lastCluster && !lastIndexedCluster_) lastIndexedCluster_ = lastClusterOfCues(*element, end);
      if (element->id == kTracksId) readTracks(*element);
      at = element->end;
    }
    if (lastCluster) readLastClusterWhole(*lastCluster, end);
    for (const std::uint64_t track : trackNumbers_)
      if (track != videoTrack_) layout_.otherTracks.push_back(static_cast<std::int64_t>(track));
    return std::move(layout_);
  }

 private:
  // The element whose ID begins at `at`, inside a parent ending at `limit` (its end clamped to
  // the parent's: a file cut short ends its last element early). Nothing where no element is.
  std::optional<Element> elementAt(std::int64_t at, std::int64_t limit) {
    if (at < 0 || at + 2 > limit) return std::nullopt;
    const auto header = file_.elementAt(at);
    if (!header || header->contents > limit) return std::nullopt;
    Element element{header->id, header->contents, -1, false};
    if (header->size >= 0) {
      element.end = std::min(header->contents + header->size, limit);
      element.cut = header->contents + header->size > limit;
    }
    return element;
  }

  std::uint64_t unsignedIn(const Element& element) {
    return file_.unsignedAt(element.contents, std::min<std::int64_t>(element.end - element.contents, 8)).value_or(0);
  }

  // Calls `each` with every child of `parent` that can be read, in order, up to the first that
  // cannot.
  template <typename Each>
  void eachChild(const Element& parent, Each&& each) {
    if (parent.end < 0) return;
    for (std::int64_t at = parent.contents; at < parent.end;) {
      const auto child = elementAt(at, parent.end);
      if (!child || child->end < 0) return;
      each(*child);
      at = child->end;
    }
  }

  // Where the last cluster the Cues list is, the Cues found where the SeekHead (the segment's
  // first element) says they are; nothing where the file has none, or they lead nowhere.
  std::optional<std::int64_t> lastClusterOfTheSeekHeadsCues(std::int64_t segmentEnd) {
    const auto head = elementAt(segmentData_, segmentEnd);
    if (!head || head->id != kSeekHeadId) return std::nullopt;
    std::optional<std::int64_t> cuesAt;
    eachChild(*head, [&](const Element& seek) {
      if (seek.id != kSeekId) return;
      std::optional<std::int64_t> id;
      std::optional<std::int64_t> position;
      eachChild(seek, [&](const Element& field) {
        if (field.id == kSeekIdId) id = static_cast<std::int64_t>(unsignedIn(field));
        if (field.id == kSeekPositionId) position = static_cast<std::int64_t>(unsignedIn(field));
      });
      if (id == kCuesId && position) cuesAt = segmentData_ + *position;
    });
    if (!cuesAt) return std::nullopt;
    const auto cues = elementAt(*cuesAt, segmentEnd);
    if (!cues || cues->id != kCuesId) return std::nullopt;
    return lastClusterOfCues(*cues, segmentEnd);
  }

  // The last of the clusters the Cues list whose header can be read: where the file's end was
  // overwritten, the clusters listed there are lost.
  std::optional<std::int64_t> lastClusterOfCues(const Element& cues, std::int64_t segmentEnd) {
    std::vector<std::int64_t> listed;
    eachChild(cues, [&](const Element& point) {
      if (point.id != kCuePointId) return;
      eachChild(point, [&](const Element& positions) {
        if (positions.id != kCueTrackPositionsId) return;
        eachChild(positions, [&](const Element& field) {
          if (field.id == kCueClusterPositionId)
            listed.push_back(segmentData_ + static_cast<std::int64_t>(unsignedIn(field) & 0x3FFFFFFFFFFFFFFF));
        });
      });
    });
    // Cues that lead into the middle of clusters (a muxer that counted its positions wrong) are
    // none: the demuxer is opened without them (see matroskaCuesMissTheirClusters), and the
    // clusters are indexed as in a file without Cues.
    if (cuesMissTheirClusters(listed, segmentEnd)) {
      cuesMissed_ = true;
      return std::nullopt;
    }
    // The demuxer seeks by them, whatever they lead to.
    layout_.hasCues = layout_.hasCues || !listed.empty();
    std::ranges::sort(listed, std::greater<>());
    for (const std::int64_t at : listed) {
      const auto cluster = elementAt(at, segmentEnd);
      if (cluster && cluster->id == kClusterId) return at;
    }
    return std::nullopt;
  }

  // Whether most of a few of the cluster positions `listed`, spread over them, hold no cluster:
  // where a stretch of the file is lost, the positions in it alone hold none.
  bool cuesMissTheirClusters(const std::vector<std::int64_t>& listed, std::int64_t segmentEnd) {
    constexpr std::size_t kSampled = 16;
    if (listed.empty()) return false;
    const std::size_t step = std::max<std::size_t>(listed.size() / kSampled, 1);
    std::size_t looked = 0;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < listed.size(); i += step, ++looked) {
      const auto cluster = elementAt(listed[i], segmentEnd);
      if (!cluster || cluster->id != kClusterId) ++missed;
    }
    return 4 * missed > 3 * looked;
  }

 public:
  // Whether the Cues, where the SeekHead says they are, lead into clusters' middles (see
  // cuesMissTheirClusters).
  bool cuesMissed() {
    if (!file_.isOpen()) return false;
    const auto header = elementAt(0, file_.size());
    if (!header || header->id != kEbmlHeaderId || header->end < 0) return false;
    const auto segment = elementAt(header->end, file_.size());
    if (!segment || segment->id != kSegmentId) return false;
    segmentData_ = segment->contents;
    lastClusterOfTheSeekHeadsCues(segment->end < 0 ? file_.size() : std::min(segment->end, file_.size()));
    return cuesMissed_;
  }

 private:
  // The tracks' numbers, and the number of the video track asked for, from the Tracks' entries.
  void readTracks(const Element& tracks) {
    int videos = 0;
    eachChild(tracks, [&](const Element& entry) {
      if (entry.id != kTrackEntryId) return;
      std::optional<std::uint64_t> number;
      std::uint64_t type = 0;
      eachChild(entry, [&](const Element& field) {
        if (field.id == kTrackNumberId) number = unsignedIn(field);
        if (field.id == kTrackTypeId) type = unsignedIn(field);
      });
      if (number) trackNumbers_.push_back(*number);
      if (type == 1 && number && videos++ == videoOrdinal_) videoTrack_ = *number;
    });
  }

  // A block's header: its track and its time relative to its cluster's. Nothing where it names no
  // track of the file: a block whose contents were overwritten.
  struct BlockHeader {
    std::uint64_t track = 0;
    std::int64_t relative = 0;
    int flags = 0;
  };
  std::optional<BlockHeader> blockHeaderAt(std::int64_t contents) {
    std::int64_t at = contents;
    const auto track = file_.numberAt(at, true);
    if (!track || *track < 0) return std::nullopt;
    const auto rest = file_.unsignedAt(at, 3);
    if (!rest) return std::nullopt;
    const auto number = static_cast<std::uint64_t>(*track);
    if (!trackNumbers_.empty() && std::ranges::find(trackNumbers_, number) == trackNumbers_.end()) return std::nullopt;
    return BlockHeader{number, static_cast<std::int16_t>(*rest >> 8), static_cast<int>(*rest & 0xFF)};
  }

  void noteBlock(std::int64_t at, std::int64_t end) {
    if (!layout_.firstBlockAt) layout_.firstBlockAt = at;
    layout_.lastBlockEnd = std::max(layout_.lastBlockEnd.value_or(end), end);
  }

  // Reads the cluster at `at` child by child, each block's header only; gives where reading goes
  // on after it. The first cluster is read whole, where a lost start shows; of the others, as much
  // as tells their first keyframe (the last is read whole once it is known to be the last).
  std::int64_t readCluster(std::int64_t at, const Element& cluster, std::int64_t segmentEnd) {
    const bool first = !layout_.firstCluster;
    const ClusterWalk walk = walkCluster(at, cluster, segmentEnd, first);
    if (first) layout_.firstCluster = walk.entry;
    if (!layout_.hasCues && walk.entry.firstKeyframe) layout_.keyframeClusters.push_back(walk.entry);
    return walk.damagedAt ? passUnreadable(*walk.damagedAt, segmentEnd) : walk.end;
  }

  // The last cluster, read whole: where a lost end shows.
  void readLastClusterWhole(std::int64_t at, std::int64_t segmentEnd) {
    const auto cluster = elementAt(at, segmentEnd);
    if (!cluster) return;
    const auto damagedAt = walkCluster(at, *cluster, segmentEnd, true).damagedAt;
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

  struct ClusterWalk {
    MatroskaCluster entry;
    std::int64_t end = 0;  // where reading goes on after it
    std::optional<std::int64_t> damagedAt;
  };
  ClusterWalk walkCluster(std::int64_t at, const Element& cluster, std::int64_t segmentEnd, bool whole) {
    ClusterWalk walk{{at, 0, std::nullopt}, 0, std::nullopt};
    MatroskaCluster& entry = walk.entry;
    const std::int64_t limit = cluster.end < 0 ? segmentEnd : cluster.end;
    std::int64_t child = cluster.contents;
    // A block counts as read once the element after it is read too (or the cluster ends with it):
    // bytes overwritten from inside a block on may leave its header, and even a track number
    // that names a track, but not the next element's header as well.
    std::optional<std::pair<std::int64_t, std::int64_t>> pending;
    bool keyframeRead = false;
    const auto confirm = [&] {
      if (pending) noteBlock(pending->first, pending->second);
      pending.reset();
      keyframeRead = entry.firstKeyframe.has_value();
    };
    while (child < limit) {
      // Past the first keyframe, a cluster whose size is known is passed over whole (once a block
      // was read whole anywhere: until then, the keyframe's block is read up to the next).
      if (!whole && entry.firstKeyframe && cluster.end >= 0 && (keyframeRead || layout_.firstBlockAt)) {
        child = limit;
        break;
      }
      const auto element = elementAt(child, limit);
      // A cluster of unknown size (a live recording's) ends where the next top-level element begins.
      if (cluster.end < 0 && element && element->id != kVoidId && element->id != kCrc32Id && isTopLevel(element->id))
        break;
      if (!element || !isClusterChild(element->id) || element->end < 0) {
        walk.damagedAt = child;
        break;
      }
      confirm();
      if (element->id == kTimestampId) {
        entry.timestamp = static_cast<std::int64_t>(unsignedIn(*element));
      } else if (element->id == kSimpleBlockId) {
        const auto block = blockHeaderAt(element->contents);
        if (!block) {
          walk.damagedAt = child;
          break;
        }
        if (!element->cut) pending = std::pair(child, element->end);
        if (block->track == videoTrack_ && (block->flags & 0x80) != 0 && !entry.firstKeyframe)
          entry.firstKeyframe = entry.timestamp + block->relative;
      } else if (element->id == kBlockGroupId) {
        if (!readBlockGroup(*element, entry)) {
          walk.damagedAt = child;
          break;
        }
        if (!element->cut) pending = std::pair(child, element->end);
      }
      child = element->end;
    }
    if (!walk.damagedAt) confirm();
    walk.end = walk.damagedAt.value_or(std::min(child, limit));
    return walk;
  }

  // A block group's Block, a keyframe when no ReferenceBlock says what it is predicted from.
  bool readBlockGroup(const Element& group, MatroskaCluster& entry) {
    std::optional<BlockHeader> block;
    bool referenced = false;
    bool whole = true;
    for (std::int64_t child = group.contents; child < group.end;) {
      const auto element = elementAt(child, group.end);
      if (!element || element->end < 0) return false;
      if (element->id == kBlockId) {
        block = blockHeaderAt(element->contents);
        whole = whole && block.has_value();
      } else if (element->id == kReferenceBlockId) {
        referenced = true;
      }
      child = element->end;
    }
    if (!block || !whole) return false;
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
    if (element->id == kCuesId) return first->id == kCuePointId;
    return first->id == kTagId;
  }

  // Bytes from `from` on can be read as no element: looks for the next cluster (or the Cues or
  // Tags after the last one) by its ID, and notes what lies between as unreadable. Gives where
  // reading goes on, the segment's end when nothing follows.
  std::int64_t passUnreadable(std::int64_t from, std::int64_t segmentEnd) {
    const auto next = nextElementAfter(from, segmentEnd);
    if (!next && sizeUnknown_) layout_.segmentEndsAt = from;
    const std::int64_t resumeAt = next.value_or(segmentEnd);
    if (!layout_.unreadable.empty() && layout_.unreadable.back().to == from) {
      layout_.unreadable.back().to = resumeAt;
    } else {
      layout_.unreadable.push_back({from, resumeAt});
    }
    return resumeAt;
  }

  // The scan stops where the zeros the file is padded with begin (no element is in them), and in
  // a segment that declares no size, a bounded way on.
  std::optional<std::int64_t> nextElementAfter(std::int64_t from, std::int64_t segmentEnd) {
    static const std::array<std::array<unsigned char, 4>, 3> kMarks = [] {
      std::array<std::array<unsigned char, 4>, 3> marks{};
      for (std::size_t i = 0; i < kResumingIds.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b) marks[i][b] = static_cast<unsigned char>(kResumingIds[i] >> (8 * (3 - b)));
      return marks;
    }();
    std::int64_t scanEnd = paddingFrom_ < segmentEnd - 4 ? paddingFrom_ + 4 : segmentEnd;
    if (sizeUnknown_) scanEnd = std::min(scanEnd, from + kMostBytesToTheNextElement);
    std::vector<unsigned char> chunk(kScanChunk);
    for (std::int64_t at = from + 1; at + 4 <= scanEnd;) {
      const std::int64_t got =
          file_.read(at, std::span(chunk.data(), static_cast<std::size_t>(std::min<std::int64_t>(kScanChunk, scanEnd - at))));
      if (got < 4) return std::nullopt;
      for (std::int64_t i = 0; i + 4 <= got; ++i) {
        const unsigned char* here = chunk.data() + i;
        for (const auto& mark : kMarks) {
          if (*here != mark[0] || std::memcmp(here, mark.data(), mark.size()) != 0) continue;
          if (elementStartsAt(at + i, segmentEnd)) return at + i;
        }
      }
      at += got - 3;
    }
    return std::nullopt;
  }

  EbmlFile file_;
  int videoOrdinal_;
  std::int64_t paddingFrom_;
  std::int64_t segmentData_ = 0;
  bool sizeUnknown_ = false;
  bool cuesMissed_ = false;
  std::optional<std::int64_t> lastIndexedCluster_;
  std::vector<std::uint64_t> trackNumbers_;
  std::optional<std::uint64_t> videoTrack_;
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
  return LayoutReader(path, videoTrack).read();
}

bool matroskaCuesMissTheirClusters(const std::filesystem::path& path) { return LayoutReader(path, 0).cuesMissed(); }

std::optional<std::int64_t> matroskaUnknownSizeSegmentEnd(EbmlFile& file, std::int64_t contents) {
  // A cluster's header and its elements' a cluster of unknown size holds, over the longest video.
  constexpr int kMostElements = 1 << 22;
  std::int64_t at = contents;
  for (int read = 0; read < kMostElements && at < file.size(); ++read) {
    const auto element = file.elementAt(at);
    if (!element) return std::nullopt;
    if (element->id == kEbmlHeaderId || element->id == kSegmentId) return at;
    if (element->size >= 0 && isTopLevel(element->id)) {
      at = element->contents + element->size;
    } else if (element->id == kClusterId) {
      // A cluster of unknown size ends where an element that is none of a cluster's begins.
      at = element->contents;
      for (; read < kMostElements && at < file.size(); ++read) {
        const auto child = file.elementAt(at);
        if (!child || !isClusterChild(child->id) || child->size < 0) break;
        at = child->contents + child->size;
      }
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace ot
