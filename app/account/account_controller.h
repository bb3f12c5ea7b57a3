#pragma once
// The signed-in account: browser sign-in with PKCE through the application's redirect scheme,
// the session kept in the credential store and restored at start, refreshed before web-service
// calls, sign-out, and the upload of a splat file. A main-thread object; its sequences are
// coroutines that wait without blocking the thread.

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

#include "app/account/boot_time_timer.h"
#include "app/account/desktop_auth_api.h"
#include "app/account/desktop_auth_callback.h"
#include "app/account/desktop_auth_configuration.h"
#include "app/account/desktop_records.h"
#include "app/account/desktop_web_authenticator.h"
#include "app/account/keychain_store.h"
#include "app/platform/bundle_info.h"

namespace ot {

class DesktopTelemetry;
enum class DesktopTelemetryEvent;

// Registers the application as the handler of the sign-in redirect scheme: a desktop entry
// "<bundle identifier>.desktop" naming x-scheme-handler/<scheme>, made the default through
// xdg-mime where it is installed. Without a bundle identifier it does nothing.
void registerAuthRedirectSchemeHandler(const std::string& scheme, const BundleInfo& info);

// What the controller works with besides its configuration, store and authenticator; every
// field has the application's default.
struct AccountControllerEnvironment {
  QNetworkAccessManager* network = nullptr;  // null: a manager of the controller's own
  DesktopTelemetry* telemetry = nullptr;     // null: DesktopTelemetry::shared()
  const BundleInfo* info = nullptr;          // null: BundleInfo::main()
  std::chrono::milliseconds signInTimeout = std::chrono::seconds(120);
  std::function<Timestamp()> clock;          // now; the system clock when empty
};


class AccountController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
  Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
  Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY isSignedInChanged)
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
  Q_PROPERTY(QString lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)
  Q_PROPERTY(bool isSessionKeptInMemoryOnly READ isSessionKeptInMemoryOnly CONSTANT)

 public:
  static constexpr char sessionAccount[] = "desktop-auth-session";

  using Environment = AccountControllerEnvironment;

  // Restores the stored session before returning (no network).
  AccountController(DesktopAuthConfiguration configuration, DesktopCredentialStoring& credentialStore,
                    DesktopWebAuthenticator webAuthenticator, Environment environment = {}, QObject* parent = nullptr);
  ~AccountController() override;

  bool isSignedIn() const { return account_.has_value(); }
  bool isWorking() const { return isWorking_; }
  const std::optional<DesktopAccount>& account() const { return account_; }
  const std::optional<DesktopAuthSession>& session() const { return session_; }
  QString accountEmail() const { return account_ ? QString::fromStdString(account_->email.value_or("")) : QString(); }
  QString statusMessage() const { return statusMessage_; }
  QString lastErrorMessage() const { return lastErrorMessage_; }
  // Without a Secret Service the session lasts only until the application quits.
  bool isSessionKeptInMemoryOnly() const { return credentialStore_.isMemoryOnly(); }
  const DesktopAuthConfiguration& configuration() const { return api_.configuration(); }
  const DesktopAuthAPI& api() const { return api_; }
  DesktopWebAuthenticator& webAuthenticator() { return webAuthenticator_; }

  void restoreStoredSession();
  // True only when the URL completes a waiting sign-in with the callback scheme.
  Q_INVOKABLE bool handleAuthCallbackURL(const QUrl& url);
  // The whole browser sign-in; never raises: the outcome is in the properties.
  QCoro::Task<void> signIn();
  // The views' button: a sign-in as a task of its own.
  Q_INVOKABLE void startSignIn();
  Q_INVOKABLE void cancelSignIn();
  Q_INVOKABLE void signOut();

  // Whether an authenticated call can go without a new sign-in: the session has not expired, or
  // it can be refreshed. refreshSessionIfNeeded asks for a sign-in exactly when this is false.
  bool canAuthenticate() const;
  // A session fit for an authenticated call, refreshed once when it has expired.
  QCoro::Task<DesktopAuthSession> refreshSessionIfNeeded();
  // A session in place of `rejected`, which the service answered "Session expired" to although
  // its expiry had not passed here (the service ended it, or the clocks disagree): refreshed once.
  // A refresh the service refuses, or no refresh token, asks for a sign-in (sessionEnded).
  QCoro::Task<DesktopAuthSession> replaceRejectedSession(DesktopAuthSession rejected);

  // Uploads a splat file: start, the transfer, finalize; aborted when a step after the start
  // fails. A start or finalize the service refuses with "Session expired" goes again once with a
  // refreshed session. `progress` hears the bytes of the transfer.
  QCoro::Task<DesktopUploadFinalizeResponse> uploadSplat(std::filesystem::path file,
                                                         std::optional<std::string> fileName,
                                                         std::optional<std::string> projectID,
                                                         DesktopUploadProgress progress = {});

 signals:
  void isSignedInChanged();
  void isWorkingChanged();
  void statusMessageChanged();
  void lastErrorMessageChanged();

 private:
  void startSignInTimeout();
  void finishSignIn();
  void applyAuthenticationResult(const DesktopAuthSession& session);
  // Sends one refresh of `current` and keeps its answer, unless the session changed meanwhile.
  QCoro::Task<DesktopAuthSession> refreshSession(DesktopAuthSession current);
  void setSession(std::optional<DesktopAuthSession> session);
  void setWorking(bool working);
  void setStatusMessage(const QString& text);
  void setLastErrorMessage(const QString& text);
  void track(DesktopTelemetryEvent event);
  Timestamp now() const;

  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
  DesktopCredentialStoring& credentialStore_;
  DesktopWebAuthenticator webAuthenticator_;
  Environment environment_;
  DesktopAuthAPI api_;
  std::optional<DesktopAuthSession> session_;
  std::optional<DesktopAccount> account_;
  bool isWorking_ = false;
  // Set while the controller is being destroyed: a sign-in it ends then stops without touching it.
  bool closing_ = false;
  QString statusMessage_;
  QString lastErrorMessage_;
  std::unique_ptr<BootTimeTimer> signInTimeoutTimer_;
};

}  // namespace ot
