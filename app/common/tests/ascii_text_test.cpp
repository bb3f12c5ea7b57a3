/*
 * Checks ASCII-only case folding and caseless comparison, first on chosen strings and then under a
 * Turkish locale.
 */
#include "app/common/ascii_text.h"

#include <clocale>
#include <gtest/gtest.h>

#include "app/common/tests/turkish_locale.h"

namespace ot {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view text, lower, upper;
  };
  // Only z changes in the third-language case, and @ [ ` { are the direct neighbours of A-Z and
  // a-z, so a range one too wide fails.
  for (const Case& c : {Case{".HEIC", ".heic", ".HEIC"}, Case{"Tiff", "tiff", "TIFF"}, Case{"", "", ""},
                        Case{"İ-ı-Ä-z9", "İ-ı-Ä-z9", "İ-ı-Ä-Z9"}, Case{"@[`{", "@[`{", "@[`{"}}) {
    EXPECT_EQ(asciiLowercased(c.text), c.lower) << c.text;
    EXPECT_EQ(asciiUppercased(c.text), c.upper) << c.text;
  }
  EXPECT_TRUE(equalsIgnoringAsciiCase(".JPG", ".jpg"));
  EXPECT_FALSE(equalsIgnoringAsciiCase(".jpg", ".jpeg"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("ı", "i"));
}

TEST(AsciiText, IgnoresTheTurkishLocale) {
  const TurkishLocale turkish;
  EXPECT_EQ(asciiLowercased("TIF"), "tif");
  EXPECT_EQ(asciiUppercased("tif"), "TIF");
  EXPECT_TRUE(equalsIgnoringAsciiCase(".TIFF", ".tiff"));
}

}  // namespace
}  // namespace ot
