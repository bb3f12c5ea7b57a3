/*
 * Tests the leveling of a reconstruction: gravity read from photos is turned into camera axes,
 * combined into one up direction and applied to the model's cameras and points, so that up becomes
 * +Y. The first tests feed hand-made vectors to the single steps. Those on the fixture mostly
 * write a small model to a temporary folder, run the whole leveling with a reader that answers
 * from a map, and check the files it leaves. The last ones go through Exif blocks. Random
 * generators have fixed seeds, so a failure can be repeated.
 */
#include "app/reconstruction/sfm-database/auto_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>

#include "app/common/atomic_file.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/sfm-database/photo_exif.h"
#include "app/reconstruction/sfm-database/tests/exif_fixture.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Status = ReconstructionAutoLevelResult::Status;

// A quaternion (w, x, y, z) of the rotation whose rows are the given orthonormal axes.
std::array<double, 4> quaternionOfRows(const LevelVector& r0, const LevelVector& r1, const LevelVector& r2) {
  const double m00 = r0[0], m11 = r1[1], m22 = r2[2];
  const double trace = m00 + m11 + m22;
  std::array<double, 4> q{};
  // With a positive trace w is above 0.5, so s, which is 4w, can be divided by, and the other
  // parts come from differences of mirrored entries. The identity has trace 3, hence s = 4 and q =
  // (1, 0, 0, 0).
  if (trace > 0) {
    const double s = std::sqrt(trace + 1) * 2;
    q = {0.25 * s, (r2[1] - r1[2]) / s, (r0[2] - r2[0]) / s, (r1[0] - r0[1]) / s};
  } else if (m00 > m11 && m00 > m22) {
    // Near a half turn w goes to zero, so the part belonging to the largest diagonal entry is
    // found first and divides the others. The diagonal (1, -1, -1) gives s = sqrt(4) * 2 = 4 and q
    // = (0, 1, 0, 0); the formula for a positive trace would divide by zero there.
    const double s = std::sqrt(1 + m00 - m11 - m22) * 2;
    q = {(r2[1] - r1[2]) / s, 0.25 * s, (r0[1] + r1[0]) / s, (r0[2] + r2[0]) / s};
  } else if (m11 > m22) {
    const double s = std::sqrt(1 + m11 - m00 - m22) * 2;
    q = {(r0[2] - r2[0]) / s, (r0[1] + r1[0]) / s, 0.25 * s, (r1[2] + r2[1]) / s};
  } else {
    const double s = std::sqrt(1 + m22 - m00 - m11) * 2;
    q = {(r1[0] - r0[1]) / s, (r0[2] + r2[0]) / s, (r1[2] + r2[1]) / s, 0.25 * s};
  }
  return q;
}

// Four independent normal numbers scaled to length 1 are spread evenly over all rotations; uniform
// numbers from a cube would favour its corners.
std::array<double, 4> randomRotation(std::mt19937& random) {
  std::normal_distribution<double> normal;
  std::array<double, 4> q{normal(random), normal(random), normal(random), normal(random)};
  const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (auto& v : q) v /= l;
  return q;
}

