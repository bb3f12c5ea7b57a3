#include "engine/process/tests/message_trace.h"
#include "engine/process/trainer_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/environment.h"
#include "engine/dataset/formats.h"
#include "engine/dataset/tests/colmap_fixture.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/dataset/tests/temp_dir.h"
#include "engine/loss/lpips/lpips.h"

namespace vrenna::process {
namespace {

namespace fs = std::filesystem;
using dataset::testing::TempDir;

constexpr std::uint32_t kWidth = 48, kHeight = 32;

// Real photos of an orange wall, taken by cameras on a line looking along +z: far from the random
// initial colours, so a few dozen steps show the loss falling.
void write_dataset(const TempDir& dir, int views) {
  using namespace dataset;
  std::vector<ColmapImage> images;
  std::vector<std::uint8_t> orange;
  for (std::uint32_t p = 0; p < kWidth * kHeight; ++p) orange.insert(orange.end(), {230, 140, 40});
  for (int i = 0; i < views; ++i) {
    auto img = testing::image(i + 1, fmt::format("view{}.png", i));
    img.translation = {-0.02f * static_cast<float>(i), 0.0f, 0.0f};
    images.push_back(img);
    dir.write(fmt::format("images/view{}.png", i), testing::make_png(kWidth, kHeight, 3, orange));
  }
  dir.write("sparse/0/cameras.bin",
            testing::cameras_bin({{1, ColmapCameraModel::Pinhole, kWidth, kHeight, {40, 40, kWidth / 2.0, kHeight / 2.0}}}));
  dir.write("sparse/0/images.bin", testing::images_bin(images));
}

// Passes everything to the real backend and reads each step's loss back.
class LossRecorder final : public TrainBackend {
 public:
  LossRecorder(std::unique_ptr<TrainBackend> inner, std::vector<double>* losses)
      : inner_(std::move(inner)), losses_(losses) {}
  TrainStepStats step(render::Splats& splats, std::uint32_t iter) override {
    TrainStepStats stats = inner_->step(splats, iter);
    losses_->push_back(stats.loss ? static_cast<double>(stats.loss->item()) : NAN);
    return stats;
  }
  RefineStats refine(render::Splats& s, std::uint32_t iter) override { return inner_->refine(s, iter); }
  void sh_degree_raised(const render::Splats& s) override { inner_->sh_degree_raised(s); }
  void image_scale_changed(float scale, std::uint32_t iter, bool discard) override {
    inner_->image_scale_changed(scale, iter, discard);
  }
  void start_lod_level(render::Splats& s, std::uint32_t level, std::uint32_t levels) override {
    inner_->start_lod_level(s, level, levels);
  }
  std::expected<std::pair<float, float>, ProcessError> evaluate(const render::Splats& s, const dataset::Scene& views,
                                                                const std::optional<fs::path>& folder,
                                                                std::uint32_t done) override {
    return inner_->evaluate(s, views, folder, done);
  }
  EvalProgress evaluate_in_steps(const render::Splats& s, const dataset::Scene& views,
                                 const std::optional<fs::path>& folder, std::uint32_t done) override {
    return inner_->evaluate_in_steps(s, views, folder, done);
  }
  std::optional<PhotometricStats> photometric_stats() override { return inner_->photometric_stats(); }

