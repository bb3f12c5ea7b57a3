/*
 * Checks that ASCII case folding gives the same result under the C and Turkish locales, and which
 * bytes count as blanks.
 */
#include "engine/core/ascii.h"

#include <gtest/gtest.h>

#include <cctype>

#include "engine/core/tests/host_locale.h"

namespace vrenna::core {
namespace {

TEST(AsciiFold, SameInEveryHostLocale) {
  struct Case {
    const char* text;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {".TIF", ".tif", ".TIF"},
      {".HEIC", ".heic", ".HEIC"},
      {"Mip", "mip", "MIP"},
      {"\xc4\xb0stanbul", "\xc4\xb0stanbul", "\xc4\xb0STANBUL"},  // bytes of non-ASCII letters stay
  };
  for (const char* locale : {"C", "tr_TR.UTF-8"}) {
    testing::HostLocale scope(locale);
    ASSERT_TRUE(scope.active()) << locale << " is not generated (scripts/setup generates it)";
    for (const auto& c : cases) {
      EXPECT_EQ(ascii_lowercased(c.text), c.lower) << locale << ' ' << c.text;
      EXPECT_EQ(ascii_uppercased(c.text), c.upper) << locale << ' ' << c.text;
    }
  }
  // What <cctype> does there, which is why the engine does not use it.
  VRENNA_UNDER_TURKISH_LOCALE(turkish);
  // The dotless i takes two bytes in UTF-8, so a single-byte tolower cannot return it, and it does
  // not give 'i' either.
  EXPECT_NE(std::tolower('I'), 'i');
}

TEST(AsciiFold, BlanksAreTheSixAsciiOnes) {
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(ascii_space(c)) << int(c);
  // The bytes a0 and 85 are white space in Latin-1 but can also end a longer UTF-8 character, as
  // in c3 a0.
  for (char c : {'\0', 'a', '\x1c', '\xa0', '\x85'}) EXPECT_FALSE(ascii_space(c)) << int(c);
}

}  // namespace
}  // namespace vrenna::core
