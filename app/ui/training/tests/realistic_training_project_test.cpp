// Makes the realistic training project (or finds it made from what it is made from now) before
// the window tests that share it start: CTest runs this as their fixture's setup, so they do not
// each hold a test slot while one of them makes it, and they do not run at all when it cannot be
// made.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ui/training/tests/realistic_training_project.h"

namespace ot {
namespace {

TEST(RealisticTrainingProject, IsMadeWithWhatItsTestsRelyOn) {
  std::filesystem::path project;
  // The project checks its own contract (every view placed, enough points, a training export)
  // before it is marked made, and throws naming what fell short.
  ASSERT_NO_THROW(project = testing::realisticTrainingProject());
  EXPECT_TRUE(std::filesystem::is_directory(project)) << project;
}

}  // namespace
}  // namespace ot