 private:
  std::unique_ptr<TrainBackend> inner_;
  std::vector<double>* losses_;
};

struct RunResult {
  std::vector<ProcessMessage> messages;
  std::vector<double> losses;
  std::optional<std::string> error;
};

RunResult run(const fs::path& dataset, TrainStreamConfig config) {
  RunResult out;
  TrainBackendFactory factory = trainer_backend_factory();
  factory.create = [&](const TrainBackendContext& context) -> std::unique_ptr<TrainBackend> {
    return std::make_unique<LossRecorder>(make_trainer_backend(context), &out.losses);
  };
  auto [stream, slot] = start_process_stream(dataset::DataSource{dataset.string()}, std::move(config),
                                             make_train_stream_fn(std::move(factory)));
  try {
    while (auto m = stream.next()) out.messages.push_back(std::move(*m));
  } catch (const ProcessError& e) {
    out.error = e.what();
  }
  return out;
}

std::string trace(const RunResult& r) { return test_support::message_trace(r.messages); }

// The training messages of one kind, in order.
template <class T>
std::vector<T> training_messages(const RunResult& r) {
  std::vector<T> out;
  for (const auto& m : r.messages)
    if (const auto* t = std::get_if<Train>(&m))
      if (const auto* v = std::get_if<T>(&t->message)) out.push_back(*v);
  return out;
}

TrainStreamConfig short_config() {
  auto c = TrainStreamConfig::default_config();
  c.training.total_train_iters = 50;
  c.training.refine_every = 25;
  c.training.ssim_weight = 0.0f;
  c.training.lr_mean = 2e-3;
  c.training.lr_mean_end = 2e-4;
  c.training.background_noise_strength = 0.0f;
  c.training.lr_coeffs_dc = 1e-2;
  c.model.sh_degree = 0;
  c.process.export_every = 1000;
  return c;
}

fs::path export_dir_of(const TempDir& dir) {
  return dir.path().parent_path() / (dir.path().filename().string() + "_exports");
}

TEST(TrainerBackendTest, ShortRealTrainingLearnsAndReportsInOrder) {
  TempDir dir;
  write_dataset(dir, 4);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  const RunResult r = run(dir.path(), short_config());
  ASSERT_FALSE(r.error) << *r.error;

  ASSERT_EQ(r.losses.size(), 50u);
  for (double loss : r.losses) ASSERT_TRUE(std::isfinite(loss));
  // A refine after step 25 changes the set, so the loss is compared within each stretch.
  const auto mean = [&](std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += r.losses[i];
    return sum / static_cast<double>(to - from);
  };
  EXPECT_LT(mean(15, 25), 0.85 * mean(0, 10));
  EXPECT_LT(mean(40, 50), 0.85 * mean(26, 36));

  // The refine is reported before its step's progress; the final export precedes the last
  // progress message and the end.
  EXPECT_EQ(trace(r),
            "P L config dataset S D S step5 S step10 S step15 S step20 S step25 refine26 S step30 S step35 S step40 "
            "S step45 export50 S step50 done ");
  const auto refines = training_messages<RefineDone>(r);
  ASSERT_EQ(refines.size(), 1u);
  EXPECT_EQ(refines[0].splat_count, refines[0].stats.total_splats);
  EXPECT_EQ(refines[0].stats.splats_at_start, 10000u);
  fs::remove_all(export_dir_of(dir));
}

TEST(TrainerBackendTest, OptionsTheTrainerRefusesStopTheRunBeforeTraining) {
  struct Case {
    const char* name;
    void (*apply)(TrainStreamConfig&);
    const char* error_part;
  };
  std::vector<Case> cases = {
      {"lr schedule", [](TrainStreamConfig& c) { c.training.lr_mean = -1.0; }, "Mean lr schedule must be valid."},
  };
  // A build with the perceptual network's weights built in trains with the LPIPS term instead.
  if (!lpips::weights_embedded())
    cases.push_back({"lpips", [](TrainStreamConfig& c) { c.training.lpips_loss_weight = 0.1f; }, "LPIPS"});
  TempDir dir;
  write_dataset(dir, 2);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  for (const Case& c : cases) {
    auto config = short_config();
    c.apply(config);
    const RunResult r = run(dir.path(), config);
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_NE(r.error->find(c.error_part), std::string::npos) << c.name << ": " << *r.error;
    EXPECT_TRUE(r.losses.empty()) << c.name;
  }
}

// With the photometric correction on, its statistics come with every profiled step: one frame
// per training view, one camera group (all views share a camera), and parameters that moved.
TEST(TrainerBackendTest, PhotometricCorrectionTrainsAndReportsItsStatistics) {
  TempDir dir;
  write_dataset(dir, 3);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = short_config();
  config.training.total_train_iters = 20;
  config.training.photometric_isp = true;
  config.process.profile_every = 10;
  const RunResult r = run(dir.path(), config);
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.losses.size(), 20u);
  for (double loss : r.losses) ASSERT_TRUE(std::isfinite(loss));
  const auto stats = training_messages<PhotometricStats>(r);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].step, 10u);
  EXPECT_EQ(stats[1].step, 20u);
  for (const auto& s : stats) {
    EXPECT_EQ(s.view_count, 3u);
    EXPECT_EQ(s.camera_group_count, 1u);
    for (float v : {s.exposure_mean_abs, s.exposure_max_abs, s.color_mean_abs, s.color_max_abs, s.vignetting_mean_abs,
                    s.vignetting_max_abs, s.crf_delta_mean_abs, s.crf_delta_max_abs})
      EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(s.exposure_max_abs, 0.0f);
    EXPECT_GE(s.exposure_max_abs, s.exposure_mean_abs);
    // The local field is a hidden experiment, off here: it moves only by its regulariser, from 0.
    EXPECT_EQ(s.local_exposure_max_abs, 0.0f);
  }
  fs::remove_all(export_dir_of(dir));
}

