#pragma once
// Unrecoverable engine errors.
//
// Two kinds exist, because the engine has two kinds of callers:
// - `fatal` ends the process. A broken precondition of a GPU routine (a wrong shape, an empty
//   image, a kernel that does not compile) leaves device state we cannot reason about, and the
//   C interface must never unwind into its caller, so these print their fixed message and abort.
// - `FatalError` is thrown where an unrecoverable error must travel to whoever awaits the work:
//   an actor task that fails hands its error to the awaiting side (engine/async), which re-raises
//   it with the same message.

#include <stdexcept>
#include <string>
#include <string_view>

namespace vrenna::core {

// Writes "vrenna: fatal error: <message>" and a line break to standard error, then aborts.
[[noreturn]] void fatal(std::string_view message);

// fatal(message) unless `condition` holds.
inline void check(bool condition, std::string_view message) {
  if (!condition) [[unlikely]]
    fatal(message);
}

// An unrecoverable error that unwinds the task or thread it is raised in; `what()` is its message.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
  explicit FatalError(const char* message) : std::runtime_error(message) {}
};

// Throws FatalError(message).
[[noreturn]] void raise_fatal(std::string message);

}  // namespace vrenna::core
