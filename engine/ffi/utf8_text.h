#pragma once
// Texts that cross the C interface arrive as raw bytes: decode them leniently and trim them the
// way the interface promises.

#include <string>
#include <string_view>

namespace vrenna::ffi {

// The bytes as UTF-8, each invalid sequence (its maximal invalid prefix) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode_whitespace(std::string_view utf8);

}  // namespace vrenna::ffi
