/*
 * Runs the training stream on a small generated dataset with a backend that trains nothing, and
 * checks the schedule through the messages that come out. A test usually adjusts small_config,
 * lets run pull the stream to its end, then compares the message trace or picks out messages of
 * one type. Tests that care about a single pull drive the stream by hand, and one opens the
 * training loader directly. Exports are really written, to a folder beside the dataset, so the
 * tests that export remove that folder themselves.
 */
#include "engine/process/tests/message_trace.h"
#include "engine/process/train_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/core/environment.h"
#include "engine/dataset/tests/colmap_fixture.h"
#include "engine/dataset/tests/temp_dir.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/dataset/formats.h"

namespace vrenna::process {
namespace {

namespace fs = std::filesystem;
using dataset::testing::TempDir;

// A COLMAP model of `views` cameras on a line, looking along +z; the image files are never
// decoded by the stream itself, so placeholders do.
void write_dataset(const TempDir& dir, int views) {
  using namespace dataset;
  std::vector<ColmapImage> images;
  for (int i = 0; i < views; ++i) {
    auto img = testing::image(i + 1, fmt::format("view{}.png", i));
    // COLMAP stores the world-to-camera translation, so the sign is flipped: with no rotation,
    // -0.5 * i puts camera i at x = 0.5 * i.
    img.translation = {-0.5f * static_cast<float>(i), 0.0f, 0.0f};
    images.push_back(img);
    dir.write(fmt::format("images/view{}.png", i), "x");
  }
  dir.write("sparse/0/cameras.bin",
            testing::cameras_bin({{1, ColmapCameraModel::Pinhole, 64, 48, {50, 50, 32, 24}}}));
  dir.write("sparse/0/images.bin", testing::images_bin(images));
}

// Stands in for the trainer: the stream's schedule is what is under test.
class FakeBackend final : public TrainBackend {
 public:
  // The step list is borrowed and must outlive the backend, which the stream creates through the
  // factory.
  explicit FakeBackend(std::vector<std::uint32_t>* steps) : steps_(steps) {}
  TrainStepStats step(render::Splats&, std::uint32_t iter) override {
    steps_->push_back(iter);
    TrainStepStats stats;
    // A phase of the backend's own, which the profiling test expects to find right after "train".
    stats.phases.emplace_back("train.forward", std::chrono::microseconds(5));
    return stats;
  }
  RefineStats refine(render::Splats& splats, std::uint32_t) override {
    // Reports one added splat but leaves the set alone, so the splat count stays at its initial
    // value throughout a run.
    return {.added = 1, .total_splats = splats.num_splats()};
  }
  void sh_degree_raised(const render::Splats&) override {}
  void image_scale_changed(float scale, std::uint32_t iter, bool) override { switches.emplace_back(scale, iter); }
  void start_lod_level(render::Splats&, std::uint32_t, std::uint32_t) override {}
  std::expected<std::pair<float, float>, ProcessError> evaluate(const render::Splats&, const dataset::Scene&,
                                                                const std::optional<fs::path>&,
                                                                std::uint32_t done) override {
    // The one failing evaluation: with eval_every = 20 it falls in the middle of a 50-step run,
    // which has to go on after it.
    if (done == 40) return std::unexpected(ProcessError("render failed"));
    return std::pair(25.0f, 0.8f);
  }
  std::optional<PhotometricStats> photometric_stats() override { return std::nullopt; }

  // Static because the stream owns the backend and a test has no handle to it. The list is shared
  // by all runs in the process, so a test that reads it must clear it first.
  static inline std::vector<std::pair<float, std::uint32_t>> switches;

