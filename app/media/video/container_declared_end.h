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
// that it ends; nothing where its size is not known (a live recording's) or there is none.
std::optional<std::int64_t> matroskaSegmentEnd(const std::filesystem::path& path);

}  // namespace ot
