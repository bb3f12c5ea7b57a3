// The whole blocking call on a scripted training road: event order, result codes, pause,
// cancel, previews of the named view, stream errors and the preflight refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/async/thread_name.h"
#include "engine/core/environment.h"
#include "engine/ffi/run_training.h"
#include "engine/ffi/training_control.h"

namespace vrenna::ffi {
namespace {

using namespace process;
using namespace std::chrono_literals;

struct Seen {
  std::uint32_t kind = 0;
  std::uint32_t step = 0;
  std::optional<std::string> detail;
  std::uint32_t points = 0;
  std::uint32_t width = 0, height = 0, rgba_len = 0;
  bool rgba_matches = false;
};

struct Recorded {
  std::vector<Seen> events;
  orvale_vrenna_training_control* control = nullptr;
  std::function<void(Recorded&, const orvale_vrenna_event&)> on_event;

  static void callback(const orvale_vrenna_event* e, void* user) {
    auto& run = *static_cast<Recorded*>(user);
    Seen s{e->kind, e->step, e->detail ? std::optional<std::string>(e->detail) : std::nullopt,
           e->preview_point_count, e->preview_width, e->preview_height, e->preview_rgba_len, false};
    if (e->preview_rgba != nullptr) s.rgba_matches = e->preview_rgba_len == e->preview_width * e->preview_height * 4u;
    run.events.push_back(s);
    if (run.on_event) run.on_event(run, *e);
  }
  std::vector<std::string> details(std::uint32_t kind) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e.detail.value_or(""));
    return out;
  }
  std::size_t count(std::uint32_t kind) const { return details(kind).size(); }
};

render::Splats two_splats() {
  const std::vector<float> means = {-0.1f, 0, 3, 0.1f, 0, 3}, rots = {1, 0, 0, 0, 1, 0, 0, 0},
                           scales(6, std::log(0.4f)), sh = {2, 0, 0, 2, 0, 0}, raw = {4, 4};
  return render::Splats::from_host_data(means, rots, scales, sh, raw, render::SplatRenderMode::Default);
}

// A training road that loads two views, publishes a splat set and takes `steps` steps; it throws
// after the steps when `fail` is set.
TrainStreamFn scripted_road(std::uint32_t steps, bool fail = false, bool send_done = true,
                            std::chrono::milliseconds claimed_step = 2ms) {
  return [=](std::shared_ptr<const dataset::VrennaVfs> vfs, SlotSender sender, TrainStreamConfig config) -> ProcessStream {
    return [](std::shared_ptr<const dataset::VrennaVfs> vfs, SlotSender sender, TrainStreamConfig config,
              std::uint32_t steps, bool fail, bool send_done, std::chrono::milliseconds claimed_step) -> ProcessStream {
      ProcessMessage m = Train{Config{std::make_shared<const TrainStreamConfig>(config)}};
      co_yield std::move(m);
      auto scene = std::make_shared<dataset::Scene>();
      // "left.jpg" is not a decodable photo and carries no size: previews fall back to 640 x 480.
      // "right.jpg" knows its size and is named with a backslash, as Windows-made datasets are.
      for (const char* name : {"left.jpg", "images\\right.jpg"}) {
        dataset::SceneView view;
        view.image.path = name;
        view.image.vfs = vfs;
        if (std::string(name) != "left.jpg") view.image.known_size = std::array<std::uint32_t, 2>{1000, 500};
        view.camera.fov_x = view.camera.fov_y = 1.0;
        scene->views.push_back(view);
      }
      m = Train{DatasetLoaded{scene, std::nullopt}};
      co_yield std::move(m);
      sender.set(0, two_splats());
      m = SplatsUpdated{.up_axis = {}, .frame = 0, .total_frames = 1, .splat_count = 2, .sh_degree = 0};
      co_yield std::move(m);
      m = LoadingDone{};
      co_yield std::move(m);
      for (std::uint32_t s = 1; s <= steps; ++s) {
        std::this_thread::sleep_for(2ms);
        m = Train{TrainStep{.step = s, .lod = {}, .total_elapsed = s * claimed_step}};
        co_yield std::move(m);
      }
      if (fail) throw ProcessError("Out of device memory", ProcessError("clEnqueue failed"));
      if (send_done) {
        m = Train{TrainingDone{}};
        co_yield std::move(m);
      }
    }(std::move(vfs), std::move(sender), std::move(config), steps, fail, send_done, claimed_step);
  };
}

class RunTrainingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vrenna_ffi_run_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "left.jpg") << "not really a photo";
    control_ = orvale_vrenna_training_control_create();
  }
  void TearDown() override {
    orvale_vrenna_training_control_destroy(control_);
    std::filesystem::remove_all(dir_);
  }
  std::int32_t train(Recorded& run, const TrainStreamFn& road, orvale_vrenna_options options = {}) {
    options.total_train_iters = 30;
    options.control = control_;
    run.control = control_;
    return train_blocking(dir_.c_str(), &options, Recorded::callback, &run, road);
  }
  std::filesystem::path dir_;
  orvale_vrenna_training_control* control_ = nullptr;
};

TEST_F(RunTrainingTest, FinishedRunSendsItsEventsInOrderWithImagePreviews) {
  Recorded run;
  ASSERT_EQ(train(run, scripted_road(25)), 0);
  ASSERT_GE(run.events.size(), 5u);
  EXPECT_EQ(run.events[0].kind, 0u);
  EXPECT_EQ(run.events[0].detail, "Training started.");
  EXPECT_EQ(run.events[1].kind, 14u);  // the preflight report, always before the stream
  EXPECT_EQ(run.events[2].detail, "Process started.");
  EXPECT_EQ(run.events.back().kind, 6u);
  EXPECT_EQ(run.count(6), 1u);
  EXPECT_EQ(run.count(2), 25u);
  std::vector<std::uint32_t> preview_steps;
  for (const auto& e : run.events)
    if (e.kind == 9) {
      preview_steps.push_back(e.step);
      EXPECT_EQ(e.width, 640u);
      EXPECT_EQ(e.height, 480u);
      EXPECT_TRUE(e.rgba_matches);
      EXPECT_EQ(e.points, 0u);
    }
  EXPECT_EQ(preview_steps, (std::vector<std::uint32_t>{0, 10, 20}));
}

TEST_F(RunTrainingTest, StreamEndingWithoutTrainingDoneIsCompletedByTheDriver) {
  Recorded run;
  ASSERT_EQ(train(run, scripted_road(3, false, false)), 0);
  EXPECT_EQ(run.details(6), (std::vector<std::string>{"Training complete."}));
}

TEST_F(RunTrainingTest, CancelReturnsTwoWithTrainingStopped) {
  Recorded run;
  run.on_event = [](Recorded& r, const orvale_vrenna_event& e) {
    if (e.kind == 2 && e.step == 4) orvale_vrenna_training_control_cancel(r.control);
  };
  ASSERT_EQ(train(run, scripted_road(25)), 2);
  EXPECT_EQ(run.events.back().detail, "Training stopped.");
  EXPECT_EQ(run.events.back().kind, 10u);
  EXPECT_EQ(run.count(2), 4u);  // nothing was pulled after the cancel
}

