// The source and build folders of the tree a test or benchmark program was built in, found when
// the program runs rather than written into it: a path in a program's text makes its objects
// differ from one clone to another, and a clone in a new folder would compile them all again
// instead of taking them from the compiler cache. Every test and benchmark source gets this
// header before its own first line, so OT_SOURCE_DIR and OT_BUILD_DIR read as the paths they are.
#pragma once

#include <filesystem>

namespace ot::test {

// The folder of the sources this tree was configured from.
const std::filesystem::path& sourceFolder();
// The build tree: the nearest folder above the running program that holds the tree's note of
// its source folder (test programs live in tests/, or in an install tree of their own below it).
const std::filesystem::path& buildFolder();

}  // namespace ot::test

#define OT_SOURCE_DIR (::ot::test::sourceFolder())
#define OT_BUILD_DIR (::ot::test::buildFolder())
