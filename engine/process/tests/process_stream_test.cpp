#include "engine/process/process_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/dataset/log.h"
#include "engine/splat-files/ply_export.h"

namespace vrenna::process {
namespace {

namespace fs = std::filesystem;

class ProcessStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vrenna_process_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder(const std::string& name) {
    const auto p = root_ / name;
    fs::create_directories(p);
    return p;
  }

  // A PLY file of `n` splats; the count tells the files apart.
  static void write_ply(const fs::path& path, std::size_t n) {
    splat_files::HostSplats host;
    for (std::size_t i = 0; i < n; ++i) {
      const float row[10] = {static_cast<float>(i), 0, 1, 1, 0, 0, 0, -2, -2, -2};
      host.transforms.insert(host.transforms.end(), row, row + 10);
      host.sh_coeffs.insert(host.sh_coeffs.end(), {0.1f, 0.2f, 0.3f});
      host.raw_opacities.push_back(0.5f);
    }
    const auto bytes = splat_files::export_splat_ply(host, std::array<float, 3>{0, -1, 0});
    ASSERT_TRUE(bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
  }

  static void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

// The candidate a training source offers to the configuration function, which stops the run.
struct Offer {
  std::optional<TrainStreamConfig> candidate;
  std::vector<ProcessMessage> messages;
};

Offer offer_of(const fs::path& dataset) {
  Offer offer;
  auto [sender, slot] = make_slot<render::Splats>();
  auto stream = process_stream(
      dataset::DataSource{dataset.string()},
      [&](TrainStreamConfig c) -> std::optional<TrainStreamConfig> {
        offer.candidate = std::move(c);
        return std::nullopt;
      },
      std::move(sender));
  while (auto m = stream.next()) offer.messages.push_back(std::move(*m));
  return offer;
}

TEST_F(ProcessStreamTest, PlyFolderLoadsInNaturalOrder) {
  const auto dir = folder("clouds");
  write_ply(dir / "10.ply", 3);
  write_ply(dir / "2.ply", 2);
  write_ply(dir / "1.ply", 1);
  auto [stream, slot] = start_process_stream(dataset::DataSource{dir.string()}, TrainStreamConfig::default_config());
  EXPECT_EQ(slot.latest(), nullptr);  // nothing runs before the first pull

  std::vector<ProcessMessage> messages;
  while (auto m = stream.next()) messages.push_back(std::move(*m));

  ASSERT_EQ(messages.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<ProcessStarted>(messages[0]));
  const auto& started = std::get<LoadingStarted>(messages[1]);
  EXPECT_FALSE(started.training);
  EXPECT_EQ(started.name, "clouds");
  for (std::uint32_t frame = 0; frame < 3; ++frame) {
    const auto& update = std::get<SplatsUpdated>(messages[2 + frame]);
    EXPECT_EQ(update.frame, frame);
    EXPECT_EQ(update.total_frames, 3u);
    EXPECT_EQ(update.splat_count, frame + 1);  // 1.ply, 2.ply, 10.ply
    EXPECT_EQ(update.sh_degree, 0u);
    ASSERT_TRUE(update.up_axis);
    EXPECT_EQ((*update.up_axis)[1], -1.0f);
  }
  EXPECT_TRUE(std::holds_alternative<LoadingDone>(messages[5]));
  EXPECT_TRUE(slot.closed());  // the finished stream released its writer
  ASSERT_NE(slot.latest(), nullptr);
  EXPECT_EQ(slot.latest()->num_splats(), 3u);  // the last frame
  EXPECT_EQ(slot.size(), 3u);
}

TEST_F(ProcessStreamTest, EmptySourceEndsWithNoFilesFound) {
  auto [stream, slot] = start_process_stream(dataset::DataSource{folder("empty").string()},
                                             TrainStreamConfig::default_config());
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<ProcessStarted>(*first));
  try {
    (void)stream.next();
    FAIL() << "expected the process to fail";
  } catch (const ProcessError& e) {
    EXPECT_STREQ(e.what(), "No files found.");
  }
  EXPECT_FALSE(stream.next());
}

TEST_F(ProcessStreamTest, SettingsFileIsOfferedToTheConfigurationFunction) {
  const auto dir = folder("garden");
  write_text(dir / "images/a.jpg", "not really an image");
  write_text(dir / "args.txt", "--seed 7\n--sh-degree 2\n");
  dataset::LogCapture capture;
  const Offer offer = offer_of(dir);
  ASSERT_TRUE(offer.candidate);
  EXPECT_EQ(offer.candidate->process.seed, 7u);
  EXPECT_EQ(offer.candidate->model.sh_degree, 2u);
  EXPECT_EQ(offer.candidate->process.eval_every, 1000u);  // untouched options keep their defaults
  // The function returned none: the stream ends right after LoadingStarted.
  ASSERT_EQ(offer.messages.size(), 2u);
  const auto& started = std::get<LoadingStarted>(offer.messages[1]);
  EXPECT_TRUE(started.training);
  EXPECT_EQ(started.name, "garden");
  const auto info = capture.messages(dataset::LogLevel::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Loaded settings from args"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "config_fn returned None — aborting before training"), info.end());
}

TEST_F(ProcessStreamTest, SettingsFileFallbacks) {
  struct Case {
    const char* name;
    const char* file;  // relative path of the settings file
    const char* text;
    bool logs_loaded;
    const char* warning_prefix;  // nullptr: no warning
  };
  const std::vector<Case> cases = {
      {"blank", "args.txt", " \n\t ", false, nullptr},
      {"unknown", "args.txt", "--no-such-option 3", true, nullptr},
      {"bad value", "args.txt", "--sh-degree 5", true, nullptr},
      {"capitals", "ARGS.TXT", "--seed 9", false, nullptr},
      {"subfolder", "sub/args.txt", "--seed 9", false, "Failed to open args: "},
      {"not utf-8", "args.txt", "--seed \xff", false, "Failed to read args: "},
  };
  for (const auto& c : cases) {
    const auto dir = folder(std::string("case_") + std::to_string(&c - cases.data()));
    write_text(dir / "a.jpg", "x");
    write_text(dir / c.file, c.text);
    dataset::LogCapture capture;
    const Offer offer = offer_of(dir);
    ASSERT_TRUE(offer.candidate) << c.name;
    EXPECT_EQ(offer.candidate->process.seed, 42u) << c.name;
    EXPECT_EQ(offer.candidate->model.sh_degree, 3u) << c.name;
    const auto info = capture.messages(dataset::LogLevel::Info);
    EXPECT_EQ(std::find(info.begin(), info.end(), "Loaded settings from args") != info.end(), c.logs_loaded)
        << c.name;
    const auto warnings = capture.messages(dataset::LogLevel::Warn);
    if (c.warning_prefix) {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_EQ(warnings[0].rfind(c.warning_prefix, 0), 0u) << c.name << ": " << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << c.name;
    }
  }
}

TEST_F(ProcessStreamTest, RunConfigurationWinsOverTheSettingsFile) {
  const auto dir = folder("scene");
  write_text(dir / "a.jpg", "x");
  write_text(dir / "args.txt", "--seed 7");
  TrainStreamConfig run = TrainStreamConfig::default_config();
  run.process.seed = 1234;
  std::optional<TrainStreamConfig> seen;
  auto train = [&](std::shared_ptr<const dataset::VrennaVfs> vfs, SlotSender, TrainStreamConfig c) -> ProcessStream {
    seen = c;
    EXPECT_EQ(vfs->file_count(), 2u);
    return [](TrainStreamConfig config) -> ProcessStream {
      ProcessMessage first = Train{Config{std::make_shared<const TrainStreamConfig>(std::move(config))}};
      co_yield std::move(first);
      ProcessMessage done = Train{TrainingDone{}};
      co_yield std::move(done);
    }(std::move(c));
  };
  auto [stream, slot] = start_process_stream(dataset::DataSource{dir.string()}, run, train);
  std::vector<ProcessMessage> messages;
  while (auto m = stream.next()) messages.push_back(std::move(*m));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->process.seed, 1234u);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Config>(std::get<Train>(messages[2]).message));
  EXPECT_TRUE(std::holds_alternative<TrainingDone>(std::get<Train>(messages[3]).message));
}

TEST_F(ProcessStreamTest, UnreadablePlyEndsTheProcess) {
  const auto dir = folder("broken");
  write_text(dir / "a.ply", "ply\nformat nonsense\n");
  auto [stream, slot] = start_process_stream(dataset::DataSource{dir.string()}, TrainStreamConfig::default_config());
  EXPECT_TRUE(stream.next());  // ProcessStarted
  EXPECT_TRUE(stream.next());  // LoadingStarted
  EXPECT_THROW((void)stream.next(), ProcessError);
}

}  // namespace
}  // namespace vrenna::process
