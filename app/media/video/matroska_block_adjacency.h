#pragma once
// Whether two video blocks of a Matroska file follow each other with only whole elements between
// them. Its demuxer, meeting bytes it cannot read inside a cluster (zeroed, overwritten), looks
// for the next cluster by its mark and gives that cluster's first block as if nothing were
// missing: the blocks of the lost stretch are gone without a sign, and their time alone (a jump)
// cannot tell a lost stretch from a recording that paused. The elements between the two blocks
// can: a walk over their headers, from the first block's end, lands on the second only when
// nothing between was lost.
#include <cstdint>
#include <filesystem>

namespace ot {

// `fromData` and `toData`: where the data of each block begins (as the demuxer tells a packet's
// position). False too when the first block's element cannot be found at its data, or the walk
// takes more headers than a stretch of a few seconds holds.
bool matroskaBlocksAdjoin(const std::filesystem::path& path, std::int64_t fromData, std::int64_t toData);

}  // namespace ot
