#pragma once
// How a Matroska (or WebM) file's segment is laid out, read from its elements' headers alone: each
// cluster's place and time, skipping the bodies of its blocks, and the stretches where no element
// can be read (zeroed or overwritten bytes). A file without Cues has no index of its keyframes but
// this one; the clusters' own timestamps are the container's clock where the frames' data is lost.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/media/pictures/byte_span.h"

namespace ot {

struct MatroskaCluster {
  std::int64_t position = 0;  // of its ID, in the file
  std::int64_t end = 0;       // where its contents end, in the file
  std::int64_t timestamp = 0;  // in the segment's timestamp units
  // The first keyframe of the video track in it, in the segment's timestamp units.
  std::optional<std::int64_t> firstKeyframe;
};

struct MatroskaLayout {
  std::vector<MatroskaCluster> clusters;  // in the file's order
  bool hasCues = false;
  // Where elements could not be read, in the file's order: between clusters, and inside the
  // first and the last (the others are read only as far as their first keyframe).
  std::vector<ByteSpan> unreadable;
  // Where the first and the last block of any track that was read are.
  std::optional<std::int64_t> firstBlockAt;
  std::optional<std::int64_t> lastBlockEnd;

  // Whether bytes that cannot be read come before the first block that can: the file's start is lost.
  bool startIsUnreadable() const;
  // Whether bytes that cannot be read come after the last block that can: the file's end is lost.
  bool endIsUnreadable() const;
};

// The layout of the file's segment, the blocks of its video track `videoTrack` (0 the first video
// track its Tracks list, 1 the second, ...) looked at for keyframes; nothing when the file is no
// Matroska file or cannot be read.
std::optional<MatroskaLayout> readMatroskaLayout(const std::filesystem::path& path, int videoTrack);

}  // namespace ot
