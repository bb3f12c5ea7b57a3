#pragma once
// The standard coding of a record declared as its field list. A record declares its fields once:
//   template <> struct JsonFields<Record> {
//     static constexpr std::string_view what = "record";   // names the object in messages
//     static constexpr std::tuple list{JsonField{"key", &Record::member}, ...};
//   };
// and `encodeByFields` / `decodeByFields` walk the list with `RecordCodec`, which writes and reads
// each value as stored JSON does: the strict scalar decoders, dates as ISO-8601, enumerations by
// their raw texts (EnumNames), lists and maps keyed by text element by element, nested records through their own field
// list or their own coding (`toJson`/`fromJson` members, or `to_json`/`from_json`). A value type
// with a rule of its own specialises JsonValueCoding<T> with `static Json encode(const T&)` and
// `static T decode(const Json&, std::string_view where)`.

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/common/enum_names.h"
#include "app/common/json_field_list.h"
#include "app/common/stored_json.h"

namespace ot {

template <typename Record>
struct JsonFields;

template <typename T>
struct JsonValueCoding;

namespace json_record_detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsTextMap : std::false_type {};
template <typename V>
struct IsTextMap<std::map<std::string, V>> : std::true_type {};
}  // namespace json_record_detail

template <typename T>
concept FieldListed = requires { JsonFields<T>::list; };
template <typename T>
concept OwnValueCoding = requires(const T& value) { JsonValueCoding<T>::encode(value); };
template <typename T>
concept MemberJsonCoding = requires(const T& value, const Json& json) {
  { value.toJson() } -> std::convertible_to<Json>;
  { T::fromJson(json) } -> std::convertible_to<T>;
};

struct RecordCodec {
  template <typename T>
  static Json encode(const T& value);
  template <typename T>
  static T decode(const Json& value, std::string_view where);
};

template <FieldListed R>
Json encodeByFields(const R& record) {
  return encodeFieldList<RecordCodec>(record, JsonFields<R>::list);
}

template <FieldListed R>
R decodeByFields(const Json& object) {
  return decodeFieldList<RecordCodec, R>(object, JsonFields<R>::list, JsonFields<R>::what, "");
}

template <typename T>
Json RecordCodec::encode(const T& value) {
  if constexpr (OwnValueCoding<T>) {
    return JsonValueCoding<T>::encode(value);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return formatIsoDate(value);
  } else if constexpr (NamedEnum<T>) {
    return enumJson(value);
  } else if constexpr (FieldListed<T>) {
    return encodeByFields(value);
  } else if constexpr (MemberJsonCoding<T>) {
    return value.toJson();
  } else if constexpr (json_record_detail::IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& element : value) list.push_back(encode(element));
    return list;
  } else if constexpr (json_record_detail::IsTextMap<T>::value) {
    Json object = Json::object();
    for (const auto& [name, element] : value) object[name] = encode(element);
    return object;
  } else {
    return Json(value);
  }
}

template <typename T>
T RecordCodec::decode(const Json& value, std::string_view where) {
  if constexpr (OwnValueCoding<T>) {
    return JsonValueCoding<T>::decode(value, where);
  } else if constexpr (NamedEnum<T>) {
    return decodeEnum<T>(value, where);
  } else if constexpr (FieldListed<T>) {
    return decodeByFields<T>(value);
  } else if constexpr (MemberJsonCoding<T>) {
    return T::fromJson(value);
  } else if constexpr (json_record_detail::IsVector<T>::value) {
    requireArray(value, where);
    T list;
    list.reserve(value.size());
    for (const auto& element : value) list.push_back(decode<typename T::value_type>(element, where));
    return list;
  } else if constexpr (json_record_detail::IsTextMap<T>::value) {
    requireObject(value, where);
    T map;
    for (const auto& [name, element] : value.items())
      map.emplace(name, decode<typename T::mapped_type>(element, std::string(where) + "." + name));
    return map;
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(decodeValue<double>(value, where));
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, std::int64_t> ||
                       std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double> ||
                       std::is_same_v<T, std::string> || std::is_same_v<T, Timestamp>) {
    return decodeValue<T>(value, where);
  } else {
    return value.get<T>();  // a nested record with its own to_json / from_json
  }
}

// The record's public coding functions, defined from its field list (in the record's .cpp, after
// its JsonFields).
#define OT_JSON_CODING_BY_FIELDS(Record)                                                    \
  void to_json(::ot::Json& json, const Record& value) { json = ::ot::encodeByFields(value); } \
  void from_json(const ::ot::Json& json, Record& value) { value = ::ot::decodeByFields<Record>(json); }

#define OT_JSON_MEMBER_CODING_BY_FIELDS(Record)                                   \
  ::ot::Json Record::toJson() const { return ::ot::encodeByFields(*this); } \
  Record Record::fromJson(const ::ot::Json& json) { return ::ot::decodeByFields<Record>(json); }

}  // namespace ot
