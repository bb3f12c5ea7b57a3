#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cmath>

#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/viewer/scene_context.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class SceneContextTest : public ::testing::Test {
 protected:
  fs::path project = fs::temp_directory_path() / ("ot_scene_context_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(project); }
  void TearDown() override { fs::remove_all(project); }

  // A ring of level cameras looking at the origin from radius 3 (rotation about y, t = (0, 0, 3)).
  static std::vector<testing::TestImage> ring(const std::vector<std::string>& names) {
    std::vector<testing::TestImage> images;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const double a = 6.283185307 * double(i) / double(names.size());
      testing::TestImage image;
      image.id = std::uint32_t(i + 1);
      image.q = {std::cos(-a / 2), 0, std::sin(-a / 2), 0};
      image.t = {0, 0, 3};
      image.name = names[i];
      images.push_back(image);
    }
    return images;
  }
  static void writeRing(const fs::path& folder, const std::vector<std::string>& names) {
    testing::writeModel(folder, ring(names), {testing::TestPoint{}});
  }

  void writeJpeg(const fs::path& path, int orientation) {
    fs::create_directories(path.parent_path());
    auto out = OIIO::ImageOutput::create(path.string());
    OIIO::ImageSpec spec(8, 8, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("Orientation", orientation);
    ASSERT_TRUE(out->open(path.string(), spec));
    std::vector<unsigned char> pixels(8 * 8 * 3, 128);
    out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
    out->close();
  }
};

TEST_F(SceneContextTest, LoadsCamerasInNaturalOrderWithExifAndSafeImageURLs) {
  const fs::path root = project / "Reconstruction" / "GLOMAP";
  const std::vector<std::string> names = {"img10.jpg", "img2.jpg", "../outside.jpg", "/abs.jpg", "img1.jpg", "sub/img3.jpg"};
  writeRing(root / "sparse" / "0", names);
  writeJpeg(root / "images" / "img2.jpg", 6);
  writeJpeg(root / "images" / "img10.jpg", 1);
  writeJpeg(root / "images" / "sub" / "img3.jpg", 3);
  writeJpeg(project / "Reconstruction" / "GLOMAP" / "outside.jpg", 1);
  const auto context = loadGaussianSplatSceneContext(project, std::nullopt);
  ASSERT_TRUE(context);
  std::vector<std::string> order;
  for (const auto& c : context->cameras) order.push_back(c.imageName);
  EXPECT_EQ(order, (std::vector<std::string>{"../outside.jpg", "/abs.jpg", "img1.jpg", "img2.jpg", "img10.jpg", "sub/img3.jpg"}));
  EXPECT_FALSE(context->cameras[0].imageURL);  // ".." leaves the folder
  EXPECT_FALSE(context->cameras[1].imageURL);  // absolute name
  EXPECT_FALSE(context->cameras[2].imageURL);  // no file
  EXPECT_EQ(context->cameras[3].exifOrientation, 6);
  EXPECT_EQ(context->cameras[4].exifOrientation, 1);
  EXPECT_EQ(context->cameras[5].exifOrientation, 3);
  EXPECT_FALSE(context->cameras[2].exifOrientation);
  // Orientation 6 turns the displayed up to the camera's right.
  EXPECT_EQ(displayUp(context->cameras[3]), context->cameras[3].right);
  const auto& intrinsics = *context->cameras[0].intrinsics;
  EXPECT_EQ(intrinsics, (GaussianSplatCameraIntrinsics{640, 480, 500, 500, 320, 240}));
  // Six level cameras in a ring: the estimate finds the vertical (their up is -y in COLMAP's frame).
  EXPECT_EQ(context->sceneAlignment.source, GaussianSplatSceneAlignment::Source::cameraVertical);
  ASSERT_TRUE(context->sceneAlignment.upAxis);
  EXPECT_NEAR(std::fabs(context->sceneAlignment.upAxis->y), 1, 1e-3);
  // A stored manual ground wins over the estimate.
  writeFileAtomically(sceneAlignmentURL(project), R"({"version":1,"source":"manualGround","up":[1,0,0]})");
  EXPECT_EQ(loadGaussianSplatSceneContext(project, std::nullopt)->sceneAlignment.upAxis, (Float3{1, 0, 0}));
  // Camera centres are -R^T t: all on the ring of radius 3, looking at the origin.
  for (const auto& c : context->cameras) {
    EXPECT_NEAR(length(c.position), 3, 1e-5);
    EXPECT_NEAR(dot(c.forward, normalized(-c.position, {})), 1, 1e-5);
  }
  EXPECT_EQ(context->identity(), "6:../outside.jpg:sub/img3.jpg");
}

