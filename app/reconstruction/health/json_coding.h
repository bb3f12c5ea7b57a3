#pragma once
// Small helpers shared by the JSON coders of this module's records.

#include <optional>
#include <string_view>
#include <vector>

#include "app/common/stored_json.h"

namespace ot::json_coding {

// An absent optional is left out of the object, never written as null.
template <typename T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

template <typename T>
std::vector<T> decodeArray(const Json& object, std::string_view key) {
  const auto& array = requireMember<Json>(object, key);
  requireArray(array, key);
  std::vector<T> values;
  values.reserve(array.size());
  for (const auto& element : array) {
    if constexpr (std::is_same_v<T, std::string>)
      values.push_back(decodeValue<std::string>(element, key));
    else
      values.push_back(element.get<T>());
  }
  return values;
}

template <typename T>
T decodeRecord(const Json& object, std::string_view key) {
  return requireMember<Json>(object, key).get<T>();
}

template <typename T>
std::optional<T> decodeOptionalRecord(const Json& object, std::string_view key) {
  const auto member = optionalMember<Json>(object, key);
  if (!member) return std::nullopt;
  return member->get<T>();
}

}  // namespace ot::json_coding
