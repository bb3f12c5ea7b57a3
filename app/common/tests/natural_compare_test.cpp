/*
 * Checks that naturalCompare() takes runs of digits as numbers and ignores letter case, and that
 * naturalLess() sorts file names the same way.
 */
#include "app/common/natural_compare.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ot {
namespace {

struct OrderCase {
  const char* a;
  const char* b;
  int expected;  // sign of naturalCompare(a, b)
};

TEST(NaturalCompare, OrdersTableOfCases) {
  const OrderCase cases[] = {
      {"frame_2", "frame_10", -1},   {"frame_10", "frame_2", 1},  {"IMG_0009", "IMG_0010", -1},
      {"source-2", "source-10", -1}, {"abc", "ABC", 0},           {"Photo.JPG", "photo.jpg", 0},
      {"same", "same", 0},           {"a", "b", -1},              {"", "a", -1},
      {"x9y", "x10y", -1},           {"résumé", "resume", 1},     {"2.ply", "10.ply", -1},
  };
  for (const auto& c : cases) {
    // Only the sign counts, so any size of result is reduced to -1, 0 or 1: a result of -5 gives 0
    // - 1 = -1.
    const int sign = (naturalCompare(c.a, c.b) > 0) - (naturalCompare(c.a, c.b) < 0);
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
}

TEST(NaturalCompare, SortsFileNamesLikeAFileViewer) {
  std::vector<std::string> names{"frame_10.jpg", "Frame_1.jpg", "frame_2.jpg", "frame_100.jpg"};
  // Plain text order would put "frame_10" before "frame_2", because '1' is less than '2'.
  std::sort(names.begin(), names.end(), naturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"Frame_1.jpg", "frame_2.jpg", "frame_10.jpg", "frame_100.jpg"}));
}

}  // namespace
}  // namespace ot
