/*
 * Checks the scene transform as a value (limits, identity, matrix) and as a small JSON file inside
 * a project folder. The fixture gives a test its own temporary project, named from the process id
 * and the test name, so runs side by side do not share files. Store tests put a file there through
 * save or as raw text, then read it back through load or byte by byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/common/atomic_file.h"
#include "app/viewer/scene_transform.h"

namespace ot {
namespace {

class SceneStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path project = std::filesystem::temp_directory_path() /
                                  ("ot_scene_store_" + std::to_string(::getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The store does not make these folders itself, so they must exist before a test saves.
  void SetUp() override { std::filesystem::create_directories(project / "Reconstruction" / "GLOMAP"); }
  void TearDown() override { std::filesystem::remove_all(project); }
  void writeTransform(const std::string& text) { writeFileAtomically(sceneTransformURL(project), text); }
};

TEST_F(SceneStoreTest, SanitizingAndIdentity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Angles are clamped, not wrapped: 190 becomes 180, not -170. The translation passes through
  // unchanged.
  EXPECT_EQ((GaussianSplatSceneTransform{{190, -200, 45}, {1, 2, 3}}.sanitized()),
            (GaussianSplatSceneTransform{{180, -180, 45}, {1, 2, 3}}));
  EXPECT_EQ((GaussianSplatSceneTransform{{-180, 180, 0}, {}}.sanitized().rotationDegrees), (Float3{-180, 180, 0}));
  // One NaN discards the whole transform, the finite 10 degrees included.
  EXPECT_EQ((GaussianSplatSceneTransform{{10, 0, 0}, {0, nan, 0}}.sanitized()), GaussianSplatSceneTransform{});
  EXPECT_TRUE((GaussianSplatSceneTransform{{0, -0.0f, 0}, {}}.isIdentity()));
  EXPECT_TRUE((GaussianSplatSceneTransform{{INFINITY, 0, 0}, {}}.isIdentity()));
  EXPECT_FALSE((GaussianSplatSceneTransform{{}, {0, 0, 0.001f}}.isIdentity()));
}

TEST_F(SceneStoreTest, MatrixTurnsXYNegatedAndZAsGiven) {
  struct Case {
    Float3 degrees;
    Float3 in, out;
  };
  // A right-handed quarter turn about x would take +y to +z; here it goes to -z, and about y +x
  // goes to +z instead of -z. About z, +x goes to +y as usual.
  for (const Case c : {Case{{90, 0, 0}, {0, 1, 0}, {0, 0, -1}}, Case{{0, 90, 0}, {1, 0, 0}, {0, 0, 1}},
                       Case{{0, 0, 90}, {1, 0, 0}, {0, 1, 0}}}) {
    const Float3 r = transformDirection(GaussianSplatSceneTransform{c.degrees, {}}.matrix(), c.in);
    EXPECT_NEAR(r.x, c.out.x, 1e-6);
    EXPECT_NEAR(r.y, c.out.y, 1e-6);
    EXPECT_NEAR(r.z, c.out.z, 1e-6);
  }
  EXPECT_EQ(transformPoint(GaussianSplatSceneTransform{{}, {1, 2, 3}}.matrix(), {}), (Float3{1, 2, 3}));
}

TEST_F(SceneStoreTest, TransformRoundTripIsBitExactAndTheTextIsCompact) {
  // 0.1 has no exact binary form, so its text must parse back to the same float. It comes last, so
  // the text check below sees its file.
  for (const Float3 rotation : {Float3{10, 0, 0}, Float3{0.1f, 0, 0}}) {
    GaussianSplatSceneTransformStore::save(project, {rotation, {}});
    EXPECT_EQ(GaussianSplatSceneTransformStore::load(project).rotationDegrees, rotation);
  }
  std::ifstream in(sceneTransformURL(project));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"version":1,"rotationDegrees":[0.1,0,0],"translation":[0,0,0]})");
}

TEST_F(SceneStoreTest, TransformLoadCases) {
  struct Case {
    const char* text;
    GaussianSplatSceneTransform expected;
  };
  // 400 is clamped to 180. Another version, a short array, a missing key, a number beyond float
  // range (1e39) and plain garbage load as the identity.
  const Case cases[] = {
      {R"({"version":1,"rotationDegrees":[400,0,0],"translation":[1,2,3]})", {{180, 0, 0}, {1, 2, 3}}},
      {R"({"version":2,"rotationDegrees":[10,0,0],"translation":[0,0,0]})", {}},
      {R"({"version":1,"rotationDegrees":[10,0],"translation":[0,0,0]})", {}},
      {R"({"version":1,"rotationDegrees":[10,0,0]})", {}},
      {R"({"version":1,"rotationDegrees":[10,0,0],"translation":[1e39,0,0]})", {}},
      {"garbage", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeTransform(c.text);
    EXPECT_EQ(GaussianSplatSceneTransformStore::load(project), c.expected);
  }
}

TEST_F(SceneStoreTest, SavingTheIdentityRemovesTheFileAndNonFiniteFailsUntouched) {
  // No file exists yet, so removing nothing must not throw.
  GaussianSplatSceneTransformStore::save(project, {});
  EXPECT_FALSE(std::filesystem::exists(sceneTransformURL(project)));
  GaussianSplatSceneTransformStore::save(project, {{5, 0, 0}, {}});
  const auto before = GaussianSplatSceneTransformStore::encode({{5, 0, 0}, {}});
  EXPECT_THROW(GaussianSplatSceneTransformStore::save(project, {{}, {INFINITY, 0, 0}}), SceneTransformNotFiniteError);
  std::ifstream in(sceneTransformURL(project));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), before);
  in.close();
  GaussianSplatSceneTransformStore::save(project, {{0, -0.0f, 0}, {}});
  EXPECT_FALSE(std::filesystem::exists(sceneTransformURL(project)));
  // The folders are not created: a project without them cannot store a transform.
  std::filesystem::remove_all(project / "Reconstruction");
  EXPECT_ANY_THROW(GaussianSplatSceneTransformStore::save(project, {{5, 0, 0}, {}}));
}

}  // namespace
}  // namespace ot
