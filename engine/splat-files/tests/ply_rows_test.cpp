/*
 * Tests the PLY layer below the import: header parsing, the reading of single rows into fixed
 * records, and the unpacking of quantised words. Most tests build a file with one element, read
 * its first row and compare the values or the exact error text. Many cases run in three encodings,
 * since ascii and binary rows must follow the same rules for names and types.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/splat-files/ply.h"
#include "engine/splat-files/tests/ply_fixture.h"

namespace vrenna::splat_files {
namespace {

using testing::FixtureElement;
using testing::make_ply;

// The parser also returns the header length, and the row reader starts at that offset with the
// first element's properties. A header that fails to parse gives its own message, so a test that
// expects a row error cannot pass because of a bad header.
IoResult<PlyRow> first_row(const std::vector<std::uint8_t>& bytes, PlyRecord record) {
  auto parsed = parse_ply_header(bytes);
  if (!parsed) return io_fail(IoError::invalid_data("no header"));
  const auto& [header, len] = *parsed;
  PlyRowReader reader(header.elements.at(0), header.encoding, record);
  PlyRow row;
  auto r = reader.read_row(std::span(bytes).subspan(len), row);
  if (!r) return io_fail(r.error());
  return row;
}

const char* kFormats[] = {"ascii", "binary_little_endian", "binary_big_endian"};

struct RowCase {
  std::string label;
  std::vector<testing::FixtureProperty> properties;
  std::vector<double> values;
  PlyRecord record;
  std::string error;  // empty: success
};

TEST(PlyRows, ConversionErrorsAndNameRulesInEveryEncoding) {
  // Colour fields take floats or unsigned 8 and 16 bit values, while double and int are refused.
  // Packed and sh fields want integers that fit. Names match exactly: f_rest_72 is past the last
  // index, 71, f_rest_05 has a leading zero and X is upper case, so these columns are read past.
  // An ignored list still has to be consumed, or the row would end in the wrong place.
  const std::vector<RowCase> cases = {
      {"colour double", {{"x"}, {"y"}, {"z"}, {"red", "double"}}, {1, 2, 3, 0.5}, PlyRecord::PlyGaussian,
       "invalid type: floating point `0.5`, expected a quantized value or a float"},
      {"colour int", {{"x"}, {"y"}, {"z"}, {"red", "int"}}, {1, 2, 3, 7}, PlyRecord::PlyGaussian,
       "invalid type: integer `7`, expected a quantized value or a float"},
      {"alias twice", {{"x"}, {"y"}, {"z"}, {"r", "uchar"}, {"red", "uchar"}}, {1, 2, 3, 4, 5}, PlyRecord::PlyGaussian,
       "duplicate field `red`"},
      {"list on field", {{"x"}, {"y"}, {"z"}, {"f_dc_0", "list uchar float"}}, {1, 2, 3, 2, 0.5, 0.5},
       PlyRecord::PlyGaussian, "invalid type: sequence, expected f32"},
      {"ignored names", {{"x"}, {"y"}, {"z"}, {"f_rest_72"}, {"f_rest_05"}, {"scale_3"}, {"X"}, {"junk", "list uchar int"}},
       {1, 2, 3, 4, 5, 6, 7, 2, 1, 1}, PlyRecord::PlyGaussian, ""},
      {"missing z", {{"x"}, {"y"}, {"opacity"}}, {1, 2, 3}, PlyRecord::PlyGaussian, "missing field `z`"},
      {"sh float", {{"f_rest_0", "float"}}, {1}, PlyRecord::QuantSh,
       "invalid type: floating point `1.0`, expected u8"},
      {"sh short too big", {{"f_rest_0", "short"}}, {300}, PlyRecord::QuantSh,
       "invalid value: integer `300`, expected u8"},
      {"packed negative", {{"packed_position", "int"}, {"packed_scale", "uint"}, {"packed_rotation", "uint"}, {"packed_color", "uint"}},
       {-1, 0, 0, 0}, PlyRecord::QuantSplat, "invalid value: integer `-1`, expected u32"},
      {"packed float", {{"packed_position", "float"}, {"packed_scale", "uint"}, {"packed_rotation", "uint"}, {"packed_color", "uint"}},
       {1, 0, 0, 0}, PlyRecord::QuantSplat, "invalid type: floating point `1.0`, expected u32"},
  };
  for (const auto& c : cases) {
    for (const char* format : kFormats) {
      FixtureElement e{"vertex", c.properties, {c.values}};
      auto row = first_row(make_ply(format, {e}), c.record);
      if (c.error.empty()) {
        EXPECT_TRUE(row.has_value()) << c.label << " " << format << ": " << (row ? "" : row.error().message);
      } else {
        ASSERT_FALSE(row.has_value()) << c.label << " " << format;
        EXPECT_EQ(row.error().message, c.error) << c.label << " " << format;
        // Conversion errors must be InvalidData, not end of data, because end of data means that
        // more bytes could complete the row.
        EXPECT_EQ(row.error().kind, IoErrorKind::InvalidData);
      }
    }
  }
}

TEST(PlyRows, ColourValuesAreDividedBy254And65534) {
  for (const char* names : {"red green blue", "r g b"}) {
    std::string n(names);
    std::vector<std::string> parts;
    for (std::size_t i = 0, j; i < n.size(); i = j + 1) {
      j = n.find(' ', i);
      // The last word has no space after it. Left at npos, j + 1 would wrap to 0 and the loop
      // would start over.
      if (j == std::string::npos) j = n.size();
      parts.push_back(n.substr(i, j - i));
    }
    // The third colour is 16 bit, so one row covers both divisors.
    FixtureElement e{"vertex", {{"x"}, {"y"}, {"z"}, {parts[0], "uchar"}, {parts[1], "uchar"}, {parts[2], "ushort"}},
                     {{0, 0, 0, 0, 127, 65534}}};
    for (const char* format : kFormats) {
      auto row = first_row(make_ply(format, {e}), PlyRecord::PlyGaussian);
      ASSERT_TRUE(row) << row.error().message;
      EXPECT_EQ(row->values[gaussian_field::kRed], 0.0);
      // 127 / 254 is 0.5, and 65534 / 65534 is 1.
      EXPECT_FLOAT_EQ(float(row->values[gaussian_field::kGreen]), 0.5f);
      EXPECT_FLOAT_EQ(float(row->values[gaussian_field::kBlue]), 1.0f);
    }
  }
}

TEST(PlyRows, OffsetTableReportsMissingFieldsByPosition) {
  FixtureElement e{"vertex", {{"x"}, {"y"}}, {{1, 2}}};
  auto bin = first_row(make_ply("binary_little_endian", {e}), PlyRecord::PlyGaussian);
  ASSERT_FALSE(bin);
  // The same element fails in both encodings with different texts. The 89 fields are 72 rest
  // values, position 3, scale 3, opacity 1, rotation 4, degree-0 colour 3 and red, green, blue.
  EXPECT_EQ(bin.error().message, "invalid length 2, expected struct PlyGaussian with 89 elements");
  auto ascii = first_row(make_ply("ascii", {e}), PlyRecord::PlyGaussian);
  ASSERT_FALSE(ascii);
  EXPECT_EQ(ascii.error().message, "missing field `z`");
}

TEST(PlyRows, RowCutByTheBufferIsEndOfData) {
  FixtureElement e{"vertex", {{"x"}, {"y"}, {"z"}}, {{1, 2, 3}}};
  for (const char* format : kFormats) {
    auto bytes = make_ply(format, {e});
    // In binary the row now has 11 of its 12 bytes.
    bytes.pop_back();  // ascii: the last token has no separator after it
    auto row = first_row(bytes, PlyRecord::PlyGaussian);
    ASSERT_FALSE(row);
    EXPECT_TRUE(is_end_of_data(row.error())) << format << " " << row.error().message;
  }
}

TEST(PlyRows, AsciiTokensThatDoNotParseNameTheirType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"uchar", "Failed to parse u8 from ASCII"}, {"char", "Failed to parse i8 from ASCII"},
      {"float", "Failed to parse f32 from ASCII"}, {"int", "Failed to parse i32 from ASCII"}};
  for (const auto& [type, message] : cases) {
    // The bad token stands in the last column, whose type changes from case to case, so the
    // message must follow the declared type.
    std::string text = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty " + type +
                       " z\nend_header\n1 2 abc\n";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto row = first_row(bytes, PlyRecord::PlyGaussian);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().message, message);
  }
  // The count type is signed here, so -1 parses as a number and has to be refused as a count.
  std::string neg = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                    "property list char float n\nend_header\n1 2 3 -1\n";
  auto row = first_row(std::vector<std::uint8_t>(neg.begin(), neg.end()), PlyRecord::PlyGaussian);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().message, "Negative list count");
}

TEST(PlyRows, PackedWordsDecode) {
  // The top two bits of the rotation word name the component that is not stored, here the first. A
  // stored 511 decodes to (511 / 1023 - 0.5) * sqrt(2), about -0.00069. The missing one is the
  // root of 1 minus the squares of the others, about 0.9999993.
  auto all = unpack_quant_splat(0xFFFFFFFFu, 0, (0u << 30) | (511u << 20) | (511u << 10) | 511u,
                                (255u << 24) | (128u << 16) | (0u << 8) | 255u);
  EXPECT_EQ(all.position[0], 1.0f);
  EXPECT_EQ(all.position[1], 1.0f);
  EXPECT_EQ(all.position[2], 1.0f);
  EXPECT_EQ(all.scale[0], 0.0f);
  EXPECT_NEAR(all.rotation[0], 0.9999993f, 1e-6);
  EXPECT_NEAR(all.rotation[1], -0.00069121f, 1e-7);
  EXPECT_NEAR(all.rotation[3], -0.00069121f, 1e-7);
  // Colour bytes run from the top of the word down: red, green, blue, opacity.
  EXPECT_EQ(all.color[0], 1.0f);
  EXPECT_FLOAT_EQ(all.color[1], 128.0f / 255.0f);
  EXPECT_EQ(all.color[2], 0.0f);
  EXPECT_EQ(all.color[3], 1.0f);
  // k = 2: the third component is the one not stored.
  auto k2 = unpack_quant_splat(0, 0, (2u << 30) | (1023u << 20) | (511u << 10) | 511u, 0);
  // The first stored field goes to component 0: 1023 decodes to 0.5 * sqrt(2). The other two are
  // near zero, which leaves about 0.707 for component 2.
  EXPECT_NEAR(k2.rotation[0], 0.70710677f, 1e-6);
  EXPECT_GT(k2.rotation[2], 0.7f);
  // The byte range 0 to 254 maps to -4 to 4 with 127 exactly in the middle, so a zero coefficient
  // survives quantisation.
  EXPECT_FLOAT_EQ(dequantize_sh(127), 0.0f);
  EXPECT_FLOAT_EQ(dequantize_sh(0), -4.0f);
  EXPECT_FLOAT_EQ(dequantize_sh(254), 4.0f);
}

TEST(PlyHeader, RejectsMalformedHeaders) {
  // In order: no end_header, a wrong first line, an unknown encoding, a property before the format
  // line, a negative count and an unknown property type.
  for (std::string text : {"ply\nformat ascii 1.0\nelement vertex 1\n",  // incomplete
                           "plyx\nformat ascii 1.0\nend_header\n", "ply\nformat weird 1.0\nend_header\n",
                           "ply\nproperty float x\nformat ascii 1.0\nend_header\n",
                           "ply\nformat ascii 1.0\nelement vertex -3\nend_header\n",
                           "ply\nformat ascii 1.0\nelement vertex 1\nproperty quad x\nend_header\n"}) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_FALSE(parse_ply_header(bytes)) << text;
  }
}

}  // namespace
}  // namespace vrenna::splat_files
