/*
 * Checks how scene views are split, scaled and oriented, how images and masks are found by name,
 * and how camera poses and fields of view are derived. The first tests build views in memory, with
 * names and poses but no image files behind them. The file searches run on real temporary folders
 * mounted as a VrennaVfs, while the pose and lens tests call free functions on plain numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/dataset/records.h"
#include "engine/dataset/tests/temp_dir.h"

namespace vrenna::dataset {
namespace {

namespace fs = std::filesystem;

// The rotation is a quaternion with w last, so the default leaves the camera unrotated at the
// origin.
SceneView view_named(const std::string& name, std::array<float, 3> pos = {0, 0, 0},
                     std::array<float, 4> rot = {0, 0, 0, 1}) {
  SceneView v;
  v.image.path = name;
  v.camera.position = pos;
  v.camera.rotation = rot;
  return v;
}

std::vector<std::string> names(const std::vector<SceneView>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.image.path.string());
  return out;
}

TEST(Records, SplitCountsUsableViewsOnly) {
  auto acd = std::vector{view_named("a"), view_named("c"), view_named("d")};
  // With a step of 2, positions 0 and 2 go to eval and position 1 to train. The step counts places
  // in the list handed in, so "d" is chosen for its place there.
  auto two = split_train_eval(acd, 2);
  EXPECT_EQ(names(two.eval), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(names(two.train), (std::vector<std::string>{"c"}));
  // Without a step all views train, and the empty eval list becomes an absent eval scene, not an
  // empty one.
  auto none = split_train_eval(acd, std::nullopt);
  EXPECT_EQ(names(none.train).size(), 3u);
  auto d = Dataset::from_views(none.train, none.eval);
  EXPECT_FALSE(d.eval);
  // A step of 1 sends all views to eval. Train is then a scene with no views, since unlike eval it
  // is not optional.
  auto all = split_train_eval(acd, 1);
  auto d1 = Dataset::from_views(all.train, all.eval);
  EXPECT_TRUE(d1.train->views.empty());
  ASSERT_TRUE(d1.eval);
  EXPECT_EQ((*d1.eval)->views.size(), 3u);
}

TEST(Records, ImageScaleReplaces) {
  auto d = Dataset::from_views({view_named("a"), view_named("b")}, {});
  // Scaling by 0.5 twice must give 0.5, not 0.25. The source scene is shared, so it has to keep
  // its own scale of 1.0.
  auto half = Scene::with_image_scale(Scene::with_image_scale(d.train, 0.5f), 0.5f);
  for (const auto& v : half->views) EXPECT_EQ(v.image.image_scale, 0.5f);
  EXPECT_EQ(d.train->views[0].image.image_scale, 1.0f);
  EXPECT_EQ(half->views[1].eval_image_name(), "b");
}

TEST(RecordsDeathTest, NamelessPathsAreInvariantBreaks) {
  SceneView v;
  // The last component is "..", which names no file.
  v.image.path = "a/..";
  EXPECT_DEATH((void)v.eval_image_name(), "No file name for eval view.");
  testing::TempDir dir;
  auto vfs = VrennaVfs::from_path(dir.path());
  EXPECT_DEATH((void)find_mask_path(**vfs, ""), "File must have a name");
}

TEST(Records, UpAxisEdgeCases) {
  // With x = -s and w = s the quaternion turns by -90 degrees about x, which takes the y axis (0,
  // 1, 0) to (0, 0, -1).
  const float s = std::sqrt(0.5f);
  // Cameras over the plane z = 0 whose image y axes point along -z.
  std::vector<SceneView> flat;
  for (auto p : {std::array<float, 3>{0, 0, 0}, {4, 1, 0}, {1, 5, 0}, {-3, 2, 0}, {2, -4, 0}})
    flat.push_back(view_named("v", p, {-s, 0, 0, s}));
  // Both +z and -z are normal to the plane; the result is expected to point the way the image y
  // axes do.
  auto axis = Dataset::from_views(flat, {}).estimate_up_axis();
  EXPECT_NEAR(axis[0], 0, 1e-5);
  EXPECT_NEAR(axis[1], 0, 1e-5);
  EXPECT_NEAR(axis[2], -1, 1e-5);
  // Over the plane y = 0 (diagonal scatter) the method cannot find the y normal.
  std::vector<SceneView> ground;
  for (auto p : {std::array<float, 3>{1, 0, 0}, {-1, 0, 0}, {0, 0, 3}, {0, 0, -3}}) ground.push_back(view_named("v", p));
  auto g = Dataset::from_views(ground, {}).estimate_up_axis();
  EXPECT_EQ(g, (std::array<float, 3>{0, 0, 1}));
  // With no views there is no fallback axis. NaN is unequal to itself, so isnan is needed here.
  auto empty = Dataset::from_views({}, {}).estimate_up_axis();
  EXPECT_TRUE(std::isnan(empty[0]) && std::isnan(empty[1]) && std::isnan(empty[2]));
}

TEST(Records, FindFileBySuffixAndMasks) {
  testing::TempDir dir;
  for (const char* f : {"data/images/img_1.jpg", "data/masks/images/img_1.jpg", "b/x.png", "a/x.png", "scan1/cam0/img.png",
                        "masks/cam1/img.png", "other/Masks/IMG.PNG", "m2/masks/img.png.bak.png"})
    dir.write(f, "x");
  auto vfs = VrennaVfs::from_path(dir.path());
  ASSERT_TRUE(vfs);
  // Two files end in images/img_1.jpg; the one first in path order is expected, whatever the case
  // of the query.
  EXPECT_EQ(find_file_by_suffix(**vfs, "Images/IMG_1.JPG"), fs::path("data/images/img_1.jpg"));
  EXPECT_EQ(find_file_by_suffix(**vfs, "x.png"), fs::path("a/x.png"));
  // A suffix must start at a folder boundary, so part of a file name finds nothing.
  EXPECT_EQ(find_file_by_suffix(**vfs, "mg_1.jpg"), std::nullopt);
  EXPECT_EQ(find_file_by_suffix(**vfs, "nothing.png"), std::nullopt);
  // masks/cam1 does not match cam0; other/Masks/IMG.PNG does (no folders between).
  EXPECT_EQ(find_mask_path(**vfs, "scan1/cam0/img.png"), fs::path("other/Masks/IMG.PNG"));

  testing::TempDir d2;
  for (const char* f : {"scan1/cam0/img.png", "masks/scan1/cam0/img.png", "masks/cam1/img.png"}) d2.write(f, "x");
  auto v2 = VrennaVfs::from_path(d2.path());
  EXPECT_EQ(find_mask_path(**v2, "scan1/cam0/img.png"), fs::path("masks/scan1/cam0/img.png"));
  // No mask lies under a scan2 folder, so the match comes from the shorter tail cam1/img.png.
  EXPECT_EQ(find_mask_path(**v2, "scan2/cam1/img.png"), fs::path("masks/cam1/img.png"));
  // Both masks have folders between "masks" and the file name, and a bare name gives nothing to
  // match them with.
  EXPECT_EQ(find_mask_path(**v2, "img.png"), std::nullopt);

  testing::TempDir d3;
  d3.write("masks/img.png.bak.png", "x");
  d3.write("masks/img.mask.png", "x");
  auto v3 = VrennaVfs::from_path(d3.path());
  // "img.mask.png" counts as a mask of img.png, whereas the extra ".bak" after the full name does
  // not.
  EXPECT_EQ(find_mask_path(**v3, "img.png"), fs::path("masks/img.mask.png"));
}

TEST(Records, PoseFromGlTransform) {
  std::array<std::array<float, 4>, 4> m{{{1, 0, 0, 3}, {0, 1, 0, 4}, {0, 0, 1, 5}, {0, 0, 0, 1}}};
  // The matrix is indexed by row, then column, so the translation 3, 4, 5 sits in the last column.
  // The sign of the quaternion is left open below because q and -q are the same rotation.
  auto pose = camera_pose_from_gl_transform(m);
  EXPECT_EQ(pose.position, (std::array<float, 3>{3, 4, 5}));
  // diag(1, -1, -1): half a turn about x.
  EXPECT_NEAR(std::abs(pose.rotation[0]), 1.0f, 1e-6);
  EXPECT_NEAR(pose.rotation[3], 0.0f, 1e-6);
  // A scaled, rotated matrix (90 degrees about world y) gives a unit quaternion.
  std::array<std::array<float, 4>, 4> r{{{0, 0, 2, 0}, {0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 0, 1}}};
  auto q = camera_pose_from_gl_transform(r).rotation;
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5);
}

TEST(Records, FocalToFov) {
  // For a pinhole this is 2 * atan(1000 / (2 * 500)) = 2 * atan(1), a right angle.
  EXPECT_NEAR(focal_to_fov(CameraModel::pinhole(), 1000, 500), 1.5707963, 1e-7);
  // With zero coefficients the radius is focal * angle, so the half width 500 over focal 500 gives
  // 1 radian to each side.
  EXPECT_NEAR(focal_to_fov(CameraModel(KannalaBrandt4Params{}), 1000, 500), 2.0, 1e-12);
  EXPECT_EQ(focal_to_fov(CameraModel(KannalaBrandt4Params{}), 1000, -5), 0.0);
  for (const CameraModel& m : {CameraModel(RadialTangential8Params{0.1f, -0.05f, 0.01f, 0, 0, 0, 0.001f, 0.002f}),
                               CameraModel(KannalaBrandt4Params{0.05f, -0.01f, 0.001f, 0}),
                               CameraModel(ThinPrismFisheyeParams{{0.02f, 0, 0, 0}, 0, 0, 0, 0})}) {
    // A round trip checks the inverse for distorted lenses without needing known values: 1.2
    // radians to a focal length and back.
    const double focal = m.fov_to_focal(1920, 1.2);
    EXPECT_NEAR(focal_to_fov(m, 1920, focal), 1.2, 1e-9);
  }
}

}  // namespace
}  // namespace vrenna::dataset
