/*
 * Moves a folder to the trash, then tries the same path again to get the failure message.
 */
#include "app/platform/trash.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/common/environment.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

TEST(Trash, MovesAFolderIntoTheUsersTrashAndFailsForMissingItems) {
  const fs::path home = fs::temp_directory_path() / ("ot-trash-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "data");
  // Both variables point into the temporary home, which keeps the trashed folder out of the real
  // user's trash.
  environment::ScopedOverride xdg("XDG_DATA_HOME", (home / "data").string());
  environment::ScopedOverride homeVar("HOME", home.string());
  // The project shares a file system with that trash; an item on another volume could go to a
  // trash there.
  const fs::path project = home / "Scan.orvaletamrik";
  fs::create_directories(project);
  std::ofstream(project / "project.json") << "{}";

  const auto trashed = moveToTrash(project);
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_FALSE(fs::exists(project));
  EXPECT_TRUE(fs::exists(*trashed / "project.json")) << *trashed;

  const auto missing = moveToTrash(project);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not move \"Scan.orvaletamrik\" to the Trash.");
  fs::remove_all(home);
}

}  // namespace
}  // namespace ot
