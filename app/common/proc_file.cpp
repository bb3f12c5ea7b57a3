/*
 * Reads a file to its end in chunks of up to 512 bytes and returns the text, or nullopt when
 * opening or reading fails.
 */
#include "app/common/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ot {

std::optional<std::string> readProcFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      // Text gathered before the error is dropped, so a partial file is not taken for a whole one.
      if (got < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace ot