 private:
  std::vector<std::uint32_t>* steps_;
};

struct RunResult {
  std::vector<ProcessMessage> messages;
  std::vector<std::uint32_t> steps;
};

// Pulls the stream until it ends and keeps each message. A ProcessError thrown by a pull is not
// caught here, so a run that is expected to fail needs its own loop.
RunResult run(const fs::path& dataset, TrainStreamConfig config) {
  // Declared before the stream, so the step list is still there for as long as the stream and its
  // backend exist.
  RunResult out;
  TrainBackendFactory factory{.create = [&](const TrainBackendContext&) {
    return std::make_unique<FakeBackend>(&out.steps);
  }};
  auto [stream, slot] = start_process_stream(dataset::DataSource{dataset.string()}, std::move(config),
                                             make_train_stream_fn(factory));
  while (auto m = stream.next()) out.messages.push_back(std::move(*m));
  return out;
}

// The pointers lead into r.messages, so the result must stay alive and unchanged while they are
// used; a temporary RunResult would leave them dangling.
template <class T>
std::vector<const T*> train_messages(const RunResult& r) {
  std::vector<const T*> out;
  for (const auto& m : r.messages)
    if (const auto* t = std::get_if<Train>(&m))
      if (const auto* v = std::get_if<T>(&t->message)) out.push_back(v);
  return out;
}

std::vector<const SplatsUpdated*> splat_updates(const RunResult& r) {
  std::vector<const SplatsUpdated*> out;
  for (const auto& m : r.messages)
    if (const auto* v = std::get_if<SplatsUpdated>(&m)) out.push_back(v);
  return out;
}

std::string trace(const RunResult& r) { return test_support::message_trace(r.messages); }

// Short intervals that let each event happen within 50 steps: refines every 10, evaluations at 20,
// 40 and 50, exports at 25 and 50. Every third view is held out, which splits 6 views into 4 for
// training and 2 for evaluation.
TrainStreamConfig small_config() {
  auto c = TrainStreamConfig::default_config();
  c.training.total_train_iters = 50;
  c.training.refine_every = 10;
  c.process.eval_every = 20;
  c.process.export_every = 25;
  c.dataset.eval_split_every = 3;
  return c;
}

TEST(TrainStreamTest, FiftyStepsOnSchedule) {
  TempDir dir;
  write_dataset(dir, 6);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  const RunResult r = run(dir.path(), small_config());

  // The backend gets zero-based iterations, 0 to 49, while the messages count finished steps, 1 to
  // 50.
  std::vector<std::uint32_t> all(50);
  for (std::uint32_t i = 0; i < 50; ++i) all[i] = i;
  EXPECT_EQ(r.steps, all);
  // Refining is timed by the zero-based iteration, the rest by finished steps: iteration 10 is the
  // 11th step, hence refine11 beside eval20 and export25. No refine follows step 50, as iteration
  // 50 never runs. The W stands where eval40 would be. Ticks have no entry in the trace.
  EXPECT_EQ(trace(r),
            "P L config dataset S D "
            "S step5 S step10 refine11 S step15 eval20 S step20 refine21 export25 S step25 "
            "S step30 refine31 S step35 W S step40 refine41 S step45 eval50 export50 S step50 done ");

  // The first splat message announces the random initial set with the scene's up axis.
  const auto updates = splat_updates(r);
  ASSERT_FALSE(updates.empty());
  // The dataset has no point file, so the run starts from the random set.
  EXPECT_EQ(updates[0]->splat_count, 10000u);
  EXPECT_EQ(updates[0]->sh_degree, 3u);
  EXPECT_TRUE(updates[0]->up_axis);
  EXPECT_FALSE(updates[1]->up_axis);  // periodic messages carry none

  const auto loaded = train_messages<DatasetLoaded>(r);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->train_views->views.size(), 4u);
  ASSERT_TRUE(loaded[0]->eval_views);
  EXPECT_EQ((*loaded[0]->eval_views)->views.size(), 2u);

  for (const auto& m : r.messages) {
    if (const auto* w = std::get_if<Warning>(&m)) {
      // The outer error names the step and the backend's own error is kept as its cause, so both
      // texts are checked.
      EXPECT_STREQ(w->error.what(), "Failed evaluation at iteration 40");
      ASSERT_NE(w->error.cause(), nullptr);
      EXPECT_STREQ(w->error.cause()->what(), "render failed");
    }
  }

  const auto exports = train_messages<ExportDone>(r);
  ASSERT_EQ(exports.size(), 2u);
  // The default export folder lies next to the dataset folder, not in it.
  const fs::path export_dir = dir.path().parent_path() / (dir.path().filename().string() + "_exports");
  EXPECT_EQ(exports[0]->path, export_dir / "export_25.ply");
  EXPECT_EQ(exports[1]->path, export_dir / "export_50.ply");
  EXPECT_TRUE(fs::exists(exports[1]->path));
  fs::remove_all(export_dir);

