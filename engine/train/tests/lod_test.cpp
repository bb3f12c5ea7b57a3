/*
 * Checks the steps that build levels of detail: scoring splats by the log determinant of a 6x6
 * block, keeping the best-scored ones, and the arithmetic for counts, levels, file names and image
 * scales.
 */
#include "engine/train/lod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/train/splat_init.h"

namespace vrenna::train {
namespace {

using tensor::Tensor;

TEST(LodTest, LogDetOfKnownBlocks) {
  std::vector<float> blocks(36 * 3, 0.0f);
  for (int j = 0; j < 6; ++j) blocks[j * 6 + j] = float(j + 1);  // diag(1..6): ln 720
  for (int j = 0; j < 6; ++j) blocks[36 + j * 6 + j] = 1.0f;
  blocks[36 + 0 * 6 + 1] = blocks[36 + 1 * 6 + 0] = 0.5f;  // det = 0.75
  // Third block: rank one (g g^T), singular.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) blocks[72 + r * 6 + c] = 1.0f;
  const auto s = log_det_6x6(blocks);
  EXPECT_NEAR(s[0], std::log(720.0f), 1e-5);
  EXPECT_NEAR(s[1], std::log(0.75f), 1e-5);
  // A singular block must score minus infinity, not NaN, so that it still sorts, below any finite
  // score.
  EXPECT_EQ(s[2], -std::numeric_limits<float>::infinity());
}

TEST(LodTest, DecimationKeepsTheHighestScoresAndTheFilterRows) {
  splat_files::SplatData d;
  d.means = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  auto splats = splat_init::splats_from_points(d, render::SplatRenderMode::Default);
  splats.filter_3d = Tensor::from_vector(std::vector<float>{10, 11, 12, 13});
  const float ninf = -std::numeric_limits<float>::infinity();
  // The scores rank the splats 2, 0, 3, 1. Keeping three drops splat 1, and the output follows the
  // ranking, not the input order.
  auto out = decimate_splats(splats, std::vector<float>{1.0f, ninf, 5.0f, 1.0f}, 3);
  ASSERT_EQ(out.num_splats(), 3u);
  // A transform row has ten values starting with the mean, so t[0], t[10] and t[20] are the x
  // positions, which here equal the original indices.
  const auto t = out.transforms.value().to_vector<float>();
  EXPECT_EQ(t[0], 2.0f);
  EXPECT_EQ(t[10], 0.0f);  // equal scores keep index order
  EXPECT_EQ(t[20], 3.0f);
  EXPECT_EQ(out.filter_3d->to_vector<float>(), (std::vector<float>{12, 10, 13}));
  EXPECT_EQ(decimate_splats(splats, std::vector<float>{0, 0, 0, 0}, 4).num_splats(), 4u);
}

// Half of one splat rounds down to 0 and is raised to 1. Level 1 starts at step 1000 and a further
// one every 100 steps, capped at the level count. The image scale compounds: 0.5 * 0.5 = 0.25 at
// level 2.
TEST(LodTest, ScheduleArithmetic) {
  EXPECT_EQ(lod_keep_count(1000, 50), 500u);
  EXPECT_EQ(lod_keep_count(1, 50), 1u);
  EXPECT_EQ(lod_keep_count(0, 50), 1u);
  EXPECT_EQ(lod_target_level(999, 1000, 3, 100), 0u);
  EXPECT_EQ(lod_target_level(1000, 1000, 3, 100), 1u);
  EXPECT_EQ(lod_target_level(1099, 1000, 3, 100), 1u);
  EXPECT_EQ(lod_target_level(1100, 1000, 3, 100), 2u);
  EXPECT_EQ(lod_target_level(5000, 1000, 3, 100), 3u);
  EXPECT_EQ(lod_target_level(5000, 1000, 0, 100), 0u);
  EXPECT_EQ(lod_export_name("export_{iter}.ply", 2), "export_{iter}_lod2.ply");
  EXPECT_EQ(lod_export_name("a.ply.ply", 1), "a_lod1.ply_lod1.ply");
  EXPECT_FLOAT_EQ(lod_image_scale(50, 2), 0.25f);
  EXPECT_FLOAT_EQ(lod_image_scale(100, 3), 1.0f);
}

}  // namespace
}  // namespace vrenna::train
