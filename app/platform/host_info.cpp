/*
 * Answers questions about the machine from sysconf, the scheduler and small text files under /proc
 * and the sysfs root. The processor count starts from the online processors, is replaced by the
 * affinity mask, and is then lowered by a cgroup limit: one helper finds the process's cgroup,
 * another climbs from it to the root, and a third parses each cpu.max on the way. The thermal
 * state compares zone temperatures with their trip points. Sources that cannot be read fall back
 * to a neutral answer instead of an error.
 */
#include "app/platform/host_info.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <unistd.h>

namespace ot {
namespace {

std::string readTrimmed(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// Reports failure for an empty or missing file, for text that is not a number and for one too
// large for a long; `out` then keeps its old value.
bool readLong(const std::filesystem::path& path, long& out) {
  const auto text = readTrimmed(path);
  if (text.empty()) return false;
  try {
    out = std::stol(text);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<int> processorsOfCpuMax(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
  const auto space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quotaText = cpuMax.substr(0, space);
  const std::string_view periodText = cpuMax.substr(space + 1);
  const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "max" fails to parse here, which is how an unlimited cgroup
    // comes to give nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const auto quota = number(quotaText);
  const auto period = number(periodText);
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  // Adding period - 1 before dividing rounds up: a quota of 150000 with a period of 100000 gives
  // 249999 / 100000 = 2.
  const std::uint64_t processors = (*quota + *period - 1) / *period;
  // Capped while still 64 bits wide, so that the narrowing to int cannot overflow.
  return static_cast<int>(std::min<std::uint64_t>(processors, 1 << 20));
}

std::optional<std::string> cgroupV2Path(std::string_view procSelfCgroup) {
  while (!procSelfCgroup.empty()) {
    const auto end = procSelfCgroup.find('\n');
    const std::string_view line = procSelfCgroup.substr(0, end);
    if (line.starts_with("0::")) return std::string(line.substr(3));
    if (end == std::string_view::npos) break;
    procSelfCgroup.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<int> cgroupProcessorLimit(const std::filesystem::path& cgroupRoot, const std::string& path) {
  // A limit set on a cgroup holds for every one below it: the tightest on the way up counts.
  std::optional<int> fewest;
  // The path starts with "/", and joining an absolute path would replace cgroupRoot altogether, so
  // its root is dropped first.
  std::filesystem::path relative = std::filesystem::path(path).relative_path();
  for (;;) {
    std::ifstream in(cgroupRoot / relative / "cpu.max");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const auto processors = processorsOfCpuMax(text)) fewest = std::min(fewest.value_or(*processors), *processors);
    // Tested after the read, so the root's own cpu.max is looked at too: "/a/b" visits a/b, then
    // a, then the root. A missing file reads as empty text and sets no limit.
    if (relative.empty()) return fewest;
    relative = relative.has_parent_path() ? relative.parent_path() : std::filesystem::path();
  }
}

std::string_view thermalStateName(ThermalState state) {
  switch (state) {
    case ThermalState::nominal: return "nominal";
    case ThermalState::fair: return "fair";
    case ThermalState::serious: return "serious";
    case ThermalState::critical: return "critical";
  }
  return "nominal";
}

std::uint64_t SystemHostInfo::physicalMemoryBytes() const {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for a value it cannot tell; cast to unsigned, that would become an enormous
  // amount of memory, so 0 is returned.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

int SystemHostInfo::processorCount() const {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

int SystemHostInfo::activeProcessorCount() const {
  int count = processorCount();
  cpu_set_t set;
  CPU_ZERO(&set);
  // The mask counts only when the call succeeds and names at least one processor; otherwise the
  // online count stands.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) count = CPU_COUNT(&set);
  // A container given a share of the processors (--cpus) may run on all of them, but gets only
  // that share of their time: more threads than that would only wait.
  std::ifstream in("/proc/self/cgroup");
  const std::string cgroups((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (const auto path = cgroupV2Path(cgroups))
    if (const auto limit = cgroupProcessorLimit(sysRoot_ / "fs/cgroup", *path)) count = std::min(count, *limit);
  return std::max(count, 1);
}

std::string SystemHostInfo::machineModel() const {
  return readTrimmed(sysRoot_ / "devices/virtual/dmi/id/product_name");
}

ThermalState SystemHostInfo::thermalState() const {
  ThermalState worst = ThermalState::nominal;
  std::error_code error;
  const auto zones = sysRoot_ / "class/thermal";
  // With the error code passed in, a missing folder yields an empty range instead of an exception,
  // and the state stays nominal.
  for (const auto& entry : std::filesystem::directory_iterator(zones, error)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("thermal_zone", 0) != 0) continue;
    long temperature = 0;
    if (!readLong(entry.path() / "temp", temperature)) continue;
    for (int trip = 0; trip < 32; ++trip) {
      const auto prefix = entry.path() / ("trip_point_" + std::to_string(trip));
      long limit = 0;
      // Trip points are taken to be numbered without gaps from 0, so the first unreadable limit
      // ends the search in this zone.
      if (!readLong(prefix.string() + "_temp", limit)) break;
      if (limit <= 0 || temperature < limit) continue;
      const auto type = readTrimmed(prefix.string() + "_type");
      ThermalState reached = ThermalState::nominal;
      if (type == "critical") reached = ThermalState::critical;
      else if (type == "hot") reached = ThermalState::serious;
      else if (type == "passive") reached = ThermalState::fair;
      // This relies on ThermalState listing its values from mildest to worst. At 85000, with a
      // passive trip at 80000 and a critical one at 100000, the zone reaches only fair.
      if (reached > worst) worst = reached;
    }
  }
  return worst;
}

const HostInfo& systemHostInfo() {
  static const SystemHostInfo info;
  return info;
}

}  // namespace ot
