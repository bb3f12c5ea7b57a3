#pragma once
// Reading stored enumerations and lists of records out of a JSON object by key. The enumerations'
// texts are declared through EnumNames (app/common/enum_names.h).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/common/enum_names.h"
#include "app/common/stored_json.h"

namespace ot {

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
