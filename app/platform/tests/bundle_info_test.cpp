/*
 * Checks lookups in a JSON information file: raw and trimmed texts, a value that is a number, and
 * a file that is gone. One test writes its own file, the other reads the one in the build tree.
 */
#include "app/platform/bundle_info.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/platform/app_folders.h"

namespace ot {
namespace {

TEST(BundleInfo, ReadsTextsAndTrims) {
  const auto file = std::filesystem::temp_directory_path() / ("ot-info-" + std::to_string(::getpid()) + ".json");
  // In a raw string \n and \t stay JSON escapes, so it is the JSON parser that turns them into
  // white space.
  std::ofstream(file) << R"({"OTDesktopLoginPath": "  /desktop/login\n", "OTBlank": " \t", "CFBundleVersion": 7, "CFBundleIdentifier": "app.example"})";
  const auto info = BundleInfo::load(file);
  EXPECT_EQ(info.trimmedValue("OTDesktopLoginPath"), "/desktop/login");
  EXPECT_EQ(info.value("OTBlank"), " \t");
  // Text that trims to nothing counts as no value.
  EXPECT_EQ(info.trimmedValue("OTBlank"), std::nullopt);
  EXPECT_EQ(info.value("CFBundleVersion"), std::nullopt);  // not a text
  EXPECT_EQ(info.bundleIdentifier(), "app.example");
  std::filesystem::remove(file);
  EXPECT_EQ(BundleInfo::load(file).value("OTDesktopLoginPath"), std::nullopt);  // missing file
}

TEST(BundleInfo, TheBuildTreeHasTheApplicationsList) {
  const AppFolders folders(std::filesystem::path(std::getenv("OT_BUILD_DIR")), "/nonexistent");
  const auto info = BundleInfo::load(folders.infoFile());
  EXPECT_EQ(info.trimmedValue("OTDesktopRedirectScheme"), "orvale-tamrik");
  EXPECT_TRUE(info.trimmedValue("CFBundleShortVersionString"));
}

}  // namespace
}  // namespace ot
