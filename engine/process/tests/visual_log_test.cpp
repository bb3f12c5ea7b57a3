/*
 * Checks the names, layouts, numbers and failure paths of the visual log. Tests that look at
 * logged output attach a RecordingSink to a stream and compare the captured records by position,
 * so a change in the order of log calls breaks them just as a change in value does. The layout,
 * percentile and conversion tests compare return values directly. The last test goes through
 * VisualLog::open and then a FileSink that writes to a temporary folder.
 */
#include "engine/process/visual_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace vrenna::process {
namespace {

// The sink is handed back through the reference and shared with the stream, so a test can still
// read its records or set fail_after once the stream has been passed on. A second call gives the
// caller a new, empty sink.
VisualLogStream recording(std::shared_ptr<RecordingSink>& sink) {
  sink = std::make_shared<RecordingSink>();
  return VisualLogStream{sink};
}

// Keeps record order and repeated paths, so callers can check both count and position.
std::vector<std::string> paths_of(const RecordingSink& sink, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& r : sink.records)
    if (r.kind == kind) out.push_back(r.path);
  return out;
}

TEST(VisualLogTest, SeriesNamesAndLayout) {
  std::shared_ptr<RecordingSink> sink;
  auto s = recording(sink);
  ASSERT_TRUE(setup_series_and_layout(s, 0));
  // Without eval views there are 21 fixed series; three views add a PSNR and an SSIM series
  // apiece, 21 + 3 * 2 = 27.
  EXPECT_EQ(paths_of(*sink, "series").size(), 21u);
  EXPECT_EQ(sink->records.front().path, "loss/total");
  EXPECT_EQ(sink->records.front().value, "Loss");
  EXPECT_EQ(sink->records.back().kind, "layout");

  ASSERT_TRUE(setup_series_and_layout(recording(sink), 3));
  const auto series = paths_of(*sink, "series");
  ASSERT_EQ(series.size(), 27u);
  // The per-view pairs are interleaved from index 4: view v has its PSNR at 4 + 2v and its SSIM at
  // 5 + 2v, so view 2 ends at index 9.
  EXPECT_EQ(series[4], "psnr/per_view/0");
  EXPECT_EQ(series[5], "ssim/per_view/0");
  EXPECT_EQ(series[9], "ssim/per_view/2");
  EXPECT_EQ(sink->records[9].value, "View 2");
  EXPECT_EQ(series.back(), "refine/duration_ms");
}

TEST(VisualLogTest, LayoutTrees) {
  const auto none = build_viewer_layout(0);
  // With no eval views the top row holds the scene alone and needs no column shares.
  EXPECT_EQ(none.row_shares, (std::vector<float>{3, 2}));
  ASSERT_EQ(none.children[0].children.size(), 1u);
  EXPECT_EQ(none.children[0].children[0].name, "Scene");
  EXPECT_EQ(none.children[0].children[0].origin, "world");
  EXPECT_TRUE(none.children[0].column_shares.empty());
  const auto& bottom = none.children[1];
  ASSERT_EQ(bottom.children.size(), 5u);
  EXPECT_EQ(bottom.children[0].name, "Quality");
  EXPECT_EQ(bottom.children[0].children.size(), 5u);
  EXPECT_EQ(bottom.children[2].contents.size(), 5u);  // Refine
  EXPECT_EQ(bottom.children[4].children[0].contents,
            (std::vector<std::string>{"train/step_ms", "refine/duration_ms"}));

  const auto one = build_viewer_layout(1);
  EXPECT_EQ(one.children[0].column_shares, (std::vector<float>{3, 1}));
  const auto& pane = one.children[0].children[1];
  EXPECT_EQ(pane.name, "view 0");
  EXPECT_EQ(pane.children[0].origin, "eval/view_0/ground_truth");
  EXPECT_EQ(pane.children[1].contents, std::vector<std::string>{"$origin/**"});

  const auto three = build_viewer_layout(3).children[0].children[1];
  EXPECT_EQ(three.kind, LayoutNode::Kind::Grid);
  EXPECT_EQ(three.name, "views 0-2");
  EXPECT_EQ(three.grid_columns, 2u);
  EXPECT_EQ(three.children.size(), 3u);

  // Three views still fit one grid, but nine are cut into tabs of four, which leaves view 8 alone
  // under a singular name.
  const auto nine = build_viewer_layout(9).children[0].children[1];
  EXPECT_EQ(nine.kind, LayoutNode::Kind::Tabs);
  EXPECT_EQ(nine.name, "Eval views");
  ASSERT_EQ(nine.children.size(), 3u);
  EXPECT_EQ(nine.children[0].name, "views 0-3");
  EXPECT_EQ(nine.children[1].name, "views 4-7");
  EXPECT_EQ(nine.children[2].name, "view 8");
}

