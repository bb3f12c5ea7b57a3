#pragma once
// Texts that cross the C interface arrive as raw bytes: decode them leniently and trim them the
// way the interface promises.

#include <string>
#include <string_view>

namespace vrenna::ffi {

// The bytes as UTF-8, each invalid sequence (its maximal invalid prefix) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vrenna::ffi
