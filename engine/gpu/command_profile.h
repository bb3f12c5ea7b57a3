#pragma once
// Where the device queue's time goes, command by command: for finding what keeps a CPU device's
// threads idle during training. With ORVALE_VRENNA_PROFILE_COMMANDS set (to any number) when a
// device is made, every command it queues is measured; when the device is released it writes a
// summary to standard error: the number of commands, their busy time, the idle gaps between them
// (gaps of 5 ms and more apart: evaluation, refinement, the host's own work), and per kernel its
// count and time. A value above 1 also lists the 80 commands in queue order from that one on,
// each with the gap before it.
//
// Off, the cost is one test of a pointer per command. On, a command's event is kept only until
// a few thousand newer ones are queued: then the oldest are awaited and folded into the running
// sums, so a long training holds a bounded number of events, whatever its length.

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrenna::gpu {

class CommandProfile {
 public:
  static constexpr std::size_t kKeptEventsMax = 4096;

  // A profile when ORVALE_VRENNA_PROFILE_COMMANDS asks for one, else nullptr.
  static std::unique_ptr<CommandProfile> from_environment();
  // `keep_at_most`: the events kept before the oldest half of them is folded into the sums.
  explicit CommandProfile(std::uint64_t list_from, std::size_t keep_at_most = kKeptEventsMax)
      : list_from_(list_from), keep_at_most_(std::max<std::size_t>(keep_at_most, 2)) {}
  ~CommandProfile();
  CommandProfile(const CommandProfile&) = delete;
  CommandProfile& operator=(const CommandProfile&) = delete;

  // Keeps `event` (its reference passes to the profile) under `name`.
  void add(std::string name, cl_event event);
  // The summary (waits for every kept command).
  std::string summary();
  // The events held now (at most `keep_at_most`).
  std::size_t kept_events();

 private:
  // Awaits the oldest `count` kept commands and adds them to the sums. Called with mutex_ held.
  void fold_oldest(std::size_t count);

  std::mutex mutex_;
  std::vector<std::pair<std::string, cl_event>> commands_;  // queue order, not yet folded
  std::uint64_t list_from_;
  std::size_t keep_at_most_;
  // The sums of the folded commands.
  std::uint64_t folded_ = 0;  // commands folded, measured or not (their queue positions)
  std::uint64_t measured_ = 0;
  double busy_ms_ = 0.0, short_gaps_ms_ = 0.0, long_gaps_ms_ = 0.0;
  cl_ulong first_start_ = 0, last_end_ = 0;
  std::map<std::string, std::pair<double, std::uint64_t>, std::less<>> per_name_;  // time, count
  std::string listed_;  // the lines of the listed commands
};

}  // namespace vrenna::gpu
