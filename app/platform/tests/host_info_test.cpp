#include "app/platform/host_info.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ot {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

TEST(HostInfo, ReadsTheRunningSystem) {
  const auto& host = systemHostInfo();
  EXPECT_GT(host.physicalMemoryBytes(), 0u);
  EXPECT_GE(host.processorCount(), 1);
  EXPECT_GE(host.activeProcessorCount(), 1);
  EXPECT_LE(host.activeProcessorCount(), host.processorCount());
}

TEST(HostInfo, ThermalStateFromTripPoints) {
  const fs::path root = fs::temp_directory_path() / ("ot-sys-" + std::to_string(::getpid()));
  fs::remove_all(root);
  EXPECT_EQ(SystemHostInfo(root).thermalState(), ThermalState::nominal);  // no zones at all
  EXPECT_EQ(SystemHostInfo(root).machineModel(), "");

  const auto zone = root / "class/thermal/thermal_zone0";
  writeText(zone / "trip_point_0_temp", "70000");
  writeText(zone / "trip_point_0_type", "passive");
  writeText(zone / "trip_point_1_temp", "90000");
  writeText(zone / "trip_point_1_type", "hot");
  writeText(zone / "trip_point_2_temp", "100000");
  writeText(zone / "trip_point_2_type", "critical");
  struct Case {
    const char* temperature;
    ThermalState expected;
  };
  for (const auto& c : {Case{"40000", ThermalState::nominal}, Case{"70000", ThermalState::fair},
                        Case{"95000", ThermalState::serious}, Case{"101000", ThermalState::critical},
                        Case{"garbage", ThermalState::nominal}}) {
    writeText(zone / "temp", c.temperature);
    EXPECT_EQ(SystemHostInfo(root).thermalState(), c.expected) << c.temperature;
  }
  writeText(root / "devices/virtual/dmi/id/product_name", "Test Machine ");
  EXPECT_EQ(SystemHostInfo(root).machineModel(), "Test Machine");
  fs::remove_all(root);
}

}  // namespace
}  // namespace ot
