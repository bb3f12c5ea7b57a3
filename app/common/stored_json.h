#pragma once
// One way to read and write the application's JSON records: sorted keys, pretty or compact
// output, ISO-8601 UTC dates with whole seconds, strict decoding with clear messages, and no
// non-finite numbers (JSON has none; writing them as null would silently change a record).

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace ot {

using Json = nlohmann::json;  // std::map-backed objects: keys are always sorted
using Timestamp = std::chrono::system_clock::time_point;

enum class JsonStyle { pretty, compact };

// Raised for malformed JSON, a missing or mistyped member, or a value that cannot be encoded.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encodes with sorted keys; pretty output is indented by two spaces and ends with no newline.
// Throws JsonError when the value holds a NaN or an infinity, or a string that is not UTF-8.
std::string encodeJson(const Json& value, JsonStyle style = JsonStyle::pretty);

// The deepest nesting of arrays and objects a parsed document may have. Records nest a few
// levels; copying, printing or comparing a value walks it recursively, so a document nested
// hundreds of thousands deep (a few hundred KB of brackets) would overflow the stack.
inline constexpr std::size_t kMaxJsonNesting = 256;

// Parses strictly (no comments, no trailing commas, no NaN) and refuses a document nested deeper
// than kMaxJsonNesting. `what` names the input in messages.
Json parseJson(std::string_view text, std::string_view what = "JSON");

// ISO-8601 internet date-time in UTC with whole seconds and "Z": "2026-12-17T19:20:13Z".
std::string formatIsoDate(Timestamp time);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; fractions are dropped.
std::optional<Timestamp> parseIsoDate(std::string_view text);

// Strict member access. A missing member or a value of the wrong type raises JsonError with the
// member's name; `optionalMember` treats a missing member and null alike.
// Supported T: bool, std::int64_t, int, std::uint64_t, double, std::string, Timestamp, Json.
// A Json member is handed out by reference (a pointer for an optional one, null when absent),
// never copied: the reference lives as long as the object it was read from.
template <typename T>
using MemberValue = std::conditional_t<std::is_same_v<T, Json>, const Json&, T>;
template <typename T>
using OptionalMemberValue = std::conditional_t<std::is_same_v<T, Json>, const Json*, std::optional<T>>;

template <typename T>
MemberValue<T> requireMember(const Json& object, std::string_view key);
template <typename T>
OptionalMemberValue<T> optionalMember(const Json& object, std::string_view key);
template <typename T>
MemberValue<T> decodeValue(const Json& value, std::string_view what);

// Checks that `value` is an object, naming `what` in the message otherwise.
const Json& requireObject(const Json& value, std::string_view what);
const Json& requireArray(const Json& value, std::string_view what);

}  // namespace ot
