/*
 * Checks the thinning of a splat list and the reordering of spherical harmonics coefficients, both
 * on plain host vectors. The fixture derives each value from the index of its splat, so a thinned
 * list can be read back as the indices that survived.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "engine/splat-files/splat_data.h"

namespace vrenna::splat_files {
namespace {

SplatData numbered(std::size_t n, std::size_t sh_per_splat) {
  SplatData d;
  for (std::size_t i = 0; i < n; ++i) {
    d.means.insert(d.means.end(), {float(i), float(i), float(i)});
  }
  d.raw_opacities.emplace(n);
  std::iota(d.raw_opacities->begin(), d.raw_opacities->end(), 0.0f);
  d.sh_coeffs.emplace();
  // Coefficient k of splat i is i * 100 + k: with 48 per splat, splat 4 holds 400 to 447, so the
  // ranges of two splats do not overlap.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < sh_per_splat; ++k) d.sh_coeffs->push_back(float(i * 100 + k));
  return d;
}

TEST(SplatData, SubsampleKeepsWholeSplatsByStep) {
  // The expected indices fit a step of ceil(10 / max): 3 gives step 4, 4 gives step 3, and 6 gives
  // step 2, hence five splats rather than six. A max of 0 sets no limit.
  const std::vector<std::pair<std::uint32_t, std::vector<float>>> cases = {
      {3, {0, 4, 8}}, {4, {0, 3, 6, 9}}, {6, {0, 2, 4, 6, 8}}, {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  for (const auto& [max, kept] : cases) {
    auto d = subsample_splat_data(numbered(10, 48), max);
    EXPECT_EQ(*d.raw_opacities, kept) << max;
    ASSERT_EQ(d.sh_coeffs->size(), kept.size() * 48);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(d.means[i * 3 + 2], kept[i]);
      // The last coefficient of a splat shows that its block of 48 moved as a whole.
      EXPECT_EQ((*d.sh_coeffs)[i * 48 + 47], kept[i] * 100 + 47);
    }
    // A list that the input lacks stays absent instead of being filled in.
    EXPECT_FALSE(d.rotations);
  }
}

TEST(SplatData, InterleavesChannelGroupedCoefficients) {
  std::vector<float> out;
  const float dc[3] = {1, 2, 3};
  // Ten values over three channels give three per channel; the tenth, 99, fits no channel and must
  // not appear in the output.
  const float rest[10] = {10, 11, 12, 20, 21, 22, 30, 31, 32, 99};
  push_interleaved_sh(out, dc, rest, 10);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 10, 20, 30, 11, 21, 31, 12, 22, 32}));
}

}  // namespace
}  // namespace vrenna::splat_files
