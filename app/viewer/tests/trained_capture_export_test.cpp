// A capture the engine trained, exported to SOG on the processor: the POV-Ray sample scene's
// views (the engine's dataset tool), a short training through the engine's C interface that grows
// its 6,000 starting splats past 20,000, and its checkpoint through the bridge and the real
// conversion script; the converter's own reader opens the SOG back with every splat.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/common/child_process.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/splat_export_bridge.h"
#include "engine/include/orvale_vrenna.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

using TrainFunction = std::int32_t (*)(const char*, const orvale_vrenna_options*, orvale_vrenna_event_callback, void*);

void run(const fs::path& executable, const std::vector<std::string>& arguments) {
  ChildProcessOptions options;
  options.executable = executable;
  options.arguments = arguments;
  auto child = ChildProcess::start(options);
  const auto status = child.wait();
  ASSERT_TRUE(status.succeeded()) << executable << ": " << child.standardError();
}

struct TrainedCaptureExportTest : ::testing::Test {
  void SetUp() override {
    folder = fs::temp_directory_path() / ("ot-trained-export-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "exports");
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(TrainedCaptureExportTest, ATrainedCapturesCheckpointExportsToSog) {
  run(fs::path(OT_BUILD_DIR) / "bin/vrenna_make_povray_scene", {(folder / "dataset").string(), "36", "480", "360"});
  void* engine = ::dlopen((fs::path(OT_BUILD_DIR) / "lib/orvale-tamrik/Vrenna/liborvale_tamrik_vrenna.so").c_str(),
                          RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(engine) << ::dlerror();
  const auto train = reinterpret_cast<TrainFunction>(::dlsym(engine, "orvale_vrenna_train_blocking"));
  ASSERT_TRUE(train);
  orvale_vrenna_options options{};
  options.total_train_iters = 1000;
  options.refine_every = 100;
  options.export_every = 1000;
  options.preview_every = 1000000;
  const std::string exports = (folder / "exports").string();
  options.export_path = exports.c_str();
  ASSERT_EQ(train((folder / "dataset").c_str(), &options, [](const orvale_vrenna_event*, void*) {}, nullptr), 0);

  std::vector<fs::path> checkpoints;
  for (const auto& entry : fs::directory_iterator(folder / "exports")) {
    if (entry.path().extension() == ".ply") checkpoints.push_back(entry.path());
  }
  ASSERT_EQ(checkpoints.size(), 1u);
  const std::size_t splats = readSplatPLY(checkpoints[0]).splatCount;
  ASSERT_GT(splats, 20000u) << "the training must grow the scene past 20,000 splats";

  const fs::path sog =
      SplatExportBridge().exportSplat(checkpoints[0], folder / "out" / "capture.sog", SplatExportFormat::sog);
  const fs::path converter =
      fs::path(OT_SOURCE_DIR) / "share/orvale-tamrik/SplatPipeline/node_modules/@playcanvas/splat-transform/bin/cli.mjs";
  run("node", {converter.string(), "-q", "-w", sog.string(), (folder / "back.ply").string()});
  EXPECT_EQ(readSplatPLY(folder / "back.ply").splatCount, splats);
}

}  // namespace
}  // namespace ot
