/*
 * Runs the browser sign-in, keeps the resulting session in the credential store and in memory, and
 * uses it for uploads. `signIn` sends the browser to the login URL, waits until
 * `handleAuthCallbackURL`, `cancelSignIn` or the time-out completes the authenticator, and then
 * exchanges the code for a session. Later calls take the session through `refreshSessionIfNeeded`,
 * and `replaceRejectedSession` renews one the service has turned down. Other code can run at each
 * co_await, so a refresh compares `session_` with its own copy before it stores an answer.
 */
#include "app/account/account_controller.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <QPointer>

#include "app/account/desktop_telemetry.h"
#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/common/stored_json.h"
#include "app/platform/app_folders.h"

namespace ot {
// The entry is written before xdg-mime is asked to make it the default, since the tool refers to
// it by file name. A missing identifier, a name that fails the check or an unreadable executable
// link ends the registration before anything is written.
void registerAuthRedirectSchemeHandler(const std::string& scheme, const BundleInfo& info) {
  const auto identifier = info.bundleIdentifier();
  if (!identifier) return;
  // Both names go into a desktop entry and a command line: take only what a scheme and a
  // reverse-domain identifier may hold.
  const auto plain = [](const std::string& text, std::string_view extra) {
    // An empty text is refused separately, because all_of is true for an empty range. With the
    // extra characters "+.-", "my-app" passes while "my app" and "my;app" do not, so neither a
    // space nor a separator gets into the MimeType line through the scheme.
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
  };
  if (!plain(scheme, "+.-") || !plain(*identifier, ".-_")) return;
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const std::string desktopName = *identifier + ".desktop";
  const auto folder = userDataHome() / "applications";
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Orvale Tamrik\nExec=\"" +
                            executable.string() + "\" %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" +
                            scheme + ";\n";
  try {
    std::filesystem::create_directories(folder);
    writeFileAtomically(folder / desktopName, entry);
    // Results are ignored, as with any registration: without the tool the entry still lists
    // the scheme for desktops that read it.
    auto tool = ChildProcess::start({.executable = "xdg-mime",
                                     .arguments = {"default", desktopName, "x-scheme-handler/" + scheme}});
    tool.wait();
  } catch (const std::exception&) {
  }
}

namespace {

constexpr char kSignInPrompt[] = "Sign in to enable local processing.";

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

}  // namespace

// Members are initialised in the order of their declaration: `ownNetwork_` looks at the parameter
// before `environment_` is moved from it, and `api_` comes later because it reads the moved-in
// `environment_`. A network manager is created only when the caller passes none.
AccountController::AccountController(DesktopAuthConfiguration configuration,
                                     DesktopCredentialStoring& credentialStore,
                                     DesktopWebAuthenticator webAuthenticator, Environment environment, QObject* parent)
    : QObject(parent),
      ownNetwork_(environment.network ? nullptr : std::make_unique<QNetworkAccessManager>()),
      credentialStore_(credentialStore),
      webAuthenticator_(std::move(webAuthenticator)),
      environment_(std::move(environment)),
      api_(std::move(configuration), environment_.network ? *environment_.network : *ownNetwork_,
           environment_.info ? *environment_.info : BundleInfo::main()),
      statusMessage_(QString::fromLatin1(kSignInPrompt)) {
  if (!environment_.info) environment_.info = &BundleInfo::main();
  restoreStoredSession();
}

AccountController::~AccountController() {
  // A sign-in waiting for the browser is suspended inside the authenticator, which goes with this
  // object: end it now, so that its coroutine runs to its end and frees itself instead of being
  // left suspended for ever.
  closing_ = true;
  // Completing resumes `signIn` with a cancellation; it sees `closing_` and leaves before it
  // changes a property or emits a signal from an object being destroyed.
  if (webAuthenticator_.hasPendingSignIn())
    webAuthenticator_.complete(std::make_exception_ptr(DesktopWebAuthenticatorError::cancelled()));
}

Timestamp AccountController::now() const {
  return environment_.clock ? environment_.clock() : std::chrono::system_clock::now();
}

// A record that cannot be loaded leaves `session_` as it was and shows the error, while an empty
// result counts as signed out and shows the prompt.
void AccountController::restoreStoredSession() {
  std::optional<DesktopAuthSession> stored;
  try {
    stored = loadRecord<DesktopAuthSession>(credentialStore_, sessionAccount);
  } catch (const std::exception& error) {
    setLastErrorMessage(describe(error));
    setStatusMessage(QStringLiteral("Stored account data could not be loaded."));
    return;
  }
  setSession(std::move(stored));
  setStatusMessage(account_ ? QStringLiteral("Signed in.") : QString::fromLatin1(kSignInPrompt));
}

// A false result means that the URL was not used and no sign-in was touched. Only the scheme is
// compared here; the rest of the URL is left to `signIn`, which parses it against `pkce.state`.
bool AccountController::handleAuthCallbackURL(const QUrl& url) {
  const auto& scheme = webAuthenticator_.callbackScheme();
  if (!scheme || url.scheme().isEmpty()) return false;
  if (url.scheme().toStdString() != *scheme) return false;
  if (!webAuthenticator_.hasPendingSignIn()) return false;
  webAuthenticator_.complete(url);
  return true;
}

QCoro::Task<void> AccountController::signIn() {
  // One sign-in at a time: a second call returns without touching the messages or the timer of the
  // first.
  if (isWorking_) co_return;
  setWorking(true);
  setLastErrorMessage(QString());
  setStatusMessage(QStringLiteral("Opening browser sign in..."));
  startSignInTimeout();
  // The application's controller lives as long as the process; the pointer guards a controller
  // destroyed while the exchange is under way, and `closing_` one that ends the browser step as
  // it is destroyed.
  QPointer<AccountController> self(this);
  // `self` is tested first, because `closing_` may be read only while the object exists.
  const auto gone = [&] { return !self || closing_; };
  std::optional<QString> failure;
  bool cancelled = false, timedOut = false;
  try {
    // The challenge stays in this coroutine: its state goes out with the login URL and is needed
    // again for the callback, while its verifier is sent only with the code exchange.
    const DesktopPKCEChallenge pkce = pkceChallenge();
    const DesktopAuthConfiguration& configuration = api_.configuration();
    const QUrl loginURL = configuration.makeLoginURL(pkce.state, pkce.codeChallenge);
    // Calls are made apart from their co_await: this compiler mishandles temporaries that
    // share the co_await's full-expression.
    auto browser = webAuthenticator_.authenticate(loginURL, configuration.redirectScheme);
    const QUrl callback = co_await std::move(browser);
    // Each wait lets other code run, the destructor included, so members may be used again only
    // after this check.
    if (gone()) co_return;
    const std::string code = parseAuthCallbackURL(callback, pkce.state);
    auto exchange = api_.exchangeCode(DesktopAuthCodeExchangeRequest{.code = code,
                                                                     .codeVerifier = pkce.codeVerifier,
                                                                     .redirectURI = configuration.redirectURI(),
                                                                     .appVersion = currentAppVersion(*environment_.info),
                                                                     .buildNumber = currentBuildNumber(*environment_.info)});
    const DesktopAuthCodeExchangeResponse response = co_await std::move(exchange);
    if (gone()) co_return;
    applyAuthenticationResult(response.session);
  } catch (const DesktopWebAuthenticatorError& error) {
    if (error.kind() == DesktopWebAuthenticatorError::Kind::cancelled) cancelled = true;
    else if (error.kind() == DesktopWebAuthenticatorError::Kind::timedOut) timedOut = true;
    failure = describe(error);
  } catch (const std::exception& error) {
    failure = describe(error);
  }
  if (gone()) co_return;
  if (!failure) {
    setStatusMessage(QStringLiteral("Signed in."));
    track(DesktopTelemetryEvent::signInCompleted);
  } else if (cancelled) {
    setLastErrorMessage(QString());
    setStatusMessage(QStringLiteral("Sign in cancelled."));
  } else if (timedOut) {
    setLastErrorMessage(*failure);
    setStatusMessage(QStringLiteral("Sign in timed out."));
  } else {
    setLastErrorMessage(*failure);
    setStatusMessage(*failure);
  }
  // Comes last, so that a listener to `isWorkingChanged` already finds the final messages.
  finishSignIn();
}

void AccountController::startSignIn() {
  // Dropping the task object does not stop the coroutine: QCoro lets it run on and free itself at
  // its end.
  [[maybe_unused]] auto task = signIn();
}

void AccountController::cancelSignIn() {
  // After the callback has arrived there is no browser wait left to end, so a code exchange under
  // way is not interrupted.
  if (!isWorking_ || !webAuthenticator_.hasPendingSignIn()) return;
  webAuthenticator_.complete(std::make_exception_ptr(DesktopWebAuthenticatorError::cancelled()));
}

void AccountController::startSignInTimeout() {
  signInTimeoutTimer_ = std::make_unique<BootTimeTimer>();
  connect(signInTimeoutTimer_.get(), &BootTimeTimer::fired, this, [this] {
    // Only the wait for the browser is bounded: a code exchange under way goes on.
    if (webAuthenticator_.hasPendingSignIn())
      webAuthenticator_.complete(std::make_exception_ptr(DesktopWebAuthenticatorError::timedOut()));
  });
  signInTimeoutTimer_->start(environment_.signInTimeout);
}

void AccountController::finishSignIn() {
  // Released from the event loop: the timer may be the one whose signal is being delivered.
  if (signInTimeoutTimer_) signInTimeoutTimer_.release()->deleteLater();
  // The timer is given up before this, because a listener may start the next sign-in from the
  // signal, and its new timer must not be the one released.
  setWorking(false);
}

void AccountController::applyAuthenticationResult(const DesktopAuthSession& session) {
  saveRecord(credentialStore_, session, sessionAccount);  // a failed save changes nothing
  setSession(session);
}

void AccountController::signOut() {
  try {
    credentialStore_.deleteData(sessionAccount);
  } catch (const std::exception&) {
    // The record may stay in the store; the session in memory is forgotten all the same.
  }
  setSession(std::nullopt);
  setLastErrorMessage(QString());
  setStatusMessage(QStringLiteral("Signed out."));
}

bool AccountController::canAuthenticate() const {
  if (!session_) return false;
  // A session without an expiry counts as valid. The comparison is strict: with an expiry of
  // 12:00:00 and a clock at 12:00:00 the session has expired, and only a refresh token keeps the
  // answer true.
  return !session_->expiresAt || *session_->expiresAt > now() || session_->refreshToken.has_value();
}

QCoro::Task<DesktopAuthSession> AccountController::refreshSessionIfNeeded() {
  if (!canAuthenticate()) throw AccountControllerError::signInRequired();
  const DesktopAuthSession current = *session_;
  if (!current.expiresAt || *current.expiresAt > now()) co_return current;
  auto refreshing = refreshSession(current);
  co_return co_await std::move(refreshing);
}

// The session comes by value and lives in the coroutine while `session_` may change. It must hold
// a refresh token: `refreshSessionIfNeeded` gets here with an expired session after
// `canAuthenticate`, and `replaceRejectedSession` tests for the token itself.
QCoro::Task<DesktopAuthSession> AccountController::refreshSession(DesktopAuthSession current) {
  auto refresh = api_.refreshSession(*current.refreshToken);
  const DesktopAuthRefreshResponse response = co_await std::move(refresh);
  // The person may have signed out (or in again) while the answer was on its way: storing it
  // then would bring back tokens they asked to forget.
  if (!session_) throw AccountControllerError::signInRequired();
  // When two refreshes of one session overlap, the first answer is stored; the second finds a
  // different session here and returns that one, leaving its own answer unused.
  if (*session_ != current) co_return *session_;
  saveRecord(credentialStore_, response.session, sessionAccount);
  setSession(response.session);
  co_return response.session;
}

// Say two calls were both refused with session A. The first renews it to B; the second still
// passes A, finds B in `session_` and gets it without another request.
QCoro::Task<DesktopAuthSession> AccountController::replaceRejectedSession(DesktopAuthSession rejected) {
  if (!session_) throw AccountControllerError::signInRequired();
  // Another call has replaced the session since: that one is the fresh one.
  if (*session_ != rejected) co_return *session_;
  if (!rejected.refreshToken) throw AccountControllerError::sessionEnded();
  std::optional<DesktopAuthSession> replaced;
  bool refused = false;
  try {
    auto refreshing = refreshSession(rejected);
    replaced = co_await std::move(refreshing);
  } catch (const DesktopAuthAPIError& error) {
    // The service answered and would not renew the session: only a sign-in helps. A network
    // failure or an unreadable answer is told as it is.
    if (error.kind() != DesktopAuthAPIError::Kind::httpStatus) throw;
    refused = true;
  }
  if (refused) throw AccountControllerError::sessionEnded();
  co_return *replaced;
}

namespace {

// The service's answer to a bearer token it no longer accepts.
bool isSessionExpiredAnswer(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DesktopAuthAPIError& error) {
    return error.kind() == DesktopAuthAPIError::Kind::httpStatus && error.status() == 401;
  } catch (...) {
    return false;
  }
}

// A call that the service refuses again after the session was renewed: only a sign-in helps.
[[noreturn]] void rethrowAfterRenewal(const std::exception_ptr& failure) {
  if (isSessionExpiredAnswer(failure)) throw AccountControllerError::sessionEnded();
  std::rethrow_exception(failure);
}

}  // namespace