// The last column is the maximum. The expected values fit a pick at index round(p * (n - 1)) with
// halves rounded up: for range(10) the median sits at 0.5 * 9 = 4.5 and yields 5, and for
// range(1000) the first column sits at 0.01 * 999 = 9.99 and yields 10.
TEST(VisualLogTest, Percentiles) {
  auto range = [](int n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
  };
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    std::vector<float> values;
    std::array<float, 7> expected;
  };
  // Non-finite values are dropped before ranking, so {nan, inf, 2} acts like {2}. A list with
  // nothing left yields zeros, and the input need not be sorted.
  const std::vector<Case> cases = {
      {{7}, {7, 7, 7, 7, 7, 7, 7}},
      {range(101), {1, 25, 50, 75, 95, 99, 100}},
      {{nan, inf, 2}, {2, 2, 2, 2, 2, 2, 2}},
      {{nan}, {0, 0, 0, 0, 0, 0, 0}},
      {{}, {0, 0, 0, 0, 0, 0, 0}},
      {{4, 3, 1, 2}, {1, 2, 3, 3, 4, 4, 4}},
      {range(10), {0, 2, 5, 7, 9, 9, 9}},
      {range(1000), {10, 250, 500, 749, 949, 989, 999}},
  };
  for (const auto& c : cases) EXPECT_EQ(distribution_percentiles(c.values), c.expected) << c.values.size();
}

TEST(VisualLogTest, WritersAndFailures) {
  std::shared_ptr<RecordingSink> sink;
  auto s = recording(sink);
  // Eight records are one time and seven scalars. Growth is added minus pruned, 10 - 25 = -15.
  ASSERT_TRUE(log_refine_stats(s, 7, RefineStats{.added = 10, .pruned = 25}, std::chrono::milliseconds(1500)));
  ASSERT_EQ(sink->records.size(), 8u);
  EXPECT_EQ(sink->records[0].kind, "time");
  EXPECT_EQ(sink->records[6].path, "refine/effective_growth");
  EXPECT_EQ(sink->records[6].value, "-15");
  EXPECT_EQ(sink->records[7].value, "1500");
  EXPECT_EQ(sink->records[7].time, 7);

  s = recording(sink);
  sink->fail_after = 2;  // the time and the first scalar go out, the second fails
  const auto failed = log_eval_stats(s, 3, 20.0f, 0.5f);
  ASSERT_FALSE(failed);
  // The PSNR sent before the failure stays recorded; a failed call takes nothing back.
  EXPECT_EQ(paths_of(*sink, "scalar"), std::vector<std::string>{"psnr/eval"});

  // A log that is off sends nothing and succeeds.
  const VisualLogStream off;
  EXPECT_TRUE(log_splat_count(off, 1, 5));
  EXPECT_TRUE(setup_series_and_layout(off, 2));
  EXPECT_TRUE(log_distribution(off, "x", std::vector<float>{1}));
}

TEST(VisualLogTest, SceneCameras) {
  dataset::Scene scene;
  dataset::SceneView square;
  // A 90 degree field of view gives a focal length of 0.5 / tan(45 degrees) = 0.5 for an image of
  // height 1.
  square.camera.fov_x = square.camera.fov_y = M_PI / 2;
  square.camera.position = {1, 2, 3};
  dataset::SceneView wide = square;
  wide.camera.fov_x = 1.5;
  wide.camera.fov_y = 1.0;
  dataset::SceneView flat = square;
  flat.camera.fov_y = 0.0;
  scene.views = {square, wide, flat};
  std::shared_ptr<RecordingSink> sink;
  ASSERT_TRUE(log_scene(recording(sink), scene));
  // One record for the world axes and two per camera, projection then pose, make 1 + 3 * 2 = 7.
  // Camera i starts at index 1 + 2i.
  ASSERT_EQ(sink->records.size(), 7u);
  EXPECT_EQ(sink->records[0].path, "world");
  EXPECT_EQ(sink->records[0].value, "RDF");
  EXPECT_EQ(sink->records[1].path, "world/dataset/camera/0");
  EXPECT_EQ(sink->records[1].value, "0.5 0.5 1 1 0.5 0.5");
  EXPECT_EQ(sink->records[2].value, "1 2 3 0 0 0 1");
  const float r = std::tan(0.5f) / std::tan(0.75f);
  // Tokens: fx fy width height cx cy; the width is the ratio r, below 1 for a wide camera.
  std::istringstream tokens(sink->records[3].value);
  float fx = 0, fy = 0, width = 0;
  tokens >> fx >> fy >> width;
  EXPECT_FLOAT_EQ(width, r);
  EXPECT_LT(width, 1.0f);
  EXPECT_FLOAT_EQ(fx, 0.5f / std::tan(0.5f));
  // A zero fov_y would make 0.5 / tan(0) infinite; the expected focal length is large but finite.
  EXPECT_EQ(sink->records[5].value.substr(0, 15), "4194304 4194304");
}

