#pragma once
// Case folding of ASCII letters only. File extensions, keys and tool options are ASCII by
// definition, and the C library's tolower follows the process locale once Qt has set it: in a
// Turkish or Azerbaijani locale 'I' does not become 'i', so ".TIF" would not match ".tif".

#include <string>
#include <string_view>

namespace ot {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Every byte outside A-Z (UTF-8 sequences included) is kept as it is.
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace ot