// Failures are caught as exception_ptr and dealt with after the handler, because C++ does not
// allow co_await inside a catch block. The parameters are taken by value, so they live as long as
// the coroutine does.
QCoro::Task<DesktopUploadFinalizeResponse> AccountController::uploadSplat(std::filesystem::path file,
                                                                          std::optional<std::string> fileName,
                                                                          std::optional<std::string> projectID,
                                                                          DesktopUploadProgress progress) {
  auto firstCheck = refreshSessionIfNeeded();
  DesktopAuthSession session = co_await std::move(firstCheck);
  // A failure here or in the start goes straight to the caller: without an asset key there is
  // nothing to abort.
  const DesktopSplatUploadMetadata metadata = makeSplatUploadMetadata(file, fileName);
  // `session` is captured by reference: when the start is sent again after a renewal, the request
  // is built from the new session's organisation.
  const auto startRequest = [&] {
    return DesktopUploadStartRequest{.filename = metadata.filename,
                                     .contentType = metadata.contentType,
                                     .sizeBytes = metadata.sizeBytes,
                                     .organizationID = session.account.organizationID,
                                     .projectID = projectID,
                                     .appVersion = currentAppVersion(*environment_.info),
                                     .buildNumber = currentBuildNumber(*environment_.info)};
  };
  std::optional<DesktopUploadStartResponse> started;
  std::exception_ptr startFailure;
  try {
    auto starting = api_.startUpload(startRequest(), session);
    started = co_await std::move(starting);
  } catch (...) {
    startFailure = std::current_exception();
  }
  if (startFailure) {
    if (!isSessionExpiredAnswer(startFailure)) std::rethrow_exception(startFailure);
    auto replacing = replaceRejectedSession(session);
    session = co_await std::move(replacing);
    std::exception_ptr againFailure;
    try {
      auto startingAgain = api_.startUpload(startRequest(), session);
      started = co_await std::move(startingAgain);
    } catch (...) {
      againFailure = std::current_exception();
    }
    if (againFailure) rethrowAfterRenewal(againFailure);
  }
  // From here on there is an `assetKey` to give back, so a failure passes through the abort at the
  // end.
  const DesktopUploadStartResponse start = *started;
  std::exception_ptr failure;
  try {
    auto transfer = api_.putUploadFile(file, start.uploadURL, metadata.contentType, std::move(progress));
    co_await std::move(transfer);
    // A long transfer can outlast the session, so it is checked again before the finalize.
    auto secondCheck = refreshSessionIfNeeded();
    session = co_await std::move(secondCheck);
    const DesktopUploadFinalizeRequest finalizeRequest{.assetKey = start.assetKey,
                                                       .sizeBytes = metadata.sizeBytes,
                                                       .organizationID = session.account.organizationID,
                                                       .projectID = projectID};
    std::optional<DesktopUploadFinalizeResponse> finalized;
    std::exception_ptr finalizeFailure;
    try {
      auto finalizing = api_.finalizeUpload(finalizeRequest, session);
      finalized = co_await std::move(finalizing);
    } catch (...) {
      finalizeFailure = std::current_exception();
    }
    if (finalizeFailure) {
      // Unlike in the start, this rethrow is caught by the outer handler, so the abort is tried
      // before the caller hears of the failure.
      if (!isSessionExpiredAnswer(finalizeFailure)) std::rethrow_exception(finalizeFailure);
      auto replacing = replaceRejectedSession(session);
      session = co_await std::move(replacing);
      std::exception_ptr againFailure;
      try {
        auto finalizingAgain = api_.finalizeUpload(finalizeRequest, session);
        finalized = co_await std::move(finalizingAgain);
      } catch (...) {
        againFailure = std::current_exception();
      }
      if (againFailure) rethrowAfterRenewal(againFailure);
    }
    setStatusMessage(QStringLiteral("Uploaded to Tamrik assets."));
    track(DesktopTelemetryEvent::uploadCompleted);
    co_return *finalized;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    auto aborting = api_.abortUpload(
        DesktopUploadAbortRequest{.assetKey = start.assetKey, .organizationID = session.account.organizationID},
        session);
    co_await std::move(aborting);
  } catch (const std::exception&) {
    // The abort's own failure is dropped: the caller hears what went wrong with the upload.
  }
  std::rethrow_exception(failure);
}

void AccountController::track(DesktopTelemetryEvent event) {
  DesktopTelemetry& telemetry = environment_.telemetry ? *environment_.telemetry : DesktopTelemetry::shared();
  telemetry.trackInBackground(event);
}

// `account_` follows `session_`, and the signal is tied to the account: a refresh that brings new
// tokens for an equal account emits nothing. Both members are set before the signal, so listeners
// read matching values.
void AccountController::setSession(std::optional<DesktopAuthSession> session) {
  session_ = std::move(session);
  std::optional<DesktopAccount> account = session_ ? std::optional(session_->account) : std::nullopt;
  if (account == account_) return;
  account_ = std::move(account);
  emit isSignedInChanged();
}

// The value is stored before the signal, and an equal value emits nothing; the two message setters
// below keep the same rule.
void AccountController::setWorking(bool working) {
  if (working == isWorking_) return;
  isWorking_ = working;
  emit isWorkingChanged();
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
