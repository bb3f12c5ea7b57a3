// Each process message and the event it becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/ffi/translate.h"
#include "engine/process/config.h"

namespace vrenna::ffi {
namespace {

using namespace process;
using namespace std::chrono_literals;

// Keeps its own copy of the detail text, so checks do not depend on the event's pointer after the
// callback has returned.
struct Seen {
  orvale_vrenna_event event;
  std::optional<std::string> detail;
};

// Runs one message through the translator and returns the events it delivered, in order. The
// lambda captures nothing and finds the vector through the user pointer. The default total of 300
// is what the tests expect back in total_steps.
std::vector<Seen> translate(ProcessMessage message, std::uint32_t total = 300) {
  std::vector<Seen> seen;
  const EventSink sink{[](const orvale_vrenna_event* e, void* user) {
                         Seen s{*e, e->detail ? std::optional<std::string>(e->detail) : std::nullopt};
                         // The text has been copied by now, so the pointer is cleared and no check
                         // can read through it later.
                         s.event.detail = nullptr;
                         static_cast<std::vector<Seen>*>(user)->push_back(s);
                       },
                       &seen};
  translate_process_message(sink, total, std::move(message));
  return seen;
}

// A scene with n default views is enough, because the translation reads nothing but the number of
// views.
dataset::ScenePtr scene_of(std::size_t n) {
  auto scene = std::make_shared<dataset::Scene>();
  scene->views.resize(n);
  return scene;
}

// Kinds are written as plain numbers, so a renumbered constant fails here instead of changing the
// interface unnoticed. Text events leave total_steps at 0 although translate passes 300. The
// warning case nests one error in another and expects the outer text alone.
TEST(TranslateProcessMessage, TextAndSilentMessages) {
  struct Case {
    const char* name;
    ProcessMessage message;
    std::optional<std::uint32_t> kind;  // none: no event
    std::optional<std::string> detail;
  };
  std::vector<Case> cases;
  cases.push_back({"process started", ProcessStarted{}, 0, "Process started."});
  cases.push_back({"loading started", LoadingStarted{.source = {}, .name = "garden", .base_path = {}, .training = true},
                   0, "garden"});
  cases.push_back({"config", Train{Config{std::make_shared<const TrainStreamConfig>(TrainStreamConfig::default_config())}},
                   std::nullopt, std::nullopt});
  cases.push_back({"loading done", LoadingDone{}, std::nullopt, std::nullopt});
  cases.push_back({"tick", Tick{}, std::nullopt, std::nullopt});
  cases.push_back({"training done", Train{TrainingDone{}}, 6, "Training complete."});
  cases.push_back({"warning", Warning{ProcessError("outer", ProcessError("inner"))}, 8, "outer"});
  // Taken by mutable reference because the message is moved out; the name, kind and detail stay
  // usable for the checks.
  for (auto& c : cases) {
    const auto seen = translate(std::move(c.message));
    // A silent message must deliver nothing at all, and the checks below would index an empty
    // vector.
    if (!c.kind) {
      EXPECT_TRUE(seen.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].event.kind, *c.kind) << c.name;
    EXPECT_EQ(seen[0].event.total_steps, 0u) << c.name;
    EXPECT_EQ(seen[0].detail, c.detail) << c.name;
  }
}

TEST(TranslateProcessMessage, CountsAndTimes) {
  // The frame numbers of the message do not reach the event: step stays 0 and the total comes from
  // the argument.
  auto splats = translate(SplatsUpdated{.up_axis = {}, .frame = 0, .total_frames = 1, .splat_count = 1234, .sh_degree = 3});
  ASSERT_EQ(splats.size(), 1u);
  EXPECT_EQ(splats[0].event.kind, 4u);
  EXPECT_EQ(splats[0].event.step, 0u);
  EXPECT_EQ(splats[0].event.total_steps, 300u);
  EXPECT_EQ(splats[0].event.splat_count, 1234u);
  EXPECT_EQ(splats[0].detail, "sh_degree=3");

  // An absent evaluation scene counts as 0 views and adds no detail text; the second call below
  // has one with 2 views.
  auto loaded = translate(Train{DatasetLoaded{scene_of(5), std::nullopt}});
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].event.kind, 1u);
  EXPECT_EQ(loaded[0].event.train_view_count, 5u);
  EXPECT_EQ(loaded[0].event.eval_view_count, 0u);
  EXPECT_FALSE(loaded[0].detail);
  EXPECT_EQ(translate(Train{DatasetLoaded{scene_of(5), scene_of(2)}})[0].event.eval_view_count, 2u);

  // 1999900 microseconds are 1999.9 ms, and the expected 1999 shows that the fraction is dropped,
  // not rounded.
  auto step = translate(Train{TrainStep{.step = 42, .lod = {}, .total_elapsed = 1999900us}});
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0].event.kind, 2u);
  EXPECT_EQ(step[0].event.step, 42u);
  EXPECT_EQ(step[0].event.elapsed_ms, 1999u);

  // The scores pass through as floats without arithmetic, so exact comparison holds even for 0.9f.
  auto eval = translate(Train{EvalResult{.step = 100, .avg_psnr = 27.5f, .avg_ssim = 0.9f}});
  EXPECT_EQ(eval[0].event.kind, 11u);
  EXPECT_EQ(eval[0].event.psnr, 27.5f);
  EXPECT_EQ(eval[0].event.ssim, 0.9f);

  // The byte FF can't occur in UTF-8, so the path's text carries the three bytes of U+FFFD in its
  // place.
  auto exported = translate(Train{ExportDone{.step = 7, .path = std::string("out/\xff.ply")}});
  EXPECT_EQ(exported[0].event.kind, 5u);
  EXPECT_EQ(exported[0].event.step, 7u);
  EXPECT_EQ(exported[0].detail, "out/\xEF\xBF\xBD.ply");

  // 12345678 ns are 12.345678 ms, reported as 12, with the phase name as the detail.
  auto timing = translate(Train{PhaseTiming{.step = 9, .phase = "train", .duration = 12345678ns}});
  EXPECT_EQ(timing[0].event.kind, 12u);
  EXPECT_EQ(timing[0].event.elapsed_ms, 12u);
  EXPECT_EQ(timing[0].detail, "train");
}

