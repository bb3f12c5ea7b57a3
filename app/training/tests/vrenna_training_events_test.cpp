/*
 * Feeds hand-built engine records to the decoder and checks the typed event that comes out. The
 * kind decides the progress value, the detail text and which optional payload is filled:
 * evaluation, preview, render workload, density counters, memory preflight or photometric
 * statistics. The last two arrive as JSON in the record's detail string, so their parsers are also
 * called directly. Tests start from a zeroed record and set just the fields that matter, which
 * makes an absent payload visible as an empty optional.
 */
#include "app/training/vrenna_training_events.h"

#include <cstring>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "engine/include/orvale_vrenna.h"

namespace ot {
namespace {

// Zeroing the whole record leaves the pointers null and the counters at 0, so a test sees only
// what it sets. The kind is taken as signed to let a negative one through: -2 is stored as
// 4294967294 and must decode as unknown. The detail pointer is borrowed, so the text has to
// outlive the decoding.
orvale_vrenna_event record(std::int32_t kind, std::uint32_t step = 0, std::uint32_t total = 0,
                           const char* detail = nullptr) {
  orvale_vrenna_event e;
  std::memset(&e, 0, sizeof e);
  e.kind = static_cast<std::uint32_t>(kind);
  e.step = step;
  e.total_steps = total;
  e.detail = detail;
  return e;
}

TEST(TrainingEvents, ProgressAndDetailByKind) {
  struct Case {
    std::int32_t kind;
    std::uint32_t step, total;
    const char* detail;
    // Empty where the kind carries no progress of its own, which is different from a progress of
    // 0.
    std::optional<double> progress;
    std::string expected;
    VrennaTrainingEventKind decoded;
  };
  using K = VrennaTrainingEventKind;
  // Training steps map to 0.10 + 0.82 * step / total, so 1500 of 3000 gives 0.10 + 0.41 = 0.51.
  // The fraction stops at 1, so 4000 of 3000 gives 0.92, and a total of 0 gives 0.10 without
  // dividing. Some kinds pass the engine's text on and use the fixed words only when it is null;
  // others, such as 1, 6 and 13, show fixed words even when a text is present.
  const Case cases[] = {
      {0, 0, 0, nullptr, 0.02, "Starting training", K::started},
      {0, 0, 0, "", 0.02, "", K::started},  // an empty text is a text
      {0, 0, 0, "Training paused.", 0.02, "Training paused.", K::started},
      {1, 0, 0, "ignored", 0.08, "Loaded views", K::datasetLoaded},
      {2, 1500, 3000, nullptr, 0.51, "Training", K::trainingStep},
      {2, 0, 3000, nullptr, 0.10, "Training", K::trainingStep},
      {2, 10, 0, nullptr, 0.10, "Training", K::trainingStep},
      {2, 4000, 3000, nullptr, 0.92, "Training", K::trainingStep},
      {3, 3000, 3000, nullptr, 0.92, "Training", K::refined},
      {4, 0, 0, "x", std::nullopt, "Updating splats", K::splatsUpdated},
      {5, 300, 3000, "/tmp/e/export_300.ply", 0.182, "/tmp/e/export_300.ply", K::checkpointSaved},
      {5, 300, 3000, nullptr, 0.182, "Saved export", K::checkpointSaved},
      {6, 0, 0, "Training complete.", 1.0, "Training complete", K::completed},
      {7, 0, 0, nullptr, std::nullopt, "Training stopped", K::failed},
      {7, 0, 0, "Out of memory", std::nullopt, "Out of memory", K::failed},
      {8, 0, 0, nullptr, std::nullopt, "Training warning", K::warning},
      {9, 0, 0, "x", std::nullopt, "Training", K::previewUpdated},
      {10, 0, 0, nullptr, std::nullopt, "Training stopped", K::stopped},
      {12, 0, 0, nullptr, std::nullopt, "Profiling", K::phaseTiming},
      {12, 0, 0, "render 12", std::nullopt, "render 12", K::phaseTiming},
      {13, 0, 0, "x", std::nullopt, "Profiling", K::renderWorkloadStats},
      {15, 0, 0, "{}", std::nullopt, "Photometric ISP stats", K::photometricIspStats},
      {16, 0, 0, nullptr, std::nullopt, "Training", K::unknown},
      {-2, 0, 0, "odd", std::nullopt, "odd", K::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " step " << c.step << " total " << c.total);
    const auto event = decodeEngineEvent(record(c.kind, c.step, c.total, c.detail));
    EXPECT_EQ(event.kind, c.decoded);
    EXPECT_EQ(event.detail, c.expected);
    // An assertion that ends the test, because the next check dereferences the event's progress.
    ASSERT_EQ(event.progress.has_value(), c.progress.has_value());
    if (c.progress) {
      EXPECT_NEAR(*event.progress, *c.progress, 1e-12);
    }
  }
}

TEST(TrainingEvents, CountersAndInvalidUtf8Detail) {
  // The text holds the byte 0xFF, which never occurs in valid UTF-8. Kind 2 does not show the
  // detail, so the record is switched to kind 8 below to see how it was converted.
  auto r = record(2, 7, 9, "bad \xff text");
  // The largest 32-bit value would turn into -1 if it passed through a signed 32-bit integer.
  r.train_view_count = 0xFFFFFFFFu;
  r.eval_view_count = 3;
  r.splat_count = 123456;
  auto event = decodeEngineEvent(r);
  EXPECT_EQ(event.trainViewCount, 4294967295);  // unsigned, widened
  EXPECT_EQ(event.evalViewCount, 3);
  EXPECT_EQ(event.splatCount, 123456);
  r.kind = 8;
  event = decodeEngineEvent(r);
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it is kept.
  EXPECT_EQ(event.detail, "bad \xEF\xBF\xBD text");
}

TEST(TrainingEvents, EvaluationDetail) {
  auto r = record(11, 10, 100);
  r.psnr = 27.456f;
  r.ssim = 0.91234f;
  const auto event = decodeEngineEvent(r);
  ASSERT_TRUE(event.evaluation);
  // 27.456f widened to double is not exactly 27.456, so the comparison is made in float.
  EXPECT_FLOAT_EQ(static_cast<float>(event.evaluation->psnr), 27.456f);
  // PSNR is rounded to two decimals and SSIM to four: 27.456 becomes 27.46 and 0.91234 becomes
  // 0.9123.
  EXPECT_EQ(event.detail, "Eval PSNR 27.46 SSIM 0.9123");
  EXPECT_NEAR(*event.progress, 0.182, 1e-12);
}

TEST(TrainingEvents, PreviewPointsAndImage) {
  // Seven floats per point: three for position, three for colour, one for alpha. The second point
  // therefore starts at index 7, with -1. The values are exact in binary, so the checks below can
  // use plain equality.
  const float points[14] = {1, 2, 3, 0.5f, 0.25f, 1, 0.75f, -1, -2, -3, 0, 0, 0, 1};
  // Width 2, height 3 and four bytes per pixel make 24 bytes, the length the decoder expects for
  // this size.
  std::uint8_t rgba[2 * 3 * 4];
  for (std::size_t i = 0; i < sizeof rgba; ++i) rgba[i] = static_cast<std::uint8_t>(i);
  auto r = record(9);
  r.preview_point_count = 2;
  r.preview_points = points;
  r.preview_width = 2;
  r.preview_height = 3;
  r.preview_rgba_len = sizeof rgba;
  r.preview_rgba = rgba;
  auto event = decodeEngineEvent(r);
  ASSERT_TRUE(event.preview);
  ASSERT_EQ(event.preview->points.size(), 2u);
  EXPECT_EQ(event.preview->points[1].position, (std::array<double, 3>{-1, -2, -3}));
  EXPECT_EQ(event.preview->points[0].color, (std::array<double, 3>{0.5, 0.25, 1}));
  EXPECT_EQ(event.preview->points[0].alpha, 0.75);
  ASSERT_TRUE(event.preview->image);
  EXPECT_EQ(event.preview->image->rgba, std::vector<std::uint8_t>(rgba, rgba + sizeof rgba));

  // One byte short: the image is dropped, the points stay.
  r.preview_rgba_len = sizeof rgba - 1;
  event = decodeEngineEvent(r);
  ASSERT_TRUE(event.preview);
  EXPECT_FALSE(event.preview->image);
  EXPECT_EQ(event.preview->points.size(), 2u);

  // An image alone gives an empty point list; nothing at all gives no preview.
  r.preview_rgba_len = sizeof rgba;
  r.preview_point_count = 0;
  event = decodeEngineEvent(r);
  ASSERT_TRUE(event.preview && event.preview->image);
  EXPECT_TRUE(event.preview->points.empty());
  // The point count is still 0 from the step above, so taking the image away leaves nothing to
  // preview.
  r.preview_rgba = nullptr;
  EXPECT_FALSE(decodeEngineEvent(r).preview);
}

TEST(TrainingEvents, RenderWorkloadFlags) {
  auto r = record(13);
  r.total_splats = 10;
  r.splat_sort_entries = 20;
  r.actual_visible_splats = 7;
  r.actual_tile_pairs = 8;
  r.allocated_tile_pairs = 30;
  r.tile_count = 40;
  r.image_width = 320;
  r.image_height = 240;
  r.active_tile_count = 5;
  r.active_tile_pair_count_p50 = 1;
  r.active_tile_pair_count_p90 = 2;
  r.active_tile_pair_count_p99 = 3;
  r.active_tile_pair_count_max = 4;
  // The counts are filled in but no flag marks them as valid, so they must decode as empty rather
  // than as 7, 8 or 5. The allocated pair count does not depend on a flag and comes through
  // anyway.
  r.render_flags = 0;
  auto w = decodeEngineEvent(r).renderWorkload;
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->actualVisibleSplats || w->actualTilePairs || w->activeTileCount || w->activeTilePairCountMax ||
               w->boundedCapacity);
  EXPECT_FALSE(w->boundedRender);
  EXPECT_EQ(w->allocatedTilePairs, 30);

