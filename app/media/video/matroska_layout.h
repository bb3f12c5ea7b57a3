#pragma once
// How a Matroska (or WebM) file's segment is laid out, read from its elements' headers alone: the
// first cluster's place and time, the first keyframe of each cluster where the file has no Cues
// (its only index of them), and the stretches at its start and its end where no element can be
// read (zeroed or overwritten bytes). The clusters' own timestamps are the container's clock where
// the frames' data is lost. What is read is what the file holds: a file with Cues is read at its
// start and from its last indexed cluster on; one without is read a cluster header at a time,
// past their bodies; zeros it is padded with after its data are not read through.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/media/decoding/byte_span.h"

namespace ot {

struct MatroskaCluster {
  std::int64_t position = 0;   // of its ID, in the file
  std::int64_t timestamp = 0;  // in the segment's timestamp units
  // The first keyframe of the video track in it, in the segment's timestamp units.
  std::optional<std::int64_t> firstKeyframe;
};

struct MatroskaLayout {
  bool hasCues = false;
  // The segment's first cluster whose header can be read.
  std::optional<MatroskaCluster> firstCluster;
  // Where the file has no Cues: each cluster that holds a keyframe of the video, in the file's
  // order (a cluster without one costs nothing kept).
  std::vector<MatroskaCluster> keyframeClusters;
  // Where elements could not be read, in the file's order: before, inside and after the first
  // cluster, and inside and after the last.
  std::vector<ByteSpan> unreadable;
  // Where the first and the last block that was read whole (of a track the file has, the element
  // after it read too) are.
  std::optional<std::int64_t> firstBlockAt;
  std::optional<std::int64_t> lastBlockEnd;
  // Where a segment that declares no size (a live recording's) ends: after the last element that
  // can be read, where no element follows within a bounded look (see kMostBytesToTheNextElement)
  // or up to the file's end. What follows is not the file's (another file's bytes, random bytes).
  std::optional<std::int64_t> segmentEndsAt;
  // The numbers of the file's tracks beside the video track asked for, as its Tracks lists them.
  std::vector<std::int64_t> otherTracks;

  // Whether bytes that cannot be read come before the first block that can: the file's start is lost.
  bool startIsUnreadable() const;
  // Whether bytes that cannot be read come after the last block that can: the file's end is lost.
  bool endIsUnreadable() const;
};

// How far past bytes that cannot be read the next element is looked for in a segment that declares
// no size: a few of a recorder's largest clusters (5 s at 25 Mbit/s). Further on, the bytes are
// not the segment's: a look to the file's end read gigabytes of random bytes after a recording.
inline constexpr std::int64_t kMostBytesToTheNextElement = std::int64_t{16} << 20;

// The layout of the file's segment, the blocks of its video track `videoTrack` (0 the first video
// track its Tracks list, 1 the second, ...) looked at for keyframes; nothing when the file is no
// Matroska file or cannot be read.
std::optional<MatroskaLayout> readMatroskaLayout(const std::filesystem::path& path, int videoTrack);

// Whether the file's Cues (where its SeekHead says they are) list clusters at positions that hold
// none, most of those looked at: a muxer that counted its positions wrong. A demuxer that seeks by
// them lands inside a cluster and reads on from the next one; the file is read as one without
// Cues instead. False where it has none, or they cannot be read.
bool matroskaCuesMissTheirClusters(const std::filesystem::path& path);

class EbmlFile;

// Where a Segment of unknown size (a live recording's), its contents from `contents` on, ends
// because another file begins there: the next file's EBML header (or Segment) follows its last
// element whole, as where one file was copied after another. Nothing where its elements run to
// the file's end, or bytes that are no element come first (damage is not another file).
std::optional<std::int64_t> matroskaUnknownSizeSegmentEnd(EbmlFile& file, std::int64_t contents);

}  // namespace ot