  const auto steps = train_messages<TrainStep>(r);
  ASSERT_EQ(steps.size(), 10u);
  // Equal times are allowed, since a step that does no work may take no measurable time.
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i]->total_elapsed, steps[i - 1]->total_elapsed);
  EXPECT_FALSE(steps.back()->lod);
}

TEST(TrainStreamTest, ConsumerRegainsControlAfterEveryStep) {
  TempDir dir;
  write_dataset(dir, 6);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  // Watched while the stream is running, which is why this test does not go through run.
  std::vector<std::uint32_t> steps;
  TrainBackendFactory factory{.create = [&](const TrainBackendContext&) { return std::make_unique<FakeBackend>(&steps); }};
  auto [stream, slot] = start_process_stream(dataset::DataSource{dir.path().string()}, small_config(),
                                             make_train_stream_fn(factory));
  // Most steps report nothing; still no pull may run more than one step, and every step that
  // ran is followed by exactly one tick.
  std::size_t ticks = 0;
  while (true) {
    // Taken before the pull, so that growth by more than one afterwards shows that two steps ran
    // without handing control back.
    const std::size_t before = steps.size();
    auto m = stream.next();
    if (!m) break;
    ASSERT_LE(steps.size(), before + 1);
    if (std::holds_alternative<Tick>(*m)) {
      ++ticks;
      // Compared at each tick and not just at the end, so a missing tick cannot be made up for by
      // a doubled one later.
      EXPECT_EQ(ticks, steps.size());
    }
  }
  EXPECT_EQ(steps.size(), 50u);
  EXPECT_EQ(ticks, 50u);
  fs::remove_all(dir.path().parent_path() / (dir.path().filename().string() + "_exports"));
}

TEST(TrainStreamTest, ShWarmupRaisesOnSchedule) {
  TempDir dir;
  write_dataset(dir, 4);
  // Full degree 3 at iteration 30 means one raise every 30 / 3 = 10 iterations.
  core::ScopedEnvSnapshot env{core::EnvSnapshot(
      {{"ORVALE_VRENNA_SH_WARMUP", "1"}, {"ORVALE_VRENNA_SH_WARMUP_FULL_AT_ITER", "30"}})};
  auto config = small_config();
  // Larger than the 50 steps, so only the final export is written.
  config.process.export_every = 1000;
  const RunResult r = run(dir.path(), config);
  // Only the messages that carry an up axis are collected: here the initial set and each raise
  // have one, and the periodic updates between them do not.
  std::vector<std::uint32_t> raised;
  for (const auto* u : splat_updates(r))
    if (u->up_axis) raised.push_back(u->sh_degree);
  EXPECT_EQ(raised, (std::vector<std::uint32_t>{0, 1, 2, 3}));  // start, then at iterations 10, 20, 30
  fs::remove_all(dir.path().parent_path() / (dir.path().filename().string() + "_exports"));
}

TEST(TrainStreamTest, StartAtOrPastTheTotalEndsAtOnce) {
  TempDir dir;
  write_dataset(dir, 3);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  // 50 equals the total and 70 lies beyond it. The counts are unsigned, so a plain 50 - 70 would
  // wrap to a huge number of remaining steps.
  for (std::uint32_t start : {50u, 70u}) {
    auto config = small_config();
    config.process.start_iter = start;
    const RunResult r = run(dir.path(), config);
    EXPECT_TRUE(r.steps.empty());
    // Set-up still reports everything, but the evaluation and export of a final step are missing
    // too, because no step was finished.
    EXPECT_EQ(trace(r), "P L config dataset S D done ");
  }
}

TEST(TrainStreamTest, LevelOfDetailExportNames) {
  TempDir dir;
  write_dataset(dir, 3);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = small_config();
  config.training.total_train_iters = 30;
  config.training.lod_levels = 2;
  // 30 steps and two levels of 10 make the 50 steps expected below.
  config.training.lod_refine_steps = 10;
  config.process.export_every = 1000;
  // With no views held out there is nothing to score, so no evaluation result may appear although
  // eval_every is still 20.
  config.dataset.eval_split_every.reset();
  const RunResult r = run(dir.path(), config);
  EXPECT_EQ(r.steps.size(), 50u);
  std::vector<std::string> names;
  for (const auto* e : train_messages<ExportDone>(r)) names.push_back(e->path.filename().string());
  // The full set is exported at 30. Level 1 ends at 40 and level 2 at 50, and each counts from its
  // own start, so both are numbered 10 and only the suffix keeps the files apart.
  EXPECT_EQ(names, (std::vector<std::string>{"export_30.ply", "export_10_lod1.ply", "export_10_lod2.ply"}));
  const auto steps = train_messages<TrainStep>(r);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back()->step, 50u);
  // The level in training comes first, then the number of levels.
  EXPECT_EQ(steps.back()->lod, (std::optional<std::pair<std::uint32_t, std::uint32_t>>(std::pair(2u, 2u))));
  EXPECT_TRUE(train_messages<EvalResult>(r).empty());
  fs::remove_all(dir.path().parent_path() / (dir.path().filename().string() + "_exports"));
}