  // The three bits are set together, so this part shows that they enable the optional counts and
  // the bounded render, not which bit belongs to which field.
  r.render_flags = 1 | 4 | 8;
  r.bounded_capacity = 4096;
  w = decodeEngineEvent(r).renderWorkload;
  EXPECT_TRUE(w->boundedRender);
  EXPECT_EQ(w->actualVisibleSplats, 7);
  EXPECT_EQ(w->actualTilePairs, 8);
  EXPECT_EQ(w->activeTileCount, 5);
  EXPECT_EQ(w->activeTilePairCountP99, 3);
  EXPECT_EQ(w->activeTilePairCountMax, 4);
  EXPECT_EQ(w->boundedCapacity, 4096);
  // Only the workload kind carries one.
  r.kind = 2;
  EXPECT_FALSE(decodeEngineEvent(r).renderWorkload);
}

// Checks that the counters are read in the order in which the record declares them.
TEST(TrainingEvents, DensityCountersInFieldOrder) {
  auto r = record(3, 100, 1000);
  r.density_flags = 0x1F | 0xFF00;  // only the byte at offset 148 counts
  // Walks 18 consecutive 32-bit fields starting at `start_splats`, so it relies on them being
  // adjacent and without padding. Counter i gets 100 + i: `pruned` is at index 7 and must read
  // 107, the last one 117. Moving or inserting a field in the record shifts these numbers.
  std::uint32_t* counters = &r.start_splats;
  for (int i = 0; i < 18; ++i) counters[i] = static_cast<std::uint32_t>(100 + i);
  const auto d = decodeEngineEvent(r).densityDiagnostics;
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->detailedCountsAvailable && d->growthActive && d->maxSplatsSaturated && d->screenSplitEnabled &&
              d->structureAwareRefine);
  EXPECT_EQ(d->startSplats, 100);
  EXPECT_EQ(d->maxSplats, 101);
  EXPECT_EQ(d->pruned, 107);
  EXPECT_EQ(d->highGradSelected, 116);
  EXPECT_EQ(d->totalSplats, 117);
  // With only the value 2 set, growth must be the one flag that is on, which ties that bit to its
  // field.
  r.density_flags = 2;
  const auto growthOnly = decodeEngineEvent(r).densityDiagnostics;
  EXPECT_TRUE(growthOnly->growthActive);
  EXPECT_FALSE(growthOnly->detailedCountsAvailable || growthOnly->structureAwareRefine);
}

