#pragma once
// The IDs of the Matroska (and WebM) elements the readers of a file's layout walk, with their
// marker bits kept, as readEbmlNumber gives them.
#include <array>
#include <cstdint>

namespace ot::matroska {

constexpr std::int64_t kEbmlHeaderId = 0x1A45DFA3;
constexpr std::int64_t kSegmentId = 0x18538067;
constexpr std::int64_t kClusterId = 0x1F43B675;
constexpr std::int64_t kCuesId = 0x1C53BB6B;
constexpr std::int64_t kTagsId = 0x1254C367;
constexpr std::int64_t kVoidId = 0xEC;
constexpr std::int64_t kCrc32Id = 0xBF;
constexpr std::int64_t kTracksId = 0x1654AE6B;
// A track's entry in Tracks, and its number and type (1: video) in it.
constexpr std::int64_t kTrackEntryId = 0xAE;
constexpr std::int64_t kTrackNumberId = 0xD7;
constexpr std::int64_t kTrackTypeId = 0x83;
// The segment's other top-level elements: SeekHead, Info, Tracks, Chapters, Attachments.
constexpr std::array<std::int64_t, 5> kOtherTopLevelIds = {0x114D9B74, 0x1549A966, 0x1654AE6B, 0x1043A770, 0x1941A469};
// A cluster's children: Timestamp, SimpleBlock, BlockGroup, Position, PrevSize, EncryptedBlock,
// SilentTracks.
constexpr std::int64_t kTimestampId = 0xE7;
constexpr std::int64_t kSimpleBlockId = 0xA3;
constexpr std::int64_t kBlockGroupId = 0xA0;
constexpr std::array<std::int64_t, 4> kOtherClusterChildIds = {0xA7, 0xAB, 0xAF, 0x5854};
// A block group's children that matter: its Block, and a ReferenceBlock, which makes it no keyframe.
constexpr std::int64_t kBlockId = 0xA1;
constexpr std::int64_t kReferenceBlockId = 0xFB;

}  // namespace ot::matroska
