#pragma once
// Cooperative cancellation for long work on worker threads. A CancellationSource owns the
// request; tokens are cheap copies handed down the calls. A default token never cancels.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>

namespace ot {

class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

class CancellationToken {
 public:
  CancellationToken() = default;  // never cancelled
  explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

  bool isCancelled() const { return token_.stop_requested(); }
  void throwIfCancelled() const {
    if (isCancelled()) throw CancellationError();
  }
  // Sleeps up to `duration`; returns false at once when cancellation is requested.
  bool sleepFor(std::chrono::nanoseconds duration) const;
  const std::stop_token& stopToken() const { return token_; }

 private:
  std::stop_token token_;
};

class CancellationSource {
 public:
  CancellationToken token() const { return CancellationToken(source_.get_token()); }
  void cancel() { source_.request_stop(); }
  bool isCancelled() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

// Runs `callback` (on the cancelling thread) when the token is cancelled while this is alive;
// at once if it already is.
class CancellationCallback {
 public:
  CancellationCallback(const CancellationToken& token, std::function<void()> callback)
      : callback_(token.stopToken(), Invoker{std::move(callback)}) {}

 private:
  struct Invoker {
    std::function<void()> fn;
    void operator()() { fn(); }
  };
  std::stop_callback<Invoker> callback_;
};

}  // namespace ot