TEST_F(RunTrainingTest, PauseStopsPullingAndIsAnnouncedOnce) {
  Recorded run;
  std::atomic<std::uint32_t> steps_while_paused{0};
  std::jthread resumer;
  run.on_event = [&](Recorded& r, const orvale_vrenna_event& e) {
    if (e.kind == 2 && e.step == 3) {
      orvale_vrenna_training_control_set_paused(r.control, true);
    } else if (e.kind == 0 && e.detail && std::string_view(e.detail) == "Training paused.") {
      // Resumed a while after the pause took hold, not a while after it was asked for: a busy
      // machine may hold the run back longer than any fixed delay before it sees the request.
      resumer = std::jthread([&, control = r.control] {
        std::this_thread::sleep_for(400ms);
        orvale_vrenna_training_control_set_paused(control, false);
      });
    } else if (e.kind == 2 && orvale_vrenna_training_control_is_paused(r.control)) {
      ++steps_while_paused;
    }
  };
  ASSERT_EQ(train(run, scripted_road(6)), 0);
  EXPECT_EQ(steps_while_paused.load(), 0u);
  EXPECT_EQ(run.details(0).size(), 4u);  // started, process started, loading started, paused
  std::size_t paused = 0;
  for (const auto& d : run.details(0)) paused += d == "Training paused.";
  EXPECT_EQ(paused, 1u);
}

// Steps that report nothing still end in a tick; a pause or cancel asked for during such a step
// takes hold before the next one runs.
TEST_F(RunTrainingTest, PauseAndCancelTakeHoldAtTheEndOfAnUnreportedStep) {
  enum class Ask { Pause, Cancel };
  for (const Ask ask : {Ask::Pause, Ask::Cancel}) {
    SCOPED_TRACE(ask == Ask::Pause ? "pause" : "cancel");
    orvale_vrenna_training_control* control = control_;
    std::atomic<std::uint32_t> steps_run{0};
    const TrainStreamFn road = [&](std::shared_ptr<const dataset::VrennaVfs>, SlotSender sender,
                                   TrainStreamConfig config) -> ProcessStream {
      return [](SlotSender sender, TrainStreamConfig config, orvale_vrenna_training_control* control, Ask ask,
                std::atomic<std::uint32_t>& steps_run) -> ProcessStream {
        ProcessMessage m = Train{Config{std::make_shared<const TrainStreamConfig>(config)}};
        co_yield std::move(m);
        sender.set(0, two_splats());
        m = LoadingDone{};
        co_yield std::move(m);
        for (std::uint32_t s = 1; s <= 20; ++s) {
          steps_run = s;
          // The user's click lands in the middle of step 7, which reports nothing.
          if (s == 7 && ask == Ask::Pause) orvale_vrenna_training_control_set_paused(control, true);
          if (s == 7 && ask == Ask::Cancel) orvale_vrenna_training_control_cancel(control);
          if (s % 5 == 0) {
            m = Train{TrainStep{.step = s, .lod = {}, .total_elapsed = s * 1ms}};
            co_yield std::move(m);
          }
          m = Tick{};
          co_yield std::move(m);
        }
        m = Train{TrainingDone{}};
        co_yield std::move(m);
      }(std::move(sender), std::move(config), control, ask, steps_run);
    };
    Recorded run;
    std::optional<std::uint32_t> steps_at_pause;
    std::jthread resumer;
    run.on_event = [&](Recorded&, const orvale_vrenna_event& e) {
      if (e.kind == 0 && e.detail && std::string_view(e.detail) == "Training paused.") {
        steps_at_pause = steps_run.load();
        resumer = std::jthread([control] {
          std::this_thread::sleep_for(150ms);
          orvale_vrenna_training_control_set_paused(control, false);
        });
      }
    };
    const std::int32_t result = train(run, road);
    if (resumer.joinable()) resumer.join();
    if (ask == Ask::Pause) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(steps_at_pause, 7u);
      EXPECT_EQ(steps_run.load(), 20u);
      EXPECT_EQ(run.count(2), 4u);  // the ticks themselves become no events
    } else {
      EXPECT_EQ(result, 2);
      EXPECT_EQ(steps_run.load(), 7u);
      EXPECT_EQ(run.events.back().detail, "Training stopped.");
      EXPECT_EQ(run.count(2), 1u);
    }
    orvale_vrenna_training_control_destroy(control_);
    control_ = orvale_vrenna_training_control_create();
  }
}

