#pragma once
// Shared pieces of the runner tests: a machine to pretend to be, the fake tool and a recorder of
// events.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/media/pictures/image_io.h"
#include "app/platform/host_info.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot::testing {

// A small real JPEG for the photos of a test: staging leaves out files that do not decode.
inline void writeTinyPhoto(const std::filesystem::path& file) {
  static const std::string bytes = [] {
    const auto made = std::filesystem::temp_directory_path() /
                      ("ot-tiny-photo-" + std::to_string(::getpid()) + ".jpg");
    writeJpeg(RasterImage::filled(16, 16, 90, 120, 150), made, 90);
    auto data = readFile(made);
    std::filesystem::remove(made);
    return data;
  }();
  writeFileAtomically(file, bytes);
}

class FakeHost final : public HostInfo {
 public:
  FakeHost(int processors = 4, std::uint64_t memory = std::uint64_t{16} << 30,
           ThermalState thermal = ThermalState::nominal)
      : processors_(processors), memory_(memory), thermal_(thermal) {}
  std::uint64_t physicalMemoryBytes() const override { return memory_; }
  int processorCount() const override { return processors_; }
  int activeProcessorCount() const override { return processors_; }
  int performanceCoreCount() const override { return processors_; }
  std::string machineModel() const override { return "test"; }
  ThermalState thermalState() const override { return thermal_; }

 private:
  int processors_;
  std::uint64_t memory_;
  ThermalState thermal_;
};

// Collects events, checking they all arrive on the thread that made the call.
struct EventLog {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<ReconstructionEvent> events;
  bool foreignThread = false;
  ReconstructionEventHandler handler() {
    return [this](const ReconstructionEvent& event) {
      if (std::this_thread::get_id() != caller) foreignThread = true;
      events.push_back(event);
    };
  }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& e : events)
      if (e.logLine) lines.push_back(*e.logLine);
    return lines;
  }
};

// The fake tool of tests/fake_colmap, driven by the scripts of a folder of the test.
class FakeToolTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    scripts_ = folder_ / "fake";
    std::filesystem::create_directories(scripts_);
    override_.emplace("FAKE_COLMAP_DIR", scripts_.string());
  }
  void TearDown() override {
    override_.reset();
    TempFolderTest::TearDown();
  }
  std::filesystem::path tool() const { return OT_FAKE_COLMAP; }
  void script(const std::string& subcommand, const std::string& text) {
    writeFileAtomically(scripts_ / (subcommand + ".script"), text);
  }
  void options(const std::string& subcommand, const std::string& text) {
    writeFileAtomically(scripts_ / (subcommand + ".options"), text);
  }
  // The argument lists of every run, in order (probes excluded).
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result;
    std::ifstream log(scripts_ / "argv.log");
    std::vector<std::string> current;
    for (std::string line; std::getline(log, line);) {
      if (line == "--") {
        result.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return result;
  }

  std::filesystem::path scripts_;
  std::optional<environment::ScopedOverride> override_;
};

}  // namespace ot::testing
