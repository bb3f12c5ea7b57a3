#pragma once
// The signed-in account. Browser sign-in and the web-service calls are not part of this build
// yet: the controller restores a stored session when there is one and otherwise stays signed
// out, and the sign-in view says that signing in is not available yet.

#include <QObject>
#include <QString>
#include <QUrl>
#include <map>
#include <optional>
#include <string>

#include "app/account/desktop_auth_configuration.h"
#include "app/account/desktop_records.h"
#include "app/platform/bundle_info.h"

namespace ot {

// Registers the application as the handler of the sign-in redirect scheme: a desktop entry
// "<bundle identifier>.desktop" naming x-scheme-handler/<scheme>, made the default through
// xdg-mime where it is installed. Without a bundle identifier it does nothing.
void registerAuthRedirectSchemeHandler(const std::string& scheme, const BundleInfo& info);

// Where the account's credentials are kept. Reading throws std::runtime_error when the store
// cannot be read; a missing entry is nullopt.
class DesktopCredentialStoring {
 public:
  virtual ~DesktopCredentialStoring() = default;
  virtual std::optional<std::string> read(const std::string& account) const = 0;
  virtual void write(const std::string& account, const std::string& secret) = 0;
  virtual void remove(const std::string& account) = 0;
};

// The credential store of the application. Until the Secret Service store arrives it keeps
// entries in memory only, so nothing is ever written to disk in the clear.
class KeychainStore final : public DesktopCredentialStoring {
 public:
  explicit KeychainStore(std::string service) : service_(std::move(service)) {}
  // The bundle identifier (or the application's fixed fallback) + ".desktop-auth.v2".
  static std::string serviceName(const BundleInfo& info);
  const std::string& service() const { return service_; }
  std::optional<std::string> read(const std::string& account) const override;
  void write(const std::string& account, const std::string& secret) override { entries_[account] = secret; }
  void remove(const std::string& account) override { entries_.erase(account); }

 private:
  std::string service_;
  std::map<std::string, std::string> entries_;
};

// The browser sign-in component: no sign-in waits until one is started.
struct DesktopWebAuthenticator {
  std::optional<std::string> callbackScheme;
  bool hasWaitingSignIn = false;
};

class AccountController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
  Q_PROPERTY(bool isWorking READ isWorking CONSTANT)
  Q_PROPERTY(bool isSignInAvailable READ isSignInAvailable CONSTANT)
  Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY isSignedInChanged)
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
  Q_PROPERTY(QString lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)

 public:
  static constexpr char sessionAccount[] = "desktop-auth-session";
  static constexpr int signInTimeoutSeconds = 120;

  // Restores the stored session before returning (no network).
  AccountController(DesktopAuthConfiguration configuration, DesktopCredentialStoring& credentialStore,
                    DesktopWebAuthenticator webAuthenticator, QObject* parent = nullptr);

  bool isSignedIn() const { return account_.has_value(); }
  bool isWorking() const { return false; }
  bool isSignInAvailable() const { return false; }
  QString accountEmail() const { return account_ ? QString::fromStdString(account_->email.value_or("")) : QString(); }
  QString statusMessage() const { return statusMessage_; }
  QString lastErrorMessage() const { return lastErrorMessage_; }
  const DesktopAuthConfiguration& configuration() const { return configuration_; }

  void restoreStoredSession();
  // True only when the URL completes a waiting sign-in with the callback scheme.
  Q_INVOKABLE bool handleAuthCallbackURL(const QUrl& url);
  Q_INVOKABLE void startSignIn();
  Q_INVOKABLE void signOut();

 signals:
  void isSignedInChanged();
  void statusMessageChanged();
  void lastErrorMessageChanged();

 private:
  void setAccount(std::optional<DesktopAccount> account);
  void setStatusMessage(const QString& text);
  void setLastErrorMessage(const QString& text);

  DesktopAuthConfiguration configuration_;
  DesktopCredentialStoring& credentialStore_;
  DesktopWebAuthenticator webAuthenticator_;
  std::optional<DesktopAccount> account_;
  QString statusMessage_;
  QString lastErrorMessage_;
};

}  // namespace ot