TEST_F(RunTrainingTest, NamedViewIsRenderedAtItsOwnSize) {
  Recorded run;
  orvale_vrenna_training_control_set_preview_image_name(control_, "right.jpg");
  ASSERT_EQ(train(run, scripted_road(10)), 0);
  std::size_t previews = 0;
  for (const auto& e : run.events)
    if (e.kind == 9) {
      ++previews;
      EXPECT_EQ(e.width, 640u);
      EXPECT_EQ(e.height, 320u);
    }
  EXPECT_EQ(previews, 2u);
  EXPECT_EQ(run.count(8), 0u);
}

TEST_F(RunTrainingTest, UnknownPreviewNameShowsTheDefaultView) {
  Recorded run;
  orvale_vrenna_training_control_set_preview_image_name(control_, "nowhere.jpg");
  ASSERT_EQ(train(run, scripted_road(10)), 0);
  std::size_t previews = 0;
  for (const auto& e : run.events)
    if (e.kind == 9) {
      ++previews;
      EXPECT_EQ(e.width, 640u);  // the first view, "left.jpg", at its fallback size
      EXPECT_EQ(e.height, 480u);
    }
  EXPECT_EQ(previews, 2u);
}

TEST_F(RunTrainingTest, StreamErrorFailsWithItsOutermostMessage) {
  Recorded run;
  ASSERT_EQ(train(run, scripted_road(2, true)), 1);
  const auto failed = run.details(7);
  EXPECT_EQ(failed, (std::vector<std::string>{"Out of device memory", "Training stopped before finishing."}));
}

TEST_F(RunTrainingTest, MissingTrainingRoadFailsTheRun) {
  Recorded run;
  ASSERT_EQ(train(run, {}), 1);
  EXPECT_EQ(run.events.back().detail, "Training stopped before finishing.");
}

// What one call's road read of a variable: on the calling thread when it started, there again
// later, and on a thread it started (as the data loaders are).
struct EnvReads {
  std::string at_start, later, on_loader;
};

// A road that reads `name` at its start, calls `between`, and reads it again on its own thread and
// on a named engine thread.
TrainStreamFn env_reading_road(const char* name, EnvReads* reads, std::function<void()> between) {
  return [=](std::shared_ptr<const dataset::VrennaVfs>, SlotSender, TrainStreamConfig config) -> ProcessStream {
    return [](TrainStreamConfig config, const char* name, EnvReads* reads, std::function<void()> between) -> ProcessStream {
      ProcessMessage m = Train{Config{std::make_shared<const TrainStreamConfig>(config)}};
      co_yield std::move(m);
      reads->at_start = core::env_value(name).value_or("unset");
      between();
      reads->later = core::env_value(name).value_or("unset");
      async::named_jthread("env-reader", [&] { reads->on_loader = core::env_value(name).value_or("unset"); }).join();
      m = LoadingDone{};
      co_yield std::move(m);
      m = Train{TrainingDone{}};
      co_yield std::move(m);
    }(std::move(config), name, reads, std::move(between));
  };
}

