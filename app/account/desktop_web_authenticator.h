#pragma once
// The browser step of a sign-in: opens the sign-in page in the default browser and lets one
// caller wait until the redirect address arrives, or the attempt fails, times out or is
// cancelled. At most one attempt waits; every call happens on the main thread.

#include <QUrl>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <variant>

#include "app/account/desktop_pkce.h"
#include "app/platform/url_opener.h"

namespace ot {

class DesktopWebAuthenticator {
 public:
  // The one-shot completion of a waiting caller.
  struct Completion {
    std::coroutine_handle<> waiter;
    std::optional<std::variant<QUrl, std::exception_ptr>> result;
  };

  // `registerScheme` makes the application the handler of the redirect scheme again before
  // every attempt (empty: nothing is registered).
  // Without an opener no browser can be started: every attempt ends with couldNotStart.
  DesktopWebAuthenticator() = default;
  explicit DesktopWebAuthenticator(UrlOpener* opener, std::function<void(const std::string&)> registerScheme = {})
      : opener_(opener), registerScheme_(std::move(registerScheme)) {}

  // Waits for the redirect address of the sign-in page `loginURL`; raises a
  // DesktopWebAuthenticatorError when the attempt ends otherwise.
  QCoro::Task<QUrl> authenticate(QUrl loginURL, std::string callbackScheme);

  // Ends the waiting attempt with the address or the error; nothing while idle.
  void complete(std::variant<QUrl, std::exception_ptr> result);

  bool hasPendingSignIn() const { return pending_ != nullptr; }
  const std::optional<std::string>& callbackScheme() const { return callbackScheme_; }

 private:
  struct Awaiter;
  void start(const std::shared_ptr<Completion>& completion, const std::string& scheme, const QUrl& loginURL);

  UrlOpener* opener_ = nullptr;
  std::function<void(const std::string&)> registerScheme_;
  std::shared_ptr<Completion> pending_;
  std::optional<std::string> callbackScheme_;
};

}  // namespace ot
