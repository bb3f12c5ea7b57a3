#pragma once
// Letter case and blanks of ASCII text, whatever the process's locale.
//
// The engine runs inside a host's process, and the host may have set any C locale: under a
// Turkish one `std::tolower('I')` is not 'i' (the lower case of I is the dotless i there), so
// ".TIF" would not match ".tif". File extensions, keywords and the words of settings are ASCII, so
// they are folded here, never by <cctype>.

#include <string>
#include <string_view>

namespace vrenna::core {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string ascii_lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_uppercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

}  // namespace vrenna::core