TEST(TrainingEvents, MemoryPreflightPayloads) {
  // The decoded payload and the detail text are checked separately, because a payload that is
  // refused as a whole can still have a readable status that sets the text.
  struct Case {
    const char* json;
    bool decodes;
    std::string detail;
  };
  // A failure reason outranks the status, so "ok" with a reason reads as failed. A payload that is
  // not a JSON object, or whose status is not a string, falls back to "Checking memory".
  const Case cases[] = {
      {R"({"status":"ok"})", true, "Memory preflight passed"},
      {R"({"status":"warning"})", true, "Memory preflight warning"},
      {R"({"status":"failed"})", true, "Memory preflight failed"},
      {R"({"status":"ok","failure_reason":"too big"})", true, "Memory preflight failed"},
      {R"({})", true, "Memory preflight warning"},  // status "unknown"
      {"not json", false, "Checking memory"},
      {R"(["status"])", false, "Checking memory"},
      {R"({"status":3})", false, "Checking memory"},
      // "limits" without "available" spoils the whole payload; the detail comes from the status.
      {R"({"status":"ok","limits":{"backend":"opencl"}})", false, "Memory preflight passed"},
      {R"({"status":"failed","estimated":{"sh_coefficients_bytes":1}})", false, "Memory preflight failed"},
      {R"({"status":"weird","enabled":"yes"})", false, "Checking memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto event = decodeEngineEvent(record(14, 0, 0, c.json));
    EXPECT_EQ(event.memoryPreflight.has_value(), c.decodes);
    EXPECT_EQ(event.detail, c.detail);
  }
  const auto none = decodeEngineEvent(record(14));
  EXPECT_FALSE(none.memoryPreflight);
  EXPECT_EQ(none.detail, "Checking memory");

  const auto only = makeMemoryPreflight(std::string(R"({"status":"ok"})"));
  ASSERT_TRUE(only);
  // Keys missing from the JSON must leave the struct's own defaults, so a payload with only a
  // status equals a default object with that status set.
  VrennaTrainingMemoryPreflight defaults;
  defaults.status = "ok";
  EXPECT_EQ(*only, defaults);

  // Sets most keys but leaves a few out, to tell absent from present: `nonSHParameterBytes` is not
  // given and stays empty, and a null `failure_reason` counts as absent too.
  const auto full = makeMemoryPreflight(std::string(R"({
    "status":"failed","enabled":true,"enforce_explicit":true,"enforce_default_cap":false,
    "effective_max_splats":3000000,"max_splats_explicit":true,"sh_degree":3,"sh_degree_explicit":false,
    "physical_memory_gb":24.0,"memory_class_gb":24,"memory_class_label":"24 GB",
    "estimated":{"sh_coefficients_bytes":10,"sh_gradient_bytes":11,"sh_adam_moments_bytes":12,
                 "splat_parameter_bytes":13,"largest_estimated_buffer_label":"sh","largest_estimated_buffer_bytes":14},
    "limits":{"available":true,"adapter_name":"cpu","max_buffer_size":99},
    "flags":["a"],"warnings":["w1","w2"],"failure_reason":null,
    "memory_saver_suggestions":[{"label":"small","max_splats":500000,"sh_degree":1},
                                {"label":"best","max_splats":1500000,"sh_degree":2,"recommended":true}]})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->estimated.splatParameterBytes, 13u);
  EXPECT_FALSE(full->estimated.nonSHParameterBytes);
  EXPECT_EQ(full->limits->maxBufferSize, 99u);
  EXPECT_FALSE(full->failureReason);
  // The id joins label, splat limit and SH degree, so two suggestions with the same label still
  // differ when their limits do.
  EXPECT_EQ(full->memorySaverSuggestions[1].id(), "best-1500000-sh2");
}

