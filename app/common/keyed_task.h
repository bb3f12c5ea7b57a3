#pragma once
// KeyedTask: the one loader a view keeps for "load what belongs to this key". Each run does its
// work on a worker of the shared loading pool with a cancellation token and hands the result back
// through `post` (for a QObject: a queued call on its thread, see `queuedOn`). A run for a new key
// cancels the one before it (one still queued never starts), and a result whose run is no longer
// the newest (its generation was overtaken by a later run, a reset or the helper's end) is
// dropped, never delivered. The helper never waits for a worker: a view that goes away mid-load
// goes at once and its run ends on its own, so a run's work keeps copies of what it needs, never
// its owner.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/common/cancellation.h"
#include "app/common/loading_pool.h"

#if defined(QT_CORE_LIB)
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#endif

namespace ot {

class KeyedTask {
 public:
  // Hands a callback to the owner's thread; it must not run the callback inline.
  using Post = std::function<void(std::function<void()>)>;

  explicit KeyedTask(Post post, LoadPriority priority = LoadPriority::userInitiated,
                     LoadingPool& pool = LoadingPool::shared());
  // Cancels the current run and drops its result; waits for nothing.
  ~KeyedTask();
  KeyedTask(const KeyedTask&) = delete;
  KeyedTask& operator=(const KeyedTask&) = delete;

  // Runs `work(token)` on a pool worker for `key` and calls `deliver(result)` on the owner's
  // thread, unless a later run or a reset overtook it. When `key` is the current key (still
  // running or already delivered) nothing starts and the answer is false. A failure other than
  // cancellation goes to `fail` (an exception pointer) under the same rule; without `fail` it is
  // logged. A cancelled run delivers nothing.
  template <class Work, class Deliver>
  bool run(std::string key, Work work, Deliver deliver,
           std::function<void(std::exception_ptr)> fail = {});

  // Like `run`, but starts even when `key` is the current key (a reload).
  template <class Work, class Deliver>
  void restart(std::string key, Work work, Deliver deliver,
               std::function<void(std::exception_ptr)> fail = {});

  // Cancels the current run, drops its result and forgets the key.
  void reset();

  const std::optional<std::string>& key() const { return key_; }
  // True from a run's start until its result is delivered, dropped or failed.
  bool isRunning() const { return running_; }
  // Grows with every run and reset; a result carries the generation of its run.
  std::uint64_t generation() const { return generation_; }

 private:
  struct Alive {};
  using Body = std::function<void(const CancellationToken&, std::function<void(std::function<void()>)>)>;

  void launch(std::string key, Body body);
  // On the owner's thread: true when the run of `generation` is still the newest; ends it.
  bool settle(std::uint64_t generation);
  static void logFailure(std::exception_ptr error);

  Post post_;
  LoadPriority priority_;
  LoadingPool& pool_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  std::optional<std::string> key_;
  std::uint64_t generation_ = 0;
  bool running_ = false;
  CancellationSource cancellation_;
};

template <class Work, class Deliver>
bool KeyedTask::run(std::string key, Work work, Deliver deliver,
                    std::function<void(std::exception_ptr)> fail) {
  if (key_ == key) return false;
  restart(std::move(key), std::move(work), std::move(deliver), std::move(fail));
  return true;
}

template <class Work, class Deliver>
void KeyedTask::restart(std::string key, Work work, Deliver deliver,
                        std::function<void(std::exception_ptr)> fail) {
  using Result = std::invoke_result_t<Work&, const CancellationToken&>;
  const std::uint64_t generation = generation_ + 1;
  std::weak_ptr<Alive> alive = alive_;
  // The callbacks stay on the owner's thread: the worker only moves them into the posted call.
  auto onResult = [this, alive, generation, deliver = std::move(deliver)](auto&&... result) mutable {
    if (alive.expired() || !settle(generation)) return;
    deliver(std::forward<decltype(result)>(result)...);
  };
  auto onFailure = [this, alive, generation, fail = std::move(fail)](std::exception_ptr error) mutable {
    if (alive.expired() || !settle(generation)) return;
    if (fail) {
      fail(error);
    } else {
      logFailure(error);
    }
  };
  Body body = [work = std::move(work), onResult = std::move(onResult),
               onFailure = std::move(onFailure)](
                  const CancellationToken& token,
                  std::function<void(std::function<void()>)> post) mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        work(token);
        if (token.isCancelled()) return;
        post([onResult = std::move(onResult)]() mutable { onResult(); });
      } else {
        Result result = work(token);
        if (token.isCancelled()) return;
        post([onResult = std::move(onResult), result = std::move(result)]() mutable {
          onResult(std::move(result));
        });
      }
    } catch (const CancellationError&) {
    } catch (...) {
      if (token.isCancelled()) return;
      post([onFailure = std::move(onFailure), error = std::current_exception()]() mutable {
        onFailure(error);
      });
    }
  };
  launch(std::move(key), std::move(body));
}

#if defined(QT_CORE_LIB)
// A Post for a QObject of the main thread: the callback runs there, and not at all once the
// object is gone. The call is queued on the application object, which outlives every view, and
// the guard is read on the main thread only: a worker that looked at the view itself could do so
// while the main thread destroys it.
inline KeyedTask::Post queuedOn(QObject* context) {
  return [guard = QPointer<QObject>(context)](std::function<void()> callback) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application,
        [guard, callback = std::move(callback)]() mutable {
          if (guard) callback();
        },
        Qt::QueuedConnection);
  };
}
#endif

}  // namespace ot