LevelVector cross(const LevelVector& a, const LevelVector& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The vector must not be zero, as its length divides.
LevelVector unit(const LevelVector& v) {
  const double l = std::hypot(v[0], v[1], v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// A camera held as people hold one: its image-up within 30 degrees of `up` (pitched up to 25
// degrees, rolled up to 10), facing any way around it.
std::array<double, 4> uprightRotation(std::mt19937& random, const LevelVector& up) {
  std::uniform_real_distribution<double> yaw(0, 2 * std::numbers::pi), pitch(-0.44, 0.44), roll(-0.17, 0.17);
  const auto u = unit(up);
  // The helper axis must not be parallel to u, or the cross product vanishes: X serves unless u
  // lies nearly along it, and then Z does.
  const auto side = unit(cross(u, std::abs(u[0]) < 0.9 ? LevelVector{1, 0, 0} : LevelVector{0, 0, 1}));
  const auto other = cross(u, side);
  // The three draws happen in this order, so a seed gives the same camera each time; reordering
  // them changes the cameras of the tests.
  const double a = yaw(random), p = pitch(random), r = roll(random);
  LevelVector forward{}, imageUp{};
  for (std::size_t k = 0; k < 3; ++k) {
    const double horizontal = std::cos(a) * side[k] + std::sin(a) * other[k];
    // The heading is tilted toward u by p and image-up is tilted with it, so the two stay at right
    // angles. At p = 0.44 forward holds sin 0.44 = 0.43 of u, and image-up keeps cos 0.44 = 0.90
    // of it.
    forward[k] = std::cos(p) * horizontal + std::sin(p) * u[k];
    imageUp[k] = -std::sin(p) * horizontal + std::cos(p) * u[k];
  }
  // The camera's axes are x right, y down and z forward, so right is down cross forward. Swapping
  // the factors would give a mirror image, which no quaternion can express.
  const auto right0 = cross(LevelVector{-imageUp[0], -imageUp[1], -imageUp[2]}, forward);
  LevelVector right{}, down{};
  for (std::size_t k = 0; k < 3; ++k) {
    // The roll turns right and down about the forward axis, which itself stays where the yaw and
    // pitch put it.
    right[k] = std::cos(r) * right0[k] - std::sin(r) * imageUp[k];
    down[k] = -(std::sin(r) * right0[k] + std::cos(r) * imageUp[k]);
  }
  return quaternionOfRows(right, down, forward);
}

// Takes a world direction into the camera's frame: the matrix rows are the camera's axes in world
// coordinates. No translation is added, so for a point the result lacks t.
LevelVector rotate(const std::array<double, 4>& q, const LevelVector& v) {
  const auto r = colmapRotationMatrix(q[0], q[1], q[2], q[3]);
  return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2], r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
          r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}

TEST(AutoLevelEvidence, AccelerationValues) {
  const auto parsed = parseAccelerationVector(std::string("(0.02, -0.98, 0.15)"));
  ASSERT_TRUE(parsed);
  // The parsed vector comes back with length 1, so the expected part is divided by the length of
  // the input, about 0.992.
  const double l = std::hypot(0.02, -0.98, 0.15);
  EXPECT_NEAR((*parsed)[1], -0.98 / l, 1e-12);
  EXPECT_FALSE(parseAccelerationVector(std::string("0.1, 0.9")));
  // Lengths of 0.3 and 2 are refused although their directions are clear, while 0.992 passes: a
  // camera held still measures about 1 g, and other lengths mean that it was being moved.
  EXPECT_FALSE(parseAccelerationVector(std::vector<double>{0.3, 0, 0}));
  EXPECT_FALSE(parseAccelerationVector(std::vector<double>{2.0, 0, 0}));
  EXPECT_EQ(parseAccelerationVector(std::vector<float>{0.f, -1.f, 0.f}), parseAccelerationVector(std::vector<double>{0, -1, 0}));
  // Numbers are found between letters too; this text holds the three that a vector needs.
  EXPECT_TRUE(parseAccelerationVector(std::string("x 0 y -1 0 z")));
}

TEST(AutoLevelEvidence, MappingsCountsAndOrientation) {
  const auto& transforms = cameraGravityTransforms();
  // 96 is the 6 orders of three axes times 8 choices of sign times 2 orientation modes. The
  // entries checked at both ends pin the order of the list.
  ASSERT_EQ(transforms.size(), 96u);
  EXPECT_EQ(transforms[0], (CameraGravityTransform{0, 1, 2, -1, -1, -1, CameraGravityTransform::OrientationMode::raw}));
  EXPECT_EQ(transforms[95].orientationMode, CameraGravityTransform::OrientationMode::exifAdjusted);
  EXPECT_EQ(transforms[95].axisForCameraX, 2);
  const CameraGravityTransform adjusted{0, 1, 2, 1, 1, 1, CameraGravityTransform::OrientationMode::exifAdjusted};
  // An orientation of 6 is a quarter turn and takes (1, 0, 0) to (0, -1, 0); a photo without one
  // keeps its vector, and 3, a half turn, reverses it.
  EXPECT_EQ(cameraFrameGravity({{1, 0, 0}, 6}, adjusted), (LevelVector{0, -1, 0}));
  EXPECT_EQ(cameraFrameGravity({{1, 0, 0}, std::nullopt}, adjusted), (LevelVector{1, 0, 0}));
  EXPECT_EQ(cameraFrameGravity({{1, 0, 0}, 3}, adjusted), (LevelVector{-1, 0, 0}));
  // The pairs fit a fifth of the images, rounded down and held between 4 and 12: 37 gives 7, 19
  // gives 3 and is lifted to 4, 100 gives 20 and is cut to 12.
  for (const auto& [n, need] : std::vector<std::pair<int, int>>{{19, 4}, {20, 4}, {37, 7}, {60, 12}, {100, 12}})
    EXPECT_EQ(minimumGravitySampleCount(n), need) << n;
}

TEST(AutoLevelEvidence, RobustMeanFallsBackToTheBestSupportedMember) {
  std::vector<LevelVector> spread;
  for (int i = 0; i < 7; ++i) spread.push_back({0, -1, 0});
  spread.push_back({1, 0, 0});
  spread.push_back({-1, 0, 0});
  spread.push_back({0, 0, 1});
  spread.push_back({0, 0, -1});
  spread.push_back({0, 1, 0});
  spread.push_back({0, 1, 0});
  spread.push_back({0, 1, 0});
  // The four sideways vectors cancel, and three of the seven along -Y are undone by those along
  // +Y. The sum is (0, -4, 0), only 4 / 14 = 0.29 of the length that 14 agreeing vectors would
  // give, yet the answer has to be exactly -Y.
  EXPECT_EQ(robustMeanDirection(spread), (LevelVector{0, -1, 0}));
  // No vectors give no direction. The input need not have length 1 either: two vectors of length 2
  // give a unit vector.
  EXPECT_FALSE(robustMeanDirection({}));
  EXPECT_EQ(robustMeanDirection({{0, 2, 0}, {0, 2, 0}}), (LevelVector{0, 1, 0}));
}

TEST(AutoLevelEvidence, ConsistentSamplesGiveTheirUp) {
  std::vector<GravitySample> samples;
  std::mt19937 random(7);
  for (int i = 0; i < 10; ++i) {
    AutoLevelImageRecord record;
    const auto q = uprightRotation(random, {0, 1, 0});
    record.q = {q[0], q[1], q[2], q[3]};
    // Gravity points down, so a photo reports the world's -Y as its camera sees it. The estimate
    // has to turn the ten differing readings back into one world direction and reverse it to get
    // up.
    samples.push_back({record, {rotate(q, {0, -1, 0}), std::nullopt}});
  }
  const CameraGravityTransform identity{0, 1, 2, 1, 1, 1, CameraGravityTransform::OrientationMode::raw};
  const auto estimate = estimateUpForTransform(samples, identity);
  ASSERT_TRUE(estimate);
  EXPECT_NEAR(estimate->upVector[1], 1, 1e-9);
  EXPECT_NEAR(estimate->confidence, 1, 1e-9);
  EXPECT_EQ(estimate->inlierCount, 10);
  EXPECT_EQ(estimate->validCount, 10);
  EXPECT_NEAR(estimate->currentUpAgreement, 1, 1e-9);
  // Here no mapping is given, so the candidates compete, and the choice must arrive at the same up
  // as the identity did.
  const auto best = estimateUpFromGravity(samples);
  ASSERT_TRUE(best);
  EXPECT_NEAR(best->upVector[1], 1, 1e-9);
}

// The choice among mappings: the negated twin of the best is no rival once the cameras say which
// way is up; mappings that point elsewhere and fit as well are, and give no estimate.
TEST(AutoLevelEvidence, RivalMappings) {
  struct Case {
    std::string what;
    std::function<std::array<double, 4>(std::mt19937&, int)> rotation;
    LevelVector acceleration;   // in the camera frame; zero: the gravity along -upY seen by each camera
    std::optional<double> upY;  // the estimate's up (0, upY, 0); none: no estimate
  };
  // The zero vector marks the cases whose reading is worked out for each camera. It cannot be
  // mistaken for a given reading, which has a length.
  const LevelVector seen{};
  const std::vector<Case> cases = {
      {"upright cameras facing every way", [](std::mt19937& r, int) { return uprightRotation(r, {0, 1, 0}); }, seen, 1},
      {"upright cameras of a frame whose up is -Y",
       [](std::mt19937& r, int) { return uprightRotation(r, {0, -1, 0}); }, seen, -1},
      // One pose for every photo: every axis mapping fits the photos equally well, and the
      // runner-up points another way.
      {"one pose for every photo", [](std::mt19937&, int) { return std::array<double, 4>{1, 0, 0, 0}; },
       LevelVector{0.48, 0.64, 0.6}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Seeded anew for every case, so adding or reordering cases leaves the cameras of the others
    // as they were.
    std::mt19937 random(5);
    std::vector<GravitySample> samples;
    for (int i = 0; i < 12; ++i) {
      const auto q = c.rotation(random, i);
      AutoLevelImageRecord record;
      record.q = {q[0], q[1], q[2], q[3]};
      // For an up of +Y the gravity is (0, -1, 0), for -Y it is (0, 1, 0), each turned into the
      // frame of the camera that took the photo.
      const auto a = c.acceleration == seen ? rotate(q, {0, -c.upY.value_or(1), 0}) : c.acceleration;
      samples.push_back({record, {a, std::nullopt}});
    }
    const auto estimate = estimateUpFromGravity(samples);
    ASSERT_EQ(estimate.has_value(), c.upY.has_value()) << c.what;
    // The assertion above made sure that the estimate and upY are present or absent together, so
    // past this line both can be dereferenced.
    if (!estimate) continue;
    EXPECT_NEAR(estimate->upVector[1], *c.upY, 1e-9) << c.what;
    EXPECT_NEAR(estimate->confidence, 1, 1e-9) << c.what;
  }
}

TEST(AutoLevelEvidence, NamesThatLeaveTheImageFolderGiveNoSample) {
  // The process id keeps two runs at the same time out of each other's folder.
  const auto folder = fs::temp_directory_path() / ("ot-autolevel-names-" + std::to_string(::getpid()));
  fs::create_directories(folder / "images" / "sub");
  writeFileAtomically(folder / "images" / "sub" / "a.jpg", "x");
  writeFileAtomically(folder / "secret.jpg", "x");
  // This reader has an answer for any path, so a sample that is absent below is absent because of
  // its name and not for want of metadata.
  const auto reader = [](const fs::path&) { return std::optional<ReconstructionAutoLevelMetadata>({{0, -1, 0}, 1}); };
  std::vector<AutoLevelImageRecord> records(4);
  records[0].imageName = "sub/a.jpg";
  // This name and the next lead to the same existing file outside "images", one by climbing up and
  // one by an absolute path. Joining a folder with an absolute path yields that path alone, so the
  // join by itself does not keep a name inside.
  records[1].imageName = "../secret.jpg";
  records[2].imageName = (folder / "secret.jpg").string();
  // Joined to the folder, an empty name would stand for the folder itself.
  records[3].imageName = "";
  const auto samples = collectGravitySamples(records, folder / "images", reader);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].record.imageName, "sub/a.jpg");
  fs::remove_all(folder);
}

TEST(AutoLevelEvidence, NamesThatAreNotUtf8FindTheirPhotoAndAreWrittenBackAsStored) {
  const auto folder = fs::temp_directory_path() / ("ot-autolevel-latin1-" + std::to_string(::getpid()));
  // In UTF-8 the byte 0xE9 opens a sequence of three bytes, and a dot cannot continue it, so this
  // name is not valid UTF-8.
  const std::string latin1 = "caf\xE9.jpg";
  fs::create_directories(folder / "images");
  writeFileAtomically(folder / "images" / latin1, "x");
  writeFileAtomically(folder / "images.bin", testing::imagesBytes({{.id = 3, .name = latin1, .pointIDs = {5}}}));
  const auto records = readAutoLevelImages(folder / "images.bin");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].imageName, latin1);
  const auto reader = [](const fs::path&) { return std::optional<ReconstructionAutoLevelMetadata>({{0, -1, 0}, 1}); };
  EXPECT_EQ(collectGravitySamples(records, folder / "images", reader).size(), 1u);
  const auto leveled = writeLeveledImagesFile(records, {1, 0, 0, 0});
  // A name in "images.bin" ends with a zero byte. Searching for the name together with that byte
  // shows that it was neither re-encoded nor lengthened.
  EXPECT_NE(leveled.find(latin1 + std::string(1, '\0')), std::string::npos);
  fs::remove_all(folder);
}

