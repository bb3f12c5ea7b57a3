#include "app/common/number_format.h"

#include <clocale>
#include <gtest/gtest.h>
#include <unicode/uloc.h>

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
  // "%.6g" as the engine's variables take it.
  EXPECT_EQ(formatGeneral(1.0 / 6.0), "0.166667");
  EXPECT_EQ(formatGeneral(0.5), "0.5");
  EXPECT_EQ(formatGeneral(1.0), "1");
  EXPECT_EQ(formatGeneral(0.00001), "1e-05");
  EXPECT_EQ(formatGeneral(1234567.0), "1.23457e+06");
  std::setlocale(LC_NUMERIC, "C");
}

TEST(NumberFormat, GroupedIntegersFollowTheUsersLanguage) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string previous = uloc_getDefault();
  uloc_setDefault("en_US", &status);
  EXPECT_EQ(formatGroupedInteger(150000), "150,000");
  EXPECT_EQ(formatGroupedInteger(-1234567), "-1,234,567");
  EXPECT_EQ(formatGroupedInteger(999), "999");
  uloc_setDefault("de_DE", &status);
  EXPECT_EQ(formatGroupedInteger(150000), "150.000");
  uloc_setDefault(previous.c_str(), &status);
}

}  // namespace
}  // namespace ot
