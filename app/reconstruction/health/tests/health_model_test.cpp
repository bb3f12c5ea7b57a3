/*
 * Tests the readers of COLMAP's binary cameras, images and points files, and the choice of a model
 * folder. Valid files are written from an in-memory model or byte by byte, then read back and
 * compared. The larger part feeds in files that are cut, repeated, overlong or impossible and
 * demands a specific error type, often with its exact message. Each reader is called alone as well
 * as through the whole-model entry points, which treat a missing file differently from a corrupt
 * one.
 */
#include "app/reconstruction/health/health_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/health/tests/colmap_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::ByteWriter;

class HealthModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ot-health-model-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static COLMAPHealthModel smallModel(int images = 2) {
    COLMAPHealthModel model;
    model.cameras[1] = {1, 1, 640, 480, {500, 500, 320, 240}};
    for (int i = 0; i < images; ++i) {
      auto image = testing::imageAt(i + 1, "img" + std::to_string(i + 1) + ".jpg", {double(i), 0, 0});
      // The three observations cover a normal point, no point, and point 0. Zero is a valid id and
      // must not be confused with no point.
      image.observations = {{10, 20, 5}, {30, 40, std::nullopt}, {50, 60, 0}};
      model.images.push_back(image);
    }
    model.points[5] = {5, {1, 2, 3}, 0.5, {1, 2}};
    // Image 2 appears twice in this track. The reader keeps tracks as stored; repeats are dealt
    // with when edges are counted.
    model.points[0] = {0, {4, 5, 6}, 1.5, {2, 1, 2}};
    return model;
  }

  fs::path folder_;
};

TEST_F(HealthModelTest, ReadsWhatTheToolWrites) {
  auto source = smallModel();
  source.images[1].quaternion = {2, 0, 0, 0};  // not unit length: used as stored
  source.images[1].translation = {1, 2, 3};
  testing::writeColmapModel(folder_, source);
  const auto model = readCOLMAPHealthModel(folder_);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->modelURL, folder_);
  ASSERT_EQ(model->cameras.size(), 1u);
  EXPECT_EQ(model->cameras.at(1).params, (std::vector<double>{500, 500, 320, 240}));
  EXPECT_EQ(model->cameras.at(1).width, 640);
  ASSERT_EQ(model->images.size(), 2u);
  const auto& image = model->images[0];
  EXPECT_EQ(image.imageName, "img1.jpg");
  ASSERT_EQ(image.observations.size(), 3u);
  EXPECT_EQ(image.observations[0].point3DID, 5);
  EXPECT_EQ(image.observations[1].point3DID, std::nullopt);
  EXPECT_EQ(image.observations[2].point3DID, 0);
  EXPECT_EQ(image.observations[1].x, 30);
  // R of (2,0,0,0) unnormalised is 1 - 0 on the diagonal: the identity, so C = -t.
  EXPECT_EQ(model->images[1].center, (std::array<double, 3>{-1, -2, -3}));
  EXPECT_EQ(model->points.at(0).trackImageIDs, (std::vector<std::int64_t>{2, 1, 2}));
  EXPECT_EQ(model->points.at(5).reprojectionError, 0.5);
}

TEST_F(HealthModelTest, SparseFolderPicksTheModelWithMostImages) {
  testing::writeColmapModel(folder_ / "sparse" / "0", smallModel(2));
  testing::writeColmapModel(folder_ / "sparse" / "1", smallModel(3));
  // This folder has the most images, 9, and would win if hidden folders were considered.
  testing::writeColmapModel(folder_ / "sparse" / ".hidden", smallModel(9));
  const auto model = readCOLMAPHealthModel(folder_ / "sparse");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->modelURL, folder_ / "sparse" / "1");
  EXPECT_EQ(model->images.size(), 3u);
  // The report names the model folder that was chosen, not the sparse folder passed in.
  EXPECT_EQ(computeReconstructionHealth(folder_ / "sparse").sourceModelPath, (folder_ / "sparse" / "1").string());

  // Equal image counts: more points wins, then the smaller name.
  auto more = smallModel(3);
  more.points[77] = {77, {0, 0, 0}, 1, {1}};
  testing::writeColmapModel(folder_ / "other" / "b", more);
  testing::writeColmapModel(folder_ / "other" / "a", smallModel(3));
  testing::writeColmapModel(folder_ / "other" / "c", more);
  // All three have 3 images. Folder a has the smallest name but one point less, so points decide
  // before names; b and c tie on both counts and b wins by name.
  EXPECT_EQ(ReconstructionSparseModelResolver::bestSparseModelDirectory(folder_ / "other"), folder_ / "other" / "b");
  // A missing folder is an ordinary empty answer here, not an exception.
  EXPECT_EQ(ReconstructionSparseModelResolver::bestSparseModelDirectory(folder_ / "missing"), std::nullopt);
}

