#pragma once
// Reading the address the browser hands back after a sign-in, the account's own error texts,
// and the version texts that go with every web-service request.

#include <QUrl>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/platform/bundle_info.h"

namespace ot {

class AccountControllerError : public std::runtime_error {
 public:
  enum class Kind { remoteError, invalidCallback, invalidCallbackState, missingAuthCode, signInRequired };
  static AccountControllerError remoteError(std::string_view detail);
  static AccountControllerError invalidCallback();
  static AccountControllerError invalidCallbackState();
  static AccountControllerError missingAuthCode();
  static AccountControllerError signInRequired();
  // A signInRequired for a session the web service ended and would not renew.
  static AccountControllerError sessionEnded();
  Kind kind() const { return kind_; }

 private:
  AccountControllerError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

// The authorization code of a redirect address, checked in this order: an address with a query
// (else invalidCallback); a first "state" item with exactly `expectedState` (else
// invalidCallbackState, which so wins over an error or a missing code); a first "error" item
// with a value, even empty (remoteError); a first "code" item with a non-empty value (else
// missingAuthCode). Names are matched case-sensitively; scheme, host and path are not examined.
std::string parseAuthCallbackURL(const QUrl& url, std::string_view expectedState);

// "CFBundleShortVersionString" and "CFBundleVersion" as written, or "0" when missing.
std::string currentAppVersion(const BundleInfo& info = BundleInfo::main());
std::string currentBuildNumber(const BundleInfo& info = BundleInfo::main());

}  // namespace ot
