#pragma once
// Stored enumerations are written as their raw texts (usually the case names). Each enumeration
// declares its texts once, in case order, through EnumNames; the helpers below turn cases into
// texts and back and read them strictly from JSON.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "app/common/stored_json.h"

namespace ot {

// Specialised for every stored enumeration: `static constexpr std::array names` in case order
// and `static constexpr std::string_view typeName`.
template <typename E>
struct EnumNames;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

template <typename E>
constexpr std::string_view rawValue(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a raw text; anything else gives no case.
template <typename E>
constexpr std::optional<E> enumFromRawValue(std::string_view text) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// Every case in declaration order.
template <typename E>
constexpr auto allCases() {
  std::array<E, EnumNames<E>::names.size()> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
  return cases;
}

template <typename E>
E decodeEnum(const Json& value, std::string_view what) {
  const auto text = decodeValue<std::string>(value, what);
  const auto parsed = enumFromRawValue<E>(text);
  if (!parsed)
    throw JsonError(fmt::format("{}: \"{}\" is not a {}", what, text, EnumNames<E>::typeName));
  return *parsed;
}

template <typename E>
Json enumJson(E value) {
  return Json(std::string(rawValue(value)));
}

}  // namespace ot
