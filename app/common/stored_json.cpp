/*
 * Encodes, parses and decodes JSON, reporting failures as JsonError with the input, key or path
 * concerned. encodeJson walks the value for non-finite numbers before writing it; parseJson bounds
 * the nesting depth before the recursive structure is built. requireMember and optionalMember look
 * up a key and hand its value to decodeValue, which holds the rules for each type. Timestamps are
 * stored as strings, which decodeValue reads through parseIsoDate and formatIsoDate writes.
 */
#include "app/common/stored_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace ot {
namespace {

// `path` is one buffer shared by the whole recursion: each level appends its step and cuts it off
// again on return. For {"a": [1, NaN]} it reads ".a[1]" when the error is raised.
void rejectNonFinite(const Json& value, std::string& path) {
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>()))
      throw JsonError("cannot encode a non-finite number at " + (path.empty() ? "<root>" : path));
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const auto size = path.size();
      path += "." + key;
      rejectNonFinite(member, path);
      path.resize(size);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const auto size = path.size();
      path += "[" + std::to_string(i) + "]";
      rejectNonFinite(value[i], path);
      path.resize(size);
    }
  }
}

const char* typeName(const Json& value) { return value.type_name(); }

// The digits are checked first because from_chars alone would take a minus sign for a signed type
// and would stop without error at a later non-digit, reading "1x" as 1.
template <typename Int>
bool parseDigits(std::string_view text, std::size_t pos, std::size_t count, Int& out) {
  if (pos + count > text.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return std::from_chars(text.data() + pos, text.data() + pos + count, out).ec == std::errc{};
}

// The deepest nesting in the text, counted without parsing: brackets inside strings do not count.
// Stops counting as soon as the bound is passed, so garbage costs no more than valid text.
bool nestingWithin(std::string_view text, std::size_t bound) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a bound of 2, "[[" passes and the third bracket of "[[[" returns false.
      if (++depth > bound) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth > 0 above keeps a stray closing bracket from wrapping the unsigned
      // count; the parser rejects such text afterwards.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string encodeJson(const Json& value, JsonStyle style) {
  std::string path;
  // Must come before dump(), which writes NaN and infinities as null without an error.
  rejectNonFinite(value, path);
  try {
    return style == JsonStyle::pretty ? value.dump(2) : value.dump();
  } catch (const Json::exception& error) {
    throw JsonError(fmt::format("cannot encode JSON: {}", error.what()));
  }
}

Json parseJson(std::string_view text, std::string_view what) {
  if (!nestingWithin(text, kMaxJsonNesting))
    throw JsonError(fmt::format("{} is nested more than {} levels deep", what, kMaxJsonNesting));
  try {
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Json::exception& error) {
    throw JsonError(fmt::format("{} is not valid JSON: {}", what, error.what()));
  }
}

