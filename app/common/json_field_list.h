#pragma once
// The one JSON coding of a record declared as the list of its fields: a tuple of
// `JsonField{"key", &Record::member}` in declaration order. `encodeFieldList` writes every field
// under its key, an optional one only when it has a value; `decodeFieldList` reads them back: an
// optional field absent or null is none, any other absent field fails naming its key, keys not in
// the list are skipped, and the first value that cannot be read ends the reading. How one value
// is written and read (dates, enumerations, nested records, lists) is the caller's `Codec`:
//   static Json encode(const T& value);
//   template <typename T> static T decode(const Json& value, std::string_view where);

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "app/common/stored_json.h"

namespace ot {

template <typename Record, typename Value>
struct JsonField {
  std::string_view key;
  Value Record::*member;
};
// Spelled out for compilers that deduce no aggregate's arguments (clang 15, which builds the
// fuzz targets).
template <typename Record, typename Value>
JsonField(std::string_view, Value Record::*) -> JsonField<Record, Value>;

namespace json_field_list_detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace json_field_list_detail

template <typename Codec, typename Record, typename... Fields>
Json encodeFieldList(const Record& record, const std::tuple<Fields...>& fields) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... field) {
        const auto put = [&](const auto& f) {
          const auto& value = record.*(f.member);
          using Value = std::remove_cvref_t<decltype(value)>;
          if constexpr (json_field_list_detail::IsOptional<Value>::value) {
            if (value) object[std::string(f.key)] = Codec::encode(*value);
          } else {
            object[std::string(f.key)] = Codec::encode(value);
          }
        };
        (put(field), ...);
      },
      fields);
  return object;
}

// `what` names the object in the message when it is not one; a field's messages name it as
// `<context> key "<key>"` (just `key "<key>"` when `context` is empty).
template <typename Codec, typename Record, typename... Fields>
Record decodeFieldList(const Json& object, const std::tuple<Fields...>& fields, std::string_view what,
                       std::string_view context) {
  requireObject(object, what);
  Record record;
  std::apply(
      [&](const auto&... field) {
        const auto take = [&](const auto& f) {
          auto& target = record.*(f.member);
          using Value = std::remove_cvref_t<decltype(target)>;
          const auto it = object.find(f.key);
          const std::string where =
              (context.empty() ? std::string() : std::string(context) + " ") + "key \"" + std::string(f.key) + "\"";
          if constexpr (json_field_list_detail::IsOptional<Value>::value) {
            if (it == object.end() || it->is_null()) return;
            target = Codec::template decode<typename Value::value_type>(*it, where);
          } else {
            if (it == object.end()) throw JsonError("missing " + where);
            target = Codec::template decode<Value>(*it, where);
          }
        };
        (take(field), ...);
      },
      fields);
  return record;
}

}  // namespace ot
