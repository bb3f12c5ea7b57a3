#pragma once
// Project identities: random (version 4) UUIDs, written in the hyphenated 8-4-4-4-12 form with
// upper-case digits and read in either case.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ot {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid random();
  static std::optional<Uuid> parse(std::string_view text);

  std::string toString() const;  // upper case
  bool isNil() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ot

template <>
struct std::hash<ot::Uuid> {
  std::size_t operator()(const ot::Uuid& id) const noexcept;
};