std::string formatIsoDate(Timestamp time) {
  // floor rounds towards the past even before 1970, where a cast would round towards zero. Half a
  // second before the epoch becomes 1969-12-31T23:59:59Z, and the time of day below is never
  // negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{seconds - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<Timestamp> parseIsoDate(std::string_view text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The shortest accepted text has 20 characters: 19 for date and time, and "Z". The size test
  // comes first so that the fixed indexes stay within the text.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (!parseDigits(text, 0, 4, year) || !parseDigits(text, 5, 2, month) ||
      !parseDigits(text, 8, 2, day) || !parseDigits(text, 11, 2, hour) ||
      !parseDigits(text, 14, 2, minute) || !parseDigits(text, 17, 2, second))
    return std::nullopt;
  // Index 19 is the first character after the seconds.
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const auto start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  int offsetMinutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    unsigned oh = 0, om = 0;
    // The offset must be exactly the last six characters, as in "+02:00". Testing the size first
    // keeps text[pos + 3] within the text.
    if (pos + 6 != text.size() || text[pos + 3] != ':' || !parseDigits(text, pos + 1, 2, oh) ||
        !parseDigits(text, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // "-05:30" gives -(5 * 60 + 30) = -330.
    offsetMinutes = sign * static_cast<int>(oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Refuses anything that follows the "Z".
  if (pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{day}};
  // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and rolls
  // over in the sum: 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // Summed in seconds, which hold every four-digit year; a time point's nanoseconds end in 1677
  // and 2262, so a date beyond (a "never expires" of 9999-12-31) is clamped to the nearest whole
  // second it holds instead of wrapping round to a date in the past.
  const std::chrono::sys_seconds time = std::chrono::sys_days{date} + std::chrono::hours{hour} +
                                        std::chrono::minutes{minute} + std::chrono::seconds{second} -
                                        std::chrono::minutes{offsetMinutes};
  // Both limits are rounded inwards, the maximum down and the minimum up, so converting either
  // back to a Timestamp does not overflow.
  constexpr auto latest = std::chrono::floor<std::chrono::seconds>(Timestamp::max());
  constexpr auto earliest = std::chrono::ceil<std::chrono::seconds>(Timestamp::min());
  return Timestamp{std::clamp(time, earliest, latest)};
}

const Json& requireObject(const Json& value, std::string_view what) {
  if (!value.is_object())
    throw JsonError(fmt::format("{}: expected an object, found {}", what, typeName(value)));
  return value;
}

const Json& requireArray(const Json& value, std::string_view what) {
  if (!value.is_array())
    throw JsonError(fmt::format("{}: expected an array, found {}", what, typeName(value)));
  return value;
}

template <typename T>
MemberValue<T> decodeValue(const Json& value, std::string_view what) {
  // Only builds the error; each branch throws it.
  const auto mismatch = [&](std::string_view expected) {
    return JsonError(fmt::format("{}: expected {}, found {}", what, expected, typeName(value)));
  };
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) throw mismatch("a boolean");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>) {
    // True for signed and unsigned storage but not for floating point, so 1.0 is refused as an
    // integer.
    if (!value.is_number_integer()) throw mismatch("an integer");
    // The parser stores non-negative integers as unsigned. Large ones must be caught before the
    // signed read below, which would turn 18446744073709551615 into -1.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw JsonError(fmt::format("{}: integer out of range", what));
    const auto wide = value.get<std::int64_t>();
    // Catches values in signed storage, such as -3000000000 for an int.
    if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max())
      throw JsonError(fmt::format("{}: integer out of range", what));
    return static_cast<T>(wide);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (!value.is_number_integer()) throw mismatch("an integer");
    // A value built in code from a signed integer can be non-negative yet stored as signed, so the
    // sign decides here and not the storage kind.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)
      throw JsonError(fmt::format("{}: integer out of range", what));
    return value.get<std::uint64_t>();
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers are accepted too: 2 decodes as 2.0.
    if (!value.is_number()) throw mismatch("a number");
    return value.get<double>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) throw mismatch("a string");
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    if (!value.is_string()) throw mismatch("an ISO-8601 date-time string");
    const auto parsed = parseIsoDate(value.get_ref<const std::string&>());
    if (!parsed)
      throw JsonError(fmt::format("{}: \"{}\" is not an ISO-8601 date-time", what,
                                  value.get_ref<const std::string&>()));
    return *parsed;
  } else {
    static_assert(std::is_same_v<T, Json>);
    // Here the return type is a reference to the argument, so `value` has to outlive the result.
    return value;
  }
}

template <typename T>
MemberValue<T> requireMember(const Json& object, std::string_view key) {
  // find() on a non-object just returns end(), so without this check a wrong type would be
  // reported as a missing key.
  requireObject(object, "value");
  // A null counts as present here: it fails in decodeValue as a type mismatch, except for Json,
  // which is handed out as it is.
  const auto it = object.find(key);
  if (it == object.end()) throw JsonError(fmt::format("missing key \"{}\"", key));
  return decodeValue<T>(*it, fmt::format("key \"{}\"", key));
}

template <typename T>
OptionalMemberValue<T> optionalMember(const Json& object, std::string_view key) {
  requireObject(object, "value");
  const auto it = object.find(key);
  if constexpr (std::is_same_v<T, Json>) {
    return it == object.end() || it->is_null() ? nullptr : &*it;
  } else {
    // Only absence and null give nullopt; a present value of the wrong type still throws.
    if (it == object.end() || it->is_null()) return std::nullopt;
    return decodeValue<T>(*it, fmt::format("key \"{}\"", key));
  }
}

// The template bodies are in this source file, so callers elsewhere link only against the types
// instantiated here. A new type needs a branch in decodeValue and a line in this list.
#define OT_STORED_JSON_INSTANTIATE(T)                                    \
  template MemberValue<T> decodeValue<T>(const Json&, std::string_view);              \
  template MemberValue<T> requireMember<T>(const Json&, std::string_view);            \
  template OptionalMemberValue<T> optionalMember<T>(const Json&, std::string_view);
OT_STORED_JSON_INSTANTIATE(bool)
OT_STORED_JSON_INSTANTIATE(int)
OT_STORED_JSON_INSTANTIATE(std::int64_t)
OT_STORED_JSON_INSTANTIATE(std::uint64_t)
OT_STORED_JSON_INSTANTIATE(double)
OT_STORED_JSON_INSTANTIATE(std::string)
OT_STORED_JSON_INSTANTIATE(Timestamp)
OT_STORED_JSON_INSTANTIATE(Json)
#undef OT_STORED_JSON_INSTANTIATE

}  // namespace ot
