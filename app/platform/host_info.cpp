#include "app/platform/host_info.h"

#include <fstream>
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
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

int SystemHostInfo::processorCount() const {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

int SystemHostInfo::activeProcessorCount() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return processorCount();
}

std::string SystemHostInfo::machineModel() const {
  return readTrimmed(sysRoot_ / "devices/virtual/dmi/id/product_name");
}

ThermalState SystemHostInfo::thermalState() const {
  ThermalState worst = ThermalState::nominal;
  std::error_code error;
  const auto zones = sysRoot_ / "class/thermal";
  for (const auto& entry : std::filesystem::directory_iterator(zones, error)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("thermal_zone", 0) != 0) continue;
    long temperature = 0;
    if (!readLong(entry.path() / "temp", temperature)) continue;
    for (int trip = 0; trip < 32; ++trip) {
      const auto prefix = entry.path() / ("trip_point_" + std::to_string(trip));
      long limit = 0;
      if (!readLong(prefix.string() + "_temp", limit)) break;
      if (limit <= 0 || temperature < limit) continue;
      const auto type = readTrimmed(prefix.string() + "_type");
      ThermalState reached = ThermalState::nominal;
      if (type == "critical") reached = ThermalState::critical;
      else if (type == "hot") reached = ThermalState::serious;
      else if (type == "passive") reached = ThermalState::fair;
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