TEST(AutoLevelEvidence, LevelQuaternions) {
  // This up is acos 0.8 = 36.87 degrees away from +Y. Half of that gives w = cos 18.43 = 0.9487
  // and x = -sin 18.43 = -0.3162, a turn about -X, the direction of up cross +Y.
  const auto r = levelQuaternion({0, 0.8, 0.6}, {0, 1, 0});
  EXPECT_NEAR(r.w, 0.9487, 1e-4);
  EXPECT_NEAR(r.x, -0.3162, 1e-4);
  EXPECT_EQ(levelQuaternion({0, 1, 0}, {0, 1, 0}), LevelQuaternion{});
  // Opposite directions have a zero cross product and so no single axis to turn about. A half turn
  // about any axis at right angles to them will do, so only w, the cosine of 90 degrees, is
  // checked.
  const auto half = levelQuaternion({0, -1, 0}, {0, 1, 0});
  EXPECT_EQ(half.w, 0);
}

// writeScene leaves a model, its picture files and the entries of metadata_, and reader() answers
// from those entries, so pictures of a single byte are enough.
class AutoLevelTest : public testing::TempFolderTest {
 protected:
  fs::path model() const { return folder_ / "sparse" / "0"; }
  enum class Cameras { upright, random };
  // Registered images whose photos report gravity along -gravityUp; their cameras are held
  // upright about `cameraUp` (gravityUp when absent) or turned any way.
  void writeScene(const LevelVector& gravityUp, int count, int withMetadata, Cameras cameras = Cameras::upright,
                  std::optional<LevelVector> cameraUp = std::nullopt) {
    // Each call starts from the same seed, so the same arguments give the same scene.
    std::mt19937 random(11);
    std::vector<testing::TestImage> images;
    const auto up = gravityUp;
    for (int i = 0; i < count; ++i) {
      const auto q = cameras == Cameras::random ? randomRotation(random)
                                                : uprightRotation(random, cameraUp.value_or(gravityUp));
      const auto name = "img" + std::to_string(i) + ".jpg";
      images.push_back({.id = static_cast<std::uint32_t>(i + 1), .q = q, .t = {1, 2, 3}, .name = name, .pointIDs = {1}});
      // Only the first `withMetadata` photos get an entry. Gravity is turned by the camera's own
      // q, so the readings agree on one world direction however the cameras are held. Entries of
      // an earlier scene stay in the map unless a test clears it.
      if (i < withMetadata) metadata_[folder_ / "images" / name] = {rotate(q, {-up[0], -up[1], -up[2]}), std::nullopt};
      fs::create_directories(folder_ / "images");
      writeFileAtomically(folder_ / "images" / name, "x");
    }
    // The point lies 5 along (0, 0.8, 0.6), so leveling a scene with that up has to bring it to
    // (0, 5, 0).
    testing::writeModel(model(), images, {{.id = 1, .position = {0, 4, 3}, .track = {{1, 0}}}});
  }
  AutoLevelMetadataReader reader() {
    // The lambda holds `this`: it must not outlive the fixture, and it sees entries added to the
    // map after it was made.
    return [this](const fs::path& file) -> std::optional<ReconstructionAutoLevelMetadata> {
      // Whole paths are compared, so a test has to pass the same images folder that the keys were
      // built from.
      const auto it = metadata_.find(file);
      if (it == metadata_.end()) return std::nullopt;
      return it->second;
    };
  }
  std::map<fs::path, ReconstructionAutoLevelMetadata> metadata_;
  std::vector<AutoLevelImageRecord> readAutoLevelImagesBefore_;
};

