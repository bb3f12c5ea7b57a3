/*
 * Holds plain structs whose static tuples pair each JSON key with a member pointer, and the
 * templates that turn such structs into JSON and back. encodeRecord and decodeRecord hand the
 * tuple to the field-list functions together with Codec, which passes a value on to encodeValue or
 * decodeField. Those choose by type at compile time and call encodeRecord or decodeRecord again
 * for a nested record, so a session inside a response needs no code of its own. A member left out
 * of its struct's tuple is neither written nor read.
 */
#pragma once
// The records exchanged with the maker's web service, and the stored session. Each record's JSON
// form is declared once, as its list of fields (`jsonFields`); `encodeRecord` and `decodeRecord`
// walk that list. Keys are the field names; an optional field is written only when it has a
// value and reads absent or null as none; unknown keys are skipped; dates use the web-service
// date coding; the first field that cannot be read ends the reading with its key named.

#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "app/account/desktop_upload_metadata.h"
#include "app/common/json_field_list.h"
#include "app/common/stored_json.h"

namespace ot {

// Only userID must be present when an account is read; the other three may be absent and are then
// left out again on writing.
struct DesktopAccount {
  std::string userID;
  std::optional<std::string> email;
  std::optional<std::string> organizationID;
  std::optional<std::string> organizationName;
  bool operator==(const DesktopAccount&) const = default;
  static constexpr std::tuple jsonFields{
      JsonField{"userID", &DesktopAccount::userID}, JsonField{"email", &DesktopAccount::email},
      JsonField{"organizationID", &DesktopAccount::organizationID},
      JsonField{"organizationName", &DesktopAccount::organizationName}};
};

// The account is a nested record, read through decodeField and decodeRecord. A session without a
// refresh token or expiry still decodes, so users of those two members must handle none.
struct DesktopAuthSession {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Timestamp> expiresAt;
  DesktopAccount account;
  bool operator==(const DesktopAuthSession&) const = default;
  static constexpr std::tuple jsonFields{
      JsonField{"accessToken", &DesktopAuthSession::accessToken},
      JsonField{"refreshToken", &DesktopAuthSession::refreshToken},
      JsonField{"expiresAt", &DesktopAuthSession::expiresAt}, JsonField{"account", &DesktopAuthSession::account}};
};

// The error text is required: an answer body without it does not decode as this record, even when
// it has a code.
struct DesktopAPIErrorResponse {
  std::string error;
  std::optional<std::string> code;
  bool operator==(const DesktopAPIErrorResponse&) const = default;
  static constexpr std::tuple jsonFields{JsonField{"error", &DesktopAPIErrorResponse::error},
                                         JsonField{"code", &DesktopAPIErrorResponse::code}};
};

// codeVerifier is the plain verifier text. The login address carried only its S256 challenge, so
// the server can hash this text and compare the two.
struct DesktopAuthCodeExchangeRequest {
  std::string code;
  std::string codeVerifier;
  std::string redirectURI;
  std::string appVersion;
  std::string buildNumber;
  static constexpr std::tuple jsonFields{
      JsonField{"code", &DesktopAuthCodeExchangeRequest::code},
      JsonField{"codeVerifier", &DesktopAuthCodeExchangeRequest::codeVerifier},
      JsonField{"redirectURI", &DesktopAuthCodeExchangeRequest::redirectURI},
      JsonField{"appVersion", &DesktopAuthCodeExchangeRequest::appVersion},
      JsonField{"buildNumber", &DesktopAuthCodeExchangeRequest::buildNumber}};
};

// The session sits one level down, as in {"session": {"accessToken": ..., "account": {...}}}; a
// bare session object does not decode.
struct DesktopAuthCodeExchangeResponse {
  DesktopAuthSession session;
  static constexpr std::tuple jsonFields{JsonField{"session", &DesktopAuthCodeExchangeResponse::session}};
};

struct DesktopAuthRefreshRequest {
  std::string refreshToken;
  static constexpr std::tuple jsonFields{JsonField{"refreshToken", &DesktopAuthRefreshRequest::refreshToken}};
};

struct DesktopAuthRefreshResponse {
  DesktopAuthSession session;
  static constexpr std::tuple jsonFields{JsonField{"session", &DesktopAuthRefreshResponse::session}};
};

// The action is an ordinary field with a default, so it is written like the rest. Start, finalize
// and abort requests are told apart by this text, and a caller should leave it alone.
struct DesktopUploadStartRequest {
  std::string action = "start";
  std::string filename;
  std::string contentType;
  // Signed 64 bits, so sizes beyond 2 GiB fit.
  std::int64_t sizeBytes = 0;
  std::optional<std::string> organizationID;
  std::optional<std::string> projectID;
  std::string appVersion;
  std::string buildNumber;
  static constexpr std::tuple jsonFields{
      JsonField{"action", &DesktopUploadStartRequest::action},
      JsonField{"filename", &DesktopUploadStartRequest::filename},
      JsonField{"contentType", &DesktopUploadStartRequest::contentType},
      JsonField{"sizeBytes", &DesktopUploadStartRequest::sizeBytes},
      JsonField{"organizationID", &DesktopUploadStartRequest::organizationID},
      JsonField{"projectID", &DesktopUploadStartRequest::projectID},
      JsonField{"appVersion", &DesktopUploadStartRequest::appVersion},
      JsonField{"buildNumber", &DesktopUploadStartRequest::buildNumber}};
};

// None of the five fields is optional, so an answer lacking one is refused as a whole. The 0 in
// expiresIn is just the value before reading, not a fallback for a missing key.
struct DesktopUploadStartResponse {
  QUrl uploadURL;
  std::string assetKey;
  std::string r2Key;
  std::string fileID;
  std::int64_t expiresIn = 0;
  static constexpr std::tuple jsonFields{
      JsonField{"uploadURL", &DesktopUploadStartResponse::uploadURL},
      JsonField{"assetKey", &DesktopUploadStartResponse::assetKey},
      JsonField{"r2Key", &DesktopUploadStartResponse::r2Key},
      JsonField{"fileID", &DesktopUploadStartResponse::fileID},
      JsonField{"expiresIn", &DesktopUploadStartResponse::expiresIn}};
};

// Both IDs are optional and vanish from the JSON when they hold no value, rather than being sent
// as null or empty text.
struct DesktopUploadFinalizeRequest {
  std::string action = "finalize";
  std::string assetKey;
  std::int64_t sizeBytes = 0;
  std::optional<std::string> organizationID;
  std::optional<std::string> projectID;
  static constexpr std::tuple jsonFields{
      JsonField{"action", &DesktopUploadFinalizeRequest::action},
      JsonField{"assetKey", &DesktopUploadFinalizeRequest::assetKey},
      JsonField{"sizeBytes", &DesktopUploadFinalizeRequest::sizeBytes},
      JsonField{"organizationID", &DesktopUploadFinalizeRequest::organizationID},
      JsonField{"projectID", &DesktopUploadFinalizeRequest::projectID}};
};

struct DesktopUploadFinalizeResponse {
  bool success = false;
  std::string fileID;
  std::string assetKey;
  std::string r2Key;
  std::int64_t sizeBytes = 0;
  std::optional<std::string> projectID;
  std::optional<QUrl> url;
  static constexpr std::tuple jsonFields{
      JsonField{"success", &DesktopUploadFinalizeResponse::success},
      JsonField{"fileID", &DesktopUploadFinalizeResponse::fileID},
      JsonField{"assetKey", &DesktopUploadFinalizeResponse::assetKey},
      JsonField{"r2Key", &DesktopUploadFinalizeResponse::r2Key},
      JsonField{"sizeBytes", &DesktopUploadFinalizeResponse::sizeBytes},
      JsonField{"projectID", &DesktopUploadFinalizeResponse::projectID},
      JsonField{"url", &DesktopUploadFinalizeResponse::url}};
};

struct DesktopUploadAbortRequest {
  std::string action = "abort";
  std::string assetKey;
  std::optional<std::string> organizationID;
  static constexpr std::tuple jsonFields{
      JsonField{"action", &DesktopUploadAbortRequest::action},
      JsonField{"assetKey", &DesktopUploadAbortRequest::assetKey},
      JsonField{"organizationID", &DesktopUploadAbortRequest::organizationID}};
};

// Read only: the answer must be readable, its value is not used.
struct DesktopUploadAbortResponse {
  bool success = false;
  static constexpr std::tuple jsonFields{JsonField{"success", &DesktopUploadAbortResponse::success}};
};

namespace desktop_json {

// The test is merely that the type has a member named jsonFields. Giving a struct that tuple is
// what makes it usable with encodeRecord and decodeRecord, and as a nested field.
template <typename T>
concept Record = requires { T::jsonFields; };

// An address: text that parses as a URL (an empty text does not).
QUrl decodeAddress(const Json& value, std::string_view what);

// Declared ahead because the templates form a circle: Codec calls encodeValue and decodeField,
// these call encodeRecord and decodeRecord for nested records, and those need Codec complete.
template <typename T>
Json encodeValue(const T& value);
template <typename T>
T decodeField(const Json& value, std::string_view what);

// How one value of a record is written and read: dates in the web service's coding, addresses,
// nested records; everything else as stored JSON does.
struct Codec {
  template <typename T>
  static Json encode(const T& value) {
    return encodeValue(value);
  }
  template <typename T>
  static T decode(const Json& value, std::string_view where) {
    return decodeField<T>(value, where);
  }
};
}  // namespace desktop_json

template <desktop_json::Record R>
Json encodeRecord(const R& record) {
  return encodeFieldList<desktop_json::Codec>(record, R::jsonFields);
}

// `what` names the record in error messages; a nested record is given the name of the field that
// holds it.
template <desktop_json::Record R>
R decodeRecord(const Json& object, std::string_view what = "record") {
  return decodeFieldList<desktop_json::Codec, R>(object, R::jsonFields, what, "");
}

namespace desktop_json {

// Just the branch matching T is compiled in, so the last one needs a conversion to Json only for
// types that reach it. A new special type needs a branch here and its counterpart in decodeField.
template <typename T>
Json encodeValue(const T& value) {
  if constexpr (std::is_same_v<T, Timestamp>) {
    return encodeDesktopDate(value);
  } else if constexpr (std::is_same_v<T, QUrl>) {
    // Fully encoded text keeps reserved and non-ASCII characters percent-encoded, for example a
    // space in a path as "%20", so that the strict parsing in decodeAddress can read it back.
    return value.toString(QUrl::FullyEncoded).toStdString();
  } else if constexpr (Record<T>) {
    return encodeRecord(value);
  } else {
    return value;
  }
}

template <typename T>
T decodeField(const Json& value, std::string_view what) {
  if constexpr (std::is_same_v<T, Timestamp>) {
    return decodeDesktopDate(value, what);
  } else if constexpr (std::is_same_v<T, QUrl>) {
    return decodeAddress(value, what);
  } else if constexpr (Record<T>) {
    // Refuses text, numbers, arrays and null under the field's own name, before the nested
    // record's keys are looked up.
    if (!value.is_object()) requireObject(value, what);
    return decodeRecord<T>(value, what);
  } else {
    return decodeValue<T>(value, what);
  }
}

}  // namespace desktop_json
}  // namespace ot
