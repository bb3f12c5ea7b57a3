#pragma once
// Facts about the machine the application runs on: memory, processors, model, thermal state.
// The interface lets tests and benchmarks pretend to be another machine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ot {

enum class ThermalState { nominal, fair, serious, critical };

std::string_view thermalStateName(ThermalState state);

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  virtual std::uint64_t physicalMemoryBytes() const = 0;
  virtual int processorCount() const = 0;        // processors the system has online
  // Processors this process may use: those it may run on, no more than its cgroup's CPU limit.
  virtual int activeProcessorCount() const = 0;
  // There are no performance/efficiency core classes to tell apart here: all active processors.
  virtual int performanceCoreCount() const = 0;
  virtual std::string machineModel() const = 0;  // "" when unknown
  virtual ThermalState thermalState() const = 0;
};

// The processors a cgroup v2 "cpu.max" line allows ("QUOTA PERIOD" in microseconds, as a
// container's --cpus sets it), rounded up to whole ones; nothing for "max PERIOD" (no limit) or a
// line that is not one.
std::optional<int> processorsOfCpuMax(std::string_view cpuMax);
// The process's cgroup v2 path in the text of /proc/self/cgroup (its "0::PATH" line).
std::optional<std::string> cgroupV2Path(std::string_view procSelfCgroup);
// The fewest processors the cpu.max of the cgroup at `path`, or of a cgroup above it, allows under
// `cgroupRoot` (the mounted cgroup v2 hierarchy); nothing where none sets a limit.
std::optional<int> cgroupProcessorLimit(const std::filesystem::path& cgroupRoot, const std::string& path);

// Reads the running system (sysconf, sched_getaffinity, /proc/self/cgroup, /sys).
class SystemHostInfo final : public HostInfo {
 public:
  explicit SystemHostInfo(std::filesystem::path sysRoot = "/sys") : sysRoot_(std::move(sysRoot)) {}
  std::uint64_t physicalMemoryBytes() const override;
  int processorCount() const override;
  int activeProcessorCount() const override;
  int performanceCoreCount() const override { return activeProcessorCount(); }
  std::string machineModel() const override;
  // From the thermal zones' trip points: past a "critical" trip -> critical, past "hot" ->
  // serious, past "passive" -> fair; no readable zones -> nominal.
  ThermalState thermalState() const override;

 private:
  std::filesystem::path sysRoot_;
};

// The process-wide instance.
const HostInfo& systemHostInfo();

}  // namespace ot
