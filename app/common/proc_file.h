#pragma once
// The whole of a small file of /proc (a process's stat, status or schedstat), or nothing. A
// process or thread that ends while its file is read makes the read fail (ESRCH), which must not
// throw as a stream's read would.
#include <filesystem>
#include <optional>
#include <string>

namespace ot {

std::optional<std::string> readProcFile(const std::filesystem::path& file);

}  // namespace ot