TEST_F(HealthModelTest, MissingFiles) {
  // Cameras are optional: without the file the model loads with an empty camera map, and measures
  // that need a frame must do without one.
  testing::writeColmapModel(folder_ / "nocameras", smallModel(), /*withCameras=*/false);
  const auto model = readCOLMAPHealthModel(folder_ / "nocameras");
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->cameras.empty());

  testing::writeColmapModel(folder_ / "nopoints", smallModel());
  fs::remove(folder_ / "nopoints" / "points3D.bin");
  // Points are required. The reader answers with an empty optional, and the computation turns that
  // into the noSparseModel error.
  EXPECT_FALSE(readCOLMAPHealthModel(folder_ / "nopoints"));
  try {
    computeReconstructionHealth(folder_ / "nopoints");
    FAIL() << "no error";
  } catch (const ReconstructionHealthError& error) {
    EXPECT_EQ(error.kind(), ReconstructionHealthError::Kind::noSparseModel);
    EXPECT_STREQ(error.what(), "No COLMAP binary sparse model was found for reconstruction health analysis.");
  }
}

TEST_F(HealthModelTest, UnsupportedCameraModelCarriesTheUnsignedId) {
  // Read as a signed number the second id would be -1, so modelID must widen it without a sign to
  // 4294967295. No parameters follow in the file, so the id has to be judged before any are read,
  // since their number depends on it.
  for (const std::uint32_t id : {11u, 0xffffffffu}) {
    ByteWriter w;
    w.u64(1).u32(1).u32(id).u64(640).u64(480);
    writeFileAtomically(folder_ / "cameras.bin", w.data());
    try {
      readCOLMAPHealthCameras(folder_ / "cameras.bin");
      FAIL() << "model " << id << " accepted";
    } catch (const ReconstructionHealthError& error) {
      EXPECT_EQ(error.modelID(), static_cast<std::int64_t>(id));
      EXPECT_EQ(std::string(error.what()), "Unsupported COLMAP camera model id " + std::to_string(id) + ".");
    }
  }
  // Cut inside the width: the shortage is found before the model ID is judged.
  ByteWriter cut;
  // The width takes 8 bytes and just 4 are there. The model id is unsupported too, so the test
  // fixes which of the two errors is reported.
  cut.u64(1).u32(1).u32(11).u32(640);
  writeFileAtomically(folder_ / "cameras.bin", cut.data());
  EXPECT_THROW(readCOLMAPHealthCameras(folder_ / "cameras.bin"), ColmapCorruptFileError);
}

