#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <system_error>

#include "app/viewer/ply_reader.h"
#include "app/viewer/tests/ply_fixture.h"
#include "app/viewer/viewer_math.h"

// Tracks the largest single allocation while a read runs, to show that a claimed count never
// drives an allocation beyond the file's size.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> gTrackAllocations{false};
static std::atomic<std::size_t> gLargestAllocation{0};
void* operator new(std::size_t size) {
  if (gTrackAllocations.load(std::memory_order_relaxed)) {
    std::size_t seen = gLargestAllocation.load();
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The non-throwing form too (std::stable_sort's buffer takes it): every block the replaced
// deletes free must come from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ot {
namespace {

using testing::plyBody;
using testing::plyHeader;
using testing::splatRow;
using testing::standardProperties;
using Kind = GaussianSplatPLYReaderError::Kind;

class PlyReaderTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ot_ply_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path write(const std::string& bytes) {
    const auto path = dir / "splat.ply";
    testing::writeBytes(path, bytes);
    return path;
  }
};

std::string standardFile(int count, int rest = 0, const std::string& eol = "\n") {
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < count; ++i) rows.push_back(splatRow(float(i), float(i) * 2, -float(i), rest));
  return plyHeader(standardProperties(rest), count, eol) + plyBody(rows);
}

std::string withRows(const std::vector<std::string>& names, const std::vector<std::vector<float>>& rows) {
  return plyHeader(names, static_cast<long long>(rows.size())) + plyBody(rows);
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

struct ErrorCase {
  const char* name;
  std::function<std::string()> bytes;
  Kind kind;
  std::string value;
};

TEST_F(PlyReaderTest, RefusesBrokenHeadersAndBodiesWithTheRightError) {
  const auto names = standardProperties();
  const auto body = plyBody({splatRow(0, 0, 0)});
  auto header = [&](const std::string& text) { return text + body; };
  const std::vector<ErrorCase> cases = {
      {"no marker", [&] { return std::string("ply\nformat binary_little_endian 1.0\n"); }, Kind::missingHeader, ""},
      {"not ply", [&] { return header(replaceAll(plyHeader(names, 1), "ply\n", "plx\n")); }, Kind::invalidHeader, ""},
      {"not ply before bad format",
       [&] { return header(replaceAll(replaceAll(plyHeader(names, 1), "ply\n", "plx\n"), "binary_little_endian", "ascii")); },
       Kind::invalidHeader, ""},
      {"not utf8", [&] { return header(replaceAll(plyHeader(names, 1), "comment test", "comment \xff")); },
       Kind::invalidHeader, ""},
      {"ascii", [&] { return header(replaceAll(plyHeader(names, 1), "binary_little_endian", "ascii")); },
       Kind::unsupportedFormat, ""},
      {"big endian", [&] { return header(replaceAll(plyHeader(names, 1), "binary_little_endian", "binary_big_endian")); },
       Kind::unsupportedFormat, ""},
      {"version 1.1", [&] { return header(replaceAll(plyHeader(names, 1), "endian 1.0", "endian 1.1")); },
       Kind::unsupportedFormat, ""},
      {"double vertex property",
       [&] { return header(replaceAll(plyHeader(names, 1), "property float opacity", "property double opacity")); },
       Kind::unsupportedPropertyType, "double"},
      {"count 0", [&] { return header(plyHeader(names, 0)); }, Kind::invalidHeader, ""},
      {"count negative", [&] { return header(plyHeader(names, -3)); }, Kind::invalidHeader, ""},
      {"count text", [&] { return header(replaceAll(plyHeader(names, 1), "vertex 1", "vertex one")); },
       Kind::invalidHeader, ""},
      {"count overflow",
       [&] { return header(replaceAll(plyHeader(names, 1), "vertex 1", "vertex 9223372036854775808")); },
       Kind::invalidHeader, ""},
      {"vertex without properties", [&] { return header(plyHeader({}, 1)); }, Kind::invalidHeader, ""},
      {"duplicate property", [&] { return header(replaceAll(plyHeader(names, 1), "property float f_dc_2", "property float f_dc_1")); },
       Kind::invalidHeader, ""},
      {"element before vertex",
       [&] { return header(replaceAll(plyHeader(names, 1), "element vertex", "element face 0\nelement vertex")); },
       Kind::invalidHeader, ""},
      {"missing rot_2", [&] { return header(replaceAll(plyHeader(names, 1), "property float rot_2\n", "property float other\n")); },
       Kind::missingProperty, "rot_2"},
      {"missing scale_0 and opacity",
       [&] {
         auto h = replaceAll(plyHeader(names, 1), "property float opacity\n", "property float a\n");
         return header(replaceAll(h, "property float scale_0\n", "property float b\n"));
       },
       Kind::missingProperty, "scale_0"},
      {"one byte short", [&] { auto s = standardFile(3); s.pop_back(); return s; }, Kind::truncatedBody, ""},
      {"count beyond the file", [&] { return header(plyHeader(names, std::numeric_limits<long long>::max())); },
       Kind::truncatedBody, ""},
      {"every centre non-finite",
       [&] {
         const float nan = std::numeric_limits<float>::quiet_NaN();
         return withRows(names, {splatRow(nan, 0, 0), splatRow(0, INFINITY, 0)});
       },
       Kind::emptyCloud, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.bytes());
    try {
      readSplatPLY(path);
      ADD_FAILURE() << "read succeeded";
    } catch (const GaussianSplatPLYReaderError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.value(), c.value);
    }
  }
}

TEST_F(PlyReaderTest, ErrorTextsNameTheirCause) {
  EXPECT_STREQ(GaussianSplatPLYReaderError(Kind::missingProperty, "rot_2").what(),
               "Vrenna PLY export is missing required property: rot_2.");
  EXPECT_STREQ(GaussianSplatPLYReaderError(Kind::unsupportedPropertyType, "double").what(),
               "Unsupported Vrenna PLY property type: double.");
}

TEST_F(PlyReaderTest, MissingFileIsTheSystemsError) {
  try {
    readSplatPLY(dir / "absent.ply");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST_F(PlyReaderTest, CrlfHeaderReadsLikeLineFeeds) {
  const auto lf = readSplatPLY(write(standardFile(5)));
  const auto crlf = readSplatPLY(write(standardFile(5, 0, "\r\n")));
  EXPECT_EQ(lf.splats, crlf.splats);
  EXPECT_EQ(lf.bounds, crlf.bounds);
  EXPECT_EQ(crlf.splatCount, 5);
}

TEST_F(PlyReaderTest, ConvertsEveryFieldWithItsRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto names = standardProperties();
  names.insert(names.begin() + 3, {"nx", "ny", "nz"});  // skipped but counted in the row size
  auto row = [](std::vector<float> r) {
    r.insert(r.begin() + 3, {7, 8, 9});
    return r;
  };
  std::vector<std::vector<float>> rows = {
      row(splatRow(1, 2, 3, 0, 1000, 10, {0, 0, 0, 0})),
      row(splatRow(nan, 0, 0)),  // dropped
      row(splatRow(4, 5, 6, 0, nan, -50, {2, 0, 0, 0})),
  };
  rows[0][4 + 3] = nan;  // f_dc_1 of the first row (after the three normals)
  auto trailing = withRows(names, rows) + "trailing bytes are ignored";
  const auto cloud = readSplatPLY(write(trailing));
  ASSERT_EQ(cloud.splatCount, 2);
  const auto& a = cloud.splats[0];
  EXPECT_EQ(a.position, (std::array<float, 4>{1, 2, 3, 1}));
  EXPECT_EQ(a.color[0], floatToHalf(0.1f));
  EXPECT_EQ(a.color[1], 0);  // NaN colour becomes 0
  EXPECT_EQ(a.color[3], floatToHalf(1.0f));  // opacity 1000 -> 1
  EXPECT_EQ(a.scale[0], floatToHalf(256.0f));  // e^10 limited
  EXPECT_EQ(a.scale[3], 0);
  EXPECT_EQ(a.rotation, (Half4{0, 0, 0, floatToHalf(1.0f)}));  // zero quaternion
  const auto& b = cloud.splats[1];
  EXPECT_EQ(b.position[0], 4);
  EXPECT_EQ(b.color[3], 0);         // NaN opacity
  EXPECT_EQ(b.scale[0], 0x00A8);    // e^-50 below the floor
  EXPECT_EQ(b.rotation, (Half4{0, 0, 0, floatToHalf(1.0f)}));  // (2,0,0,0) normalised, w first in the file
  EXPECT_EQ(cloud.sceneAlignment, GaussianSplatSceneAlignment::unknownAlignment());
}

TEST_F(PlyReaderTest, DegreeAndStrideFollowTheRestCount) {
  struct Row {
    int rest;
    std::int64_t degree, stride;
  };
  for (const Row r : {Row{8, 0, 0}, Row{9, 1, 3}, Row{23, 1, 3}, Row{24, 2, 8}, Row{44, 2, 8}, Row{45, 3, 15},
                      Row{72, 3, 15}}) {
    SCOPED_TRACE(r.rest);
    const auto cloud = readSplatPLY(write(standardFile(2, r.rest)));
    EXPECT_EQ(cloud.shDegree, r.degree);
    EXPECT_EQ(cloud.shRestCoefficientStride, r.stride);
    ASSERT_EQ(cloud.shRestCoefficients.size(), static_cast<std::size_t>(2 * r.stride));
    if (r.stride == 0) continue;
    // Channel-major in the file: red k is entry k, green c + k, blue 2c + k (value 0.01 x entry).
    const int c = r.rest / 3;
    const int k = static_cast<int>(r.stride) - 1;
    const Half4 last = cloud.shRestCoefficients[static_cast<std::size_t>(2 * r.stride - 1)];
    EXPECT_EQ(last[0], floatToHalf(0.01f * float(k)));
    EXPECT_EQ(last[1], floatToHalf(0.01f * float(c + k)));
    EXPECT_EQ(last[2], floatToHalf(0.01f * float(2 * c + k)));
    EXPECT_EQ(last[3], 0);
  }
}

TEST_F(PlyReaderTest, RestCoefficientsAreOrderedByTheirNumber) {
  auto names = standardProperties(9);
  std::swap(names[6], names[14]);  // f_rest_0 and f_rest_8 swap places in the header
  std::vector<float> row = splatRow(0, 0, 0, 9);
  std::swap(row[6], row[14]);
  const auto cloud = readSplatPLY(write(withRows(names, {row})));
  EXPECT_EQ(cloud.shRestCoefficients[0][0], floatToHalf(0.0f));
  EXPECT_EQ(cloud.shRestCoefficients[2][2], floatToHalf(0.08f));
}

TEST_F(PlyReaderTest, BoundsAreExactBelow32SamplesAndRobustAbove) {
  const auto small = readSplatPLY(write(standardFile(31)));
  EXPECT_EQ(small.bounds.minimum, (Float3{0, 0, -30}));
  EXPECT_EQ(small.bounds.maximum, (Float3{30, 60, 0}));

  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(splatRow(float(i % 10) / 10, float(i % 7) / 7, 0));
  rows[500] = splatRow(1e6f, 0, 0);
  const auto robust = readSplatPLY(write(withRows(standardProperties(), rows)));
  EXPECT_LT(robust.bounds.maximum.x, 2.0f);
  const float margin = 0.08f * length(Float3{0.9f, 6.0f / 7, 0});
  EXPECT_NEAR(robust.bounds.minimum.x, 0 - margin, 1e-5);
  EXPECT_NEAR(robust.bounds.maximum.y, 6.0f / 7 + margin, 1e-5);
  EXPECT_NEAR(robust.bounds.minimum.z, -margin, 1e-5);
}

TEST_F(PlyReaderTest, CancellationStopsTheRead) {
  CancellationSource source;
  source.cancel();
  EXPECT_THROW(readSplatPLY(write(standardFile(3)), source.token()), CancellationError);
}

// Truncations, flipped bytes, absurd counts and a stray marker in the body: every outcome is a
// cloud or one of the reader's errors, and no allocation exceeds the file's size by more than
// the reader's fixed scan buffer.
TEST_F(PlyReaderTest, SeededMutationsNeverCrashOrOverAllocate) {
  const std::string good = standardFile(40, 9);
  const std::size_t headerLength = plyHeader(standardProperties(9), 40).size();
  std::vector<std::string> inputs;
  for (std::size_t cut = 0; cut < headerLength + 3 * 4 * 23; ++cut) inputs.push_back(good.substr(0, cut));
  std::mt19937_64 rng(20261218);
  for (int i = 0; i < 400; ++i) {
    std::string s = good;
    const int flips = 1 + int(rng() % 4);
    for (int f = 0; f < flips; ++f) s[rng() % (i % 2 ? headerLength : s.size())] = char(rng());
    inputs.push_back(std::move(s));
  }
  for (const char* count : {"40", "41", "4294967296", "9223372036854775807", "4611686018427387904", "-9223372036854775808"})
    inputs.push_back(replaceAll(good, "element vertex 40", std::string("element vertex ") + count));
  inputs.push_back(good + "end_header\n");
  {
    std::string s = good;
    s.insert(headerLength + 50, "end_header\n");
    inputs.push_back(replaceAll(s, "end_header\n", "end_headeR\n").replace(headerLength - 11, 11, "end_header\n"));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto path = write(inputs[i]);
    gLargestAllocation = 0;
    gTrackAllocations = true;
    try {
      const auto cloud = readSplatPLY(path);
      EXPECT_GT(cloud.splatCount, 0);
    } catch (const GaussianSplatPLYReaderError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "input " << i << ": " << e.what();
    }
    gTrackAllocations = false;
    EXPECT_LE(gLargestAllocation.load(), inputs[i].size() + (std::size_t{1} << 21)) << "input " << i;
  }
}

}  // namespace
}  // namespace ot
