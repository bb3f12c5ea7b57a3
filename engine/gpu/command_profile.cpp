#include "engine/gpu/command_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "engine/core/environment.h"

namespace vrenna::gpu {

std::unique_ptr<CommandProfile> CommandProfile::from_environment() {
  const auto value = core::env_u32("ORVALE_VRENNA_PROFILE_COMMANDS");
  if (!value || *value == 0) return nullptr;
  return std::make_unique<CommandProfile>(*value > 1 ? *value : 0);
}

CommandProfile::~CommandProfile() {
  if (!commands_.empty()) std::fputs(summary().c_str(), stderr);
  for (auto& [name, event] : commands_) clReleaseEvent(event);
}

void CommandProfile::add(std::string name, cl_event event) {
  std::lock_guard lock(mutex_);
  commands_.emplace_back(std::move(name), event);
}

std::string CommandProfile::summary() {
  std::lock_guard lock(mutex_);
  struct Span {
    cl_ulong start = 0, end = 0;
    const std::string* name = nullptr;
  };
  std::vector<Span> spans;
  spans.reserve(commands_.size());
  for (auto& [name, event] : commands_) {
    Span s{.name = &name};
    if (clWaitForEvents(1, &event) != CL_SUCCESS ||
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof s.start, &s.start, nullptr) != CL_SUCCESS ||
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof s.end, &s.end, nullptr) != CL_SUCCESS)
      continue;
    spans.push_back(s);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::map<std::string_view, std::pair<double, std::uint64_t>> per_name;
  double busy_ms = 0.0, short_gaps_ms = 0.0, long_gaps_ms = 0.0;
  std::vector<double> gap_before(spans.size(), 0.0);
  cl_ulong last_end = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    const double ms = static_cast<double>(s.end - s.start) / 1e6;
    auto& entry = per_name[*s.name];
    entry.first += ms;
    entry.second += 1;
    busy_ms += ms;
    if (last_end != 0 && s.start > last_end) {
      gap_before[i] = static_cast<double>(s.start - last_end) / 1e6;
      (gap_before[i] < 5.0 ? short_gaps_ms : long_gaps_ms) += gap_before[i];
    }
    last_end = std::max(last_end, s.end);
  }
  const double span_ms = spans.empty() ? 0.0 : static_cast<double>(last_end - spans.front().start) / 1e6;
  std::string out = fmt::format(
      "Device commands: {}, busy {:.1f} ms, idle gaps under 5 ms {:.1f} ms, longer gaps {:.1f} ms, from first to "
      "last {:.1f} ms\n",
      spans.size(), busy_ms, short_gaps_ms, long_gaps_ms, span_ms);
  std::vector<std::pair<double, std::string_view>> by_time;
  for (const auto& [name, entry] : per_name) by_time.emplace_back(entry.first, name);
  std::sort(by_time.rbegin(), by_time.rend());
  for (const auto& [ms, name] : by_time) {
    const auto count = per_name[name].second;
    out += fmt::format("  {:10.1f} ms {:8} x {:9.1f} us  {}\n", ms, count, ms * 1000.0 / static_cast<double>(count),
                       name);
  }
  if (list_from_ > 0) {
    for (std::size_t i = list_from_; i < spans.size() && i < list_from_ + 80; ++i)
      out += fmt::format("  #{:<7} gap {:8.1f} us, {:8.1f} us  {}\n", i, gap_before[i] * 1000.0,
                         static_cast<double>(spans[i].end - spans[i].start) / 1e3, *spans[i].name);
  }
  return out;
}

}  // namespace vrenna::gpu