// No measure of a model seen through an impossible camera means anything: the report is never
// made from one.
TEST_F(HealthModelTest, CamerasWithImpossibleValuesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::uint32_t model;
    std::uint64_t width;
    std::vector<double> params;
    std::string message;
  };
  // Each row spoils one value. The second breaks just the second focal length, so both have to be
  // checked; the third shows that parameters are numbered from 1 in the message; the last has a
  // width of 0 with a usable height.
  for (const auto& c : std::vector<Case>{
           {0, 640, {nan, 320, 240}, "Camera 1 has a focal length of nan."},
           {1, 640, {500, -500, 320, 240}, "Camera 1 has a focal length of -500."},
           {2, 640, {500, 320, 240, std::numeric_limits<double>::infinity()}, "Camera 1 has parameter 4 of inf."},
           {1, 0, {500, 500, 320, 240}, "Camera 1 has a size of 0 x 480 pixels."},
       }) {
    ByteWriter w;
    w.u64(1).u32(1).u32(c.model).u64(c.width).u64(480);
    for (const double p : c.params) w.f64(p);
    writeFileAtomically(folder_ / "cameras.bin", w.data());
    try {
      readCOLMAPHealthCameras(folder_ / "cameras.bin");
      ADD_FAILURE() << c.message << " accepted";
    } catch (const ReconstructionHealthError& error) {
      EXPECT_EQ(error.kind(), ReconstructionHealthError::Kind::invalidCamera);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // A camera with a zero distortion, as most have, is a camera.
  ByteWriter w;
  w.u64(1).u32(1).u32(2).u64(640).u64(480).f64(500).f64(320).f64(240).f64(0);
  writeFileAtomically(folder_ / "cameras.bin", w.data());
  EXPECT_EQ(readCOLMAPHealthCameras(folder_ / "cameras.bin").size(), 1u);
}

// Every prefix of a valid file is a truncated file: each must fail cleanly, none may crash.
void writePlain(const fs::path& path, std::string_view bytes) {
  // The temporary stream closes at the end of the statement, so all bytes are in the file before a
  // reader opens it. Truncating drops the longer content that was there before.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(HealthModelTest, EveryTruncationIsACorruptFile) {
  const auto model = smallModel(3);
  struct File {
    const char* name;
    std::string bytes;
    std::function<void(const fs::path&)> read;
  };
  const std::vector<File> files = {
      {"cameras.bin", testing::camerasBin(model), [](const fs::path& p) { readCOLMAPHealthCameras(p); }},
      {"images.bin", testing::imagesBin(model), [](const fs::path& p) { readCOLMAPHealthImages(p); }},
      {"points3D.bin", testing::pointsBin(model), [](const fs::path& p) { readCOLMAPHealthPoints(p); }},
  };
  for (const auto& file : files) {
    const auto path = folder_ / file.name;
    writeFileAtomically(path, file.bytes);
    // The whole file must be readable first; otherwise the failures below would prove nothing
    // about the cuts.
    EXPECT_NO_THROW(file.read(path)) << file.name;
    // Size 0 is included: an empty file lacks even the 8-byte count and is corrupt, unlike a file
    // whose count is 0.
    for (std::size_t size = 0; size < file.bytes.size(); ++size) {
      writePlain(path, std::string_view(file.bytes).substr(0, size));
      EXPECT_THROW(file.read(path), ColmapCorruptFileError) << file.name << " cut at " << size;
    }
  }
}

TEST_F(HealthModelTest, GarbageCountsAndNames) {
  struct Case {
    const char* what;
    std::string bytes;
    bool images;
  };
  // Counts must be checked against the bytes left before memory is reserved, or the error would be
  // a failed allocation instead of a corrupt file. The check must not multiply either: 2^62
  // observations of 24 bytes wrap around to 0 in 64 bits and would seem to fit.
  const std::vector<Case> cases = {
      {"image count 2^64-1", ByteWriter().u64(~0ull).u32(1).data(), true},
      {"point count 2^64-1", ByteWriter().u64(~0ull).data(), false},
      {"name without terminator",
       ByteWriter().u64(1).u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0).u32(1).bytes("abc").data(), true},
      {"observation count beyond data",
       ByteWriter().u64(1).u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0).u32(1).bytes("a").bytes(
                       std::string_view("\0", 1)).u64(1ull << 62).data(),
       true},
      {"cut inside colour bytes", ByteWriter().u64(1).u64(1).f64(0).f64(0).f64(0).bytes("\1\2").data(), false},
      {"track length beyond data",
       ByteWriter().u64(1).u64(1).f64(0).f64(0).f64(0).bytes("\1\2\3").f64(1).u64(~0ull).u32(1).data(), false},
  };
  for (const auto& c : cases) {
    const auto path = folder_ / "file.bin";
    writeFileAtomically(path, c.bytes);
    if (c.images)
      EXPECT_THROW(readCOLMAPHealthImages(path), ColmapCorruptFileError) << c.what;
    else
      EXPECT_THROW(readCOLMAPHealthPoints(path), ColmapCorruptFileError) << c.what;
  }
  // All three formats begin with a 64-bit count, so the same 8 bytes are a valid empty file for
  // each of them.
  writeFileAtomically(folder_ / "empty.bin", ByteWriter().u64(0).data());
  EXPECT_TRUE(readCOLMAPHealthImages(folder_ / "empty.bin").empty());
  EXPECT_TRUE(readCOLMAPHealthPoints(folder_ / "empty.bin").empty());
  EXPECT_TRUE(readCOLMAPHealthCameras(folder_ / "empty.bin").empty());
}

