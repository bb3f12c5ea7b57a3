/*
 * Checks what is read about the machine: memory, processor counts, model name, thermal state and
 * the CPU limit of cgroups. The first test reads the running system; the others mostly build a
 * small sysfs tree in a temporary folder and pass its root in, so that the expected values are
 * known. The last one mixes both, setting made-up limits against the real affinity and cgroup path
 * of the process.
 */
#include "app/platform/host_info.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sched.h>
#include <unistd.h>

namespace ot {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders too, and ends the text with a newline as kernel files do, so the
// readers have to cope with one.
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
  // Sysfs gives temperatures in thousandths of a degree Celsius, so this point lies at 70 degrees.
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
  // The highest trip point reached decides, and reaching it exactly is enough: 70000 is already
  // fair, while 95000 is past the hot point but below the critical one and gives serious. A
  // reading that is no number leaves the state nominal.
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

TEST(HostInfo, ReadsTheCgroupsCpuLimit) {
  struct Case {
    const char* cpuMax;
    std::optional<int> processors;
  };
  // Quota divided by period is rounded up: 150000 / 100000 = 1.5 gives 2 processors, and 1 /
  // 100000 still gives 1. A quota of max, a zero or negative number, a missing period or stray
  // letters mean no limit.
  for (const auto& c : {Case{"max 100000", std::nullopt}, Case{"200000 100000\n", 2}, Case{"150000 100000", 2},
                        Case{"50000 100000", 1}, Case{"1 100000", 1}, Case{"0 100000", std::nullopt},
                        Case{"100000 0", std::nullopt}, Case{"100000", std::nullopt}, Case{"", std::nullopt},
                        Case{"-5 100000", std::nullopt}, Case{"12x 100000", std::nullopt}})
    EXPECT_EQ(processorsOfCpuMax(c.cpuMax), c.processors) << c.cpuMax;

  // The cgroup v2 entry is the line with hierarchy 0 and no controllers; the next text has it
  // after two v1 lines.
  EXPECT_EQ(cgroupV2Path("0::/user.slice/app.scope\n"), "/user.slice/app.scope");
  EXPECT_EQ(cgroupV2Path("12:cpu,cpuacct:/docker/1\n1:name=systemd:/x\n0::/docker/1\n"), "/docker/1");
  EXPECT_EQ(cgroupV2Path("4:memory:/a\n1:cpu:/\n"), std::nullopt);  // cgroup v1 alone
  EXPECT_EQ(cgroupV2Path(""), std::nullopt);

  // A limit on a cgroup above the process's holds too; the tightest counts.
  const fs::path root = fs::temp_directory_path() / ("ot-cgroup-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "outer/inner");
  EXPECT_EQ(cgroupProcessorLimit(root, "/outer/inner"), std::nullopt);
  writeText(root / "outer/inner/cpu.max", "max 100000");
  writeText(root / "outer/cpu.max", "300000 100000");
  EXPECT_EQ(cgroupProcessorLimit(root, "/outer/inner"), 3);
  // 2.5 rounds up to 3, no tighter than the outer limit of 3; the 1.2 written next rounds up to 2
  // and wins.
  writeText(root / "outer/inner/cpu.max", "250000 100000");
  EXPECT_EQ(cgroupProcessorLimit(root, "/outer/inner"), 3);
  writeText(root / "outer/inner/cpu.max", "120000 100000");
  EXPECT_EQ(cgroupProcessorLimit(root, "/outer/inner"), 2);
  writeText(root / "cpu.max", "100000 100000");
  EXPECT_EQ(cgroupProcessorLimit(root, "/outer/inner"), 1);
  EXPECT_EQ(cgroupProcessorLimit(root, "/"), 1);
  fs::remove_all(root);
}

// The processors counted are those of the affinity, no more than the process's own cgroup (as
// /proc/self/cgroup names it, under the system's /sys/fs/cgroup) allows.
TEST(HostInfo, TheProcessorsCountedFollowTheCgroupsCpuLimit) {
  std::ifstream in("/proc/self/cgroup");
  const std::string cgroups((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto path = cgroupV2Path(cgroups);
  if (!path) GTEST_SKIP() << "the process is in no cgroup v2";
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const int affinity = CPU_COUNT(&set);
  const fs::path sys = fs::temp_directory_path() / ("ot-sys-cgroup-" + std::to_string(::getpid()));
  fs::remove_all(sys);
  // Joining an absolute path would discard the temporary root, so the leading slash is dropped
  // first.
  const fs::path own = sys / "fs/cgroup" / fs::path(*path).relative_path();
  fs::create_directories(own);
  EXPECT_EQ(SystemHostInfo(sys).activeProcessorCount(), affinity);
  writeText(own / "cpu.max", "150000 100000");
  // A quota of 1.5 allows 2 processors, but a process bound to a single one still counts 1, hence
  // the minimum.
  EXPECT_EQ(SystemHostInfo(sys).activeProcessorCount(), std::min(affinity, 2));
  writeText(own / "cpu.max", "max 100000");
  EXPECT_EQ(SystemHostInfo(sys).activeProcessorCount(), affinity);
  fs::remove_all(sys);
}

}  // namespace
}  // namespace ot
