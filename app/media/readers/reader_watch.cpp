/*
 * Reads a process's processor time, threads and resident memory from /proc, and kills the process
 * once one of them passes its bound. ready starts the watch by opening a descriptor of the process
 * and taking a baseline; the request and holding calls then keep up what the process may use, and
 * look compares a fresh reading with it. One mutex guards this state, since the owner and the
 * watcher call from different threads. The reason for a kill stays stored until takeEnding
 * collects it or the next ready clears it.
 */
#include "app/media/readers/reader_watch.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/common/proc_file.h"
#include "app/media/decoding/decode_memory_budget.h"

namespace ot {

std::optional<ReaderUsage> readReaderUsage(pid_t pid) {
  const auto stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The fields after the command name, which may itself hold spaces and parentheses: the state
  // is the first (field 3 of proc(5)), user and system time the 12th and 13th, the threads the
  // 18th, the resident pages the 22nd.
  const auto nameEnd = stat->rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(nameEnd + 1));
  std::vector<std::string> after;
  for (std::string field; after.size() < 22 && fields >> field;) after.push_back(field);
  // A zombie (Z) or dead (X) process still has a stat line, but counts as gone, as does a line
  // with too few fields.
  if (after.size() < 22 || after[0] == "Z" || after[0] == "X") return std::nullopt;
  const auto number = [&](std::size_t index) { return std::strtoull(after[index].c_str(), nullptr, 10); };
  static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  static const long pageBytes = ::sysconf(_SC_PAGESIZE);
  ReaderUsage usage;
  // Ticks become nanoseconds: at 100 ticks a second, 250 user and 50 system ticks are 300 x
  // 10,000,000 ns, or 3 s.
  usage.work = std::chrono::nanoseconds(
      static_cast<std::int64_t>((number(11) + number(12)) * (1'000'000'000ULL / static_cast<unsigned long long>(ticksPerSecond))));
  usage.threads = static_cast<int>(number(17));
  usage.residentBytes = number(21) * static_cast<std::uint64_t>(pageBytes);
  return usage;
}

ReaderWatch::~ReaderWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ReaderWatch::ready(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (pidfd_ >= 0) ::close(pidfd_);
  // Taken while the process is certainly there (it has just said it is ready and nobody has
  // waited for it): a signal through it reaches that process and no other that has its number later.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pid_ = pid;
  const auto usage = readReaderUsage(pid);
  baselineBytes_ = usage ? usage->residentBytes : 0;
  heldBytes_ = 0;
  requestOpen_ = false;
  decodesAhead_ = false;
  // Idle work is measured from here too, so a reader that has served no request yet is already
  // bound by it.
  workAtClose_ = usage ? std::optional(usage->work) : std::nullopt;
  ending_.reset();
}

// Clearing pid_ makes look and endLocked do nothing from here on. A reason already stored stays,
// so takeEnding still gives it after this call.
void ReaderWatch::ending() {
  std::lock_guard lock(mutex_);
  pid_ = 0;
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

void ReaderWatch::requestOpened() {
  std::lock_guard lock(mutex_);
  requestOpen_ = true;
}

void ReaderWatch::requestClosed(bool decodesAhead) {
  std::lock_guard lock(mutex_);
  requestOpen_ = false;
  decodesAhead_ = decodesAhead;
  const auto usage = pid_ ? readReaderUsage(pid_) : std::nullopt;
  // Without a reading there is no starting point, and look skips the idle check until a later
  // close gives one.
  workAtClose_ = usage ? std::optional(usage->work) : std::nullopt;
}

void ReaderWatch::holding(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  heldBytes_ = bytes;
}

std::optional<std::string> ReaderWatch::takeEnding() {
  std::lock_guard lock(mutex_);
  return std::exchange(ending_, std::nullopt);
}

// The caller must hold mutex_, which cannot be locked twice by one thread. The first reason wins:
// a later call changes nothing while one is stored.
void ReaderWatch::endLocked(const std::string& why) {
  if (!pid_ || ending_) return;
  ending_ = why;
  if (pidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

void ReaderWatch::end(const std::string& why) {
  std::lock_guard lock(mutex_);
  endLocked(why);
}

ReaderWatch::Look ReaderWatch::look(const ReaderBounds& bounds) {
  std::lock_guard lock(mutex_);
  Look seen;
  if (!pid_ || ending_) return seen;
  const auto usage = readReaderUsage(pid_);
  if (!usage) return seen;
  seen.watched = true;
  seen.residentBytes = usage->residentBytes;
  const std::uint64_t itsOwn = baselineBytes_ + heldBytes_;
  // The sizes are unsigned, so a reader below its allowance must give 0 rather than wrap round.
  // With a baseline of 40 MiB, 100 MiB held and 700 MiB resident, 560 MiB are beyond, past the
  // default 512 MiB.
  seen.bytesBeyondItsDecodes = usage->residentBytes > itsOwn ? usage->residentBytes - itsOwn : 0;
  if (usage->threads > bounds.mostThreads) {
    endLocked("its reader started more than " + std::to_string(bounds.mostThreads) + " threads");
  } else if (seen.bytesBeyondItsDecodes > bounds.mostBytesBeyondItsDecodes) {
    endLocked("its reader held " + megabytesText(seen.bytesBeyondItsDecodes) +
              " beyond what its decodes set aside, more than the " + megabytesText(bounds.mostBytesBeyondItsDecodes) +
              " a reader may");
  } else if (!requestOpen_ && workAtClose_) {
    const auto allowed = decodesAhead_ ? bounds.workDecodingAhead : bounds.workWhileIdle;
    // Work is a running total, so only its growth since the close counts: 5.0 s then and 6.2 s now
    // is 1.2 s, too much for an idle reader's default 1 s but well within the decoding-ahead
    // bound.
    if (usage->work - *workAtClose_ > allowed)
      endLocked("its reader worked while no request was open, more than " +
                std::string(decodesAhead_ ? "decoding a frame ahead" : "a reader between two files") + " needs");
  }
  return seen;
}

}  // namespace ot
