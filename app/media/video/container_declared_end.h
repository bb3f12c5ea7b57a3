#pragma once
#include <filesystem>
#include <string_view>

namespace ot {

// Whether the file ends before the end its outermost element declares: a copy or a download
// that stopped there. Told for the formats whose outermost elements declare their sizes.
bool endsBeforeItsDeclaredEnd(const std::filesystem::path& path, std::string_view container);

}  // namespace ot
