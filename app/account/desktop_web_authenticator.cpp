#include "app/account/desktop_web_authenticator.h"

namespace ot {
// Suspends the caller on a fresh completion; `start` may complete it at once (another attempt
// waits, or the browser does not open), in which case the caller goes on without suspending.
struct DesktopWebAuthenticator::Awaiter {
  DesktopWebAuthenticator* authenticator;
  std::shared_ptr<Completion> completion;
  const QUrl* loginURL;
  const std::string* scheme;

  bool await_ready() const noexcept { return false; }
  // The waiter is handed over only after `start`: an attempt that ends inside `start` must not
  // resume the caller from here, since the caller's frame (and this awaiter in it) would be
  // gone by the time this function returns.
  bool await_suspend(std::coroutine_handle<> waiter) {
    authenticator->start(completion, *scheme, *loginURL);
    if (completion->result) return false;
    completion->waiter = waiter;
    return true;
  }
  QUrl await_resume() {
    auto& result = *completion->result;
    if (auto* error = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*error);
    return std::get<QUrl>(result);
  }
};

QCoro::Task<QUrl> DesktopWebAuthenticator::authenticate(QUrl loginURL, std::string callbackScheme) {
  // A named awaiter: temporaries in a co_await expression are not safe with this compiler.
  Awaiter awaiter{this, std::make_shared<Completion>(), &loginURL, &callbackScheme};
  QUrl url = co_await awaiter;
  co_return url;
}

void DesktopWebAuthenticator::start(const std::shared_ptr<Completion>& completion, const std::string& scheme,
                                    const QUrl& loginURL) {
  if (pending_) {
    completion->result = std::make_exception_ptr(DesktopWebAuthenticatorError::authenticationAlreadyInProgress());
    return;
  }
  pending_ = completion;
  callbackScheme_ = scheme;
  if (registerScheme_) registerScheme_(scheme);
  // An opener that fails after it started (it found no browser to open) ends this attempt as
  // one that cannot start does, unless the attempt has ended meanwhile (the redirect came, the
  // person cancelled): an attempt not yet answered is the authenticator's pending one.
  const auto failed = [this, attempt = std::weak_ptr<Completion>(completion)] {
    if (const auto pending = attempt.lock(); pending && !pending->result)
      complete(std::make_exception_ptr(DesktopWebAuthenticatorError::couldNotStart()));
  };
  if (!opener_ || !opener_->openUrlTellingFailure(loginURL, failed))
    complete(std::make_exception_ptr(DesktopWebAuthenticatorError::couldNotStart()));
}

void DesktopWebAuthenticator::complete(std::variant<QUrl, std::exception_ptr> result) {
  if (!pending_) return;
  // Taken out before it is resumed, so it is resumed exactly once.
  const std::shared_ptr<Completion> completion = std::move(pending_);
  pending_.reset();
  callbackScheme_.reset();
  completion->result = std::move(result);
  if (completion->waiter) std::exchange(completion->waiter, nullptr).resume();
}

}  // namespace ot
