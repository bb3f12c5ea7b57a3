#include "engine/core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vrenna::core {

void fatal(std::string_view message) {
  // One write(2) so that the line is not interleaved with other threads' output; no allocation,
  // since the heap may be what failed.
  static constexpr std::string_view prefix = "vrenna: fatal error: ";
  char line[4096];
  std::size_t n = 0;
  auto append = [&](std::string_view text) {
    for (char c : text)
      if (n + 1 < sizeof line) line[n++] = c;
  };
  append(prefix);
  append(message);
  line[n++] = '\n';
  std::size_t written = 0;
  while (written < n) {
    ssize_t r = ::write(STDERR_FILENO, line + written, n - written);
    if (r <= 0) break;
    written += static_cast<std::size_t>(r);
  }
  std::abort();
}

void raise_fatal(std::string message) { throw FatalError(message); }

}  // namespace vrenna::core
