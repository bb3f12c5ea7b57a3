#include "engine/process/args_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrenna::process {
namespace {

using Words = std::vector<std::string>;

TEST(ArgsFileTest, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(split_args_words("--seed 7\n--sh-degree 2\n"), (Words{"--seed", "7", "--sh-degree", "2"}));
  EXPECT_EQ(split_args_words(" \t\r\n "), Words{});
  EXPECT_EQ(split_args_words(""), Words{});
  // No-break space, ideographic space and a line separator separate too; quotes do not group.
  EXPECT_EQ(split_args_words("a\u00A0b\u3000c\u2028\"d e\""), (Words{"a", "b", "c", "\"d", "e\""}));
  // Other non-ASCII letters stay inside their word.
  EXPECT_EQ(split_args_words("--export-path ./Größe/"), (Words{"--export-path", "./Größe/"}));
}

TEST(ArgsFileTest, NaturalOrder) {
  std::vector<std::filesystem::path> paths = {"10.ply", "2.ply", "a/1.ply", "002.ply", "b.ply", "1.ply"};
  sort_paths_naturally(paths);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"1.ply", "2.ply", "002.ply", "10.ply", "a/1.ply", "b.ply"}));
  EXPECT_TRUE(natural_less("frame9", "frame10"));
  EXPECT_FALSE(natural_less("frame10", "frame9"));
  EXPECT_TRUE(natural_less("x", "xa"));
  EXPECT_TRUE(natural_less("Z", "a"));  // code point order
}

TEST(ArgsFileTest, InvalidUtf8FallsBackToBytes) {
  std::vector<std::filesystem::path> paths = {"10.ply", std::string("\xff.ply"), "2.ply"};
  sort_paths_naturally(paths);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"10.ply", "2.ply", std::string("\xff.ply")}));
}

TEST(ArgsFileTest, DisplayName) {
  using P = std::vector<std::filesystem::path>;
  EXPECT_EQ(source_display_name(std::filesystem::path("/data/garden"), P{"a.jpg"}, true), "garden");
  EXPECT_EQ(source_display_name(std::filesystem::path("/data/garden/"), P{"a.jpg"}, true), "garden");
  EXPECT_EQ(source_display_name(std::filesystem::path(std::string("/data/\xff")), P{}, true), "dataset");
  EXPECT_EQ(source_display_name(std::filesystem::path(std::string("/data/\xff")), P{}, false), "file");
  EXPECT_EQ(source_display_name(std::nullopt, P{"scan.ply"}, false), "scan.ply");
  EXPECT_EQ(source_display_name(std::nullopt, P{std::string("\xfe.ply")}, false), "input.ply");
  EXPECT_EQ(source_display_name(std::nullopt, P{"a", "b", "c"}, true), "3 files");
}

}  // namespace
}  // namespace vrenna::process