// A file that two readers could read differently is refused, naming why: an id given to two
// records (one reader keeps the first, another the last), or bytes after the last record.
TEST_F(HealthModelTest, FilesThatReadTwoWaysAreRefused) {
  auto model = smallModel(2);
  // Writes a 10 by 10 camera of model 0 with three parameters. Only the focal length differs
  // between records, which tells which of two equal ids was read.
  const auto cameraRecord = [](testing::ByteWriter& w, std::uint32_t id, double f) {
    w.u32(id).u32(0).u64(10).u64(10).f64(f).f64(2).f64(3);
  };
  testing::ByteWriter twoCameras, oneCamera;
  twoCameras.u64(2);
  cameraRecord(twoCameras, 4, 1);
  cameraRecord(twoCameras, 4, 100);
  oneCamera.u64(1);
  cameraRecord(oneCamera, 4, 1);
  auto repeatedImage = model;
  // Both images now carry id 1, while the rest of the file stays well formed.
  repeatedImage.images[1].imageID = 1;
  auto repeatedPoint = model;
  // The in-memory map can hold a key only once, so the copy goes under 99 and the repeat appears
  // in the written bytes.
  repeatedPoint.points[99] = repeatedPoint.points.at(5);  // stored with its id, 5
  struct Case {
    std::string file;
    std::string bytes;
    std::string cause;
  };
  for (const auto& c : std::vector<Case>{
           {"cameras.bin", twoCameras.data(), "it holds camera 4 twice"},
           {"cameras.bin", oneCamera.data() + std::string(8, '\0'), "it holds 8 bytes after its last record"},
           {"images.bin", testing::imagesBin(repeatedImage), "it holds image 1 twice"},
           {"images.bin", testing::imagesBin(model) + "x", "it holds 1 bytes after its last record"},
           {"points3D.bin", testing::pointsBin(repeatedPoint), "it holds point 5 twice"},
           {"points3D.bin", testing::pointsBin(model) + std::string(1 << 20, '\0'),
            "it holds 1048576 bytes after its last record"},
       }) {
    const auto file = folder_ / c.file;
    writeFileAtomically(file, c.bytes);
    try {
      // The file name chooses the reader; exactly one of the three lines runs for each case.
      if (c.file == "cameras.bin") readCOLMAPHealthCameras(file);
      if (c.file == "images.bin") readCOLMAPHealthImages(file);
      if (c.file == "points3D.bin") readCOLMAPHealthPoints(file);
      ADD_FAILURE() << c.file << " was read: " << c.cause;
    } catch (const ColmapCorruptFileError& error) {
      EXPECT_EQ(error.cause(), c.cause) << c.file;
      EXPECT_EQ(error.what(), "The file \"" + file.string() + "\" couldn't be read because " + c.cause + ".");
    }
  }
  // The same record without the extra bytes reads normally, so the refusals above come from the
  // repeat and the trailing bytes, not from the record.
  writeFileAtomically(folder_ / "cameras.bin", oneCamera.data());
  EXPECT_EQ(readCOLMAPHealthCameras(folder_ / "cameras.bin").at(4).params[0], 1);
}

}  // namespace
}  // namespace ot
