/*
 * Takes apart the address a browser sign-in returns to and holds the wording of the account's
 * errors. parseAuthCallbackURL splits the still-encoded query into items, looks up the first item
 * of each name it needs, and either returns the code or throws an error whose kind tells which
 * check failed.
 */
#include "app/account/desktop_auth_callback.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <utility>
#include <vector>

namespace ot {
namespace {

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // none for an item without "="
};

// The query's items, percent-decoded; "+" stays "+" (a URL query, not a form body).
std::vector<QueryItem> queryItems(const QByteArray& query) {
  std::vector<QueryItem> items;
  // split() returns one empty piece for an empty query, which would otherwise count as a nameless
  // item.
  if (query.isEmpty()) return items;
  // Split before decoding, so an encoded "&" or "=" stays inside its value: "state=a%3Db&code=7"
  // gives state "a=b" and code "7".
  for (const QByteArray& piece : query.split('&')) {
    const auto equals = piece.indexOf('=');
    QueryItem item;
    item.name = QByteArray::fromPercentEncoding(equals < 0 ? piece : piece.left(equals)).toStdString();
    if (equals >= 0) item.value = QByteArray::fromPercentEncoding(piece.mid(equals + 1)).toStdString();
    items.push_back(std::move(item));
  }
  return items;
}

// The result points into `items` and is valid only while that vector lives unchanged.
const QueryItem* firstItem(const std::vector<QueryItem>& items, std::string_view name) {
  for (const auto& item : items)
    if (item.name == name) return &item;
  return nullptr;
}

}  // namespace

AccountControllerError AccountControllerError::remoteError(std::string_view detail) {
  return {Kind::remoteError, "Orvale Tamrik sign-in failed: " + std::string(detail)};
}
AccountControllerError AccountControllerError::invalidCallback() {
  return {Kind::invalidCallback, "Orvale Tamrik returned an invalid sign-in callback."};
}
AccountControllerError AccountControllerError::invalidCallbackState() {
  return {Kind::invalidCallbackState, "The sign-in response did not match this browser session."};
}
AccountControllerError AccountControllerError::missingAuthCode() {
  return {Kind::missingAuthCode, "Orvale Tamrik did not return a desktop sign-in code."};
}
AccountControllerError AccountControllerError::signInRequired() {
  return {Kind::signInRequired, "Sign in to enable new local processing. Existing exports stay available."};
}
AccountControllerError AccountControllerError::sessionEnded() {
  // Shares its kind with signInRequired(), so code that switches on kind() treats both alike; only
  // the text differs.
  return {Kind::signInRequired, "Your session has ended and could not be renewed. Sign in again to continue."};
}

std::string parseAuthCallbackURL(const QUrl& url, std::string_view expectedState) {
  if (!url.isValid() || !url.hasQuery()) throw AccountControllerError::invalidCallback();
  const auto items = queryItems(url.query(QUrl::FullyEncoded).toLatin1());
  if (items.empty()) throw AccountControllerError::invalidCallbackState();
  const QueryItem* state = firstItem(items, "state");
  if (!state || !state->value || *state->value != expectedState) throw AccountControllerError::invalidCallbackState();
  // A bare "error" without "=" has no value and is passed over, so the code is still looked for.
  if (const QueryItem* error = firstItem(items, "error"); error && error->value)
    throw AccountControllerError::remoteError(*error->value);
  const QueryItem* code = firstItem(items, "code");
  if (!code || !code->value || code->value->empty()) throw AccountControllerError::missingAuthCode();
  return *code->value;
}

std::string currentAppVersion(const BundleInfo& info) { return info.value("CFBundleShortVersionString").value_or("0"); }
std::string currentBuildNumber(const BundleInfo& info) { return info.value("CFBundleVersion").value_or("0"); }

}  // namespace ot
