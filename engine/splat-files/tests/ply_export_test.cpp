/*
 * Checks the export from the header text down to the files on disk. Random host splats go through
 * the serialiser, and the tests compare header bytes, row sizes and values, the last by reading
 * the bytes back with the importer. File names and folder handling are tested separately, using a
 * temporary folder that belongs to the running process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <unistd.h>

#include "engine/splat-files/ply_export.h"
#include "engine/splat-files/ply_import.h"

namespace vrenna::splat_files {
namespace {

namespace fs = std::filesystem;

// Each splat gets 10 transform values, 3 * k colour coefficients and one opacity. In the
// transforms, 0 to 2 are the position, 3 to 6 the quaternion and 7 to 9 the log scales. The seed
// is fixed, so equal arguments give equal splats, and a test may build the same set twice and
// compare.
HostSplats make_splats(std::size_t n, std::uint32_t k, SplatRenderMode mode = SplatRenderMode::Default) {
  HostSplats s;
  s.coeffs_per_channel = k;
  s.render_mode = mode;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2, 2);
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 10; ++c) s.transforms.push_back(u(rng));
    for (std::size_t c = 0; c < k * 3; ++c) s.sh_coeffs.push_back(u(rng));
    s.raw_opacities.push_back(u(rng));
  }
  return s;
}

// The 11 is the length of the end_header line with its newline. Bytes after it are row data, so
// the size of the rows is the total size less the size of this text.
std::string header_of(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  return text.substr(0, text.find("end_header\n") + 11);
}

TEST(PlyExport, HeaderGoldenBytes) {
  auto s = make_splats(2, 1, SplatRenderMode::Mip);
  auto bytes = export_splat_ply(s, std::array<float, 3>{0.0f, -1.0f, 0.5f});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(header_of(*bytes),
            "ply\nformat binary_little_endian 1.0\ncomment Exported from Vrenna\ncomment Vertical axis: 0 -1 0.5\n"
            "comment SH degree: 0\ncomment SplatRenderMode: mip\nelement vertex 2\nproperty float x\nproperty float y\n"
            "property float z\nproperty float scale_0\nproperty float scale_1\nproperty float scale_2\n"
            "property float opacity\nproperty float rot_0\nproperty float rot_1\nproperty float rot_2\n"
            "property float rot_3\nproperty float f_dc_0\nproperty float f_dc_1\nproperty float f_dc_2\nend_header\n");
  // A degree-0 row has 14 floats: position 3, scale 3, opacity 1, rotation 4 and colour 3, so 14 *
  // 4 = 56 bytes.
  EXPECT_EQ(bytes->size(), header_of(*bytes).size() + 2 * 56);

  // With no splats the vertex element lists no properties, yet the degree comment still comes from
  // the 16 coefficients. Without an axis the comment says y.
  auto empty = export_splat_ply(make_splats(0, 16), std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::string(empty->begin(), empty->end()),
            "ply\nformat binary_little_endian 1.0\ncomment Exported from Vrenna\ncomment Vertical axis: y\n"
            "comment SH degree: 3\ncomment SplatRenderMode: default\nelement vertex 0\nend_header\n");
}

TEST(PlyExport, RowSizesPerDegree) {
  // Row size is (11 + 3 * k) * 4 bytes. For k = 16 that is 59 * 4 = 236.
  for (auto [k, row] : {std::pair{1u, 56u}, {4u, 92u}, {16u, 236u}, {25u, 344u}}) {
    auto bytes = export_splat_ply(make_splats(3, k), std::nullopt);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size() - header_of(*bytes).size(), 3u * row) << k;
  }
  // Five coefficients per channel belong to no SH degree, so the export refuses them.
  EXPECT_FALSE(export_splat_ply(make_splats(3, 5), std::nullopt));
}

TEST(PlyExport, AxisValuesPrintShortestWithoutExponent) {
  EXPECT_EQ(format_axis_value(1.0f), "1");
  // The sign of negative zero is kept.
  EXPECT_EQ(format_axis_value(-0.0f), "-0");
  EXPECT_EQ(format_axis_value(0.5f), "0.5");
  EXPECT_EQ(format_axis_value(1e-7f), "0.0000001");
  EXPECT_EQ(format_axis_value(0.1f), "0.1");
}

TEST(PlyExport, RoundTripThroughImport) {
  auto s = make_splats(40, 16, SplatRenderMode::Mip);
  s.transforms[3] = s.transforms[4] = s.transforms[5] = s.transforms[6] = 0;  // zero-length quaternion stays 0
  auto bytes = export_splat_ply(s, std::array<float, 3>{0.25f, -1, 3});
  ASSERT_TRUE(bytes);
  auto u = load_init_ply(std::make_unique<MemoryReader>(*bytes), std::nullopt);
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->up_axis, (std::array<float, 3>{0.25f, -1, 3}));
  EXPECT_EQ(u->render_mode, SplatRenderMode::Mip);
  const auto& d = u->data;
  ASSERT_EQ(d.num_splats(), 40u);
  EXPECT_EQ(*d.sh_coeffs, s.sh_coeffs);
  EXPECT_EQ(*d.raw_opacities, s.raw_opacities);
  for (std::size_t i = 0; i < 40; ++i) {
    const float* t = &s.transforms[i * 10];
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(d.means[i * 3 + c], t[c]);
      EXPECT_EQ((*d.log_scales)[i * 3 + c], t[7 + c]);
    }
    // Rotations come back at unit length. Splat 0 has length zero, and a divisor of 1e-12 in its
    // place turns 0 / len into 0 instead of NaN. The other splats compare exactly, so the order of
    // the sum matters here.
    const float len = i == 0 ? 1e-12f : std::sqrt(t[3] * t[3] + t[4] * t[4] + t[5] * t[5] + t[6] * t[6]);
    for (int c = 0; c < 4; ++c) EXPECT_EQ((*d.rotations)[i * 4 + c], t[3 + c] / len);
  }
}

TEST(PlyExport, FileNames) {
  struct Case {
    std::string tmpl;
    std::uint32_t iter, base;
    std::string name;
  };
  // The number is padded to the digit count of the base: 30000 has five digits, so 5000 becomes
  // 05000. A longer iteration is not cut, a base of 0 counts as one digit, each {iter} is replaced
  // and other placeholders stay as they are.
  for (const auto& c : std::vector<Case>{{"export_{iter}.ply", 5000, 30000, "export_05000.ply"},
                                         {"export_{iter}.ply", 0, 30000, "export_00000.ply"},
                                         {"export_{iter}.ply", 123456, 30000, "export_123456.ply"},
                                         {"e_{iter}.ply", 7, 0, "e_7.ply"},
                                         {"e_{iter}.ply", 7, 9, "e_7.ply"},
                                         {"e_{iter}.ply", 7, 10, "e_07.ply"},
                                         {"{iter}-{iter}_{dataset}.ply", 3, 100, "003-003_{dataset}.ply"},
                                         {"fixed.ply", 3, 100, "fixed.ply"}})
    EXPECT_EQ(export_file_name(c.tmpl, c.iter, c.base), c.name) << c.tmpl;
}

TEST(PlyExport, WritesIntoCreatedFolderAndReplacesFiles) {
  // The process id keeps test runs that happen at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / fmt::format("vrenna-export-{}", ::getpid());
  // A failed ASSERT returns before the removal at the end, so an older run with the same id may
  // have left files here.
  fs::remove_all(root);
  const fs::path folder = root / "a" / "b";
  auto first = export_at_iteration(make_splats(2, 1), folder, "export_{iter}.ply", 10, 100, std::nullopt);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, folder / "export_010.ply");
  // Same iteration and base give the same name. The size for 5 splats shows that the new content
  // replaced the old, and the count of one entry shows that no helper file stays behind.
  auto second = export_at_iteration(make_splats(5, 1), folder, "export_{iter}.ply", 10, 100, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(fs::file_size(*second), header_of(*export_splat_ply(make_splats(5, 1), std::nullopt)).size() + 5 * 56);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Only the export folder itself is created; a subfolder named in the template is not, so opening
  // the file fails.
  auto missing_sub = export_at_iteration(make_splats(1, 1), folder, "sub/x.ply", 1, 1, std::nullopt);
  ASSERT_FALSE(missing_sub);
  EXPECT_EQ(missing_sub.error().message(), "Failed to export ply \"" + folder.string() + "\"");

  std::ofstream(root / "file") << "x";
  // A regular file stands where a parent folder would have to be, so the folder cannot be made.
  auto blocked = export_at_iteration(make_splats(1, 1), root / "file" / "in", "x.ply", 1, 1, std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Creating export directory " + (root / "file" / "in").string());

  HostSplats broken = make_splats(2, 1);
  // Leaves 5 coefficients where 2 splats need 6.
  broken.sh_coeffs.pop_back();
  auto bad = export_at_iteration(broken, folder, "x.ply", 1, 1, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "Serializing splat data: Failed to convert tensor data to f32 - data may be corrupted");
  fs::remove_all(root);
}

}  // namespace
}  // namespace vrenna::splat_files
