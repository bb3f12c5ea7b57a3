/*
 * Wraps the C environment calls in one process-wide mutex and hands out copies, so no caller keeps
 * a pointer into storage that a later set or unset may change. The lock covers single calls, not
 * the lifetime of a ScopedOverride.
 */
#include "app/common/environment.h"

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace ot::environment {
namespace {
std::mutex& environmentMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

std::optional<std::string> get(std::string_view name) {
  std::lock_guard lock(environmentMutex());
  const char* value = std::getenv(std::string(name).c_str());
  // A variable set to nothing gives an empty string, not nullopt; ScopedOverride relies on the
  // difference to restore it.
  if (!value) return std::nullopt;
  return std::string(value);
}

void set(std::string_view name, std::string_view value) {
  std::lock_guard lock(environmentMutex());
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset(std::string_view name) {
  std::lock_guard lock(environmentMutex());
  ::unsetenv(std::string(name).c_str());
}

std::map<std::string, std::string> snapshot() {
  std::lock_guard lock(environmentMutex());
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // Splits at the first '=', so "A=b=c" gives "A" and "b=c"; of duplicate names the first entry
    // stays.
    result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return result;
}

ScopedOverride::ScopedOverride(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(get(name_)) {
  if (value) set(name_, *value);
  else unset(name_);
}

ScopedOverride::~ScopedOverride() {
  if (previous_) set(name_, *previous_);
  else unset(name_);
}

}  // namespace ot::environment
