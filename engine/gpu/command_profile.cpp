/*
 * Collects the events of queued commands and turns their start and end stamps into running sums.
 * add() appends in queue order, fold_oldest() drains from the front into the per-name and gap
 * totals, and summary() drains the rest before it formats them. add(), kept_events() and summary()
 * take the same mutex, which does not nest, so fold_oldest() expects it held and the destructor
 * lets go of it before calling summary().
 */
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
  // 1 turns the profile on without a listing (list_from 0); 500 also lists the measured commands
  // 500 to 579.
  return std::make_unique<CommandProfile>(*value > 1 ? *value : 0);
}

CommandProfile::~CommandProfile() {
  {
    std::lock_guard lock(mutex_);
    if (commands_.empty() && folded_ == 0) return;
  }
  std::fputs(summary().c_str(), stderr);
}

void CommandProfile::add(std::string name, cl_event event) {
  std::lock_guard lock(mutex_);
  commands_.emplace_back(std::move(name), event);
  // Reaching 4096 kept events folds 2048 of them while the mutex is held, so other threads in
  // add() wait meanwhile.
  if (commands_.size() >= keep_at_most_) fold_oldest(commands_.size() / 2);
}

std::size_t CommandProfile::kept_events() {
  std::lock_guard lock(mutex_);
  return commands_.size();
}

void CommandProfile::fold_oldest(std::size_t count) {
  struct Span {
    cl_ulong start = 0, end = 0;
    // Points into commands_, so that vector must stay untouched until the loop over the spans is
    // done.
    const std::string* name = nullptr;
  };
  std::vector<Span> spans;
  spans.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& [name, event] = commands_[i];
    Span s{.name = &name};
    if (clWaitForEvents(1, &event) == CL_SUCCESS &&
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof s.start, &s.start, nullptr) == CL_SUCCESS &&
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof s.end, &s.end, nullptr) == CL_SUCCESS)
      spans.push_back(s);
  }
  // One in-order queue: the commands start in queue order, give or take equal stamps.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (const Span& s : spans) {
    const double ms = static_cast<double>(s.end - s.start) / 1e6;
    auto [entry, added] = per_name_.try_emplace(*s.name, 0.0, 0);
    entry->second.first += ms;
    entry->second.second += 1;
    busy_ms_ += ms;
    double gap_ms = 0.0;
    if (measured_ == 0) {
      first_start_ = s.start;
    } else if (s.start > last_end_) {
      // With last_end_ at 10.0 ms and a start at 12.5 ms the gap is 2.5 ms, a short one; exactly 5
      // ms counts as long.
      gap_ms = static_cast<double>(s.start - last_end_) / 1e6;
      (gap_ms < 5.0 ? short_gaps_ms_ : long_gaps_ms_) += gap_ms;
    }
    if (list_from_ > 0 && measured_ >= list_from_ && measured_ < list_from_ + 80)
      listed_ += fmt::format("  #{:<7} gap {:8.1f} us, {:8.1f} us  {}\n", measured_, gap_ms * 1000.0,
                             static_cast<double>(s.end - s.start) / 1e3, *s.name);
    // A command that ends before an earlier one must not move the end back, or the next gap would
    // come out too long.
    last_end_ = std::max(last_end_, s.end);
    ++measured_;
  }
  // Commands whose stamps could not be read are released here too.
  for (std::size_t i = 0; i < count; ++i) clReleaseEvent(commands_[i].second);
  commands_.erase(commands_.begin(), commands_.begin() + static_cast<std::ptrdiff_t>(count));
  folded_ += count;
}

std::string CommandProfile::summary() {
  std::lock_guard lock(mutex_);
  fold_oldest(commands_.size());
  const double span_ms = measured_ == 0 ? 0.0 : static_cast<double>(last_end_ - first_start_) / 1e6;
  std::string out = fmt::format(
      "Device commands: {}, busy {:.1f} ms, idle gaps under 5 ms {:.1f} ms, longer gaps {:.1f} ms, from first to "
      "last {:.1f} ms\n",
      measured_, busy_ms_, short_gaps_ms_, long_gaps_ms_, span_ms);
  std::vector<std::pair<double, std::string_view>> by_time;
  for (const auto& [name, entry] : per_name_) by_time.emplace_back(entry.first, name);
  std::sort(by_time.rbegin(), by_time.rend());
  for (const auto& [ms, name] : by_time) {
    const auto count = per_name_.find(name)->second.second;
    out += fmt::format("  {:10.1f} ms {:8} x {:9.1f} us  {}\n", ms, count, ms * 1000.0 / static_cast<double>(count),
                       name);
  }
  return out + listed_;
}

}  // namespace vrenna::gpu