TEST_F(AutoLevelTest, GravityLevelsPointsAndCameras) {
  writeScene({0, 0.8, 0.6}, 12, 12);
  const auto before = readSparseCameras(model() / "images.bin");
  // Kept from before the run, which rewrites this very file.
  readAutoLevelImagesBefore_ = readAutoLevelImages(model() / "images.bin");
  const auto result = autoLevelReconstruction(model(), folder_ / "images", reader());
  EXPECT_EQ(result.status, Status::applied);
  EXPECT_EQ(result.reason, "metadata gravity");
  EXPECT_NEAR(result.rotationDegrees, 36.87, 0.01);
  EXPECT_EQ(result.registeredImageCount, 12);
  EXPECT_EQ(autoLevelSummaryText(result), "Auto-leveled scene using 12 of 12 metadata samples");
  const auto points = readSparsePoints(model() / "points3D.bin");
  EXPECT_NEAR(points[0].position[0], 0, 1e-9);
  EXPECT_NEAR(points[0].position[1], 5, 1e-9);
  EXPECT_NEAR(points[0].position[2], 0, 1e-9);
  // Translations stay; every camera keeps seeing the point where it saw it.
  const auto after = readAutoLevelImages(model() / "images.bin");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // A turn L of the world about its origin makes p' = L p and R' = R L^-1, so R' p' equals R p
    // and the translation must come out exactly as it was.
    EXPECT_EQ(after[i].translation, (LevelVector{1, 2, 3}));
    // Camera coordinates of the point before (R p + t) and after (R' p' + t) agree.
    const std::array<double, 4> q{after[i].q.w, after[i].q.x, after[i].q.y, after[i].q.z};
    const auto seen = rotate(q, points[0].position);
    const auto original = readAutoLevelImagesBefore_[i].q;
    const auto was = rotate({original.w, original.x, original.y, original.z}, {0, 4, 3});
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(seen[k], was[k], 1e-9);
  }
  const auto report = readFile(folder_ / "sparse" / "auto-level.json");
  const std::vector<std::string> keys = {"accepted_sample_count", "confidence", "estimated_up", "reason",
                                         "registered_image_count", "rotation_degrees", "sample_count", "source",
                                         "status", "version"};
  std::size_t at = 0;
  for (const auto& key : keys) {
    // Each search starts where the last key was found, so the keys must appear in this
    // alphabetical order. The quotes keep "sample_count" from matching inside
    // "accepted_sample_count".
    const auto found = report.find("\"" + key + "\"", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  const auto json = parseJson(report);
  EXPECT_EQ(json["version"], 2);
  EXPECT_EQ(json["source"], "metadata gravity");
  EXPECT_NEAR(json["estimated_up"][2].get<double>(), 0.6, 1e-9);

  // Running again finds the model level and changes nothing.
  const auto bytes = readFile(model() / "images.bin");
  const auto again = autoLevelReconstruction(model(), folder_ / "images", reader());
  EXPECT_EQ(again.status, Status::skipped);
  // Only the start is compared, because the measured angle follows it.
  EXPECT_TRUE(again.reason.starts_with("already level ")) << again.reason;
  EXPECT_EQ(readFile(model() / "images.bin"), bytes);
}

TEST_F(AutoLevelTest, SkippedOutcomes) {
  EXPECT_EQ(autoLevelReconstruction(model(), folder_, reader()).reason, "missing sparse model");
  // Without a model no report is written, whereas a model without cameras does leave one, as the
  // next step shows.
  EXPECT_FALSE(fs::exists(folder_ / "sparse" / "auto-level.json"));

  testing::writeModel(model(), {}, {});
  const auto empty = autoLevelReconstruction(model(), folder_ / "images", reader());
  EXPECT_EQ(empty.reason, "no registered cameras");
  EXPECT_FALSE(parseJson(readFile(folder_ / "sparse" / "auto-level.json")).contains("estimated_up"));

  // 30 images, 5 with metadata (6 needed), random cameras with no common vertical.
  writeScene({0, 1, 0}, 30, 5, Cameras::random);
  const auto few = autoLevelReconstruction(model(), folder_ / "images", reader());
  EXPECT_EQ(few.reason, "not enough gravity metadata and camera vertical was ambiguous");
  // The samples that were found are counted in the report even though they were too few to use.
  EXPECT_EQ(parseJson(readFile(folder_ / "sparse" / "auto-level.json"))["sample_count"], 5);

  // Gravity 81 degrees off the cameras' vertical: too large a turn to trust from the photos.
  writeScene({0, 0.15, std::sqrt(1 - 0.0225)}, 12, 12, Cameras::upright, LevelVector{0, 1, 0});
  const auto large = autoLevelReconstruction(model(), folder_ / "images", reader());
  EXPECT_EQ(large.reason, "alignment wanted an unsafe large rotation");
  // The angle that was refused is still reported: acos 0.15 is 81.37 degrees.
  EXPECT_NEAR(large.rotationDegrees, std::acos(0.15) * 180 / std::numbers::pi, 1e-6);
  EXPECT_EQ(large.status, Status::skipped);
}

// The tool's world frame puts up wherever its first camera had image y: upright cameras whose
// true up is -Y (the usual case) or +Y both come out with up along +Y, the first by a half turn.
TEST_F(AutoLevelTest, GravityTellsUpFromDownByTheCameras) {
  struct Case {
    LevelVector up;
    Status status;
    double rotation;
  };
  // An up of -Y is opposite to +Y and needs 180 degrees, +Y needs none and is skipped, and -Z
  // stands at right angles to +Y and needs 90.
  const std::vector<Case> cases = {{{0, -1, 0}, Status::applied, 180}, {{0, 1, 0}, Status::skipped, 0},
                                   {{0, 0, -1}, Status::applied, 90}};
  for (const auto& c : cases) {
    const std::string what = "up " + std::to_string(c.up[0]) + " " + std::to_string(c.up[1]) + " " +
                             std::to_string(c.up[2]);
    // Each case starts without the readings of the one before.
    metadata_.clear();
    writeScene(c.up, 12, 12);
    const auto result = autoLevelReconstruction(model(), folder_ / "images", reader());
    EXPECT_EQ(result.status, c.status) << what << ": " << result.reason;
    EXPECT_NEAR(result.rotationDegrees, c.rotation, 1e-6) << what;
    EXPECT_EQ(result.reason, c.status == Status::applied ? "metadata gravity" : "already level 0.0 deg") << what;
    // Every camera's image-up now leans to +Y, and the point above the scene is above it.
    for (const auto& record : readAutoLevelImages(model() / "images.bin")) {
      const auto axes = colmapCameraAxes(record.q.w, record.q.x, record.q.y, record.q.z);
      // The cameras pitch by at most 0.44 and roll by at most 0.17, so image-up keeps at least cos
      // 0.44 * cos 0.17 = 0.89 along the true up. The limit of 0.85 lies just below, and a scene
      // left upside down would give negative values.
      EXPECT_GT(axes.up[1], 0.85) << what << " " << record.imageName;
    }
    const auto point = readSparsePoints(model() / "points3D.bin")[0].position;
    const double height = 4 * c.up[1] + 3 * c.up[2];  // the point (0, 4, 3) along the true up
    // Once the true up has become +Y, a point's y is its height along it: an up of -Y gives -4, +Y
    // keeps 4, and -Z gives -3.
    EXPECT_NEAR(point[1], height, 1e-9) << what;
  }
}

// Photos whose gravity fits several mappings pointing different ways, from cameras that share
// one pose (so their vertical is unknown too): nothing is turned and the reason says why.
TEST_F(AutoLevelTest, RivalGravityIsTooInconsistent) {
  std::vector<testing::TestImage> images;
  fs::create_directories(folder_ / "images");
  for (int i = 0; i < 12; ++i) {
    const auto name = "same" + std::to_string(i) + ".jpg";
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .q = {1, 0, 0, 0}, .t = {1, 2, 3}, .name = name});
    // The reading has length 1 and three different parts, so exchanging axes or signs makes it
    // point elsewhere. As the photos share one pose, they still agree with each other under every
    // such exchange.
    metadata_[folder_ / "images" / name] = {{0.48, 0.64, 0.6}, std::nullopt};
    writeFileAtomically(folder_ / "images" / name, "x");
  }
  testing::writeModel(model(), images, {{.id = 1, .position = {0, 4, 3}}});
  const auto bytes = readFile(model() / "images.bin");
  const auto result = autoLevelReconstruction(model(), folder_ / "images", reader());
  EXPECT_EQ(result.status, Status::skipped);
  EXPECT_EQ(result.reason, "gravity evidence was too inconsistent");
  // All twelve photos gave a sample, so the refusal is not for want of metadata.
  EXPECT_EQ(result.sampleCount, 12);
  EXPECT_EQ(result.registeredImageCount, 12);
  EXPECT_EQ(readFile(model() / "images.bin"), bytes);
  EXPECT_FALSE(parseJson(readFile(folder_ / "sparse" / "auto-level.json")).contains("estimated_up"));
}