TEST(TrainingEvents, PreflightFailureMessages) {
  UErrorCode status = U_ZERO_ERROR;
  // The expected messages group digits with commas, as in 1,200,000, so the locale is fixed. This
  // changes ICU's default for the whole process.
  uloc_setDefault("en_US", &status);
  VrennaTrainingMemoryPreflight p;
  p.status = "failed";
  // The message has two parts. The first is the failure reason, else the first warning, else a
  // fixed sentence. The second is the recommended suggestion, else the first in the list, else the
  // general advice to lower the splat count. The steps below add one source at a time to show
  // which wins.
  EXPECT_EQ(p.failureMessage(), "Vrenna memory preflight reported a warning. Choose a lower max splat count.");
  p.warnings = {"Too many splats", "second"};
  EXPECT_EQ(p.failureMessage(), "Too many splats Choose a lower max splat count.");
  p.failureReason = "Estimated 30 GB exceeds 24 GB.";
  p.memorySaverSuggestions = {{.label = "a", .maxSplats = 800000, .shDegree = 1},
                              {.label = "b", .maxSplats = 1200000, .shDegree = 2, .recommended = true}};
  EXPECT_EQ(p.failureMessage(), "Estimated 30 GB exceeds 24 GB. Try 1,200,000 splats, SH2.");
  // With no suggestion recommended, the first in the list is used, so 800,000 replaces 1,200,000.
  p.memorySaverSuggestions[1].recommended = false;
  EXPECT_EQ(p.failureMessage(), "Estimated 30 GB exceeds 24 GB. Try 800,000 splats, SH1.");
}

TEST(TrainingEvents, PhotometricStatistics) {
  const auto only = makePhotometricISPStats(std::string(R"({"view_count":12})"));
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (VrennaTrainingPhotometricISPStats{.viewCount = 12}));
  const auto full = decodeEngineEvent(record(15, 0, 0,
      R"({"view_count":3,"camera_group_count":1,"exposure_mean_abs":0.5,"crf_delta_max_abs":2,"local_exposure_mean_abs":9})"));
  ASSERT_TRUE(full.photometricISPStats);
  EXPECT_EQ(full.photometricISPStats->exposureMeanAbs, 0.5);
  // The JSON holds the integer 2, which is accepted for a floating-point field.
  EXPECT_EQ(full.photometricISPStats->crfDeltaMaxAbs, 2.0);
  // A count given as a string is not converted: the whole payload is refused.
  EXPECT_FALSE(makePhotometricISPStats(std::string(R"({"view_count":"12"})")));
  EXPECT_FALSE(makePhotometricISPStats(std::nullopt));
}

}  // namespace
}  // namespace ot
