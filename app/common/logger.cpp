/*
 * Sends each message to one place: the active LogCapture, else the systemd journal when built in
 * and present, else stderr. Captures nest through previous_, the newest taking every message.
 * captureMutex guards which capture is active, and each capture's mutex_ guards its entries; log
 * takes them in that order.
 */
#include "app/common/logger.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <syslog.h>

#ifdef OT_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace ot {
namespace {

std::mutex captureMutex;
LogCapture* activeCapture = nullptr;

bool journalAvailable() {
#ifdef OT_HAVE_SYSTEMD
  // Looked up once per process, so a journal socket that appears later goes unnoticed.
  static const bool available = std::filesystem::exists("/run/systemd/journal/socket");
  return available;
#else
  return false;
#endif
}

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "info";
}

void Logger::log(LogLevel level, std::string_view message) const {
  {
    std::lock_guard lock(captureMutex);
    if (activeCapture) {
      // Recorded with captureMutex still held: the capture's destructor needs that mutex too, so
      // the capture cannot go away during the call.
      activeCapture->record({level, subsystem_, category_, std::string(message)});
      return;
    }
  }
#ifdef OT_HAVE_SYSTEMD
  if (journalAvailable()) {
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(),
                    "PRIORITY=%d", syslogPriority(level), "OT_SUBSYSTEM=%s", subsystem_.c_str(),
                    "OT_CATEGORY=%s", category_.c_str(), "SYSLOG_IDENTIFIER=orvale-tamrik", nullptr);
    return;
  }
#endif
  (void)syslogPriority;
  (void)journalAvailable;
  std::fprintf(stderr, "[%s] %s/%s: %.*s\n", std::string(logLevelName(level)).c_str(),
               subsystem_.c_str(), category_.c_str(), static_cast<int>(message.size()),
               message.data());
}

LogCapture::LogCapture() {
  std::lock_guard lock(captureMutex);
  previous_ = activeCapture;
  activeCapture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(captureMutex);
  // Captures must end in reverse order. With B made inside A, ending B makes A active again; if A
  // ended first, B would restore a pointer to a destroyed A.
  activeCapture = previous_;
}

void LogCapture::record(LogEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

bool LogCapture::contains(std::string_view fragment) const {
  // The match is case-sensitive and looks at message texts only, not at subsystem or category.
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_)
    if (entry.message.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace ot
