/*
 * Checks that fatal and a failing check end the process with their message, and that raise_fatal
 * throws it.
 */
#include "engine/core/fatal.h"

#include <gtest/gtest.h>

namespace vrenna::core {
namespace {

TEST(FatalDeathTest, PrintsItsFixedMessageAndAborts) {
  // The expected text is a regular expression, hence the escaped full stop.
  EXPECT_DEATH(fatal("Can't render images with 0 size."),
               "vrenna: fatal error: Can't render images with 0 size\\.");
}

TEST(FatalDeathTest, CheckAbortsOnlyWhenTheConditionFails) {
  check(true, "never shown");
  EXPECT_DEATH(check(false, "Can only sort up to 32 bits"), "Can only sort up to 32 bits");
}

TEST(FatalErrorTest, CarriesItsMessage) {
  try {
    raise_fatal("the loader failed");
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "the loader failed");
  }
}

}  // namespace
}  // namespace vrenna::core
