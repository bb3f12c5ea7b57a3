/*
 * Runs the PLY importer over files built in memory and checks the updates it hands out. The plain
 * layout, the chunk-quantised layout, header comments, broken files and streaming each have their
 * tests. Most of them take the path from fixture to bytes to reader to import, and either collect
 * the updates in order or ask for the single final one. Column values are chosen so that a wrong
 * column, row or channel shows up in the numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/tests/host_locale.h"
#include "engine/splat-files/ply_import.h"
#include "engine/splat-files/tests/ply_fixture.h"

namespace vrenna::splat_files {
namespace {

using testing::FixtureElement;
using testing::FixtureProperty;
using testing::make_ply;

// The reader takes over its own copy of the bytes, so a test can pass the same file in several
// times.
ByteReaderPtr reader_of(std::vector<std::uint8_t> bytes) { return std::make_unique<MemoryReader>(std::move(bytes)); }

// Calls next() until it returns nothing. Errors are kept as entries of the list, so a test has to
// check an entry before it reads its data.
std::vector<IoResult<SplatImportUpdate>> drain(SplatPlyImport import) {
  std::vector<IoResult<SplatImportUpdate>> out;
  while (auto u = import.next()) out.push_back(std::move(*u));
  return out;
}

// The usual trained-splat file: normals, degree 3, in the column order most tools write.
FixtureElement degree3_file(int rows) {
  // The 62 columns are 9 here, 45 rest values and 8 more. That puts opacity at column 54, the
  // scales at 55 to 57 and the rotation at 58 to 61.
  FixtureElement e{"vertex", {{"x"}, {"y"}, {"z"}, {"nx"}, {"ny"}, {"nz"}, {"f_dc_0"}, {"f_dc_1"}, {"f_dc_2"}}, {}};
  for (int i = 0; i < 45; ++i) e.properties.push_back({fmt::format("f_rest_{}", i)});
  for (const char* n : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
    e.properties.push_back({n});
  for (int r = 0; r < rows; ++r) {
    std::vector<double> v;
    // The value names its own place: row 1, column 58 holds 1000 + 14.5. Columns add at most
    // 15.25, so rows cannot overlap, and quarters are exact in float, which lets the tests compare
    // with EXPECT_EQ.
    for (std::size_t p = 0; p < e.properties.size(); ++p) v.push_back(r * 1000 + static_cast<double>(p) * 0.25);
    e.rows.push_back(v);
  }
  return e;
}

TEST(PlyImport, PlainRowsAreIdenticalInEveryEncoding) {
  auto e = degree3_file(7);
  std::optional<SplatData> reference;
  for (const char* format : {"binary_little_endian", "binary_big_endian", "ascii"}) {
    auto updates = drain(import_splat_ply(reader_of(make_ply(format, {e})), std::nullopt, false));
    ASSERT_EQ(updates.size(), 1u) << format;
    ASSERT_TRUE(updates[0]) << format << ": " << updates[0].error().message;
    const auto& d = updates[0]->data;
    ASSERT_EQ(d.num_splats(), 7u);
    ASSERT_TRUE(d.sh_coeffs && d.rotations && d.log_scales && d.raw_opacities);
    // Degree 3 has 16 coefficients for each of 3 channels, 48 values a splat.
    ASSERT_EQ(d.sh_coeffs->size(), 7u * 48);
    // Splat 1: dc are properties 6..8; rest value j of channel c is property 9 + c*15 + j.
    const float* sh = &(*d.sh_coeffs)[48];
    EXPECT_EQ(sh[0], 1000 + 6 * 0.25f);
    EXPECT_EQ(sh[3], 1000 + 9 * 0.25f);              // red of coefficient 1
    EXPECT_EQ(sh[4], 1000 + (9 + 15) * 0.25f);       // green of coefficient 1
    EXPECT_EQ(sh[5], 1000 + (9 + 30) * 0.25f);       // blue of coefficient 1
    EXPECT_EQ((*d.rotations)[4], 1000 + 58 * 0.25f);  // rot_0 of splat 1
    EXPECT_EQ(updates[0]->total_splats, 7u);
    // The last update reports (rows + 1) / rows, so progress can end above 1.
    EXPECT_FLOAT_EQ(updates[0]->progress, 8.0f / 7.0f);
    // The first encoding sets the reference and the later ones must equal it in each list.
    if (reference) EXPECT_EQ(*reference, d) << format;
    else reference = d;
  }
}

TEST(PlyImport, RowsCutByTheReadBufferAreResumed) {
  auto bytes = make_ply("binary_little_endian", {degree3_file(600)});
  auto whole = drain(import_splat_ply(reader_of(bytes), std::nullopt, false));
  // A row takes 62 * 4 = 248 bytes. Reading 1 or 7 bytes ahead cuts inside a row, and 300 holds
  // one row and a part of the next. The result must not depend on where the cut falls.
  for (std::size_t ahead : {1u, 7u, 300u}) {
    auto import = import_splat_ply(reader_of(bytes), std::nullopt, false);
    import.set_read_ahead(ahead);
    auto pieces = drain(std::move(import));
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_TRUE(pieces[0]) << pieces[0].error().message;
    EXPECT_EQ(pieces[0]->data, whole[0]->data);
  }
}

// An element without properties announcing billions of rows (one a fuzzer made) is passed over at
// once: its rows hold no bytes.
TEST(PlyImport, AnElementWithoutPropertiesIsPassedOverHoweverManyRowsItAnnounces) {
  auto bytes = make_ply("binary_little_endian", {degree3_file(2)});
  const std::string format = "format binary_little_endian 1.0\n";
  auto at = std::search(bytes.begin(), bytes.end(), format.begin(), format.end());
  ASSERT_NE(at, bytes.end());
  // The fixture takes its counts from real rows, so this element is put into the header text by
  // hand. Its count does not fit in 32 bits.
  const std::string extra = "element extra 42949672953\n";
  bytes.insert(at + static_cast<std::ptrdiff_t>(format.size()), extra.begin(), extra.end());
  auto updates = drain(import_splat_ply(reader_of(std::move(bytes)), std::nullopt, false));
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_TRUE(updates[0]) << updates[0].error().message;
  EXPECT_EQ(updates[0]->data.num_splats(), 2u);
}

TEST(PlyImport, ColoursOnlyAndSubsampling) {
  FixtureElement e{"vertex", {{"x"}, {"y"}, {"z"}, {"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}}, {}};
  // The x value is the row number, which shows below which rows were kept: 3, 6 and 9. Row 10 is
  // left out, and total_splats counts the kept rows, not the 10 in the file.
  for (int r = 1; r <= 10; ++r) e.rows.push_back({double(r), 0, 0, 255, 0, 127});
  auto u = load_init_ply(reader_of(make_ply("binary_little_endian", {e})), 3);
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->total_splats, 3u);
  EXPECT_EQ(u->data.means, (std::vector<float>{3, 0, 0, 6, 0, 0, 9, 0, 0}));
  // Lists the file does not provide stay absent, so a consumer can tell them from real values and
  // choose its own defaults.
  EXPECT_FALSE(u->data.rotations || u->data.log_scales || u->data.raw_opacities);
  ASSERT_TRUE(u->data.sh_coeffs);
  ASSERT_EQ(u->data.sh_coeffs->size(), 9u);
  // Byte colours are divided by 254, so 255 gives slightly more than 1 and is not clamped.
  EXPECT_FLOAT_EQ((*u->data.sh_coeffs)[0], (255.0f / 254.0f - 0.5f) / kShC0);
  EXPECT_FLOAT_EQ((*u->data.sh_coeffs)[1], (0.0f - 0.5f) / kShC0);
  EXPECT_FLOAT_EQ((*u->data.sh_coeffs)[2], (127.0f / 254.0f - 0.5f) / kShC0);
}

TEST(PlyImport, HeaderCommentsGiveAxisAndRenderMode) {
  struct Case {
    std::vector<std::string> comments;
    std::optional<std::array<float, 3>> axis;
    std::optional<SplatRenderMode> mode;
  };
  // The letter y stands for 0, -1, 0. Letter case is ignored, but a space must follow the colon.
  // The last comment that can be read wins, so an unreadable one after it does not erase an
  // earlier axis.
  const std::vector<Case> cases = {
      {{"Vertical axis: Y"}, std::array<float, 3>{0, -1, 0}, std::nullopt},
      {{"vertical axis: [0, 0, 1]"}, std::array<float, 3>{0, 0, 1}, std::nullopt},
      {{"Vertical axis: 1 2 3", "Vertical axis: up"}, std::array<float, 3>{1, 2, 3}, std::nullopt},
      {{"Vertical axis:y"}, std::nullopt, std::nullopt},
      {{"SplatRenderMode: default", "SplatRenderMode: MIP"}, std::nullopt, SplatRenderMode::Mip},
      {{"SplatRenderMode: fancy"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_up_axis_comments(c.comments), c.axis) << c.comments.front();
    EXPECT_EQ(parse_render_mode_comments(c.comments), c.mode) << c.comments.front();
  }
}

TEST(PlyImport, HeaderCommentsReadTheSameUnderATurkishHostLocale) {
  VRENNA_UNDER_TURKISH_LOCALE(turkish);
  EXPECT_EQ(parse_render_mode_comments({"SplatRenderMode: MIP"}), SplatRenderMode::Mip);
  EXPECT_EQ(parse_up_axis_comments({"VERTICAL AXIS: Y"}), (std::array<float, 3>{0, -1, 0}));
}

TEST(PlyImport, ErrorsOfTheWholeFile) {
  FixtureElement three{"vertex", {{"x"}, {"y"}, {"z"}}, {{1, 2, 3}, {4, 5, 6}}};
  auto full = make_ply("binary_little_endian", {three});
  auto header_only = make_ply("binary_little_endian", {FixtureElement{"vertex", {{"x"}, {"y"}, {"z"}}, {}}});
  // A row is 12 bytes, so this file ends cleanly after its first row. It is still an error,
  // because the header announces two.
  std::vector<std::uint8_t> at_row_boundary(full.begin(), full.end() - 12);
  std::vector<std::uint8_t> inside_row(full.begin(), full.end() - 5);
  auto ascii_no_newline = make_ply("ascii", {three});
  // Without a separator the final 6 could be the start of a longer number, so the row counts as
  // cut.
  ascii_no_newline.pop_back();
  // The count is the largest 64-bit value, while the data below holds two rows of 12 bytes. The
  // import has to reach the end of the data and report it; memory for that many rows could not be
  // reserved.
  std::string huge = "ply\nformat binary_little_endian 1.0\nelement vertex 18446744073709551615\nproperty float x\n"
                     "property float y\nproperty float z\nend_header\n";
  std::vector<std::uint8_t> huge_count(huge.begin(), huge.end());
  huge_count.resize(huge_count.size() + 24, 0);
  std::string text = "hello, world\n";
  // A valid header whose elements match no known layout.
  auto faces = make_ply("ascii", {FixtureElement{"face", {{"n", "list uchar int"}}, {{0}}}});

  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{}, "Unexpected EOF"},
      {header_only, "Unexpected EOF"},
      {at_row_boundary, "Unexpected EOF"},
      {inside_row, "Unexpected EOF"},
      {ascii_no_newline, "Unexpected EOF"},
      {huge_count, "Unexpected EOF"},
      {std::vector<std::uint8_t>(text.begin(), text.end()), "missing PLY header"},
      {faces, "Unknown format"},
  };
  for (const auto& [bytes, message] : cases) {
    auto r = load_init_ply(reader_of(bytes), std::nullopt);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message, message);
  }
}

// Packs unit values into the 11-10-11 layout.
std::uint32_t pack111011(double a, double b, double c) {
  // The first value takes bits 21 to 31, the second bits 11 to 20, the third bits 0 to 10. Inputs
  // must lie in 0..1, or they spill into the neighbouring field. Rounding shows: 0.5 * 2047 =
  // 1023.5 becomes 1024, which unpacks to about 0.50024.
  return (std::uint32_t(std::lround(a * 2047)) << 21) | (std::uint32_t(std::lround(b * 1023)) << 11) |
         std::uint32_t(std::lround(c * 2047));
}

FixtureElement chunk_element(int chunks) {
  FixtureElement e{"chunk", {}, {}};
  for (const char* n : {"min_x", "max_x", "min_y", "max_y", "min_z", "max_z", "min_scale_x", "max_scale_x",
                        "min_scale_y", "max_scale_y", "min_scale_z", "max_scale_z", "min_r", "max_r", "min_g", "max_g",
                        "min_b", "max_b"})
    e.properties.push_back({n});
  // Chunk c spans x from c to c + 1, so a decoded x tells which chunk was used. The other ranges
  // are the same in each chunk: y 0 to 2, z 0 to 4, log scales -5 to -1, colours 0 to 1.
  for (int c = 0; c < chunks; ++c)
    e.rows.push_back({double(c), c + 1.0, 0, 2, 0, 4, -5, -1, -5, -1, -5, -1, 0, 1, 0, 1, 0, 1});
  return e;
}

TEST(PlyImport, ChunkQuantizedWithShElement) {
  const int n = 600;
  FixtureElement vertex{"vertex", {{"packed_position", "uint"}, {"packed_scale", "uint"}, {"packed_rotation", "uint"}, {"packed_color", "uint"}}, {}};
  FixtureElement sh{"sh", {}, {}};
  for (int i = 0; i < 9; ++i) sh.properties.push_back({fmt::format("f_rest_{}", i), "uchar"});
  for (int i = 0; i < n; ++i) {
    // Red is full, green zero, and blue and opacity are 128 of 255.
    const std::uint32_t color = (255u << 24) | (0u << 16) | (128u << 8) | 128u;
    // A double holds any 32-bit word exactly, so packed words survive the fixture's row type.
    vertex.rows.push_back({double(pack111011(0.5, 1.0, 0.0)), double(pack111011(0, 0, 1)),
                           double((0u << 30) | (511u << 20) | (511u << 10) | 511u), double(color)});
    // The nine values are stored channel by channel, so each channel gets 0, 127 and 254, which
    // decode to -4, 0 and 4.
    sh.rows.push_back({0, 127, 254, 0, 127, 254, 0, 127, 254});
  }
  for (const char* format : {"binary_little_endian", "ascii"}) {
    auto updates = drain(import_splat_ply(reader_of(make_ply(format, {chunk_element(3), vertex, sh})), std::nullopt, false));
    // One update comes after the vertex element with degree-0 colour only, a second after the sh
    // element with all coefficients.
    ASSERT_EQ(updates.size(), 2u) << format;
    ASSERT_TRUE(updates[0] && updates[1]) << (updates[0] ? updates[1].error().message : updates[0].error().message);
    const auto& first = *updates[0];
    EXPECT_EQ(first.data.sh_coeffs->size(), 3u * n);
    // While an sh element is still to come, the vertex rows account for 0.8 of the progress: 601 /
    // 600 * 0.8.
    EXPECT_FLOAT_EQ(first.progress, (n + 1.0f) / n * 0.8f);
    // Row 300 lies in chunk 1: x between 1 and 2.
    EXPECT_NEAR(first.data.means[300 * 3], 1.5f, 1e-3);
    EXPECT_NEAR(first.data.means[300 * 3 + 1], 2.0f, 1e-6);
    // Row 599 reads chunk 2, so x is 2 plus about 0.5. The wide tolerance covers the rounding of
    // 0.5 to 1024 / 2047.
    EXPECT_NEAR(first.data.means[599 * 3], 2.5f, 1e-3);
    EXPECT_FLOAT_EQ((*first.data.log_scales)[2], -1.0f);
    EXPECT_FLOAT_EQ((*first.data.sh_coeffs)[0], (1.0f - 0.5f) / kShC0);
    // Raw opacity is the value before the sigmoid. It is finite for 128 of 255, while 0 or 1 would
    // map to an infinity.
    EXPECT_TRUE(std::isinf((*first.data.raw_opacities)[0]) == false);
    const auto& last = *updates[1];
    EXPECT_EQ(last.progress, 1.0f);
    EXPECT_EQ(last.total_splats, unsigned(n));
    // Four coefficients for three channels: the degree-0 values plus the nine from the sh element.
    ASSERT_EQ(last.data.sh_coeffs->size(), 12u * n);
    const float* s = last.data.sh_coeffs->data();
    EXPECT_FLOAT_EQ(s[3], -4.0f);  // red of coefficient 1 is f_rest_0
    EXPECT_FLOAT_EQ(s[4], -4.0f);  // green of coefficient 1 is f_rest_3
    EXPECT_FLOAT_EQ(s[6], 0.0f);   // red of coefficient 2 is f_rest_1
    EXPECT_FLOAT_EQ(s[11], 4.0f);  // blue of coefficient 3 is f_rest_8
  }
}

TEST(PlyImport, ChunkQuantizedFaultsAreErrors) {
  FixtureElement vertex{"vertex", {{"packed_position", "uint"}, {"packed_scale", "uint"}, {"packed_rotation", "uint"}, {"packed_color", "uint"}}, {}};
  // One chunk does not cover 300 rows, and the import must say so instead of reading a chunk that
  // is not there.
  for (int i = 0; i < 300; ++i) vertex.rows.push_back({0, 0, 0, 0});
  auto too_few_chunks = load_init_ply(reader_of(make_ply("binary_little_endian", {chunk_element(1), vertex})), std::nullopt);
  ASSERT_FALSE(too_few_chunks);
  EXPECT_EQ(too_few_chunks.error().kind, IoErrorKind::InvalidData);
  // A vertex element does exist, but another element stands between it and the chunks. The layout
  // is recognised by element order, so the file is refused.
  auto no_vertex = load_init_ply(reader_of(make_ply("binary_little_endian", {chunk_element(1), FixtureElement{"other", {{"a"}}, {{1}}}, vertex})), std::nullopt);
  ASSERT_FALSE(no_vertex);
  EXPECT_EQ(no_vertex.error().message, "Unknown format");
}

TEST(PlyImport, ElementsBeforeTheVertexElementAreWalkedPast) {
  // List rows differ in length, here 13 bytes and 1 byte in binary, so the vertex data can only be
  // found by reading each count.
  FixtureElement faces{"face", {{"vertex_indices", "list uchar int"}}, {{3, 0, 1, 2}, {0}}};
  FixtureElement vertex{"vertex", {{"x"}, {"y"}, {"z"}}, {{1, 2, 3}, {4, 5, 6}}};
  for (const char* format : {"ascii", "binary_big_endian"}) {
    auto u = load_init_ply(reader_of(make_ply(format, {faces, vertex})), std::nullopt);
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->data.means, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  }
}

TEST(PlyImport, ChunkQuantizedThirdElementMustBeSh) {
  FixtureElement vertex{"vertex", {{"packed_position", "uint"}, {"packed_scale", "uint"}, {"packed_rotation", "uint"}, {"packed_color", "uint"}}, {{0, 0, 0, 0x000000FFu}}};
  FixtureElement other{"extra", {{"f_rest_0", "uchar"}}, {{1}}};
  auto updates = drain(import_splat_ply(reader_of(make_ply("binary_little_endian", {chunk_element(1), vertex, other})), std::nullopt, false));
  // The element is not named sh, so its values are left out and no second update follows, although
  // its property name would fit.
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_TRUE(updates[0]);
  EXPECT_EQ(updates[0]->data.sh_coeffs->size(), 3u);
  // With no sh element the factor 0.8 does not apply.
  EXPECT_EQ(updates[0]->progress, 2.0f);  // (rows + 1) / rows with one row
}

TEST(PlyImport, StreamingHandsOverGrowingPrefixes) {
  auto bytes = make_ply("binary_little_endian", {degree3_file(2000)});
  auto whole = drain(import_splat_ply(reader_of(bytes), std::nullopt, false));
  auto import = import_splat_ply(reader_of(bytes), std::nullopt, true);
  import.set_read_ahead(64 * 1024);
  import.set_update_interval(std::chrono::milliseconds(0));
  auto updates = drain(std::move(import));
  ASSERT_GT(updates.size(), 3u);
  std::size_t last = 0;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    ASSERT_TRUE(updates[i]);
    const auto& d = updates[i]->data;
    // Each update carries all splats so far, not just the new ones, and must add at least one.
    EXPECT_GT(d.num_splats(), last);
    last = d.num_splats();
    EXPECT_EQ(d.sh_coeffs->size(), d.num_splats() * 48);
    EXPECT_TRUE(std::equal(d.means.begin(), d.means.end(), whole[0]->data.means.begin()));
    // The total is the announced count from the first update on, even while few splats are there.
    EXPECT_EQ(updates[i]->total_splats, 2000u);
    if (i + 1 < updates.size()) {
      // Close to the end no early update is given: from 1920 of 2000 splats on, only the final one
      // may come.
      EXPECT_LT(float(d.num_splats()) / 2000.0f, 0.96f);
    }
  }
  EXPECT_EQ(updates.back()->data, whole[0]->data);
}

TEST(PlyImport, StreamingHandsOverNothingEarlyForSmallFiles) {
  // Streaming is on, yet a file this small yields just the complete set.
  auto updates = drain(import_splat_ply(reader_of(make_ply("binary_little_endian", {degree3_file(20)})), std::nullopt, true));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]->data.num_splats(), 20u);
}

}  // namespace
}  // namespace vrenna::splat_files
