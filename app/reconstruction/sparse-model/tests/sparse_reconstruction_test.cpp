/*
 * Checks the pure helpers of the sparse model on small inputs whose answers can be worked out by
 * hand, then loads a model from disk. The sampling, quantile and framing tests touch no files. The
 * loading test writes a model into the fixture's temporary folder and changes that folder step by
 * step, so its later expectations depend on the earlier ones.
 */
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Point = SparseReconstruction::Point;
using Camera = SparseReconstruction::Camera;

// The id equals the index, so the id of a sampled point tells which input position it came from.
std::vector<Point> pointsAlongX(std::size_t count) {
  std::vector<Point> points(count);
  for (std::size_t i = 0; i < count; ++i) points[i] = {static_cast<std::int64_t>(i), {double(i), 0, 0}, {}};
  return points;
}

TEST(SparseReconstructionSample, StrideTable) {
  struct Case {
    // `firstSkipped` holds the id expected in the second sampled place, which is the stride; 0
    // turns that check off.
    std::size_t points, target, expected, firstSkipped;
  };
  // 36001 points with target 12000 give stride 3 and ids 0, 3, ..., 36000, which is 12001 points,
  // so the target can be exceeded.
  const std::vector<Case> cases = {
      {12000, 12000, 12000, 0}, {12001, 12000, 12001, 0}, {24000, 12000, 12000, 2},
      {36001, 12000, 12001, 3}, {5, 1, 5, 0},             {0, 12000, 0, 0},
  };
  for (const auto& c : cases) {
    const auto sample = strideSample(pointsAlongX(c.points), c.target);
    EXPECT_EQ(sample.size(), c.expected) << c.points;
    if (c.firstSkipped && sample.size() > 1) {
      EXPECT_EQ(sample[1].id, static_cast<std::int64_t>(c.firstSkipped));
    }
  }
}

TEST(SparseReconstructionSample, QuantileTable) {
  const auto values = [](int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    return v;
  };
  // The index is the fraction times the last index, rounded: 0.9 * 10 = 9. Fractions outside 0 to
  // 1 are clamped, and no values give 0.
  EXPECT_EQ(sortedQuantile(values(11), 0.9), 9);
  EXPECT_EQ(sortedQuantile(values(2), 0.9), 1);
  EXPECT_EQ(sortedQuantile(values(6), 0.9), 5);  // 4.5 rounds away from zero
  EXPECT_EQ(sortedQuantile(values(6), 7), 5);
  EXPECT_EQ(sortedQuantile(values(6), -1), 0);
  EXPECT_EQ(sortedQuantile({}, 0.5), 0);
}

TEST(SparseReconstructionFraming, EmptyAndDegenerateModels) {
  const auto empty = makeSparseReconstruction({}, {}, std::nullopt);
  EXPECT_EQ(empty.sceneCenter, (Vector3{0, 0, 0}));
  EXPECT_EQ(empty.cameraCenter, (Vector3{0, 0, 0}));
  EXPECT_EQ(empty.sceneRadius, 0.001);
  EXPECT_EQ(empty.viewRadius, 0.001);
  EXPECT_EQ(empty.pointCount, 0);

  // One point has no extent, so the radius stays at its floor of 0.001.
  const auto single = makeSparseReconstruction({}, {{1, {2, 3, 4}, {}}}, 3);
  EXPECT_EQ(single.sceneCenter, (Vector3{2, 3, 4}));
  EXPECT_EQ(single.sceneRadius, 0.001);
  EXPECT_EQ(single.inputImageCount, 3);

  std::vector<Camera> cameras;
  for (int i = 0; i < 11; ++i) cameras.push_back({.id = i, .position = {double(i), 0, 0}});
  const auto camerasOnly = makeSparseReconstruction(cameras, {}, std::nullopt);
  // Without points the scene takes its centre and radius from the cameras.
  EXPECT_EQ(camerasOnly.sceneCenter, camerasOnly.cameraCenter);
  EXPECT_EQ(camerasOnly.cameraCenter, (Vector3{5, 0, 0}));
  EXPECT_EQ(camerasOnly.viewRadius, 5);  // distances 0,1,1,2,2,...,5,5: index 9 of 11
  EXPECT_EQ(camerasOnly.sceneRadius, 5);
}

class SparseReconstructionLoadTest : public testing::TempFolderTest {};

TEST_F(SparseReconstructionLoadTest, LoadsTheBestModelWithColoursAndCountsImages) {
  testing::writeModel(folder_ / "sparse" / "0", {{.id = 3, .t = {1, 2, 3}, .name = "a.jpg", .pointIDs = {1}}},
                      {{.id = 1, .position = {1, 1, 1}, .color = {255, 0, 128}, .track = {{3, 0}}}});
  auto model = loadSparseReconstruction(folder_ / "sparse");
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->inputImageCount);  // no "images" folder, the rest loads
  ASSERT_EQ(model->cameras.size(), 1u);
  // With no rotation set, the camera centre is the negated translation.
  EXPECT_EQ(model->cameras[0].position, (Vector3{-1, -2, -3}));
  EXPECT_EQ(model->cameras[0].imageName, "a.jpg");
  EXPECT_EQ(model->points[0].color, (Vector3{1, 0, 128 / 255.0}));

  fs::create_directories(folder_ / "images" / "nested");
  for (const char* name : {"a.JPG", "b.png", "c.heic", "notes.txt", ".hidden.jpg"})
    writeFileAtomically(folder_ / "images" / name, "x");
  // Four of the six entries in the folder count, so this is no plain entry count.
  EXPECT_EQ(loadSparseReconstruction(folder_ / "sparse")->inputImageCount, 4);

  // A model that lacks its points file is not loaded at all.
  fs::remove(folder_ / "sparse" / "0" / "points3D.bin");
  EXPECT_FALSE(loadSparseReconstruction(folder_ / "sparse"));
}

}  // namespace
}  // namespace ot
