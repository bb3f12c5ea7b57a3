#pragma once
// Every read and write of the process environment in the application goes through here:
// glibc's setenv may reallocate `environ` while another thread's getenv walks it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ot::environment {

std::optional<std::string> get(std::string_view name);
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);
// A consistent copy of the whole environment (for child processes).
std::map<std::string, std::string> snapshot();

// Sets (or unsets, with nullopt) variables for a scope and restores the old values afterwards.
class ScopedOverride {
 public:
  ScopedOverride(std::string name, std::optional<std::string> value);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace ot::environment
