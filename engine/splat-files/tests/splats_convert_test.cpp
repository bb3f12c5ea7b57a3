/*
 * Checks the path from host splat lists to tensors and back out through a PLY file. The first
 * tests pin the values used for absent lists and the error texts for unusable input. The last one
 * sends data through splats_from_splat_data, host_splats_for_export, export_splat_ply and
 * load_init_ply in that order and compares the result with what went in.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/splat-files/ply_import.h"
#include "engine/splat-files/splats_convert.h"

namespace vrenna::splat_files {
namespace {

TEST(SplatsConvert, DefaultsFillMissingLists) {
  SplatData d;
  d.means = {1, 2, 3, 4, 5, 6};
  // Six values for two splats are one coefficient per channel.
  d.sh_coeffs = std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  auto s = splats_from_splat_data(d, SplatRenderMode::Mip);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->num_splats(), 2u);
  EXPECT_EQ(s->render_mode, SplatRenderMode::Mip);
  auto t = s->transforms.value().to_vector<float>();
  // A splat takes ten floats: the mean, the rotation with its real part first, then the log
  // scales. The absent rotations become the identity 1, 0, 0, 0 and the absent log scales become
  // -4.
  EXPECT_EQ(t, (std::vector<float>{1, 2, 3, 1, 0, 0, 0, -4, -4, -4, 4, 5, 6, 1, 0, 0, 0, -4, -4, -4}));
  EXPECT_EQ(s->raw_opacities.value().to_vector<float>(), (std::vector<float>{0, 0}));

  SplatData bare;
  bare.means = {0, 0, 0};
  auto b = splats_from_splat_data(bare, SplatRenderMode::Default);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->sh_coeffs.value().to_vector<float>(), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

TEST(SplatsConvert, EmptyAndMalformedDataAreErrors) {
  auto empty = splats_from_splat_data(SplatData{}, SplatRenderMode::Default);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Splat data has no splats");
  SplatData odd;
  odd.means = {0, 0, 0};
  // Six values for one splat are two per channel, and a full set of bases has a square count (1,
  // 4, 9, ...).
  odd.sh_coeffs = std::vector<float>(6, 0.0f);
  auto o = splats_from_splat_data(odd, SplatRenderMode::Default);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "Invalid nr. of sh bases 2");
}

TEST(SplatsConvert, ExportFromDeviceRoundTrips) {
  SplatData d;
  const std::size_t n = 5;
  for (std::size_t i = 0; i < n; ++i) d.means.insert(d.means.end(), {float(i), 1, 2});
  d.rotations.emplace();
  d.log_scales.emplace();
  d.sh_coeffs.emplace();
  d.raw_opacities.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    // Length 2 on purpose: a unit quaternion could not show whether the export normalises.
    d.rotations->insert(d.rotations->end(), {2, 0, 0, 0});
    d.log_scales->insert(d.log_scales->end(), {-1, -2, -3});
    for (int k = 0; k < 4 * 3; ++k) d.sh_coeffs->push_back(float(i * 100 + k));
    d.raw_opacities->push_back(0.25f * i);
  }
  auto s = splats_from_splat_data(d, SplatRenderMode::Default);
  ASSERT_TRUE(s);
  auto host = host_splats_for_export(std::move(*s));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->coeffs_per_channel, 4u);
  auto bytes = export_splat_ply(*host, std::nullopt);
  ASSERT_TRUE(bytes);
  auto back = load_init_ply(std::make_unique<MemoryReader>(*bytes), std::nullopt);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data.means, d.means);
  EXPECT_EQ(*back->data.sh_coeffs, *d.sh_coeffs);
  EXPECT_EQ(*back->data.log_scales, *d.log_scales);
  EXPECT_EQ((*back->data.rotations)[0], 1.0f);  // normalised on export

  // A 3D filter is baked into the written scales and opacities.
  auto f = splats_from_splat_data(d, SplatRenderMode::Mip);
  // One filter value per splat, set after the conversion and before the export that has to apply
  // it.
  f->filter_3d = tensor::Tensor::full({n}, 0.5);
  auto filtered = host_splats_for_export(std::move(*f));
  ASSERT_TRUE(filtered);
  // Index 7 is the first log scale of splat 0, after three mean and four rotation values; it went
  // in as -1 and the filter must widen it.
  EXPECT_GT(filtered->transforms[7], -1.0f);
  EXPECT_NE(filtered->raw_opacities[1], 0.25f);
  EXPECT_EQ(filtered->render_mode, SplatRenderMode::Mip);
}

}  // namespace
}  // namespace vrenna::splat_files
