#pragma once
// Files written for the user are replaced atomically: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary file is renamed over the target. A crash
// or an error at any point leaves the old file as it was.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/file_error.h"

namespace ot {

// Receives the open file descriptor of the temporary file; throwing aborts the write.
using FileProducer = std::function<void(int fd)>;

// Both throw FileError (saving the target) on failure; the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);
void writeFileAtomically(const std::filesystem::path& target, const FileProducer& produce);

// A hidden name in `target`'s folder for an item made before it takes `target`'s place: "." and the
// target's name, then `suffix`. A name too long for a folder entry with both (NAME_MAX bytes) is
// cut, and marked with a hash of the whole name so that two long names sharing their start still
// get their own.
std::filesystem::path hiddenPathBeside(const std::filesystem::path& target, std::string_view suffix);

// Removes what writeFileAtomically left half written beside `target` in a run that ended on its way
// (killed while it wrote): the temporaries of processes that are no more. Those of a running
// process are its writes on their way, and stay. What could not be removed, with why. Never throws.
std::vector<std::pair<std::filesystem::path, std::string>> removeLeftTemporariesBeside(
    const std::filesystem::path& target);

// Writes every byte to fd, retrying short writes; throws std::system_error.
void writeAll(int fd, std::string_view bytes);

// Reads a whole file, refusing files larger than maxBytes; throws FileError (opening the path).
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes = std::size_t{1} << 30);

}  // namespace ot