TEST_F(AutoLevelTest, CameraVerticalAllowsLargeTurns) {
  // A level ring of cameras whose up is world +z: the camera vertical is +z.
  std::vector<testing::TestImage> images;
  // Twelve headings, 30 degrees apart, go once around the vertical.
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * std::numbers::pi * i / 12;
    const LevelVector right{std::cos(a), std::sin(a), 0}, up{0, 0, 1};
    // Forward is up cross right, which equals right cross down. For i = 0 right is +X and forward
    // is +Y.
    const LevelVector forward{up[1] * right[2] - up[2] * right[1], up[2] * right[0] - up[0] * right[2],
                              up[0] * right[1] - up[1] * right[0]};
    // The middle row is the camera's down axis, the reverse of `up`.
    images.push_back({.id = static_cast<std::uint32_t>(i + 1), .q = quaternionOfRows(right, {0, 0, -1}, forward),
                      .name = "r" + std::to_string(i) + ".jpg"});
  }
  testing::writeModel(model(), images, {{.id = 1, .position = {0, 0, 5}}});
  // No photo has metadata here, so the cameras alone decide. Their quarter turn from +Z to +Y is
  // carried out, although 81 degrees were refused where gravity disagreed with the cameras.
  const auto result = autoLevelReconstruction(model(), folder_ / "images", reader());
  EXPECT_EQ(result.status, Status::applied) << result.reason;
  EXPECT_EQ(result.reason, "registered camera vertical");
  EXPECT_EQ(autoLevelSummaryText(result), "Auto-leveled scene using 12 of 12 metadata samples");
  const auto points = readSparsePoints(model() / "points3D.bin");
  EXPECT_NEAR(points[0].position[1], 5, 1e-6);
}

