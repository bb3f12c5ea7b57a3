#include "app/account/account_controller.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/common/stored_json.h"
#include "app/platform/app_folders.h"

namespace ot {
namespace {

constexpr char signInPrompt[] = "Sign in to continue.";

}  // namespace

void registerAuthRedirectSchemeHandler(const std::string& scheme, const BundleInfo& info) {
  const auto identifier = info.bundleIdentifier();
  if (!identifier) return;
  // Both names go into a desktop entry and a command line: take only what a scheme and a
  // reverse-domain identifier may hold.
  const auto plain = [](const std::string& text, std::string_view extra) {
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

std::string KeychainStore::serviceName(const BundleInfo& info) {
  return info.bundleIdentifier().value_or("app.orvale.tamrik") + ".desktop-auth.v2";
}

std::optional<std::string> KeychainStore::read(const std::string& account) const {
  const auto it = entries_.find(account);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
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
    setAccount(decodeRecord<DesktopAuthSession>(parseJson(*stored, "stored session"), "stored session").account);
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
