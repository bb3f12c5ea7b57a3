#include "app/common/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ot {
namespace {

// A text cut to a length loses the character the cut falls inside of, whole, and never more;
// bytes that are no character's are cut where the length says.
TEST(Utf8Text, ACutSplitsNoCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t bytes;
    std::string cut;
  };
  const std::string euro = "\xE2\x82\xAC";             // three bytes
  const std::string face = "\xF0\x9F\x99\x82";         // four bytes
  const Case cases[] = {
      {"shorter than the length", "caf\xC3\xA9", 10, "caf\xC3\xA9"},
      {"as long as the length", "caf\xC3\xA9", 5, "caf\xC3\xA9"},
      {"letters", "abcdef", 3, "abc"},
      {"inside a two-byte letter", "caf\xC3\xA9!", 4, "caf"},
      {"after a two-byte letter", "caf\xC3\xA9!", 5, "caf\xC3\xA9"},
      {"inside a three-byte sign, at its second byte", "1" + euro + "2", 2, "1"},
      {"inside a three-byte sign, at its third byte", "1" + euro + "2", 3, "1"},
      {"inside a four-byte face, at its last byte", "a" + face + "b", 4, "a"},
      {"before a four-byte face", "a" + face + "b", 1, "a"},
      {"to nothing", euro, 0, ""},
      {"inside continuation bytes of no character", "ab\x80\x80\x80\x80\x80\x80", 6, "ab\x80\x80\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::string(cutUtf8(c.text, c.bytes)), c.cut);
  }
}

}  // namespace
}  // namespace ot
