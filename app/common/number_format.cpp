#include "app/common/number_format.h"

#include <charconv>
#include <cmath>

#include <unicode/unum.h>

namespace ot {

namespace {
// At most `digits` fraction digits, trailing zeros dropped ("1.5", "2", "2.35").
std::string trimmedFixed(double value, int digits) {
  std::string text = formatFixed(value, digits);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}
}  // namespace

std::string formatFixed(double value, int fractionDigits) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, fractionDigits);
  return std::string(buffer, result.ptr);
}

std::string formatShortest(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string formatInteger(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string formatGeneral(double value, int significantDigits) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
  return std::string(buffer, result.ptr);
}

std::string formatGroupedInteger(std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU's default locale follows the user's language settings.
  UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, nullptr, nullptr, &status);
  if (U_FAILURE(status) || format == nullptr) return formatInteger(value);
  UChar text[64];
  const int32_t written = unum_formatInt64(format, value, text, 64, nullptr, &status);
  unum_close(format);
  if (U_FAILURE(status) || written <= 0 || written >= 64) return formatInteger(value);
  // The formatted digits and separators are converted to UTF-8 by hand: they are a few BMP
  // characters (digits, and a comma, point, space or narrow no-break space as separator).
  std::string out;
  for (int32_t i = 0; i < written; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string byteCountText(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const double value = static_cast<double>(bytes);
  // Each unit is used until the rounded value would read 1000 of it.
  if (std::llround(value / 1e3) < 1000) return std::to_string(std::llround(value / 1e3)) + " KB";
  if (std::round(value / 1e5) / 10 < 1000) return trimmedFixed(value / 1e6, 1) + " MB";
  if (std::round(value / 1e7) / 100 < 1000) return trimmedFixed(value / 1e9, 2) + " GB";
  return trimmedFixed(value / 1e12, 2) + " TB";
}

}  // namespace ot
