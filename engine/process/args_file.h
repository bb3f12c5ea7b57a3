#pragma once
// The dataset settings file "args.txt" (option words separated by white space, no quoting) and
// the orders and names the process entry derives from a mounted source.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrenna::process {

// Splits at runs of Unicode white space; no quoting, no escaping.
std::vector<std::string> split_args_words(std::string_view text);

// Natural order of two UTF-8 texts: runs of ASCII digits compare by value (leading zeros
// skipped), everything else by code point, so "2.ply" < "10.ply".
bool natural_less(std::string_view a, std::string_view b);

// Sorts paths stably in natural order when all are valid UTF-8, else by their raw bytes.
void sort_paths_naturally(std::vector<std::filesystem::path>& paths);

// The display name of a mounted source: the base folder's last component, else the single file's
// name, else "{n} files"; "dataset"/"file" (or "input.ply") when the name is not UTF-8.
std::string source_display_name(const std::optional<std::filesystem::path>& base_path,
                                const std::vector<std::filesystem::path>& file_list, bool training);

}  // namespace vrenna::process
