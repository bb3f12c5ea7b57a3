#pragma once
// Whether two video blocks of a Matroska file follow each other with only whole elements between
// them. Its demuxer, meeting bytes it cannot read inside a cluster (zeroed, overwritten), looks
// for the next cluster by its mark and gives that cluster's first block as if nothing were
// missing: the blocks of the lost stretch are gone without a sign, and their time alone (a jump)
// cannot tell a lost stretch from a recording that paused. The elements between the two blocks
// can: a walk over their headers, from the first block's end, lands on the second only when
// nothing between was lost. A block between whose own header was overwritten (its track number
// garbage) is skipped by the demuxer as another track's: the walk counts it lost, as it does a
// block of the video itself that the demuxer did not give.
#include <cstdint>
#include <filesystem>
#include <span>

namespace ot {

// `fromData` and `toData`: where the data of each block begins (as the demuxer tells a packet's
// position). `otherTracks`: the numbers of the file's tracks beside the video's, whose blocks may
// lie between. False too when the first block's element cannot be found at its data, or the walk
// takes more headers than a stretch of a few seconds holds.
bool matroskaBlocksAdjoin(const std::filesystem::path& path, std::int64_t fromData, std::int64_t toData,
                          std::span<const std::int64_t> otherTracks);

// Whether a block that is no other track's (the video's own, or one whose header was overwritten)
// follows the block whose data begins at `fromData`, whole elements between: a demuxer that
// met bytes it could not read and found no cluster after them ends there, the blocks after them
// lost without a sign. False where the walk meets bytes that are no element (garbage after the
// data, a file cut off).
bool matroskaLostBlockFollows(const std::filesystem::path& path, std::int64_t fromData,
                              std::span<const std::int64_t> otherTracks);

}  // namespace ot