TEST_F(SceneContextTest, TruncatedImagesGiveNoContextAndMissingModelsNone) {
  EXPECT_FALSE(loadGaussianSplatSceneContext(project, std::nullopt));
  const fs::path model = project / "Reconstruction" / "COLMAP" / "sparse" / "0";
  writeRing(model, {"a.jpg", "b.jpg"});
  EXPECT_TRUE(loadGaussianSplatSceneContext(project, std::nullopt));
  const auto bytes = testing::imagesBytes(ring({"a.jpg", "b.jpg"}));
  writeFileAtomically(model / "images.bin", bytes.substr(0, bytes.size() - 30));
  EXPECT_ANY_THROW(loadGaussianSplatSceneContext(project, std::nullopt));
}

TEST_F(SceneContextTest, IntrinsicsRows) {
  struct Case {
    std::uint32_t model;
    std::vector<double> params;
    std::optional<GaussianSplatCameraIntrinsics> expected;
  };
  const Case cases[] = {
      {2, {500, 320, 240, 0.01}, GaussianSplatCameraIntrinsics{640, 480, 500, 500, 320, 240}},
      {1, {0, 500, 320, 240}, std::nullopt},
      {1, {500, 400, INFINITY, 240}, GaussianSplatCameraIntrinsics{640, 480, 500, 400, INFINITY, 240}},
      {1, {500, 400, 320}, std::nullopt},
      {11, {500, 320, 240}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(makeCameraIntrinsics(c.model, 640, 480, c.params), c.expected) << c.model;
  // cameras.bin: missing gives an empty table; the later of two equal ids wins; a cut file throws.
  const fs::path model = project / "m";
  fs::create_directories(model);
  EXPECT_TRUE(readCameraIntrinsics(model).empty());
  testing::ByteWriter w;
  w.u64(2);
  w.u32(7).u32(1).u64(100).u64(50).f64(10).f64(11).f64(5).f64(6);
  w.u32(7).u32(0).u64(200).u64(80).f64(20).f64(9).f64(8);
  writeFileAtomically(model / "cameras.bin", w.data());
  EXPECT_EQ(readCameraIntrinsics(model).at(7), (GaussianSplatCameraIntrinsics{200, 80, 20, 20, 9, 8}));
  writeFileAtomically(model / "cameras.bin", w.data().substr(0, 8 + 24 + 8 * 3 + 4));
  EXPECT_ANY_THROW(readCameraIntrinsics(model));
}

TEST_F(SceneContextTest, RootsAndCheckpoints) {
  // A decision report that is not JSON gives no training-context root, and no error.
  EXPECT_FALSE(sceneContextTrainingDatasetRoot(project));
  fs::create_directories(project / "Reconstruction" / "GLOMAP" / "decision");
  writeFileAtomically(project / "Reconstruction" / "GLOMAP" / "decision" / "reconstruction-decision.json", "{not json");
  EXPECT_FALSE(sceneContextTrainingDatasetRoot(project));
  const auto roots = sceneContextDatasetRoots(project, project / "Reconstruction" / "GLOMAP" / ".");
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[1], project / "Reconstruction" / "COLMAP");
  EXPECT_EQ(sceneContextDatasetRoots(project, project / "copy").size(), 4u);

  writeFileAtomically(project / "Checkpoint.PLY", "0123456789");
  writeFileAtomically(project / "checkpoint.ply", "");
  writeFileAtomically(project / "a.ply.tmp", "x");
  fs::create_directories(project / "a.ply");
  EXPECT_TRUE(isUsableSplatCheckpoint(project / "Checkpoint.PLY"));
  EXPECT_FALSE(isUsableSplatCheckpoint(project / "checkpoint.ply"));
  EXPECT_FALSE(isUsableSplatCheckpoint(project / "a.ply.tmp"));
  EXPECT_FALSE(isUsableSplatCheckpoint(project / "a.ply"));
  EXPECT_FALSE(isUsableSplatCheckpoint(project / "absent.ply"));
  EXPECT_EQ(controlModeFromRawValue("walk"), GaussianSplatControlMode::walk);
  EXPECT_FALSE(controlModeFromRawValue("Orbit"));
}

}  // namespace
}  // namespace ot
