// Whole-run throughput of the train stream on a synthetic 60-view 256x256 COLMAP dataset with
// 50k initial splats, and the stream's own bookkeeping per step.
//
// Until the trainer's step is wired in, a step here is the loader's next batch plus a forward
// render of the splats at the batch's size; evaluation renders every evaluation view. The
// "Bookkeeping" benchmark runs the same stream with steps that do nothing, so its time per step
// is what the stream itself costs (messages, slot, schedule tests, visual-log block with the
// log off), to compare with the step time of the first.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "engine/core/environment.h"
#include "engine/dataset/tests/colmap_fixture.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/dataset/tests/temp_dir.h"
#include "engine/process/env_overrides.h"
#include "engine/process/train_stream.h"
#include "engine/render/render.h"

namespace vrenna::process {
namespace {

namespace fs = std::filesystem;

constexpr int kViews = 60;
constexpr int kSide = 256;
constexpr int kPoints = 50000;

const dataset::testing::TempDir& dataset_dir() {
  static const dataset::testing::TempDir dir = [] {
    dataset::testing::TempDir d;
    using namespace dataset;
    std::vector<ColmapImage> images;
    for (int i = 0; i < kViews; ++i) {
      // Cameras on a ring around the origin, looking at it along their +z.
      const float a = 6.2831853f * static_cast<float>(i) / kViews;
      ColmapImage img = testing::image(i + 1, fmt::format("v{}.png", i));
      // World-to-camera: rotation about y by -a (qw, qx, qy, qz), translation (0, 0, 4).
      img.rotation = {std::cos(-a / 2), 0.0f, std::sin(-a / 2), 0.0f};
      img.translation = {0.0f, 0.0f, 4.0f};
      images.push_back(img);
      d.write(fmt::format("images/v{}.png", i), testing::make_png(kSide, kSide, 3));
    }
    d.write("sparse/0/cameras.bin", testing::cameras_bin({{1, ColmapCameraModel::Pinhole, kSide, kSide,
                                                           {220, 220, kSide / 2.0, kSide / 2.0}}}));
    d.write("sparse/0/images.bin", testing::images_bin(images));
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 0.7f);
    std::vector<ColmapPoint3D> points;
    for (int i = 0; i < kPoints; ++i)
      points.push_back({i, {n(rng), n(rng), n(rng)}, {static_cast<std::uint8_t>(i % 255), 128, 64}, {}});
    d.write("sparse/0/points3D.bin", testing::points_bin(points));
    return d;
  }();
  return dir;
}

class RenderBackend final : public TrainBackend {
 public:
  RenderBackend(const TrainBackendContext& c, bool work) : work_(work) {
    if (work_) loader_ = open_training_loader(c.train_scene, 42, c.config.dataset, std::nullopt, c.image_scale);
  }
  TrainStepStats step(render::Splats& splats, std::uint32_t) override {
    if (!work_) return {};
    auto batch = loader_->next_batch();
    if (!batch) throw ProcessError(batch.error());
    render_view(splats, batch->camera, {batch->image->width, batch->image->height});
    return {};
  }
  RefineStats refine(render::Splats& splats, std::uint32_t) override { return {.total_splats = splats.num_splats()}; }
  void sh_degree_raised(const render::Splats&) override {}
  void image_scale_changed(float, std::uint32_t, bool) override {}
  void start_lod_level(render::Splats&, std::uint32_t, std::uint32_t) override {}
  std::expected<std::pair<float, float>, ProcessError> evaluate(const render::Splats& splats,
                                                                const dataset::Scene& views,
                                                                const std::optional<fs::path>&,
                                                                std::uint32_t) override {
    if (work_)
      for (const auto& v : views.views) render_view(splats, v.camera, {kSide, kSide});
    return std::pair(0.0f, 0.0f);
  }
  std::optional<PhotometricStats> photometric_stats() override { return std::nullopt; }

 private:
  static void render_view(const render::Splats& s, const render::Camera& camera, std::array<std::uint32_t, 2> size) {
    auto out = render::render_forward(s.transforms.value(), s.sh_coeffs.value(), s.raw_opacities.value(), camera, size,
                                      {0, 0, 0}, s.render_mode, render::SplatRenderPass::Forward);
    (void)out.image.to_vector<std::uint32_t>();  // wait for the device
  }
  bool work_;
  std::unique_ptr<dataset::SceneLoader> loader_;
};

void run_stream(benchmark::State& state, bool work, std::uint32_t total_steps) {
  const auto& dir = dataset_dir();
  core::ScopedEnvSnapshot env{core::EnvSnapshot()};
  auto config = TrainStreamConfig::default_config();
  config.training.total_train_iters = total_steps;
  config.process.eval_every = 25;
  config.process.export_every = 1000000;
  config.process.export_path = (fs::temp_directory_path() / "vrenna-process-bench-exports").string();
  config.dataset.eval_split_every = 10;
  TrainBackendFactory factory{.create = [work](const TrainBackendContext& c) {
    return std::make_unique<RenderBackend>(c, work);
  }};
  std::uint64_t steps = 0;
  for (auto _ : state) {
    auto [stream, slot] = start_process_stream(dataset::DataSource{dir.path().string()}, config,
                                               make_train_stream_fn(factory));
    // Set-up (dataset load, initial splats) is outside the timed steps.
    state.PauseTiming();
    while (auto m = stream.next())
      if (std::holds_alternative<LoadingDone>(*m)) break;
    state.ResumeTiming();
    while (auto m = stream.next()) benchmark::DoNotOptimize(m);
    steps += total_steps;
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.counters["us/step"] = benchmark::Counter(static_cast<double>(steps) * 1e-6,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  fs::remove_all(config.process.export_path);
}

void BM_WholeRun(benchmark::State& state) { run_stream(state, true, 50); }
// Many steps, so that the once-per-run work of the final step (export, distribution statistics)
// spreads thin and the figure is the per-step cost.
void BM_Bookkeeping(benchmark::State& state) { run_stream(state, false, 5000); }

BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Bookkeeping)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace vrenna::process

BENCHMARK_MAIN();
