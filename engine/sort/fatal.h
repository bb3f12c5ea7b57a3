// Fatal programming failures of the sort routines: a broken precondition of the caller is not a
// recoverable error. The message goes to stderr and the process aborts.
#pragma once

#include <string_view>

namespace vrenna::sort {

[[noreturn]] void sort_fatal(std::string_view message);

}  // namespace vrenna::sort
