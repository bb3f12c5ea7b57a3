#pragma once
// Stored enumerations of the reconstruction records are written as their raw texts (usually the
// case names). Each enumeration declares its texts once, in case order, through EnumNames; the
// helpers below turn cases into texts and back and read them strictly from JSON.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/common/stored_json.h"

namespace ot {

// Specialised for every stored enumeration: `static constexpr std::array names` in case order
// and `static constexpr std::string_view typeName`.
template <typename E>
struct EnumNames;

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
E requireEnum(const Json& object, std::string_view key) {
  requireObject(object, "value");
  const auto it = object.find(key);
  if (it == object.end()) throw JsonError(fmt::format("missing key \"{}\"", key));
  return decodeEnum<E>(*it, fmt::format("key \"{}\"", key));
}

template <typename E>
std::optional<E> optionalEnum(const Json& object, std::string_view key) {
  requireObject(object, "value");
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return decodeEnum<E>(*it, fmt::format("key \"{}\"", key));
}

template <typename E>
Json enumJson(E value) {
  return Json(std::string(rawValue(value)));
}

// Optional members are left out when absent, never written as null.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

std::vector<std::string> requireStringList(const Json& object, std::string_view key);

// Records with `Json toJson() const` and `static T fromJson(const Json&)`.
template <typename T>
Json jsonList(const std::vector<T>& values) {
  Json list = Json::array();
  for (const auto& value : values) list.push_back(value.toJson());
  return list;
}

template <typename T>
std::vector<T> requireRecordList(const Json& object, std::string_view key) {
  const auto& list = requireMember<Json>(object, key);
  requireArray(list, fmt::format("key \"{}\"", key));
  std::vector<T> values;
  values.reserve(list.size());
  for (const auto& element : list) values.push_back(T::fromJson(element));
  return values;
}

}  // namespace ot
