/*
 * Prints the message, its read bounded by its length since a string_view may lack a terminator,
 * then aborts.
 */
#include "engine/sort/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vrenna::sort {

void sort_fatal(std::string_view message) {
  std::fprintf(stderr, "vrenna_sort: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vrenna::sort
