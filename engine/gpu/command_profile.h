#pragma once
// Where the device queue's time goes, command by command: for finding what keeps a CPU device's
// threads idle during training. With ORVALE_VRENNA_PROFILE_COMMANDS set (to any number) when a
// device is made, every command it queues keeps its event; when the device is released it writes
// a summary to standard error: the number of commands, their busy time, the idle gaps between them
// (gaps of 5 ms and more apart: evaluation, refinement, the host's own work), and per kernel its
// count and time. A value above 1 also lists the 80 commands in queue order from that one on,
// each with the gap before it.
//
// Off, the cost is one test of a pointer per command. On, every command's event is held until the
// device goes: for profiling runs only.

#include <CL/cl.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrenna::gpu {

class CommandProfile {
 public:
  // A profile when ORVALE_VRENNA_PROFILE_COMMANDS asks for one, else nullptr.
  static std::unique_ptr<CommandProfile> from_environment();
  explicit CommandProfile(std::uint64_t list_from) : list_from_(list_from) {}
  ~CommandProfile();
  CommandProfile(const CommandProfile&) = delete;
  CommandProfile& operator=(const CommandProfile&) = delete;

  // Keeps `event` (its reference passes to the profile) under `name`.
  void add(std::string name, cl_event event);
  // The summary (waits for every kept command).
  std::string summary();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, cl_event>> commands_;
  std::uint64_t list_from_;
};

}  // namespace vrenna::gpu
