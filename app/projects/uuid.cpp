/*
 * Makes, reads, prints and hashes a 16-byte identity; parse and toString use the same byte order,
 * so printing an id and parsing the text gives back an equal id.
 */
#include "app/projects/uuid.h"

#include <random>

namespace ot {

Uuid Uuid::random() {
  // std::random_device reads the kernel's random source on Linux.
  static thread_local std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  // Only the high nibble changes: 0xAB becomes 0x4B, so the third text group starts with 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      // Four hyphens in 36 characters leave exactly 32 digits, so nibble / 2 stays within 0 to 15.
      if (c != '-') return std::nullopt;
      continue;
    }
    int value;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else return std::nullopt;
    // The first digit of a pair fills the high half: "A7" ORs in 0xA0, then 0x07. This relies on
    // bytes starting at zero.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (value << (nibble % 2 == 0 ? 4 : 0)));
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::toString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes_[i] >> 4]);
    text.push_back(digits[bytes_[i] & 0x0F]);
  }
  return text;
}

bool Uuid::isNil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

}  // namespace ot

std::size_t std::hash<ot::Uuid>::operator()(const ot::Uuid& id) const noexcept {
  std::size_t h = 1469598103934665603ULL;
  // Unsigned multiplication wraps, which is well defined, and equal ids hash equally.
  for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ULL;
  return h;
}
