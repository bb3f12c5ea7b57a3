/*
 * Exercises multinomial_sample, which draws up to k distinct indices from a list of weights with a
 * caller's generator. The tests cover weights that can't be drawn, the odds of a first draw, and
 * repeatability from one seed. Comparing as sets ignores draw order, so separate size checks catch
 * duplicates.
 */
#include "engine/train/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vrenna::train {
namespace {

std::set<std::uint32_t> as_set(const std::vector<std::uint32_t>& v) { return {v.begin(), v.end()}; }

TEST(MultinomialSampleTest, EdgeCases) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto rng = seeded_random(3);
  EXPECT_TRUE(multinomial_sample(std::vector<float>{1, 2, 3}, 0, rng).empty());
  // No weight here is both finite and positive, so a request for five indices yields nothing.
  EXPECT_TRUE(multinomial_sample(std::vector<float>{0, nan, inf, -1, -0.0f}, 5, rng).empty());
  EXPECT_EQ(as_set(multinomial_sample(std::vector<float>{1, 0, 1}, 3, rng)), (std::set<std::uint32_t>{0, 2}));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(multinomial_sample(std::vector<float>{inf, 1}, 1, rng), (std::vector<std::uint32_t>{1}));
  }
  // k equals the number of weights, so even the 1e-30 weight has to come out once.
  const auto perm = multinomial_sample(std::vector<float>{0.5f, 2, 1e-30f, 7}, 4, rng);
  EXPECT_EQ(as_set(perm), (std::set<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(perm.size(), 4u);
}

TEST(MultinomialSampleTest, FirstDrawFollowsTheWeights) {
  // With k = 1 the chance of index i is w_i / sum(w).
  const std::vector<float> w{1, 2, 7};
  const auto rng = seeded_random(11);
  std::array<int, 3> hits{};
  const int trials = 20000;
  for (int i = 0; i < trials; ++i) ++hits[multinomial_sample(w, 1, rng).at(0)];
  // One standard deviation is sqrt(0.1 * 0.9 / 20000), about 0.002, so the tolerance is nearly
  // five of them.
  EXPECT_NEAR(hits[0] / double(trials), 0.1, 0.01);
  EXPECT_NEAR(hits[1] / double(trials), 0.2, 0.015);
  EXPECT_NEAR(hits[2] / double(trials), 0.7, 0.015);
}

TEST(MultinomialSampleTest, SeededDrawsRepeat) {
  std::vector<float> w(100);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = float(i % 7);
  auto a = multinomial_sample(w, 10, seeded_random(5));
  auto b = multinomial_sample(w, 10, seeded_random(5));
  EXPECT_EQ(a, b);
  EXPECT_EQ(as_set(a).size(), 10u);
}

}  // namespace
}  // namespace vrenna::train
