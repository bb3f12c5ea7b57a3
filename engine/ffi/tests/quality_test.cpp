// Training quality end to end: a dataset rendered by POV-Ray (an independent renderer) trained
// through the C interface, judged on held-out views the engine never trained on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/ffi/testing/povray_scene.h"
#include "engine/include/orvale_vrenna.h"

namespace vrenna::ffi::testing {
namespace {

struct Outcome {
  float last_psnr = 0.0f;
  int evaluations = 0;
  std::string failure;
};

void on_event(const orvale_vrenna_event* event, void* user) {
  auto& outcome = *static_cast<Outcome*>(user);
  if (event->kind == ORVALE_VRENNA_EVENT_EVALUATION_RESULT) {
    outcome.last_psnr = event->psnr;
    ++outcome.evaluations;
    std::printf("evaluation at step %u: PSNR %.2f dB, SSIM %.3f\n", event->step, event->psnr, event->ssim);
  }
  if (event->kind == ORVALE_VRENNA_EVENT_FAILED && event->detail != nullptr) {
    const std::string detail = event->detail;
    if (outcome.failure.empty()) outcome.failure = detail;
  }
}

TEST(EngineQuality, HeldOutViewsOfAPovrayScene) {
  // scripts/setup installs povray: a missing renderer is a broken setup, not a reason to pass.
  ASSERT_TRUE(povray_available()) << "povray is not on PATH; run scripts/setup";
  const auto dir = std::filesystem::temp_directory_path() / ("vrenna_quality_" + std::to_string(::getpid()));
  const PovraySceneSettings settings{
      .views = 32, .width = 160, .height = 120, .surface_points = 8000, .render_threads = 8};
  auto written = write_povray_dataset(dir / "scene", settings);
  ASSERT_TRUE(written) << written.error();

  const std::string exports = (dir / "exports").string();
  orvale_vrenna_options options{};
  options.total_train_iters = 1000;
  options.max_resolution = 160;
  options.eval_split_every = 8;  // every 8th view held out: 4 of 32
  options.export_every = 1000000;
  options.preview_every = 1000;
  options.export_path = exports.c_str();
  Outcome outcome;
  const std::int32_t result = orvale_vrenna_train_blocking((dir / "scene").c_str(), &options, on_event, &outcome);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(result, 0) << outcome.failure;
  ASSERT_GT(outcome.evaluations, 0);
  EXPECT_GE(outcome.last_psnr, 20.0f);
}

}  // namespace
}  // namespace vrenna::ffi::testing
