/*
 * Sends each log line either to the live LogCapture, found through one process-wide atomic
 * pointer, or to standard error when none is set.
 */
#include "engine/dataset/log.h"

#include <atomic>
#include <cstdio>

namespace vrenna::dataset {

namespace {
std::atomic<LogCapture*> g_capture{nullptr};
}

void log(LogLevel level, std::string_view target, std::string message) {
  if (LogCapture* c = g_capture.load()) {
    std::lock_guard lock(c->mutex_);
    c->lines_.push_back({level, std::string(target), std::move(message)});
    return;
  }
  // A string_view need not end in a NUL, so the target is printed with an explicit length.
  std::fprintf(stderr, "%s %.*s: %s\n", level == LogLevel::Info ? "INFO" : "WARN", static_cast<int>(target.size()),
               target.data(), message.c_str());
}

LogCapture::LogCapture() { g_capture.store(this); }
LogCapture::~LogCapture() { g_capture.store(nullptr); }

// Returns a copy, so the caller reads it without the lock.
std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::messages(LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.level == level) out.push_back(l.message);
  return out;
}

}  // namespace vrenna::dataset
