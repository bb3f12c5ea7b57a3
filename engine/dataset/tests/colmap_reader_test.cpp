/*
 * Checks the COLMAP reader on models held in memory, made by the fixture writers or spelled out by
 * hand. Text and binary forms of one model must give equal records, and damaged or ambiguous input
 * must give an exact error message, in many cases with its kind. The tests share no state: each
 * builds its bytes, wraps them in a fresh reader and inspects the returned value or error. Message
 * texts are part of what is tested, so rewording one in the reader means changing it here too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/tests/host_locale.h"
#include "engine/dataset/colmap_reader.h"
#include "engine/dataset/log.h"
#include "engine/dataset/tests/colmap_fixture.h"
#include "engine/include/orvale_vrenna_cameras.h"

namespace vrenna::dataset {
namespace {

using namespace testing;
using splat_files::IoErrorKind;
using splat_files::MemoryReader;

// Copies by iterator range, so zero bytes inside a binary model are kept.
MemoryReader reader_of(const std::string& s) { return MemoryReader(std::vector<std::uint8_t>(s.begin(), s.end())); }

// The reader lives just for this call, so f has to return a result that does not refer to it. The
// reader is a named variable because the lambdas take it by non-const reference.
template <class F>
auto run(const std::string& text, F&& f) {
  auto r = reader_of(text);
  return f(r);
}

// Chosen for different layouts: two focal lengths, one shared focal length, and the longest list
// with 12 parameters. In the last camera each value equals its place counted from 1, so a wrong
// index is easy to recognise.
std::vector<ColmapCamera> sample_cameras() {
  return {{1, ColmapCameraModel::Pinhole, 640, 480, {500, 510, 320, 240}},
          {2, ColmapCameraModel::SimpleRadial, 800, 600, {700, 400, 300, 0.01}},
          {3, ColmapCameraModel::ThinPrismFisheye, 100, 50, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}};
}

// Reads the same records through both formats and compares field by field, exactly and without a
// tolerance. That works because the values survive both printing as text and widening to double.
TEST(ColmapReader, TextAndBinaryAgree) {
  const auto cams = sample_cameras();
  std::vector<ColmapImage> imgs = {image(5, "b.png", 2), image(3, "sub/a.png", 1)};
  // Unequal signs make a swapped or dropped component visible, while four halves still form a unit
  // quaternion.
  imgs[0].rotation = {0.5f, 0.5f, -0.5f, 0.5f};
  std::vector<ColmapPoint3D> pts = {{1, {1, 2, 3}, {255, 0, 127}, {}}, {100000, {-1, 0.5f, 2}, {1, 2, 3}, {}}};
  // Runs once without and once with the optional data, since the reader must step over keypoints
  // and tracks correctly even when it does not return them.
  for (bool with_extra : {false, true}) {
    auto ct = run(cameras_txt(cams), [](auto& r) { return read_cameras(r, false); });
    auto cb = run(cameras_bin(cams), [](auto& r) { return read_cameras(r, true); });
    ASSERT_TRUE(ct && cb);
    ASSERT_EQ(ct->size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ((*ct)[i].params, (*cb)[i].params);
      EXPECT_EQ((*ct)[i].model, (*cb)[i].model);
      EXPECT_EQ((*ct)[i].width, (*cb)[i].width);
    }
    auto it = run(images_txt(imgs), [&](auto& r) { return read_images(r, false, with_extra); });
    auto ib = run(images_bin(imgs), [&](auto& r) { return read_images(r, true, with_extra); });
    // The streamed message is evaluated just on failure. If the text side succeeded, the binary
    // side must be the one holding an error, so error() is called on the right result.
    ASSERT_TRUE(it && ib) << (it ? ib.error().message : it.error().message);
    ASSERT_EQ(it->size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ((*it)[i].name, (*ib)[i].name);
      EXPECT_EQ((*it)[i].rotation, (*ib)[i].rotation);
      EXPECT_EQ((*it)[i].translation, (*ib)[i].translation);
      EXPECT_EQ((*it)[i].camera_id, (*ib)[i].camera_id);
      // Without the flag the keypoints must be absent, not an empty list.
      EXPECT_EQ((*it)[i].points2d.has_value(), with_extra);
      if (with_extra) {
        EXPECT_EQ((*it)[i].points2d->point3d_ids, (*ib)[i].points2d->point3d_ids);
        EXPECT_EQ((*it)[i].points2d->xys, (*ib)[i].points2d->xys);
      }
    }
    auto pt = run(points_txt(pts), [&](auto& r) { return read_points3d(r, false, with_extra); });
    auto pb = run(points_bin(pts), [&](auto& r) { return read_points3d(r, true, with_extra); });
    ASSERT_TRUE(pt && pb);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ((*pt)[i].point3d_id, (*pb)[i].point3d_id);
      EXPECT_EQ((*pt)[i].position, (*pb)[i].position);
      EXPECT_EQ((*pt)[i].color, (*pb)[i].color);
      EXPECT_EQ((*pt)[i].track.has_value(), with_extra);
      if (with_extra) {
        EXPECT_EQ((*pt)[i].track->elements, (*pb)[i].track->elements);
      }
    }
  }
  EXPECT_EQ(sample_cameras()[0].focal(), (std::array<double, 2>{500, 510}));
  // A model with a single focal length reports it for both axes.
  EXPECT_EQ(sample_cameras()[1].focal(), (std::array<double, 2>{700, 700}));
  EXPECT_EQ(sample_cameras()[1].principal_point(), (std::array<float, 2>{400, 300}));
  // With fx and fy in front, the principal point is the third and fourth parameter, here 3 and 4.
  EXPECT_EQ(sample_cameras()[2].principal_point(), (std::array<float, 2>{3, 4}));
}

// Every model id, with the parameters COLMAP stores for it: training takes its focal lengths and
// principal point from these places, by the table every reader of cameras shares.
TEST(ColmapReader, EveryCameraModelsParametersByTheSharedTable) {
  // An expected table written out by hand and kept apart from the shared one, so a slip in the
  // shared table shows as a difference. The order of the names is the order of the stored values.
  struct Case {
    std::int32_t id;
    const char* name;
    std::vector<std::string_view> parameters;
  };
  const std::vector<Case> models = {
      {0, "SIMPLE_PINHOLE", {"f", "cx", "cy"}},
      {1, "PINHOLE", {"fx", "fy", "cx", "cy"}},
      {2, "SIMPLE_RADIAL", {"f", "cx", "cy", "k"}},
      {3, "RADIAL", {"f", "cx", "cy", "k1", "k2"}},
      {4, "OPENCV", {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"}},
      {5, "OPENCV_FISHEYE", {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4"}},
      {6, "FULL_OPENCV", {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"}},
      {7, "FOV", {"fx", "fy", "cx", "cy", "omega"}},
      {8, "SIMPLE_RADIAL_FISHEYE", {"f", "cx", "cy", "k"}},
      {9, "RADIAL_FISHEYE", {"f", "cx", "cy", "k1", "k2"}},
      {10, "THIN_PRISM_FISHEYE", {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3", "k4", "sx1", "sy1"}},
  };
  // Equal sizes and a null result for id 11 show that the shared table has no model beyond those
  // listed here.
  ASSERT_EQ(orvale_vrenna::kColmapCameraModels.size(), models.size());
  EXPECT_EQ(orvale_vrenna::colmapCameraModel(11), nullptr);
  for (const auto& m : models) {
    const auto* shared = orvale_vrenna::colmapCameraModel(static_cast<std::uint64_t>(m.id));
    ASSERT_NE(shared, nullptr) << m.name;
    EXPECT_EQ(shared->name, m.name);
    EXPECT_EQ(std::vector<std::string_view>(shared->parameters.begin(), shared->parameters.end()), m.parameters) << m.name;
    // Each parameter its own value, so a value read from the wrong place shows.
    std::string line = "1 " + std::string(m.name) + " 640 480";
    // Values count up from 100: for OPENCV, fx is 100, fy 101, cx 102, cy 103 and k1 104.
    for (std::size_t i = 0; i < m.parameters.size(); ++i) line += " " + std::to_string(100 + i);
    auto cameras = run(line, [](auto& r) { return read_cameras(r, false); });
    ASSERT_TRUE(cameras) << m.name << ": " << cameras.error().message;
    ASSERT_EQ(cameras->size(), 1u);
    const auto& camera = cameras->front();
    EXPECT_EQ(static_cast<std::int32_t>(camera.model), m.id) << m.name;
    // Gives the value written for a parameter name, or -1 when the model lacks it; the written
    // values start at 100, so the two cannot be confused.
    const auto at = [&](std::string_view name) {
      for (std::size_t i = 0; i < m.parameters.size(); ++i)
        if (m.parameters[i] == name) return 100.0 + static_cast<double>(i);
      return -1.0;
    };
    // Models with a plain f use it for both axes, the others have fx and fy.
    const double fx = at("f") >= 0 ? at("f") : at("fx"), fy = at("f") >= 0 ? at("f") : at("fy");
    EXPECT_EQ(camera.focal(), (std::array<double, 2>{fx, fy})) << m.name;
    EXPECT_EQ(camera.principal_point(), (std::array<float, 2>{float(at("cx")), float(at("cy"))})) << m.name;
    for (const auto name : m.parameters) EXPECT_EQ(camera.parameter(name), at(name)) << m.name << " " << name;
    // Asking for a parameter the model does not have gives an empty optional, not a zero.
    EXPECT_EQ(camera.parameter("sx1").has_value(), m.id == 10) << m.name;
    // One parameter short is refused.
    const auto short_line = line.substr(0, line.rfind(' '));
    EXPECT_FALSE(run(short_line, [](auto& r) { return read_cameras(r, false); })) << m.name;
  }
}

TEST(ColmapReader, CameraTextErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# c\n\n# c\n\n1 PINHOLE 10 10 1 2 3\n", "cameras.txt line 5 (camera id 1): got 3 params, expected 4 for model PINHOLE"},
      {"  # word\n", "cameras.txt line 1: expected at least 4 fields (id, model, width, height), got 2"},
      {"1 pinhole 10 10 1 2 3 4\n", "cameras.txt line 1: unknown camera model pinhole"},
      {"1 pinhole x 10\n", "cameras.txt line 1: unknown camera model pinhole"},
      {"1 PINHOLE -1 10 1 2 3 4\n", "cameras.txt line 1: could not parse -1: invalid digit found in string"},
      {"x PINHOLE 1 10 1 2 3 4\n", "cameras.txt line 1: could not parse x: invalid digit found in string"},
      {"1 PINHOLE 1 10 1 2,5 3 4\n", "cameras.txt line 1 (camera id 1): could not parse float 2,5"},
      {"1 PINHOLE 1 10 1 bad 3\n", "cameras.txt line 1 (camera id 1): could not parse float bad"},
      {"1 PINHOLE 1 \xFF 1 2 3 4\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    auto r = run(text, [](auto& rd) { return read_cameras(rd, false); });
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  }
  // Accepted oddities in one input: a plus sign on the id, a CRLF line end, NaN and infinity as
  // parameters, and a last line without a newline. Camera parameters take nan(ind), which
  // parse_field refuses in the next test.
  auto crlf = run("+7 PINHOLE 10 10 nan(ind) -nan inf 1e3\r\n2 SIMPLE_PINHOLE 1 1 +.5 1 1", [](auto& rd) { return read_cameras(rd, false); });
  ASSERT_TRUE(crlf) << crlf.error().message;
  ASSERT_EQ(crlf->size(), 2u);
  EXPECT_EQ((*crlf)[0].camera_id, 7);
  EXPECT_TRUE(std::isnan((*crlf)[0].params[0]) && std::isnan((*crlf)[0].params[1]));
  EXPECT_TRUE(std::isinf((*crlf)[0].params[2]));
  EXPECT_EQ((*crlf)[0].params[3], 1000.0);
  EXPECT_EQ((*crlf)[1].params[0], 0.5);
}

TEST(ColmapReader, NumberSyntax) {
  // Folds a result into one string, so that success and failure compare through the same
  // expectation.
  auto msg = [](auto r) { return r ? std::string("ok") : r.error().message; };
  // Each integer here lies one step outside its type: the int32 range ends at 2147483647 and
  // -2147483648, and uint8 at 255.
  EXPECT_EQ(msg(parse_field<std::int32_t>("2147483648")), "could not parse 2147483648: number too large to fit in target type");
  EXPECT_EQ(msg(parse_field<std::int32_t>("-2147483649")), "could not parse -2147483649: number too small to fit in target type");
  EXPECT_EQ(msg(parse_field<std::uint8_t>("256")), "could not parse 256: number too large to fit in target type");
  // An unsigned field refuses any minus sign, even in front of zero.
  EXPECT_EQ(msg(parse_field<std::uint64_t>("-0")), "could not parse -0: invalid digit found in string");
  EXPECT_EQ(msg(parse_field<std::int32_t>("0x10")), "could not parse 0x10: invalid digit found in string");
  EXPECT_EQ(msg(parse_field<std::int32_t>("+")), "could not parse +: invalid digit found in string");
  EXPECT_EQ(msg(parse_field<std::int32_t>("")), "could not parse : cannot parse integer from empty string");
  EXPECT_EQ(*parse_field<std::int32_t>("+7"), 7);
  EXPECT_EQ(*parse_field<std::int64_t>("-9"), -9);
  for (const char* bad : {"1,5", "1e", ".", "e5", "nan(ind)", "--1", "1.2.3", "0x1p3"})
    EXPECT_EQ(msg(parse_field<float>(bad)), fmt::format("could not parse {}: invalid float literal", bad)) << bad;
  // Values outside the range of float are not errors: 1e50 becomes infinity and 1e-50 becomes 0. A
  // digit is needed on just one side of the point.
  for (auto [text, value] : std::vector<std::pair<const char*, float>>{{"1.", 1}, {".5", 0.5f}, {"-2.5E+1", -25}, {"INFINITY", INFINITY}, {"1e50", INFINITY}, {"1e-50", 0}})
    EXPECT_EQ(*parse_field<float>(text), value) << text;
  EXPECT_TRUE(std::isnan(*parse_field<double>("NaN")));
}

// Turkish case rules turn 'I' into a dotless letter, so a match that folds case by the host locale
// would miss INF. Turkish also writes a decimal comma, which would stop a locale-bound parser at
// the point in 0.5.
TEST(ColmapReader, InfinityWordsUnderATurkishHostLocale) {
  VRENNA_UNDER_TURKISH_LOCALE(turkish);
  for (const char* text : {"INF", "-INFINITY", "Inf"})
    EXPECT_TRUE(std::isinf(*parse_field<float>(text))) << text;
  EXPECT_TRUE(std::isinf(*parse_float("INF")));
  EXPECT_EQ(*parse_field<double>("0.5"), 0.5);
}

TEST(ColmapReader, ImagesTextLines) {
  // Ten fields: the id, four for the rotation, three for the translation, the camera id and the
  // name.
  const std::string img = "1 1 0 0 0 0 0 0 1 a.png\n";
  // The empty line stands for an image without keypoints. The six values after it are a multiple
  // of three, so they pass as a points line and add no image.
  auto ok = run(img + "\n" + "1 2 3 4 5 6\n", [](auto& r) { return read_images(r, false, false); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
  // Seven fields are neither the ten of an image nor a multiple of three.
  auto seven = run(img + "1 2 3 4 5 6 7\n", [](auto& r) { return read_images(r, false, false); });
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().message, "Invalid line: expected 10 elements (image) or 3*k elements (points), got 7");
  // A line of spaces counts as a points line and so needs an image before it, while a wholly empty
  // line in the same place is accepted.
  auto blank_first = run("   \n" + img, [](auto& r) { return read_images(r, false, true); });
  ASSERT_FALSE(blank_first);
  EXPECT_EQ(blank_first.error().message, "Points line found before any image");
  auto empty_first = run("\n" + img, [](auto& r) { return read_images(r, false, true); });
  EXPECT_TRUE(empty_first);
  // Fields are split at spaces, so this name makes eleven fields and the line is refused.
  auto spaced = run("1 1 0 0 0 0 0 0 1 my photo.png\n", [](auto& r) { return read_images(r, false, false); });
  ASSERT_FALSE(spaced);
  auto bad = run("1 1 0 0 x 0 0 0 1 a.png\n", [](auto& r) { return read_images(r, false, false); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "could not parse x: invalid float literal");
}

TEST(ColmapReader, ImagesBinaryNames) {
  // Three keypoints of 24 bytes each follow every name. The reader has to step over exactly 72
  // bytes, or the second name comes out wrong. The first name is empty and consists of its zero
  // byte alone.
  auto good = images_bin({image(1, ""), image(2, "b.png")}, 3);
  auto ok = run(good, [](auto& r) { return read_images(r, true, false); });
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)[0].name, "");
  EXPECT_EQ((*ok)[1].name, "b.png");
  auto one = images_bin({image(1, "abc")}, 0);
  auto cut = one.substr(0, one.size() - 9);  // drops the zero byte and the keypoint count
  auto truncated = run(cut, [](auto& r) { return read_images(r, true, false); });
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(truncated.error().message, "image name was not null-terminated (truncated images file?)");
  // A name is the file's bytes, whatever their encoding.
  for (const std::string name : {"ab\xC3(", "ab\xE2\x82", "caf\xE9.jpg"}) {
    auto bytes = run(images_bin({image(1, name)}, 0), [](auto& r) { return read_images(r, true, false); });
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ((*bytes)[0].name, name);
  }
}

TEST(ColmapReader, BinaryTruncationAndModels) {
  auto cams = cameras_bin(sample_cameras());
  // The cuts fall inside the 8-byte count, inside the first camera's width (bytes 16 to 23), and
  // one byte before the end of the last parameter.
  for (std::size_t cut : {std::size_t(3), std::size_t(20), cams.size() - 1}) {
    auto r = run(cams.substr(0, cut), [](auto& rd) { return read_cameras(rd, true); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(r.error().message, "unexpected end of file");
  }
  // One past the largest model id, and a negative id.
  for (std::int32_t model : {11, -1}) {
    std::string s;
    put<std::uint64_t>(s, 1);
    put<std::int32_t>(s, 1);
    put<std::int32_t>(s, model);
    auto early = run(s, [](auto& rd) { return read_cameras(rd, true); });
    EXPECT_EQ(early.error().kind, IoErrorKind::UnexpectedEof);  // width and height come first
    put<std::uint64_t>(s, 1);
    put<std::uint64_t>(s, 1);
    auto r = run(s, [](auto& rd) { return read_cameras(rd, true); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid camera model");
  }
  // A count far beyond the data fails at the end of the input without reserving memory.
  std::string huge;
  put<std::uint64_t>(huge, ~0ull);
  auto r = run(huge, [](auto& rd) { return read_points3d(rd, true, false); });
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
}

// A model that two readers could read differently is refused, naming the file: every reader must
// train the same cameras.
TEST(ColmapReader, ModelsThatReadTwoWaysAreRefused) {
  // One record that reads well by itself; the cases below add something to it, so a refusal comes
  // from the addition.
  const ColmapCamera pinhole{1, ColmapCameraModel::SimplePinhole, 640, 480, {500, 320, 240}};
  auto other = pinhole;
  other.params[0] = 100;
  std::string extra_double = cameras_bin({pinhole});
  // The count still says one camera, so these 8 bytes lie beyond what a reader that trusts the
  // count would look at.
  put<double>(extra_double, 554.25);
  struct Case {
    std::string what;
    bool cameras;  // else images
    bool binary;
    std::string bytes;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"a SIMPLE_PINHOLE record with an extra double", true, true, extra_double,
            "cameras.bin holds 8 bytes after its last record"},
           {"1 MB after the last camera", true, true, cameras_bin({pinhole}) + std::string(1 << 20, '\x01'),
            "cameras.bin holds 1048576 bytes after its last record"},
           {"1 MB after the last image", false, true, images_bin({image(1, "a.jpg")}) + std::string(1 << 20, '\0'),
            "images.bin holds 1048576 bytes after its last record"},
           {"camera 1 twice", true, true, cameras_bin({pinhole, other}), "cameras.bin holds camera 1 twice"},
           {"camera 1 twice in text", true, false, cameras_txt({pinhole, other}), "cameras.txt holds camera 1 twice"},
           {"image 3 twice", false, true, images_bin({image(3, "a.jpg"), image(3, "b.jpg")}),
            "images.bin holds image 3 twice"},
           {"image 3 twice in text", false, false, images_txt({image(3, "a.jpg"), image(3, "b.jpg")}),
            "images.txt holds image 3 twice"},
       }) {
    // The two readers return different types, so each branch calls a lambda on the spot that
    // reduces its result to a string. Success gives an empty string, which matches no expected
    // message, so a model accepted by mistake fails here.
    auto r = reader_of(c.bytes);
    const auto message = c.cameras ? [&] { auto x = read_cameras(r, c.binary); return x ? std::string() : x.error().message; }()
                                   : [&] { auto x = read_images(r, c.binary, false); return x ? std::string() : x.error().message; }();
    EXPECT_EQ(message, c.message) << c.what;
  }
  // The same records alone read.
  auto one = run(cameras_bin({pinhole}), [](auto& rd) { return read_cameras(rd, true); });
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ((*one)[0].params, pinhole.params);
}

TEST(ColmapReader, PointsText) {
  // Created before the read so that it can collect the progress messages.
  LogCapture log;
  // Three points are enough to cause both messages, so progress follows the point id and not the
  // number of points read. The error field may be missing when tracks are not asked for.
  auto ok = run("99999 0 0 0 1 2 3\n100000 0 0 0 1 2 3 0.5\n200000 0 0 0 1 2 3\n", [](auto& r) { return read_points3d(r, false, false); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(log.messages(LogLevel::Info), (std::vector<std::string>{"Processed 100000 points", "Processed 200000 points"}));
  // A blank line between points is an error here, unlike in the cameras text.
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"1 0 0 0 1 2 3\n\n2 0 0 0 1 2 3\n", "Missing element"},
           {"1 0 0 0 1 2\n", "Missing element"},
           {"1 0 0 0 1 2 256\n", "could not parse 256: number too large to fit in target type"}}) {
    auto r = run(text, [](auto& rd) { return read_points3d(rd, false, false); });
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message);
  }
  // Track values come in pairs of image id and keypoint index; the single 4 lacks its partner.
  auto odd_track = run("1 0 0 0 1 2 3 0.5 4\n", [](auto& rd) { return read_points3d(rd, false, true); });
  ASSERT_FALSE(odd_track);
  EXPECT_EQ(odd_track.error().message, "Missing element");
}

}  // namespace
}  // namespace vrenna::dataset