TEST(TrainStreamTest, PointCloudAboveTheSplatLimitIsSubsampled) {
  TempDir dir;
  write_dataset(dir, 3);
  std::vector<dataset::ColmapPoint3D> points;
  for (int i = 0; i < 25; ++i) points.push_back({i, {static_cast<float>(i) * 0.1f, 0, 3}, {200, 100, 50}, {}});
  dir.write("sparse/0/points3D.bin", dataset::testing::points_bin(points));
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = small_config();
  config.training.max_splats = 10;
  config.process.start_iter = 50;  // set-up only
  const RunResult r = run(dir.path(), config);
  // The warning comes before the first splat message, so a consumer knows of the loss before it
  // sees the smaller set.
  EXPECT_EQ(trace(r), "P L config dataset W S D done ");
  for (const auto& m : r.messages) {
    if (const auto* w = std::get_if<Warning>(&m)) {
      EXPECT_STREQ(w->error.what(),
                   "Initial point cloud has 25 points, exceeding --max-splats (10). Subsampled to 9; the remaining "
                   "points were discarded. Raise --max-splats to keep more.");
    }
  }
  // 9 and not the full 10, which matches keeping every third point: 25 / 10 rounds up to 3, and 0,
  // 3, ... 24 are 9 indices.
  EXPECT_EQ(splat_updates(r)[0]->splat_count, 9u);
}

TEST(TrainStreamTest, ProfiledStepsReportTheirPhases) {
  TempDir dir;
  write_dataset(dir, 3);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = small_config();
  config.process.profile_every = 25;
  config.dataset.eval_split_every.reset();
  const RunResult r = run(dir.path(), config);
  std::vector<std::string> phases;
  for (const auto* p : train_messages<PhaseTiming>(r))
    if (p->step == 25) phases.emplace_back(p->phase);
  // The order is part of the check. Refine and eval are listed although neither is due at step 25:
  // a profiled step reports these phases whether or not they had work.
  EXPECT_EQ(phases, (std::vector<std::string>{"batch", "train", "train.forward", "slot", "refine", "eval", "export",
                                              "vislog", "loop"}));
  const auto workloads = train_messages<RenderWorkload>(r);
  ASSERT_EQ(workloads.size(), 2u);  // steps 25 and 50
  EXPECT_EQ(workloads[0]->step, 25u);
  EXPECT_EQ(workloads[1]->step, 50u);
  fs::remove_all(dir.path().parent_path() / (dir.path().filename().string() + "_exports"));
}

TEST(TrainStreamTest, ProgressiveScaleSwitchesTheLoader) {
  TempDir dir;
  write_dataset(dir, 3);
  core::ScopedEnvSnapshot env{core::EnvSnapshot(core::EnvSnapshot::Variables{{"ORVALE_VRENNA_PROGRESSIVE_TRAIN_SCALE", "0.5"}})};
  // Drops what earlier tests in this process recorded.
  FakeBackend::switches.clear();
  auto config = small_config();
  config.dataset.eval_split_every.reset();
  const RunResult r = run(dir.path(), config);
  // 50 steps: mid (0.75) from round(0.35 * 50) = 18, full from 35.
  EXPECT_EQ(FakeBackend::switches,
            (std::vector<std::pair<float, std::uint32_t>>{{0.75f, 18}, {1.0f, 35}}));
  fs::remove_all(dir.path().parent_path() / (dir.path().filename().string() + "_exports"));
}