TEST_F(AutoLevelTest, CorruptPointsKeepTheModel) {
  writeScene({0, 0.8, 0.6}, 12, 12);
  // The file begins with its number of points as 64 bits. It promises five and then ends, so
  // reading the first one fails.
  writeFileAtomically(model() / "points3D.bin", testing::ByteWriter().u64(5).data());
  const auto images = readFile(model() / "images.bin");
  EXPECT_THROW(autoLevelReconstruction(model(), folder_ / "images", reader()), ColmapCorruptFileError);
  // Had the cameras been written before the points were read, they would now be turned and the
  // points not, and the two would no longer fit together.
  EXPECT_EQ(readFile(model() / "images.bin"), images);
}

TEST_F(AutoLevelTest, PhotoMetadataFromExif) {
  const auto photo = folder_ / "photo.jpg";
  writeFileAtomically(photo, testing::jpegWithBlock(testing::exifBlock(6, std::array<double, 3>{0.02, -0.98, 0.15})));
  const auto metadata = readAutoLevelMetadata(photo);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->exifOrientation, 6);
  EXPECT_NEAR(metadata->accelerationVector[1], -0.98 / std::hypot(0.02, -0.98, 0.15), 1e-5);

  writeFileAtomically(photo, testing::jpegWithBlock(testing::exifBlock(std::nullopt, std::array<double, 3>{0, -1, 0})));
  // A photo without an orientation still gives its gravity, while one without an acceleration
  // gives nothing at all, and neither does a missing file.
  EXPECT_FALSE(readAutoLevelMetadata(photo)->exifOrientation);
  writeFileAtomically(photo, testing::jpegWithBlock(testing::exifBlock(1, std::nullopt)));
  EXPECT_FALSE(readAutoLevelMetadata(photo));
  EXPECT_FALSE(readAutoLevelMetadata(folder_ / "missing.jpg"));
}