TEST(VisualLogTest, Conversions) {
  // Channels are clamped to 0..1, scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so
  // 7F. Red takes the highest byte, alpha the lowest.
  EXPECT_EQ(color_from_rgb_chunk(std::vector<float>{1.0f, 0.5f, -0.2f}), std::vector<std::uint32_t>{0xFF7F00FFu});
  // NaN turns into 0, and 0.999 * 255 = 254.7 is cut to FE.
  EXPECT_EQ(color_from_rgb_chunk(std::vector<float>{2.0f, std::nanf(""), 0.999f}),
            std::vector<std::uint32_t>{0xFF00FEFFu});
  EXPECT_EQ(quat_from_wxyz_chunk(std::vector<float>{1, 0, 0, 0}), (std::vector<std::array<float, 4>>{{0, 0, 0, 1}}));
  EXPECT_EQ(vec3_from_chunk(std::vector<float>{1, 2, 3, 4, 5, 6}).size(), 2u);

  // Two splats with scales (1, 1, 4) and (0, 1, 1). Spindle is the largest scale over the middle
  // one, 4 / 1, and flatness the middle over the smallest, 1 / 1. The zero scale counts as 1e-30,
  // hence a flatness of 1e30 and a log10 of -30.
  const auto d = splat_distribution(std::vector<float>{1, 1, 4, 0, 1, 1}, std::vector<float>{0.5f, 0.01f});
  EXPECT_EQ(d.spindle[0], 4.0f);
  EXPECT_EQ(d.flatness[0], 1.0f);
  EXPECT_FLOAT_EQ(d.flatness[1], 1e30f);
  EXPECT_FLOAT_EQ(d.scale_min_log10[1], -30.0f);
  EXPECT_EQ(d.frac_spindle_gt_3, 0.5);
  EXPECT_EQ(d.frac_spindle_gt_5, 0.0);
  EXPECT_EQ(d.frac_opac_lt_05, 0.5);
  EXPECT_EQ(splat_distribution_line(1000, d).substr(0, 38), "splat_dist iter=1000 n=2 spindle p50=4");
}

TEST(VisualLogTest, MissingViewerFailsAndFileSinkWrites) {
  VisualLogConfig config;
  EXPECT_TRUE(VisualLog::open(config)->stream.gone());
  config.enabled = true;
  config.viewer = "/nonexistent/vrenna-viewer";
  try {
    (void)VisualLog::open(config);
    FAIL();
  } catch (const ProcessError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to start the visual log viewer: ", 0), 0u) << e.what();
  }

  // The process id keeps overlapping test runs apart.
  const auto folder = std::filesystem::temp_directory_path() / ("vrenna-vislog-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  auto sink = FileSink::create(folder);
  ASSERT_TRUE(sink);
  ASSERT_TRUE((*sink)->set_time("iterations", 5));
  ASSERT_TRUE((*sink)->log_scalar("loss/total", 0.25));
  const std::vector<std::uint8_t> rgb(2 * 2 * 3, 200);
  ASSERT_TRUE((*sink)->log_rgb_image("eval/view_0/render", 2, 2, rgb, false));
  // 3 x 2 RGB pixels need 18 bytes and the buffer has 12, so the sink must refuse.
  EXPECT_FALSE((*sink)->log_rgb_image("eval/view_0/render", 3, 2, rgb, false));
  ASSERT_TRUE((*sink)->send_layout(build_viewer_layout(1)));
  std::ifstream in(folder / "log.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Four calls succeeded and gave four lines; the refused image adds none. The scalar carries time
  // 5 because set_time applies to what is logged after it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("\"loss/total\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"time\":5"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder / "image_000000.png"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vrenna::process
