/*
 * Decodes, checks and cuts UTF-8 by looking at lead and continuation bytes. The validity check
 * rests on the decoder, which copies well-formed sequences unchanged. The cut does not validate:
 * it only looks back from the limit for a character's start.
 */
#include "app/common/utf8_text.h"

namespace ot {

std::string decodeUtf8Lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      // After E0, a byte below A0 would make an overlong form; after ED, one above 9F a surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; a broken sequence becomes one replacement character and
    // decoding resumes at the byte that broke it.
    std::size_t length = 1;
    bool complete = true;
    for (std::size_t k = 0; k < needed; ++k) {
      const auto index = i + 1 + k;
      const unsigned char min = k == 0 ? low : 0x80;
      const unsigned char max = k == 0 ? high : 0xBF;
      if (index >= bytes.size() || at(index) < min || at(index) > max) {
        complete = false;
        break;
      }
      ++length;
    }
    if (complete)
      out.append(bytes.substr(i, length));
    else
      out += kReplacement;
    // For E2 82 41, length is 2: one replacement, then 41 is read as a letter.
    i += length;
  }
  return out;
}

// A U+FFFD already in the input decodes to itself, so it counts as valid.
bool isValidUtf8(std::string_view bytes) { return decodeUtf8Lossy(bytes) == bytes; }

std::string_view cutUtf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  std::size_t end = bytes;
  // Cutting "1€2" at 3 steps back from index 3 to 1, the sign's lead byte, leaving "1".
  for (int back = 0; back < 3 && end > 0 && continues(end); ++back) --end;
  // Still on a continuation byte: no lead within reach, so the limit itself is used.
  if (continues(end)) end = bytes;
  return text.substr(0, end);
}

}  // namespace ot
