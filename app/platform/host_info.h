#pragma once
// Facts about the machine the application runs on: memory, processors, model, thermal state.
// The interface lets tests and benchmarks pretend to be another machine.

#include <cstdint>
#include <filesystem>
#include <string>

namespace ot {

enum class ThermalState { nominal, fair, serious, critical };

std::string_view thermalStateName(ThermalState state);

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  virtual std::uint64_t physicalMemoryBytes() const = 0;
  virtual int processorCount() const = 0;        // processors the system has online
  virtual int activeProcessorCount() const = 0;  // processors this process may run on
  // There are no performance/efficiency core classes to tell apart here: all active processors.
  virtual int performanceCoreCount() const = 0;
  virtual std::string machineModel() const = 0;  // "" when unknown
  virtual ThermalState thermalState() const = 0;
};

// Reads the running system (sysconf, sched_getaffinity, /sys).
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
