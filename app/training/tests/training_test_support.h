#pragma once
// Small fixtures shared by the training client's tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "app/platform/host_info.h"

namespace ot::training_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

void writeText(const std::filesystem::path& file, const std::string& text);
std::string readText(const std::filesystem::path& file);

class FakeHostInfo final : public HostInfo {
 public:
  FakeHostInfo(double memoryGB, int processors, int performanceCores = -1, std::string model = "Test Machine 1")
      : memoryBytes_(static_cast<std::uint64_t>(memoryGB * 1073741824.0)),
        processors_(processors),
        performance_(performanceCores < 0 ? processors : performanceCores),
        model_(std::move(model)) {}
  std::uint64_t physicalMemoryBytes() const override { return memoryBytes_; }
  int processorCount() const override { return processors_; }
  int activeProcessorCount() const override { return processors_; }
  int performanceCoreCount() const override { return performance_; }
  std::string machineModel() const override { return model_; }
  ThermalState thermalState() const override { return ThermalState::nominal; }

 private:
  std::uint64_t memoryBytes_;
  int processors_;
  int performance_;
  std::string model_;
};

// A PNG that holds only its header and an empty data chunk: enough for a reader of the pixel
// size, without the cost of real pixels.
void writePngHeader(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height);

// Every ORVALE_VRENNA_* variable of the process environment.
std::map<std::string, std::string> engineVariables();

// The folder of a stand-in engine library variant ("full", "event_size_232", "omit_<symbol>").
std::filesystem::path stubEngine(const std::string& variant);

}  // namespace ot::training_test
