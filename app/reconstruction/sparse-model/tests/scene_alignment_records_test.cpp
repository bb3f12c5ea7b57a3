/*
 * Writes alignment texts into a project folder one at a time and checks which of them the store
 * accepts and what an accepted one becomes. Each text goes to the path given by sceneAlignmentURL
 * and is then loaded through the project root, so path and parser are tested together. Rejected
 * text and a missing file both have to load as no value; an exception would fail the test.
 */
#include "app/reconstruction/sparse-model/scene_alignment_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/common/atomic_file.h"

namespace ot {
namespace {

class SceneAlignmentStoreTest : public ::testing::Test {
 protected:
  // The process id and the test name keep simultaneous runs and other tests out of this folder.
  // current_test_info() is null outside a running test, which is no problem here because gtest
  // constructs the fixture for the current test.
  std::filesystem::path project = std::filesystem::temp_directory_path() /
                                  ("ot_scene_alignment_store_" + std::to_string(::getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(project / "Reconstruction" / "GLOMAP"); }
  void TearDown() override { std::filesystem::remove_all(project); }
  void writeAlignment(const std::string& text) { writeFileAtomically(sceneAlignmentURL(project), text); }
};

TEST_F(SceneAlignmentStoreTest, AlignmentFileCases) {
  struct Case {
    const char* text;
    // An empty `up` means that the text must be rejected; `height` is compared only when the text
    // is accepted.
    std::optional<Float3> up;
    std::optional<float> height;
  };
  // An accepted axis comes back with unit length while the height stays as stored: [0,0,3] with
  // -1.5 loads as (0,0,1) and -1.5.
  const Case cases[] = {
      {R"({"version":1,"source":"manualGround","up":[0,2,0]})", Float3{0, 1, 0}, std::nullopt},
      {R"({"version":2,"source":"manualGround","up":[0,0,3],"groundPlaneHeight":-1.5})", Float3{0, 0, 1}, -1.5f},
      {R"({"version":0,"source":"manualGround","up":[0,1,0]})", std::nullopt, std::nullopt},
      {R"({"version":3,"source":"manualGround","up":[0,1,0]})", std::nullopt, std::nullopt},
      {R"({"version":1,"source":"cameraVertical","up":[0,1,0]})", std::nullopt, std::nullopt},
      {R"({"version":1,"source":"unknown","up":[0,1,0]})", std::nullopt, std::nullopt},
      {R"({"version":1,"source":"manualGround","up":[0,0,0]})", std::nullopt, std::nullopt},
      {R"({"version":1,"source":"manualGround","up":[0,1]})", std::nullopt, std::nullopt},
      {R"({"version":1,"source":"manualGround"})", std::nullopt, std::nullopt},
      {R"({"version":1,"up":[0,1,0]})", std::nullopt, std::nullopt},
      {R"({"version":"1","source":"manualGround","up":[0,1,0]})", std::nullopt, std::nullopt},
      {R"(not json)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeAlignment(c.text);
    const auto alignment = GaussianSplatSceneAlignmentStore::load(project);
    ASSERT_EQ(alignment.has_value(), c.up.has_value());
    if (!alignment) continue;
    EXPECT_EQ(alignment->upAxis, c.up);
    EXPECT_EQ(alignment->groundPlaneHeight, c.height);
    EXPECT_EQ(alignment->source, GaussianSplatSceneAlignment::Source::manualGround);
    EXPECT_EQ(alignment->confidence, 1.0f);
  }
  std::filesystem::remove(sceneAlignmentURL(project));
  EXPECT_FALSE(GaussianSplatSceneAlignmentStore::load(project));
}

}  // namespace
}  // namespace ot
