/*
 * Checks how an install root and a user data root turn into the paths the application uses. The
 * first test compares plain paths that need not exist, the second steers userDataHome() through
 * environment variables, and the third looks for a real file on disk.
 */
#include "app/platform/app_folders.h"

#include <gtest/gtest.h>

#include "app/common/environment.h"

namespace ot {
namespace {

TEST(AppFolders, LayoutAroundTheInstallRoot) {
  const AppFolders folders("/opt/ot", "/home/u/.local/share/Orvale Tamrik");
  EXPECT_EQ(folders.engineLibraryFolder(), "/opt/ot/lib/orvale-tamrik/Vrenna");
  EXPECT_EQ(folders.toolsFolder(), "/opt/ot/share/orvale-tamrik/Tools");
  EXPECT_EQ(folders.infoFile(), "/opt/ot/share/orvale-tamrik/Info.json");
  EXPECT_EQ(folders.projectsFolder(), "/home/u/.local/share/Orvale Tamrik/Projects");
}

TEST(AppFolders, DataHomeFollowsTheFreedesktopRules) {
  // HOME stays overridden for the whole test, so the fallback is the same whichever account runs
  // it.
  environment::ScopedOverride home("HOME", "/home/tester");
  {
    environment::ScopedOverride xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(userDataHome(), "/data");
  }
  {
    environment::ScopedOverride xdg("XDG_DATA_HOME", "relative");  // ignored: must be absolute
    EXPECT_EQ(userDataHome(), "/home/tester/.local/share");
  }
  environment::ScopedOverride xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(userDataHome(), "/home/tester/.local/share");
}

TEST(AppFolders, RunningExecutableIsInTheBuildTree) {
  const auto folders = AppFolders::forRunningExecutable();
  EXPECT_TRUE(std::filesystem::exists(folders.infoFile())) << folders.infoFile();
}

}  // namespace
}  // namespace ot
