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

// The text cut to `bytes` at most, before the character that byte is inside of, if any: half a
// character would be shown as a replacement mark, or stored as no text at all. A character has
// three continuation bytes at most; bytes that are no character's are cut where they fall.
std::string_view cutUtf8(std::string_view text, std::size_t bytes);

}  // namespace ot
