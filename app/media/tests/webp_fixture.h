#pragma once
// A lossless WebP of one colour at any size up to 16383 x 16383, written bit by bit: every prefix
// code holds a single symbol, so the pixels take no bits at all and a picture of 268 million
// pixels is a file of a few dozen bytes, as small as its header's claim is large.
#include <cstdint>
#include <string>

namespace ot::testing {

inline std::string constantLosslessWebp(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::string bits;  // one char per bit, least significant first as the format packs them
  const auto put = [&](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bits += static_cast<char>((value >> i) & 1);
  };
  put(0x2F, 8);  // signature
  put(static_cast<std::uint32_t>(width - 1), 14);
  put(static_cast<std::uint32_t>(height - 1), 14);
  put(0, 1);  // no alpha in use
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // no meta prefix codes
  // Green, red, blue, alpha: a simple code of one 8-bit symbol; distance: one 1-bit symbol.
  for (const std::uint32_t symbol : {std::uint32_t{g}, std::uint32_t{r}, std::uint32_t{b}, std::uint32_t{255}}) {
    put(1, 1);
    put(0, 1);
    put(1, 1);
    put(symbol, 8);
  }
  put(1, 1);
  put(0, 1);
  put(0, 1);
  put(0, 1);
  std::string data;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t k = 0; k < 8 && i + k < bits.size(); ++k) byte |= static_cast<std::uint8_t>(bits[i + k] << k);
    data += static_cast<char>(byte);
  }
  data.append(8, '\0');  // room for the decoder's look-ahead
  if (data.size() % 2) data += '\0';
  const auto le32 = [](std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string chunk = "VP8L" + le32(static_cast<std::uint32_t>(data.size())) + data;
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

}  // namespace ot::testing
