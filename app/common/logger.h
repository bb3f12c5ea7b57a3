#pragma once
// Logger(subsystem, category): the application's log. Entries go to the systemd journal when it
// runs, else to stderr. Tests install a LogCapture to see what was logged.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ot {

enum class LogLevel { debug, info, notice, error, fault };

struct LogEntry {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string message;
};

class Logger {
 public:
  Logger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void notice(std::string_view message) const { log(LogLevel::notice, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void fault(std::string_view message) const { log(LogLevel::fault, message); }
  void log(LogLevel level, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// While alive, every entry is recorded here instead of being written out.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  bool contains(std::string_view fragment) const;
  void record(LogEntry entry);

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
  LogCapture* previous_;
};

std::string_view logLevelName(LogLevel level);

}  // namespace ot
