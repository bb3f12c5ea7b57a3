/*
 * Checks that UTF-8 decoding passes valid text through and puts one U+FFFD in place of each
 * invalid sequence, whose extent differs from case to case.
 */
#include "engine/splat-files/io.h"

#include <gtest/gtest.h>

namespace vrenna::splat_files {
namespace {

TEST(Utf8Lossy, LossyDecodingReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Literals such as "\xE2\x82" "A" are split because a hex escape would otherwise take the next
  // letter as another digit. The last case lies above U+10FFFF, so its four bytes count as four
  // errors.
  for (const auto& c : {Case{"plain", "plain"},
                        Case{"caf\xC3\xA9", "caf\xC3\xA9"},
                        Case{"a\xFF" "b", "a" + fffd + "b"},
                        Case{"\xE2\x82", fffd},                       // truncated 3-byte sequence
                        Case{"\xE2\x82" "A", fffd + "A"},
                        Case{"\xED\xA0\x80", fffd + fffd + fffd},      // a surrogate is three errors
                        Case{"\xC0\xAF", fffd + fffd},                 // overlong
                        Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                        Case{"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}}) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vrenna::splat_files
