#pragma once
// File names on Linux are bytes; JSON and the interface need UTF-8. A name that is not UTF-8
// (a Latin-1 "caf\xE9.jpg" from an old camera card) is shown decoded lossily and is refused where
// it would have to be stored and found again.

#include <string>
#include <string_view>

namespace ot {

// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence.
std::string decodeUtf8Lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace ot