TEST_F(RunTrainingTest, OverlappingCallsEachKeepTheEnvironmentOfTheirStart) {
  // Call A starts while the process holds "a", call B while it holds "b"; A ends first, and the
  // process then holds "c". B still reads "b", and once both have ended nothing of theirs stays
  // installed: the process's own value is read again.
  constexpr const char* kName = "ORVALE_VRENNA_TEST_OVERLAPPING_CALLS";
  std::atomic<int> phase{0};
  const auto reach = [&](int p) {
    while (phase.load() < p) std::this_thread::sleep_for(1ms);
  };
  const auto call = [&](const TrainStreamFn& road) {
    orvale_vrenna_training_control* control = orvale_vrenna_training_control_create();
    orvale_vrenna_options options{};
    options.total_train_iters = 30;
    options.control = control;
    Recorded run;
    const std::int32_t result = train_blocking(dir_.c_str(), &options, Recorded::callback, &run, road);
    orvale_vrenna_training_control_destroy(control);
    return result;
  };
  EnvReads a, b;
  std::int32_t result_a = -1, result_b = -1;
  ::setenv(kName, "a", 1);
  std::thread call_a([&] { result_a = call(env_reading_road(kName, &a, [&] { phase = 1; reach(2); })); });
  reach(1);
  ::setenv(kName, "b", 1);
  std::thread call_b([&] { result_b = call(env_reading_road(kName, &b, [&] { phase = 2; reach(3); })); });
  call_a.join();
  ::setenv(kName, "c", 1);
  phase = 3;
  call_b.join();
  EXPECT_EQ(result_a, 0);
  EXPECT_EQ(result_b, 0);
  EXPECT_EQ((std::vector<std::string>{a.at_start, a.later, a.on_loader}), (std::vector<std::string>{"a", "a", "a"}));
  EXPECT_EQ((std::vector<std::string>{b.at_start, b.later, b.on_loader}), (std::vector<std::string>{"b", "b", "b"}));
  EXPECT_EQ(core::env_value(kName), "c");
  ::unsetenv(kName);
}

TEST_F(RunTrainingTest, PreflightRefusalNeverStartsTheStream) {
  // The call captures the process environment itself; each test case runs in its own process.
  ::setenv("ORVALE_VRENNA_DENSITY_MAX_SPLATS", "4000000000", 1);
  Recorded run;
  bool pulled = false;
  const std::int32_t result = train(run, [&](auto vfs, SlotSender s, TrainStreamConfig c) {
    pulled = true;
    return scripted_road(1)(std::move(vfs), std::move(s), std::move(c));
  });
  ::unsetenv("ORVALE_VRENNA_DENSITY_MAX_SPLATS");
  ASSERT_EQ(result, 1);
  EXPECT_FALSE(pulled);
  ASSERT_EQ(run.events.size(), 4u);
  EXPECT_EQ(run.events[1].kind, 14u);
  EXPECT_EQ(run.events[2].kind, 7u);
  EXPECT_EQ(run.events[2].detail->rfind("Memory preflight failed: ", 0), 0u);
  EXPECT_EQ(run.events[3].detail, "Training stopped before finishing.");
}

TEST_F(RunTrainingTest, PacingKeepsTrainingToItsShareOfWallTime) {
  // Steps that claim 100 ms of training each, at a 50 % duty: ten steps (1 s of training) take
  // at least 2 s of wall time. A busy machine only makes the run slower, never faster.
  ::setenv("ORVALE_VRENNA_PACE_DUTY_PERCENT", "50", 1);
  Recorded run;
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t result = train(run, scripted_road(10, false, true, 100ms));
  const auto wall = std::chrono::steady_clock::now() - start;
  ::unsetenv("ORVALE_VRENNA_PACE_DUTY_PERCENT");
  ASSERT_EQ(result, 0);
  EXPECT_GE(wall, 1900ms);
}

TEST(TrainBlocking, MissingArgumentsGiveOneFailedEvent) {
  Recorded run;
  orvale_vrenna_options options{};
  EXPECT_EQ(train_blocking("somewhere", nullptr, Recorded::callback, &run), 1);
  EXPECT_EQ(train_blocking(nullptr, &options, Recorded::callback, &run), 1);
  ASSERT_EQ(run.events.size(), 2u);
  for (const auto& e : run.events) {
    EXPECT_EQ(e.kind, 7u);
    EXPECT_EQ(e.detail, "Missing dataset path or training options.");
  }
}

TEST(DefaultPreviewView, MiddleOrLowerMiddle) {
  const std::size_t expected[] = {0, 0, 1, 1, 2};
  for (std::size_t n = 1; n <= 5; ++n) EXPECT_EQ(default_preview_view(n), expected[n - 1]) << n;
}

}  // namespace
}  // namespace vrenna::ffi
