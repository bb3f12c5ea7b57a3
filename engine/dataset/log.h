#pragma once
// A small logging facade for the dataset readers: progress at information level, problems at
// warning level, each under a target named after the reader. Tests capture the lines.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrenna::dataset {

enum class LogLevel { Info, Warn };

struct LogLine {
  LogLevel level;
  std::string target;
  std::string message;
};

void log(LogLevel level, std::string_view target, std::string message);
inline void log_info(std::string_view target, std::string message) { log(LogLevel::Info, target, std::move(message)); }
inline void log_warn(std::string_view target, std::string message) { log(LogLevel::Warn, target, std::move(message)); }

// While alive, every line is recorded here instead of being written to standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogLine> lines() const;
  std::vector<std::string> messages(LogLevel level) const;

 private:
  friend void log(LogLevel, std::string_view, std::string);
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace vrenna::dataset
