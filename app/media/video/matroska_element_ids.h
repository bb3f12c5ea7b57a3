#pragma once
// The IDs of the Matroska (and WebM) elements the readers of a file's layout walk, with their
// marker bits kept, as EbmlFile reads them.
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
constexpr std::int64_t kSeekHeadId = 0x114D9B74;
constexpr std::int64_t kInfoId = 0x1549A966;
constexpr std::int64_t kTracksId = 0x1654AE6B;
constexpr std::int64_t kChaptersId = 0x1043A770;
constexpr std::int64_t kAttachmentsId = 0x1941A469;
// The segment's other top-level elements.
constexpr std::array<std::int64_t, 5> kOtherTopLevelIds = {kSeekHeadId, kInfoId, kTracksId, kChaptersId, kAttachmentsId};
// A SeekHead's entries: each names an element by its ID and where it is in the segment.
constexpr std::int64_t kSeekId = 0x4DBB;
constexpr std::int64_t kSeekIdId = 0x53AB;
constexpr std::int64_t kSeekPositionId = 0x53AC;
// A track's entry in Tracks, and its number and type (1: video) in it.
constexpr std::int64_t kTrackEntryId = 0xAE;
constexpr std::int64_t kTrackNumberId = 0xD7;
constexpr std::int64_t kTrackTypeId = 0x83;
// A cluster's children: Timestamp, SimpleBlock, BlockGroup, Position, PrevSize, EncryptedBlock,
// SilentTracks.
constexpr std::int64_t kTimestampId = 0xE7;
constexpr std::int64_t kSimpleBlockId = 0xA3;
constexpr std::int64_t kBlockGroupId = 0xA0;
constexpr std::array<std::int64_t, 4> kOtherClusterChildIds = {0xA7, 0xAB, 0xAF, 0x5854};
// A block group's children that matter: its Block, and a ReferenceBlock, which makes it no keyframe.
constexpr std::int64_t kBlockId = 0xA1;
constexpr std::int64_t kReferenceBlockId = 0xFB;
// The Cues' points, each with the cluster its keyframe is in (where in the segment).
constexpr std::int64_t kCuePointId = 0xBB;
constexpr std::int64_t kCueTrackPositionsId = 0xB7;
constexpr std::int64_t kCueClusterPositionId = 0xF1;
// A Tags element's entries.
constexpr std::int64_t kTagId = 0x7373;

}  // namespace ot::matroska
