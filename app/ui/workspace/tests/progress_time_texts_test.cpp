// The reconstruction timing texts and the preview point order: plain functions, no Qt.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/ui/workspace/preview_point_order.h"
#include "app/ui/workspace/progress_time_texts.h"

namespace ot {
namespace {

TEST(ProgressTimeTexts, ElapsedDuration) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    const char* text;
  } rows[] = {
      {0, "0s"},        {0.4, "0s"},        {0.5, "1s"},       {42, "42s"},           {59.49, "59s"},
      {59.5, "1m 0s"},  {61, "1m 1s"},      {240, "4m 0s"},    {252, "4m 12s"},       {3599, "59m 59s"},
      {3599.5, "1h 0m"}, {7322, "2h 2m"},   {-5, "0s"},        {-0.5, "0s"},          {172800, "48h 0m"},
      {172861, "48h 1m"}, {nan, "0s"},      {inf, "0s"},       {-inf, "0s"},          {1e300, "0s"},
  };
  for (const auto& row : rows) EXPECT_EQ(formatElapsedDuration(row.seconds), row.text) << row.seconds;
}

TEST(ProgressTimeTexts, RemainingEstimate) {
  using Stage = ReconstructionProcessStage;
  auto stage = [](Stage s) {
    ReconstructionSubprocessProgress p;
    p.stage = s;
    return std::optional<ReconstructionSubprocessProgress>(p);
  };
  const std::optional<ReconstructionSubprocessProgress> none;
  const struct {
    std::int64_t images;
    std::optional<ReconstructionSubprocessProgress> subprocess;
    double fraction, elapsed;
    std::optional<std::string> text;
  } rows[] = {
      // Gates.
      {100, none, 0.5, 14.9, std::nullopt},
      {100, none, 0.0999, 60, std::nullopt},
      {100, none, 0.96, 60, std::nullopt},
      {100, none, 0.1, 15, "About 2 min left"},  // 139 s
      {100, none, 0.9, 60, "Almost done"},
      {100, stage(Stage::rescue), 0.93, 60, std::nullopt},
      {100, stage(Stage::repair), 0.5, 60, std::nullopt},
      {100, stage(Stage::issue), 0.5, 60, std::nullopt},
      {100, stage(Stage::solving), 0.5, 60, "About 1 min left"},
      {100, stage(Stage::quality), 0.5, 60, "About 1 min left"},
      // The worked examples.
      {100, none, 0.5, 60, "About 1 min left"},      // 77.5 s
      {500, none, 0.5, 120, "About 5 min left"},     // 315.75 s
      {10, none, 0.3, 20, "Less than a minute left"},  // about 23.7 s
      {1000, none, 0.25, 300, "About 16 min left"},  // 956.25 s
      // Fault: a 72-view run on a slow machine read "About 1 min left" with over two minutes to
      // go. A run that outlasts its guess (118.6 s here) leans on its projection, wholly from
      // twice the guess.
      {72, none, 0.6, 200, "About 2 min left"},  // 103 s; the guess's weight alone gave 36.7 s
      {72, none, 0.5, 300, "About 5 min left"},  // the projection alone: 300 s
      {72, none, 0.5, 100, "About 1 min left"},  // within the guess: as before (82.2 s)
      // Zero and negative image counts weigh like one image (26.3 s baseline).
      {0, none, 0.2, 20, "Less than a minute left"},
      {-7, none, 0.2, 20, "Less than a minute left"},
      // Not-a-number inputs give no estimate rather than a text built from garbage.
      {100, none, std::nan(""), 60, std::nullopt},
      {100, none, 0.5, std::nan(""), std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(reconstructionTimeRemainingText(row.images, row.subprocess, row.fraction, row.elapsed), row.text)
        << row.images << " images, fraction " << row.fraction << ", " << row.elapsed << " s";
  }
}

TEST(ProgressTimeTexts, TrainingStepsPerSecond) {
  using Samples = std::vector<TrainingStepTime>;
  const struct {
    Samples samples;
    std::optional<double> rate;
  } rows[] = {
      {{}, std::nullopt},
      {{{100, 5}}, std::nullopt},
      {{{0, 0}, {100, 10}}, 10.0},
      {{{0, 0}, {50, 9}}, std::nullopt},      // under 10 s say nothing yet
      {{{40, 0}, {40, 30}}, std::nullopt},     // no step in between
      // Only the last two minutes count: the early, faster steps are left out.
      {{{0, 0}, {3000, 100}, {3100, 200}, {3300, 300}}, 2.0},
  };
  for (const auto& row : rows) EXPECT_EQ(trainingStepsPerSecond(row.samples), row.rate) << row.samples.size();
}

TEST(ProgressTimeTexts, TrainingRemaining) {
  const struct {
    std::int64_t step, total;
    std::optional<double> rate;
    std::optional<std::string> text;
  } rows[] = {
      {1950, 8000, 10.0, "About 10 min left"},  // 605 s
      {7800, 8000, 10.0, "Less than a minute left"},
      {7050, 8000, 10.0, "About 1 min left"},  // 95 s
      {7000, 8000, 10.0, "About 2 min left"},  // 100 s and more: whole minutes
      {0, 53400, 10.0, "About 89 min left"},
      {0, 54000, 10.0, "About 1 h 30 min left"},
      {0, 72000, 10.0, "About 2 h left"},
      {0, 100000, 10.0, "About 2 h 50 min left"},  // 166.7 min to tens of minutes
      {8000, 8000, 10.0, std::nullopt},
      {9000, 8000, 10.0, std::nullopt},
      {100, 0, 10.0, std::nullopt},
      {100, 8000, std::nullopt, std::nullopt},
      {100, 8000, 0.0, std::nullopt},
      {100, 8000, std::nan(""), std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(trainingTimeRemainingText(row.step, row.total, row.rate), row.text) << row.step << " / " << row.total;
}

VrennaTrainingPreview::Point point(double x, double y, double z, double tag) {
  VrennaTrainingPreview::Point p;
  p.position = {x, y, z};
  p.alpha = tag;  // identifies the point in the order
  return p;
}

std::vector<double> tags(const std::vector<VrennaTrainingPreview::Point>& points) {
  std::vector<double> out;
  for (const auto& p : points) out.push_back(p.alpha);
  return out;
}

TEST(PreviewPointOrder, BackToFrontAndStable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::array<double, 3> origin{0, 0, 0};
  const struct {
    const char* name;
    std::vector<VrennaTrainingPreview::Point> points;
    std::array<double, 3> centre, axis;
    std::vector<double> order;
  } rows[] = {
      {"empty", {}, origin, {0, 0, 1}, {}},
      {"single", {point(1, 2, 3, 1)}, origin, {0, 0, 1}, {1}},
      {"far side first", {point(0, 0, 2, 1), point(0, 0, -1, 2), point(0, 0, 1, 3), point(0, 0, -3, 4)}, origin,
       {0, 0, 1}, {4, 2, 3, 1}},
      {"reversed axis", {point(0, 0, 2, 1), point(0, 0, -1, 2), point(0, 0, 1, 3), point(0, 0, -3, 4)}, origin,
       {0, 0, -1}, {1, 3, 2, 4}},
      {"one layer keeps the engine's order", {point(3, 0, 0, 1), point(-1, 5, 0, 2), point(2, 2, 0, 3)}, origin,
       {0, 0, 1}, {1, 2, 3}},
      {"equal depths stay in order either way", {point(0, 0, 1, 1), point(0, 0, -1, 2), point(0, 0, 1, 3)}, origin,
       {0, 0, -1}, {1, 3, 2}},
      {"a moved centre shifts every depth alike", {point(0, 0, 2, 1), point(0, 0, -1, 2), point(0, 0, 1, 3)},
       {0, 0, 100}, {0, 0, 1}, {2, 3, 1}},
      {"NaN depths come first, in input order",
       {point(0, 0, 1, 1), point(nan, 0, 0, 2), point(0, 0, -1, 3), point(0, nan, 0, 4), point(0, 0, 0, 5)}, origin,
       {0, 0, 1}, {2, 4, 3, 5, 1}},
      {"NaN ties with minus infinity",
       {point(0, 0, -std::numeric_limits<double>::infinity(), 1), point(nan, 0, 0, 2), point(0, 0, -1, 3)}, origin,
       {0, 0, 1}, {1, 2, 3}},
  };
  for (const auto& row : rows) {
    auto points = row.points;
    sortPreviewPointsBackToFront(points, row.centre, row.axis);
    EXPECT_EQ(tags(points), row.order) << row.name;
  }
}

TEST(PreviewPointOrder, ManyNaNsAmongPointsStayAStrictOrder) {
  // Sorting many points with NaN positions must neither crash nor lose points: every finite
  // point ends after every NaN one, in depth order.
  std::vector<VrennaTrainingPreview::Point> points;
  for (int i = 0; i < 2000; ++i) {
    const double z = (i % 7 == 0) ? std::nan("") : static_cast<double>((i * 7919) % 1000);
    points.push_back(point(0, 0, z, i));
  }
  sortPreviewPointsBackToFront(points, {0, 0, 0}, {0, 0, 1});
  ASSERT_EQ(points.size(), 2000u);
  std::size_t nans = 0;
  while (nans < points.size() && std::isnan(points[nans].position[2])) ++nans;
  EXPECT_EQ(nans, 286u);
  for (std::size_t i = nans + 1; i < points.size(); ++i) {
    ASSERT_FALSE(std::isnan(points[i].position[2]));
    ASSERT_LE(points[i - 1].position[2], points[i].position[2]);
  }
}

}  // namespace
}  // namespace ot
