#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ot {

// Whether the file ends before the end its outermost element declares: a copy or a download
// that stopped there. Told for the formats whose outermost elements declare their sizes.
bool endsBeforeItsDeclaredEnd(const std::filesystem::path& path, std::string_view container);

// Where a Matroska file's Segment (which holds everything of it after its EBML header) declares
// that it ends; one of unknown size (a live recording's) where another file's begins after its
// last element. Nothing where it runs to the file's end or there is none.
std::optional<std::int64_t> matroskaSegmentEnd(const std::filesystem::path& path);

}  // namespace ot
