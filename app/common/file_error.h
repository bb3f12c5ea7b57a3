#pragma once
// A failed file operation that knows what it was doing and to which file, so the user can be told
// "The file “project.json” couldn’t be saved …" instead of a system call's wording. Its what()
// keeps the developer's text (operation, full path, system message) for logs.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ot {

enum class FileAction { open, save };

class FileError : public std::system_error {
 public:
  // `what` is the developer's account of the failing step; the system message follows it.
  FileError(int errnoValue, FileAction action, std::filesystem::path path, const std::string& what)
      : std::system_error(errnoValue, std::generic_category(), what),
        action_(action),
        path_(std::move(path)) {}

  FileAction action() const { return action_; }
  // The file the user asked for (a temporary file's target, not the temporary file).
  const std::filesystem::path& path() const { return path_; }

 private:
  FileAction action_;
  std::filesystem::path path_;
};

// Why a file could not be opened (read) or saved (written), as the end of a sentence "... because
// <cause>", where the system's code names a cause a person can act on; none for any other code.
// The one wording of such causes, for every message that tells of a file.
std::optional<std::string> fileFaultCause(int errnoValue, FileAction action);

}  // namespace ot
