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
// Throws JsonError when the value holds a NaN or an infinity.
std::string encodeJson(const Json& value, JsonStyle style = JsonStyle::pretty);

// Parses strictly (no comments, no trailing commas, no NaN). `what` names the input in messages.
Json parseJson(std::string_view text, std::string_view what = "JSON");

// ISO-8601 internet date-time in UTC with whole seconds and "Z": "2026-12-17T19:20:13Z".
std::string formatIsoDate(Timestamp time);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; fractions are dropped.
std::optional<Timestamp> parseIsoDate(std::string_view text);

// Strict member access. A missing member or a value of the wrong type raises JsonError with the
// member's name; `optionalMember` treats a missing member and null alike.
// Supported T: bool, std::int64_t, int, std::uint64_t, double, std::string, Timestamp, Json.
template <typename T>
T requireMember(const Json& object, std::string_view key);
template <typename T>
std::optional<T> optionalMember(const Json& object, std::string_view key);
template <typename T>
T decodeValue(const Json& value, std::string_view what);

// Checks that `value` is an object, naming `what` in the message otherwise.
const Json& requireObject(const Json& value, std::string_view what);
const Json& requireArray(const Json& value, std::string_view what);

}  // namespace ot
