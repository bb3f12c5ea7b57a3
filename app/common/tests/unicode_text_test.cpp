/*
 * Checks that folding trims, lower-cases and composes text the same way in any locale, while
 * composing alone keeps case and spaces.
 */
#include "app/common/unicode_text.h"

#include <gtest/gtest.h>

#include "app/common/tests/turkish_locale.h"

namespace ot {
namespace {

TEST(UnicodeText, FoldsTrimsAndComposes) {
  struct Case {
    std::string_view text, folded;
  };
  // U+0130 lowers to i plus U+0307, a pair with no composed form, so two code points stay.
  for (const Case& c : {Case{"  Canon\n", "canon"}, Case{"\u00c9CLAIR", "\u00e9clair"},
                        Case{"\u3000E\u0301clair\u00a0", "\u00e9clair"}, Case{"\u0130", "i\u0307"},
                        Case{"\u039a\u0391\u039c\u0395\u03a1\u0391", "\u03ba\u03b1\u03bc\u03b5\u03c1\u03b1"},
                        Case{"\u2003\t", ""}, Case{"caf\xE9", "caf\uFFFD"}}) {
    EXPECT_EQ(foldedTrimmedText(c.text), c.folded) << c.text;
  }
  EXPECT_EQ(canonicallyComposed("Cafe\u0301 "), "Caf\u00e9 ");
  EXPECT_EQ(canonicallyComposed("/Photos|2024"), "/Photos|2024");
}

TEST(UnicodeText, FoldsTheSameInTheTurkishLocale) {
  // Must outlive the call below: its destructor puts the earlier locales back.
  const TurkishLocale turkish;
  EXPECT_EQ(foldedTrimmedText("ISTANBUL"), "istanbul");
}

}  // namespace
}  // namespace ot
