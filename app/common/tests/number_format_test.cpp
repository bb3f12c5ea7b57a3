#include "app/common/number_format.h"

#include <clocale>
#include <gtest/gtest.h>

namespace ot {
namespace {

TEST(NumberFormat, IgnoresTheProcessLocale) {
  // A comma-decimal locale may be missing here; the formatting must not depend on it either way.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(formatFixed(0.75, 6), "0.750000");
  EXPECT_EQ(formatFixed(-1.5, 2), "-1.50");
  EXPECT_EQ(formatFixed(2.0 / 3.0, 3), "0.667");
  EXPECT_EQ(formatShortest(0.1), "0.1");
  EXPECT_EQ(formatShortest(1e21), "1e+21");
  EXPECT_EQ(formatInteger(-42), "-42");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace ot
