#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ot {

// Whether the file ends before the end its outermost element declares: a copy or a download
// that stopped there. Told for the formats whose outermost elements declare their sizes.
bool endsBeforeItsDeclaredEnd(const std::filesystem::path& path, std::string_view container);

// Whether an AVI's chunks from the one at byte `lastFrameAt` (the last frame its demuxer read, in
// its `movi` list) on are not chunks up to the end that list declares, which the file holds: its
// frames' data breaks off there, overwritten, where a whole file has at most its own index
// chunks after its last frame. Told from the headers of a bounded number of chunks.
bool aviChunksBreakOffAfter(const std::filesystem::path& path, std::int64_t lastFrameAt);

// Where a Matroska file's Segment (which holds everything of it after its EBML header) declares
// that it ends; one of unknown size (a live recording's) where another file's begins after its
// last element. Nothing where it runs to the file's end or there is none.
std::optional<std::int64_t> matroskaSegmentEnd(const std::filesystem::path& path);

}  // namespace ot
