#include "engine/process/messages.h"

#include <gtest/gtest.h>

namespace vrenna::process {
namespace {

TEST(MessagesTest, WarningShowsOnlyTheOutermostMessage) {
  const ProcessMessage message =
      Warning{ProcessError("Failed evaluation at iteration 30", ProcessError("render failed: out of memory"))};
  const auto& warning = std::get<Warning>(message);
  EXPECT_STREQ(warning.error.what(), "Failed evaluation at iteration 30");
  EXPECT_EQ(warning.error.chain(),
            (std::vector<std::string>{"Failed evaluation at iteration 30", "render failed: out of memory"}));
}

TEST(MessagesTest, RefineWithoutChangeIsNotReported) {
  RefineStats quiet{.total_splats = 500};
  EXPECT_FALSE(quiet.changed());
  EXPECT_TRUE((RefineStats{.added = 1}).changed());
  EXPECT_TRUE((RefineStats{.pruned = 2}).changed());
  EXPECT_TRUE((RefineStats{.flags = 4}).changed());
}

}  // namespace
}  // namespace vrenna::process
