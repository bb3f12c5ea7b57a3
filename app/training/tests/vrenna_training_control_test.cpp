/*
 * Binds the training engine from stub shared libraries and checks the error that an unusable
 * library gives and the calls that reach a usable one. The stub records calls in the file named by
 * STUB_ENGINE_LOG, so a test binds, acts and then compares the whole log. That comparison also
 * fixes the order: create first, destroy before unload. The fixture supplies a temporary folder
 * for the log and the runtime profile, and a fake host in place of the real machine.
 */
#include "app/training/vrenna_training_control.h"

#include <gtest/gtest.h>

#include "app/common/environment.h"
#include "app/training/tests/training_test_support.h"

namespace ot {
namespace {

namespace rc = VrennaRuntimeConfiguration;
using training_test::engineVariables;
using training_test::FakeHostInfo;
using training_test::readText;
using training_test::stubEngine;
using training_test::TempFolder;

class TrainingControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding writes environment variables for the whole process, so values left by an earlier
    // test or by the shell are cleared before each test.
    for (const auto& [name, value] : engineVariables()) environment::unset(name);
    environment::set("STUB_ENGINE_LOG", (folder_ / "engine.log").string());
  }
  // The returned host holds a pointer to `info_`, so it must not outlive the fixture.
  rc::Host host() const { return {.info = &info_, .profileFile = folder_ / "runtime-profile.json"}; }
  std::string engineLog() const { return readText(folder_ / "engine.log"); }
  FakeHostInfo info_{16, 10};
  TempFolder folder_;
};

TEST_F(TrainingControlTest, NoLibraryLocation) {
  try {
    bindTrainingEngine(std::nullopt, host());
    FAIL() << "bound without a library";
  } catch (const VrennaTrainingRunnerError& error) {
    EXPECT_EQ(error.kind(), VrennaTrainingRunnerErrorCase::missingEngine);
    EXPECT_EQ(error.description(), "Vrenna is missing from this build.");
  }
  // The runtime group is set before anything else, also when the binding fails.
  EXPECT_EQ(environment::get("ORVALE_VRENNA_COMPUTE_TASKS_MAX"), "80");
}

TEST_F(TrainingControlTest, MissingFileGivesTheLoadersText) {
  const auto missing = folder_ / "nowhere" / "liborvale_tamrik_vrenna.so";
  try {
    bindTrainingEngine(missing, host());
    FAIL();
  } catch (const VrennaTrainingRunnerError& error) {
    // Only the path is looked for, because the rest of the message comes from the system's loader
    // and its wording can differ.
    EXPECT_EQ(error.kind(), VrennaTrainingRunnerErrorCase::engineLoadFailed);
    EXPECT_NE(error.description().find(missing.string()), std::string::npos) << error.description();
  }
}

TEST_F(TrainingControlTest, RejectedLibraries) {
  struct Case {
    std::string variant;
    VrennaTrainingRunnerErrorCase kind;
    std::string description;
    // True where the failure comes after the create call, so the log must hold "create" before
    // "unload".
    bool created;
  };
  const std::string incompatible = "Vrenna is not compatible with this build.";
  const Case cases[] = {
      {"omit_orvale_vrenna_training_control_create", VrennaTrainingRunnerErrorCase::missingSymbol, incompatible, false},
      {"omit_orvale_vrenna_event_size", VrennaTrainingRunnerErrorCase::missingSymbol, incompatible, false},
      {"omit_orvale_vrenna_training_control_set_paused", VrennaTrainingRunnerErrorCase::missingSymbol, incompatible, false},
      {"omit_orvale_vrenna_training_control_set_preview_image_name", VrennaTrainingRunnerErrorCase::missingSymbol,
       incompatible, false},
      {"omit_orvale_vrenna_training_control_cancel", VrennaTrainingRunnerErrorCase::missingSymbol, incompatible, false},
      {"omit_orvale_vrenna_training_control_destroy", VrennaTrainingRunnerErrorCase::missingSymbol, incompatible, false},
      {"event_size_232", VrennaTrainingRunnerErrorCase::engineLoadFailed,
       "Vrenna event ABI mismatch. Rebuild the bundled Vrenna engine.", false},
      {"create_null", VrennaTrainingRunnerErrorCase::missingSymbol, incompatible, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    // The variants share one log path, so the file is removed to make the comparison below cover
    // one variant alone.
    std::filesystem::remove(folder_ / "engine.log");
    try {
      bindTrainingEngine(stubEngine(c.variant), host());
      ADD_FAILURE() << "bound";
    } catch (const VrennaTrainingRunnerError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.description(), c.description);
    }
    // The library was closed again; a control record was only asked for where the checks passed.
    EXPECT_EQ(engineLog(), std::string(c.created ? "create\n" : "") + "unload\n");
  }
}

TEST_F(TrainingControlTest, ControlCallsAndRelease) {
  auto control = bindTrainingEngine(stubEngine("full"), host());
  ASSERT_TRUE(control);
  control->setPreviewImageName(std::string("images/a.png"));
  // An empty name and no name both reach the library as a null pointer, hence two "name (null)"
  // lines in the log.
  control->setPreviewImageName(std::string());
  control->setPreviewImageName(std::nullopt);
  // Neither pausing nor cancelling appears in the expected log, so these two lines only show that
  // the calls return normally.
  control->setPaused(true);
  control->cancel();
  // Releasing the control is what triggers destroy and unload, so it has to happen before the log
  // is read.
  control.reset();
  // The engine record is destroyed before the library is closed.
  EXPECT_EQ(engineLog(), "create\nname images/a.png\nname (null)\nname (null)\ndestroy\nunload\n");
}

// The blocking train function is not required at bind time, unlike the symbols in the rejected
// table above.
TEST_F(TrainingControlTest, LibraryWithoutTrainingCallBindsButCannotRun) {
  auto control = bindTrainingEngine(stubEngine("omit_orvale_vrenna_train_blocking"), host());
  EXPECT_TRUE(control);
}

}  // namespace
}  // namespace ot