TEST(TranslateProcessMessage, RefineStatisticsInRecordOrder) {
  // The fields get 100 to 118 in the order of the list, all different, so two swapped assignments
  // in the translation show up as wrong words.
  RefineStats s;
  std::uint32_t v = 100;
  for (std::uint32_t* f : {&s.flags, &s.splats_at_start, &s.max_splats, &s.prune_candidates_opacity,
                           &s.prune_candidates_scale, &s.prune_candidates_bounds, &s.prune_candidates_non_finite,
                           &s.prune_candidates_total, &s.pruned, &s.replacements_selected, &s.oversized_candidates,
                           &s.oversized_budget, &s.split_oversized, &s.high_gradient_candidates,
                           &s.high_gradient_requested, &s.high_gradient_after_prune, &s.high_gradient_headroom,
                           &s.split_high_gradient, &s.total_splats})
    *f = v++;
  auto refine = translate(Train{RefineDone{.splat_count = 118, .step = 400, .stats = s}});
  ASSERT_EQ(refine.size(), 1u);
  const orvale_vrenna_event& e = refine[0].event;
  EXPECT_EQ(e.kind, 3u);
  EXPECT_EQ(e.step, 400u);
  EXPECT_EQ(e.splat_count, 118u);
  // Reads the 19 words by byte offset and not by field name, which pins the record's layout as
  // well: they fill bytes 148 to 223, in the order of the list above. A field inserted before or
  // among them fails the loop.
  const auto* words = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(&e) + 148);
  for (std::uint32_t i = 0; i < 19; ++i) EXPECT_EQ(words[i], 100 + i) << "word " << i;
}

TEST(TranslateProcessMessage, RenderWorkloadFlagsFollowThePresentValues) {
  // The optional values start out absent, and the first half expects them to arrive as 0 with no
  // flag set.
  RenderWorkload w{.step = 5, .total_splats = 1000, .splat_sort_entries = 900, .actual_visible_splats = {},
                   .actual_tile_pairs = {}, .allocated_tile_pairs = 5000, .tile_count = 300, .image_width = 320,
                   .image_height = 240};
  auto bare = translate(Train{w});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].event.kind, 13u);
  EXPECT_EQ(bare[0].event.splat_count, 1000u);
  EXPECT_EQ(bare[0].event.allocated_tile_pairs, 5000u);
  EXPECT_EQ(bare[0].event.render_flags, 0u);
  EXPECT_EQ(bare[0].event.actual_visible_splats, 0u);
  EXPECT_EQ(bare[0].event.active_tile_pair_count_max, 0u);

  // The workload was copied into the first message, so it can be extended and sent again.
  w.bounded_capacity = 7000;
  w.actual_tile_pairs = 4000;
  w.active_tile_count = 250;
  w.active_tile_pairs_p90 = 33;
  auto full = translate(Train{w});
  // Capacity gives 1, tile pairs 4 and the active tile count 8, together 13. The 90th percentile
  // is present too but has no bit of its own.
  EXPECT_EQ(full[0].event.render_flags, 1u | 4u | 8u);
  EXPECT_EQ(full[0].event.bounded_capacity, 7000u);
  EXPECT_EQ(full[0].event.actual_tile_pairs, 4000u);
  EXPECT_EQ(full[0].event.active_tile_count, 250u);
  EXPECT_EQ(full[0].event.active_tile_pair_count_p90, 33u);
}

TEST(TranslateProcessMessage, PhotometricStatisticsAsCompactSortedJson) {
  // The values cover the ways a number can print: infinity becomes null, 2.0f keeps its ".0", the
  // integer counts have none, and 0.1f shows the digits it has once widened to double. Fields not
  // set here are expected as 0.0. The step travels in the event and is not repeated in the text.
  PhotometricStats s{.step = 50, .view_count = 12, .camera_group_count = 2};
  s.exposure_mean_abs = std::numeric_limits<float>::infinity();
  s.exposure_max_abs = 0.5f;
  s.color_max_abs = 0.1f;
  s.crf_delta_max_abs = 2.0f;
  auto events = translate(Train{s});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event.kind, 15u);
  EXPECT_EQ(events[0].event.step, 50u);
  EXPECT_EQ(events[0].detail,
            "{\"camera_group_count\":2,\"color_max_abs\":0.10000000149011612,\"color_mean_abs\":0.0,"
            "\"crf_delta_max_abs\":2.0,\"crf_delta_mean_abs\":0.0,\"exposure_max_abs\":0.5,\"exposure_mean_abs\":null,"
            "\"local_exposure_max_abs\":0.0,\"local_exposure_mean_abs\":0.0,\"view_count\":12,"
            "\"vignetting_max_abs\":0.0,\"vignetting_mean_abs\":0.0}");
}

}  // namespace
}  // namespace vrenna::ffi