TEST(TrainerBackendTest, LevelOfDetailKeepsTheMostSensitiveHalfAndTrainsOn) {
  TempDir dir;
  write_dataset(dir, 3);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = short_config();
  config.training.total_train_iters = 10;
  config.training.lod_levels = 1;
  config.training.lod_refine_steps = 10;
  const RunResult r = run(dir.path(), config);
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.losses.size(), 20u);
  for (double loss : r.losses) ASSERT_TRUE(std::isfinite(loss));

  // The trained set is exported at the boundary, the level trains half of it, and the last
  // level's export ends the run.
  EXPECT_EQ(trace(r), "P L config dataset S D S step5 S step10 export10 S step15 export10 S step20 done ");
  std::vector<std::uint32_t> counts;
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> lods;
  std::vector<fs::path> exports;
  for (const auto& m : r.messages) {
    if (const auto* u = std::get_if<SplatsUpdated>(&m)) counts.push_back(u->splat_count);
    if (const auto* t = std::get_if<Train>(&m)) {
      if (const auto* s = std::get_if<TrainStep>(&t->message)) lods.push_back(s->lod);
      if (const auto* e = std::get_if<ExportDone>(&t->message)) exports.push_back(e->path.filename());
    }
  }
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{10000, 10000, 10000, 5000, 5000}));
  using Lod = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(lods, (std::vector<Lod>{std::nullopt, std::nullopt, std::pair(1u, 1u), std::pair(1u, 1u)}));
  EXPECT_EQ(exports, (std::vector<fs::path>{"export_10.ply", "export_10_lod1.ply"}));
  fs::remove_all(export_dir_of(dir));
}

// Every other view held out, evaluated every 5 steps with its renders saved.
TrainStreamConfig evaluating_config(std::uint32_t steps) {
  auto config = short_config();
  config.training.total_train_iters = steps;
  config.dataset.eval_split_every = 2;
  config.process.eval_every = 5;
  config.process.eval_save_to_disk = true;
  return config;
}

TEST(TrainerBackendTest, EvaluationScoresTheHeldOutViewsAndSavesTheirRenders) {
  TempDir dir;
  write_dataset(dir, 4);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  const RunResult r = run(dir.path(), evaluating_config(10));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.losses.size(), 10u);
  std::vector<EvalResult> evals;
  for (const auto& m : r.messages) {
    if (const auto* w = std::get_if<Warning>(&m)) ADD_FAILURE() << w->error.what();
    if (const auto* t = std::get_if<Train>(&m))
      if (const auto* e = std::get_if<EvalResult>(&t->message)) evals.push_back(*e);
  }
  ASSERT_EQ(evals.size(), 2u);
  // A tick after each of the 10 steps, and one between the two views of each evaluation, where
  // the run may pause or stop too.
  EXPECT_EQ(std::count_if(r.messages.begin(), r.messages.end(),
                          [](const ProcessMessage& m) { return std::holds_alternative<Tick>(m); }),
            12);
  EXPECT_EQ(evals[0].step, 5u);
  EXPECT_EQ(evals[1].step, 10u);
  for (const auto& e : evals) {
    EXPECT_TRUE(std::isfinite(e.avg_psnr) && e.avg_psnr > 0.0f) << e.avg_psnr;
    EXPECT_TRUE(e.avg_ssim > -1.0f && e.avg_ssim <= 1.0f) << e.avg_ssim;
  }
  // Every other view is held out: views 0 and 2.
  for (const char* name : {"view0.png.png", "view2.png.png"})
    EXPECT_TRUE(fs::exists(export_dir_of(dir) / "eval_10" / name)) << name;
  fs::remove_all(export_dir_of(dir));
}

// Photos are decoded ahead and renders saved in the background, yet an evaluation still fails
// with the failure of the earliest view: a render that could not be saved for view 0 comes
// before the unreadable photo of view 2.
TEST(TrainerBackendTest, EvaluationFailuresCountInViewOrder) {
  struct Case {
    const char* name;
    bool block_eval_5_folder;
    std::string cause_at_5;  // the start of the warning's cause
  };
  for (const Case& c : {Case{"unreadable photo", false, "The image format could not be determined"},
                        Case{"unsaved render before it", true, "Failed to create "}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_dataset(dir, 6);  // held out: views 0, 2 and 4
    dir.write("images/view2.png", "not a picture");
    if (c.block_eval_5_folder) {
      fs::create_directories(export_dir_of(dir));
      std::ofstream(export_dir_of(dir) / "eval_5") << "in the way";
    }
    core::ScopedEnvSnapshot env{core::EnvSnapshot()};
    const RunResult r = run(dir.path(), evaluating_config(5));
    ASSERT_FALSE(r.error) << *r.error;
    std::vector<std::string> warnings;
    for (const auto& m : r.messages)
      if (const auto* w = std::get_if<Warning>(&m)) {
        EXPECT_STREQ(w->error.what(), "Failed evaluation at iteration 5");
        ASSERT_NE(w->error.cause(), nullptr);
        warnings.push_back(w->error.cause()->what());
      }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind(c.cause_at_5, 0), 0u) << warnings[0];
    fs::remove_all(export_dir_of(dir));
  }
}

}  // namespace
}  // namespace vrenna::process
