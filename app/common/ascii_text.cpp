/*
 * Folds and compares text byte by byte with the header's constexpr helpers, so lengths never
 * change.
 */
#include "app/common/ascii_text.h"

#include <algorithm>

namespace ot {

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), asciiLower);
  return result;
}

std::string asciiUppercased(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), asciiUpper);
  return result;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Views of different lengths are unequal; ".TIF" matches ".tif", but "É" and "é" in UTF-8 stay
  // different.
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace ot