// Only libheif finds a HEIC's Exif item, and it runs on outside bytes in a picture reader alone:
// the reader's header answer carries the block.
TEST_F(AutoLevelTest, PhotoMetadataOfAHeicComesFromAPictureReader) {
  const auto photo = folder_ / "photo.heic";
  const auto block = testing::exifBlock(6, std::array<double, 3>{0.02, -0.98, 0.15});
  // Not every build of libheif can encode HEVC, and without an encoder there is no picture to test
  // with, so the test is skipped and does not fail.
  if (!testing::writeHeicWithExif(photo, block)) GTEST_SKIP() << "no HEVC encoder";
  const auto header = readPictureHeader(photo);
  ASSERT_TRUE(header) << header.error().reason;
  EXPECT_EQ(header->exif, block);
  const auto metadata = readAutoLevelMetadata(photo);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->exifOrientation, 6);
  EXPECT_NEAR(metadata->accelerationVector[1], -0.98 / std::hypot(0.02, -0.98, 0.15), 1e-5);
}

TEST(PhotoExif, TruncatedBlocksGiveNothingAndOrientationIsPatchedInPlace) {
  const auto block = testing::exifBlock(6, std::array<double, 3>{0, -1, 0});
  // The cuts run from an empty block to one that lacks a single byte; the whole block is left out,
  // as it does hold a vector.
  for (std::size_t cut = 0; cut < block.size(); ++cut) {
    const auto exif = parseExif(std::string_view(block).substr(0, cut));
    EXPECT_FALSE(exif.accelerationVector) << cut;
  }
  const auto patched = exifWithOrientation(block, 1);
  // Values in an Exif block are found by their offsets, so a patch that changed the size could
  // shift them. The acceleration read back afterwards shows that nothing moved.
  EXPECT_EQ(patched.size(), block.size());
  EXPECT_EQ(parseExif(patched).orientation, 1);
  EXPECT_EQ(parseExif(patched).accelerationVector, parseExif(block).accelerationVector);
  const auto jpeg = jpegWithExif(testing::jpegWithBlock(block), patched);
  EXPECT_EQ(jpeg.find("Exif"), jpeg.rfind("Exif"));  // the old segment is gone
}

// Fault: an orientation stored as a LONG (as some writers store it) was left as it was in a
// converted copy whose pixels were turned upright, so the copy was turned twice.
TEST(PhotoExif, AnOrientationStoredAsALongIsPatchedToo) {
  // IFD0 with its one entry, the orientation, as a LONG of 6 (little-endian).
  const std::string block = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x04\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
  // The literal's length is passed because its zeros would otherwise end the string after three
  // characters. It adds up as 8 bytes of header, 2 of entry count, 12 for the entry and 4 for the
  // next offset, 26 in all.
  ASSERT_EQ(parseExif(block).orientation, 6);
  const auto patched = exifWithOrientation(block, 1);
  EXPECT_EQ(patched.size(), block.size());
  EXPECT_EQ(parseExif(patched).orientation, 1);
}

}  // namespace
}  // namespace ot
