#pragma once
// Text as people read it rather than as bytes: white space of every script trimmed, letters of
// every script lower-cased the same in every locale, and one spelling of each accented letter, so
// that "Café" typed on one machine equals "café" stored by another whichever way the accent was
// encoded.

#include <string>
#include <string_view>

namespace ot {

// The canonically composed (NFC) form, lower-cased by the root locale's rules (no Turkish dotless
// i), without the Unicode White_Space characters at either end. Invalid UTF-8 sequences become
// U+FFFD.
std::string foldedTrimmedText(std::string_view text);

// The canonically composed (NFC) form; invalid UTF-8 sequences become U+FFFD.
std::string canonicallyComposed(std::string_view text);

}  // namespace ot