TEST(TrainStreamTest, TrainingLoaderAtAnImageScale) {
  TempDir dir;
  write_dataset(dir, 2);
  // Replaces the placeholders with real pictures, since this loader does decode them.
  for (int i = 0; i < 2; ++i) dir.write(fmt::format("images/view{}.png", i), dataset::testing::make_png(64, 48, 3));
  auto vfs = dataset::VrennaVfs::from_path(dir.path());
  ASSERT_TRUE(vfs);
  auto loaded = dataset::load_dataset(*vfs, dataset::LoadDatasetConfig{});
  ASSERT_TRUE(loaded);
  const auto scene = loaded->dataset.train;
  struct Case {
    float scale;
    // The second number asks for workers, and 0 still gives one. Without a pair the loader chooses
    // for itself.
    std::optional<std::pair<std::uint64_t, std::size_t>> sized;
    std::uint32_t width, workers;
  };
  // In the last case 64 * 0.9995 is just under 64, and the image must still come out 64 wide. Its
  // workers = 0 means the count is not checked.
  for (const Case& c : {Case{0.5f, std::pair<std::uint64_t, std::size_t>(1 << 20, 2), 32, 2},
                        Case{1.0f, std::pair<std::uint64_t, std::size_t>(0, 0), 64, 1},
                        Case{0.9995f, std::nullopt, 64, 0}}) {
    auto loader = open_training_loader(scene, 42, dataset::LoadDatasetConfig{}, c.sized, c.scale);
    auto batch = loader->next_batch();
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->image->width, c.width) << c.scale;
    if (c.workers != 0) {
      EXPECT_EQ(loader->worker_count(), c.workers);
    }
  }
  // The shared scene keeps its own scale.
  EXPECT_EQ(scene->views[0].image.image_scale, 1.0f);
}

TEST(TrainStreamTest, VisualLogViewerMissingStopsBeforeLoading) {
  TempDir dir;
  write_dataset(dir, 3);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = small_config();
  config.visual_log.enabled = true;
  config.visual_log.viewer = "/nonexistent/viewer";
  // Filled by the backend alone here; it stays empty if the run stops before its first step.
  RunResult out;
  TrainBackendFactory factory{.create = [&](const TrainBackendContext&) {
    return std::make_unique<FakeBackend>(&out.steps);
  }};
  auto [stream, slot] = start_process_stream(dataset::DataSource{dir.path().string()}, config,
                                             make_train_stream_fn(factory));
  EXPECT_TRUE(stream.next());  // ProcessStarted
  EXPECT_TRUE(stream.next());  // LoadingStarted
  try {
    (void)stream.next();
    // Reached only if the third pull returns normally.
    FAIL() << "expected the run to fail";
  } catch (const ProcessError& e) {
    // rfind with position 0 tests for a prefix; the rest of the text depends on the system's own
    // error.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to start the visual log viewer: ", 0), 0u);
  }
  EXPECT_TRUE(out.steps.empty());
}

TEST(TrainStreamTest, VisualLogWritesTheRun) {
  TempDir dir;
  write_dataset(dir, 6);
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = small_config();
  config.visual_log.enabled = true;
  // A program that exits at once, so the log has to be written without a viewer that stays open.
  config.visual_log.viewer = "/bin/true";
  config.visual_log.log_train_stats_every = 10;
  config.visual_log.log_splats_every = 25;
  config.visual_log.log_distribution_every = 25;
  const RunResult r = run(dir.path(), config);
  EXPECT_EQ(r.steps.size(), 50u);
  // The newest visual-log folder of this process holds the run.
  std::optional<fs::path> folder;
  // The process id keeps folders of other test processes out of the search.
  const std::string prefix = "vrenna-vislog-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) folder = entry.path();
  ASSERT_TRUE(folder);
  std::ifstream in(*folder / "log.jsonl");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The needles include their JSON quotes, so a name must match as a whole: camera/3 is not
  // satisfied by camera/30.
  for (const char* needle : {"\"world/dataset/camera/3\"", "\"Effective growth\"", "\"layout\"",
                             "\"world/splat/points\"", "\"splats/num_splats\"", "\"loss/total\"",
                             "\"memory/used\"", "\"splat_dist/spindle/p50\"", "\"psnr/eval\""})
    EXPECT_NE(all.find(needle), std::string::npos) << needle;
  // The log folder lies in the system's temporary directory, apart from both the dataset and the
  // exports, and needs its own removal.
  fs::remove_all(*folder);
  fs::remove_all(dir.path().parent_path() / (dir.path().filename().string() + "_exports"));
}

}  // namespace
}  // namespace vrenna::process
