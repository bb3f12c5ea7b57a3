/*
 * Runs a table of work sizes through `dispatch_count_1d` and checks the exact grid and that its
 * groups cover the size.
 */
#include <gtest/gtest.h>

#include "engine/render-bwd/render_bwd.h"

namespace vrenna::render_bwd {
namespace {

TEST(DispatchCount1dTest, FoldsAboveTheOneDimensionalLimit) {
  struct Case {
    uint64_t n;
    gpu::Groups grid;
  };
  // 65535 * 256 = 16776960 still fits one row; one more item gives x = 65536, folded to y = 256, x
  // = 256.
  const Case cases[] = {
      {0, {0, 1, 1}},           {1, {1, 1, 1}},          {256, {1, 1, 1}},
      {257, {2, 1, 1}},         {16776960, {65535, 1, 1}}, {16776961, {256, 256, 1}},
      {100000000, {625, 625, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dispatch_count_1d(c.n), c.grid) << c.n;
    const auto g = dispatch_count_1d(c.n);
    EXPECT_GE(g.total() * 256, c.n) << c.n;
  }
}

}  // namespace
}  // namespace vrenna::render_bwd
