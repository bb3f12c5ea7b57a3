#include "app/account/account_controller.h"

#include "app/common/stored_json.h"

namespace ot {
namespace {

constexpr char signInPrompt[] = "Sign in to continue.";

bool isParsableBaseAddress(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

}  // namespace

DesktopAuthConfiguration makeDesktopAuthConfiguration(const BundleInfo& info) {
  DesktopAuthConfiguration configuration;
  const auto take = [&](const char* key, std::string& field) {
    if (auto value = info.trimmedValue(key)) field = *value;
  };
  if (auto web = info.trimmedValue("OTDesktopWebBaseURL"); web && isParsableBaseAddress(*web))
    configuration.webBaseURL = *web;
  if (auto api = info.trimmedValue("OTDesktopAPIBaseURL"); api && isParsableBaseAddress(*api))
    configuration.apiBaseURL = *api;
  take("OTDesktopRedirectScheme", configuration.redirectScheme);
  take("OTDesktopLoginPath", configuration.loginPath);
  take("OTDesktopAuthExchangePath", configuration.authExchangePath);
  take("OTDesktopAuthRefreshPath", configuration.authRefreshPath);
  take("OTDesktopUploadPath", configuration.uploadPath);
  return configuration;
}

void registerAuthRedirectSchemeHandler(const std::string& scheme, const BundleInfo& info) {
  (void)scheme;
  // Registration belongs with browser sign-in; without a bundle identifier it never applies.
  if (!info.bundleIdentifier()) return;
}

std::string KeychainStore::serviceName(const BundleInfo& info) {
  return info.bundleIdentifier().value_or("app.orvale.tamrik") + ".desktop-auth.v2";
}

std::optional<std::string> KeychainStore::read(const std::string& account) const {
  const auto it = entries_.find(account);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

DesktopAuthSession DesktopAuthSession::decode(const std::string& text) {
  const Json json = parseJson(text, "stored session");
  const Json account = requireMember<Json>(json, "account");
  return {.account = {.id = requireMember<std::string>(account, "id"),
                      .email = optionalMember<std::string>(account, "email").value_or("")}};
}

AccountController::AccountController(DesktopAuthConfiguration configuration,
                                     DesktopCredentialStoring& credentialStore,
                                     DesktopWebAuthenticator webAuthenticator, QObject* parent)
    : QObject(parent),
      configuration_(std::move(configuration)),
      credentialStore_(credentialStore),
      webAuthenticator_(std::move(webAuthenticator)),
      statusMessage_(QString::fromLatin1(signInPrompt)) {
  restoreStoredSession();
}

void AccountController::restoreStoredSession() {
  try {
    const auto stored = credentialStore_.read(sessionAccount);
    if (!stored) return;
    setAccount(DesktopAuthSession::decode(*stored).account);
  } catch (const std::exception& error) {
    setLastErrorMessage(QString::fromStdString(error.what()));
    setStatusMessage(QStringLiteral("Stored account data could not be loaded."));
  }
}

bool AccountController::handleAuthCallbackURL(const QUrl& url) {
  if (!webAuthenticator_.callbackScheme || url.scheme().isEmpty()) return false;
  if (url.scheme().toStdString() != *webAuthenticator_.callbackScheme) return false;
  if (!webAuthenticator_.hasWaitingSignIn) return false;
  // No browser sign-in can be waiting in this build, so this is never reached in practice.
  webAuthenticator_.hasWaitingSignIn = false;
  webAuthenticator_.callbackScheme.reset();
  return true;
}

void AccountController::startSignIn() {
  setStatusMessage(QStringLiteral("Sign-in is not available in this version yet."));
}

void AccountController::signOut() {
  credentialStore_.remove(sessionAccount);
  setAccount(std::nullopt);
  setStatusMessage(QString::fromLatin1(signInPrompt));
}

void AccountController::setAccount(std::optional<DesktopAccount> account) {
  if (account == account_) return;
  const bool wasSignedIn = isSignedIn();
  account_ = std::move(account);
  if (wasSignedIn != isSignedIn() || account_) emit isSignedInChanged();
}

void AccountController::setStatusMessage(const QString& text) {
  if (text == statusMessage_) return;
  statusMessage_ = text;
  emit statusMessageChanged();
}

void AccountController::setLastErrorMessage(const QString& text) {
  if (text == lastErrorMessage_) return;
  lastErrorMessage_ = text;
  emit lastErrorMessageChanged();
}

}  // namespace ot
